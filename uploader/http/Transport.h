#pragma once

#include <QObject>
#include <memory>

class QNetworkReply;

// A reply is deleteLater()'d on every path, also when a coroutine holding it
// ends early.
struct LaterDeleter {
    void operator()(QObject* o) const { o->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, LaterDeleter>;

// Qt reports 4xx/5xx answers as errors too, but an answer with a status is an
// answer: only failures below the HTTP layer (connection, TLS, proxy,
// time-out, cancel, a connection dropped mid-body) count as transport errors.
bool isTransportError(const QNetworkReply& reply);
