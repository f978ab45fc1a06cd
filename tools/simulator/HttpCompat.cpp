/*
 * Sends an answer, and finds the socket behind a request, with whichever calls the QtHttpServer
 * version of the build offers. The status is judged first, so both branches work on a body that is
 * already settled.
 */
#include "HttpCompat.h"

#include "LowDelayServer.h"

namespace HttpCompat {

void write(QHttpServerResponder& responder, int status, const QByteArray& type, QByteArray body)
{
    // HTTP allows no content on these two, so a body passed in is dropped before either branch
    // measures or sends it.
    const bool noBody = status == 204 || status == 304;
    if (noBody)
        body.clear();
#if QTHTTPSERVER_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // The Content-Length is the responder's own.
    QHttpHeaders headers;
    if (!type.isEmpty())
        headers.append(QHttpHeaders::WellKnownHeader::ContentType, type);
    responder.write(body, headers, QHttpServerResponder::StatusCode(status));
#else
    responder.writeStatusLine(QHttpServerResponder::StatusCode(status));
    if (!type.isEmpty())
        responder.writeHeader("Content-Type", type);
    if (!noBody)
        responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    responder.writeBody(body);
#endif
}

QTcpSocket* connectionOf([[maybe_unused]] const QHttpServerRequest& request,
    [[maybe_unused]] QHttpServerResponder& responder, [[maybe_unused]] LowDelayServer& server)
{
#if QTHTTPSERVER_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Every client is on loopback: its port names its connection.
    return server.connectionFrom(request.remotePort());
#else
    // Works only while the responder has not been moved from.
    return responder.socket();
#endif
}

} // namespace HttpCompat
