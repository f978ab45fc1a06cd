#pragma once

#include "LowDelayServer.h"

#include <QHttpServer>
#include <QObject>
#include <QString>

class QTcpSocket;

class Answers;
class FileServer;
class Recorder;
class WsService;

// The print API and the control endpoint on one HTTPS port.
//
// API (form-encoded POST, answered in the envelope {"status","msg","result"}
// unless a test set another answer, see Answers.h):
//   /miniprogram/Minapi/sendclient  {"status":1,"msg":"ok","result":null}
//   /Index/Api/getFileServer        result {"server_id","domain":"//127.0.0.1:<files>","level":"1","server_number":"1"}
//   /Index/Api/check_version        result {"version_code":"1.0.3", ...}: no update
//   /index/api/get_user_info        result {"user_id":"<--user-id>", ...}
// Other paths get 404. Every request is recorded; control calls are not.
//
// Control (JSON bodies and answers; errors as {"error": text} with 4xx):
//   POST /_control/bind    {"qr": QR text | "device_id": id, "waitMs": 5000,
//                           "bind": {members of the bind message},
//                           "uploadInfo": {"url","token","server_id"} | false}
//       Plays the phone: sends {"type":"bind",...} and then
//       {"type":"uploadInfo","result":{...}} to the device's socket, waiting up
//       to waitMs for the device to name itself. Answers {"client", "device_id",
//       "sent": [texts]}; 404 when the device never showed up.
//   POST /_control/answer  {"path": p, ...answer} sets the answer of path p;
//                          {"path": p, "reset": true} restores its default.
//   POST /_control/reset   restores every default answer.
//   POST /_control/socket  {"client": n | "device_id": id (neither: all),
//                           "action": "close" (+"code","reason") | "send" (+"text")
//                           | "sendBinary" (+"base64") | "ping" | "protocolPing"
//                           | "drop" | "halfOpen"}  -> {"clients": [n...]}
//                          "send" and "sendBinary" take "frameSize": the
//                          message goes in frames of that many bytes (one
//                          frame when it is the message's size) instead of
//                          QWebSocket's 512 KiB.
//   POST /_control/config  {"pingMs": n}
//   GET  /_control/devices -> {"clients": [{"client","peer","device_id","pongs",...}]}
//   GET  /_control/record?since=n&waitMs=m -> {"lines": [...], "last": seq}
//       lines after seq n; with waitMs, answers as soon as one arrives.
//   GET  /_control/info    -> {"api","files","wss","uploadUrl","uploadDir"}
class ApiServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ApiServer)

public:
    struct Defaults {
        QString userId;
        QString token;
        QString serverId;
    };

    ApiServer(const QSslConfiguration& tls, Recorder& recorder, Answers& answers, WsService& ws,
        FileServer& files, Defaults defaults, QObject* parent = nullptr);

    // Listens on 127.0.0.1; port 0 lets the OS pick. Returns the port, 0 on failure.
    quint16 listen(quint16 port);
    quint16 port() const { return m_port; }

    QString uploadUrl() const;

private:
    void serveApi(const QHttpServerRequest& request, QHttpServerResponder&& responder);
    QTcpSocket* connectionOf(const QHttpServerRequest& request, QHttpServerResponder& responder) const;
    QByteArray defaultBody(const QString& path, const QJsonObject& form) const;

    void controlBind(const QJsonObject& body, QTcpSocket* connection, QHttpServerResponder&& responder);
    void controlRecord(const QHttpServerRequest& request, QHttpServerResponder&& responder);

    QHttpServer m_http;
    // Handed to m_http by bind(), which then owns it.
    LowDelayServer* m_tls = nullptr;
    Recorder& m_recorder;
    Answers& m_answers;
    WsService& m_ws;
    FileServer& m_files;
    Defaults m_defaults;
    quint16 m_port = 0;
};
