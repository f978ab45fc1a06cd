#pragma once

#include <QByteArray>

// One answer to send: its status, Content-Type (empty: none) and body.
struct ServiceReply {
    int status = 200;
    QByteArray type;
    QByteArray body;
};
