#pragma once

#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>

// A responder kept past its handler (delays, long polls, waits for a device).
// The socket may be gone by then: the client gave up. A responder is then
// released unused, as the server would have dropped it anyway.
struct HeldResponder {
    HeldResponder(QHttpServerResponder&& r, QTcpSocket* connection) : responder(std::move(r)), socket(connection) {}
    QHttpServerResponder responder;
    QPointer<QTcpSocket> socket;
    bool alive() const { return socket && socket->state() == QAbstractSocket::ConnectedState; }
};
