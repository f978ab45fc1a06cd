#pragma once

#include <QJsonObject>
#include <QString>

class WsService;

// The faults and messages a test has the WebSocket service send, as the
// control endpoint's POST /_control/socket takes them:
//   {"client": n | "device_id": id (neither: all),
//    "action": "close" (+"code","reason") | "send" (+"text")
//            | "sendBinary" (+"base64") | "ping" | "protocolPing" (+"text")
//            | "drop" | "halfOpen"}  -> {"clients": [n...]}
// "send" and "sendBinary" take "frameSize": the message goes in frames of
// that many bytes (one frame when it is the message's size) instead of
// QWebSocket's 512 KiB.
class SocketCommands final {
public:
    explicit SocketCommands(WsService& ws) : m_ws(ws) {}

    // Carries out the command on the clients it names. Returns the clients it
    // acted on, or sets *error ("no such client", or why the command is bad).
    QJsonObject run(const QJsonObject& cmd, QString* error);

private:
    WsService& m_ws;
};
