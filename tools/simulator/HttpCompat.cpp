/*
 * Sends an answer over QtHttpServer in the way the library version allows, chosen at compile time.
 * A plain answer goes through the responder in either version. One with extra header lines or
 * chunks goes through the responder from 6.8 on, and before that straight onto the socket as
 * serialised bytes. A caller therefore hands over both responder and socket, and each build uses
 * one of them.
 */
#include "HttpCompat.h"

#include "LowDelayServer.h"
#include "ServiceReply.h"

namespace HttpCompat {

void write(QHttpServerResponder& responder, int status, const QByteArray& type, QByteArray body)
{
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

void writeFull([[maybe_unused]] QHttpServerResponder& responder, [[maybe_unused]] QTcpSocket& connection, const ServiceReply& reply)
{
#if QTHTTPSERVER_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QHttpHeaders headers;
    if (!reply.type.isEmpty())
        headers.append(QHttpHeaders::WellKnownHeader::ContentType, reply.type);
    for (const auto& [name, value] : reply.headers)
        headers.append(name, value);
    const auto status = QHttpServerResponder::StatusCode(reply.status);
    if (!reply.chunked) {
        responder.write(reply.body, headers, status);
        return;
    }
    // The last piece goes with the end: the responder writes no empty chunk.
    responder.writeBeginChunked(headers, status);
    qsizetype at = 0;
    // The strict comparison keeps a non-empty rest for the end: 150000 bytes go as chunks of 65536
    // and 65536, then 18928 with writeEndChunked; exactly 65536 bytes skip the loop.
    for (; reply.body.size() - at > ServiceReply::kChunkBytes; at += ServiceReply::kChunkBytes)
        responder.writeChunk(reply.body.mid(at, ServiceReply::kChunkBytes));
    responder.writeEndChunked(reply.body.mid(at));
#else
    // The false makes the head say "Connection: close", which matches the next line;
    // disconnectFromHost still sends the bytes waiting in the socket before it closes.
    connection.write(reply.wire(false));
    connection.disconnectFromHost();
#endif
}

QTcpSocket* connectionOf([[maybe_unused]] const QHttpServerRequest& request,
    [[maybe_unused]] QHttpServerResponder& responder, [[maybe_unused]] LowDelayServer& server)
{
#if QTHTTPSERVER_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Every client is on loopback: its port names its connection.
    return server.connectionFrom(request.remotePort());
#else
    return responder.socket();
#endif
}

} // namespace HttpCompat
