#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QList>
#include <QObject>
#include <QTcpSocket>
#include <QtHttpServer/qthttpserverversion.h>

#include <utility>

class LowDelayServer;
struct ServiceReply;

// What differs between QtHttpServer 6.4 (Debian 12) and 6.8 (Debian 13), all
// of it here: 6.8 hands a handler its responder by reference, takes a
// context for the missing handler, keeps the request's headers as
// QHttpHeaders, and writes an answer in one call, with no way to the socket.
namespace HttpCompat {

// What a handler takes its responder as; it hands it on with std::move.
#if QTHTTPSERVER_VERSION >= QT_VERSION_CHECK(6, 8, 0)
using ResponderArg = QHttpServerResponder&;
#else
using ResponderArg = QHttpServerResponder&&;
#endif

// Every path that has no route goes to handler(request, responder), which
// the context outlives (6.4 takes none).
template <typename Handler>
void setMissingHandler(QHttpServer& server, [[maybe_unused]] QObject* context, Handler handler)
{
#if QTHTTPSERVER_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    server.setMissingHandler(context, std::move(handler));
#else
    server.setMissingHandler(std::move(handler));
#endif
}

inline QList<std::pair<QByteArray, QByteArray>> headers(const QHttpServerRequest& request)
{
#if QTHTTPSERVER_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    return request.headers().toListOfPairs();
#else
    return request.headers();
#endif
}

// The answer: the status line, the Content-Type when one is given, and the
// body with its Content-Length. A 204 or 304 has no body; 6.4 sends it
// without a Content-Length, 6.8's responder always writes one (0).
void write(QHttpServerResponder& responder, int status, const QByteArray& type, QByteArray body);

// An answer with more than the plain write above gives (header lines of its
// own, a body in chunks with no length). 6.4's responder has no way to
// write those: the answer goes on the connection itself, which then closes.
// 6.8's responder writes them; a byte written beside it on its connection
// never reaches the client, as the responder takes the connection back when
// it ends unused.
void writeFull(QHttpServerResponder& responder, QTcpSocket& connection, const ServiceReply& reply);

// The connection a request came on, for a handler that answers later (is
// the client still there?) or cuts it. Null when it is gone already.
QTcpSocket* connectionOf(const QHttpServerRequest& request, QHttpServerResponder& responder, LowDelayServer& server);

} // namespace HttpCompat
