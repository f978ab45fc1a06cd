/*
 * Sets up one TLS listener under a single HTTP server and lets the print API and the control
 * endpoint add their routes to it.
 */
#include "ApiServer.h"

#include "ControlApi.h"
#include "HttpCompat.h"
#include "PrintApi.h"

ApiServer::ApiServer(const QSslConfiguration& tls, Recorder& recorder, Answers& answers, WsService& ws,
    FileServer& files, ServiceDefaults defaults, QObject* parent)
    : QObject(parent)
{
    m_tls = new LowDelayServer(&m_http);
    m_tls->setSslConfiguration(tls);
    m_api = std::make_unique<PrintApi>(m_http, *this, recorder, answers, m_versions, files, defaults);
    m_control = std::make_unique<ControlApi>(m_http, *this, recorder, answers, m_versions, ws, files, defaults);
}

// Defined here, where PrintApi and ControlApi are complete types, as the unique_ptr members need
// to delete them.
ApiServer::~ApiServer() = default;

quint16 ApiServer::listen(quint16 port)
{
    if (!m_tls->listen(QHostAddress::LocalHost, port))
        return 0;
    // bind() expects a server that already listens.
    m_http.bind(m_tls);
    m_port = m_tls->serverPort();
    return m_port;
}

QTcpSocket* ApiServer::connectionOf(const QHttpServerRequest& request, QHttpServerResponder& responder) const
{
    return HttpCompat::connectionOf(request, responder, *m_tls);
}
