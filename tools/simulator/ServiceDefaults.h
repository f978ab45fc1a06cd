#pragma once

#include <QString>

// Who the simulated service says the bound user is and what it hands the
// device in uploadInfo, unless a test gives other values.
struct ServiceDefaults {
    QString userId;
    QString token;
    QString serverId;
};
