#pragma once

#include "LowDelayServer.h"
#include "PlatformVersions.h"
#include "ServiceDefaults.h"

#include <QHttpServer>
#include <QObject>

#include <memory>

class QTcpSocket;

class Answers;
class ControlApi;
class FileServer;
class PrintApi;
class Recorder;
class WsService;

// One HTTPS port that carries two surfaces: the print API a client sees
// (PrintApi.h) and the control endpoint the tests drive (ControlApi.h).
class ApiServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ApiServer)

public:
    ApiServer(const QSslConfiguration& tls, Recorder& recorder, Answers& answers, WsService& ws,
        FileServer& files, ServiceDefaults defaults, QObject* parent = nullptr);
    ~ApiServer() override;

    // Listens on 127.0.0.1; port 0 lets the OS pick. Returns the port, 0 on failure.
    quint16 listen(quint16 port);
    quint16 port() const { return m_port; }

    // The connection a request came on; null when it is gone already.
    QTcpSocket* connectionOf(const QHttpServerRequest& request, QHttpServerResponder& responder) const;

private:
    QHttpServer m_http;
    // Handed to m_http by bind(), which then owns it.
    LowDelayServer* m_tls = nullptr;
    quint16 m_port = 0;
    // What the update check answers, changed through the control endpoint.
    PlatformVersions m_versions;
    // After m_http: their routes go before the server does.
    std::unique_ptr<PrintApi> m_api;
    std::unique_ptr<ControlApi> m_control;
};
