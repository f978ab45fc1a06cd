#pragma once

#include "ServiceDefaults.h"
#include "SocketCommands.h"

#include <QJsonObject>
#include <QObject>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;
class QTcpSocket;

class Answers;
class ApiServer;
class FileServer;
class PlatformVersions;
class Recorder;
class WsService;

// The control endpoint the tests drive, on the API's port (JSON bodies and
// answers; errors as {"error": text} with 4xx). Control calls are not recorded.
//   POST /_control/bind    {"qr": QR text | "device_id": id, "waitMs": 5000,
//                           "bind": {members of the bind message},
//                           "uploadInfo": {"url","token","server_id"} | false}
//       Plays the phone: sends {"type":"bind",...} and then
//       {"type":"uploadInfo","result":{...}} to the device's socket, waiting up
//       to waitMs for the device to name itself. Answers {"client", "device_id",
//       "sent": [texts]}; 404 when the device never showed up.
//   POST /_control/answer  {"path": p, ...answer} sets the answer of path p;
//                          {"path": p, "reset": true} restores its default.
//   POST /_control/reset   restores every default answer and version.
//   POST /_control/socket  a socket command, see SocketCommands.h
//   POST /_control/config  {"pingMs": n, "versions": {"<platform>": "<version>" | null}}
//       versions: the newest version the update check answers per platform,
//       null for a platform the service does not know (PlatformVersions.h).
//   GET  /_control/devices -> {"clients": [{"client","peer","device_id","pongs",...}]}
//   GET  /_control/record?since=n&waitMs=m -> {"lines": [...], "last": seq}
//       lines after seq n; with waitMs, answers as soon as one arrives.
//   GET  /_control/info    -> {"api","files","wss","uploadUrl","uploadDir"}
class ControlApi final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ControlApi)

public:
    ControlApi(QHttpServer& http, const ApiServer& server, Recorder& recorder, Answers& answers,
        PlatformVersions& versions, WsService& ws, const FileServer& files, ServiceDefaults defaults, QObject* parent = nullptr);

private:
    void bind(const QJsonObject& body, QTcpSocket* connection, QHttpServerResponder&& responder);
    void answer(const QJsonObject& body, QHttpServerResponder& responder);
    void record(const QHttpServerRequest& request, QHttpServerResponder&& responder);

    const ApiServer& m_server;
    Recorder& m_recorder;
    Answers& m_answers;
    PlatformVersions& m_versions;
    WsService& m_ws;
    SocketCommands m_socketCommands;
    const FileServer& m_files;
    ServiceDefaults m_defaults;
};
