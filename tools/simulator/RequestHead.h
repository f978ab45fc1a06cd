#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>

#include <variant>

// The head of one HTTP/1.x request as the file server takes it: only bodies
// with a Content-Length, no chunked coding, so the head alone says where the
// body ends and the next request begins.
struct RequestHead {
    QByteArray method, target, path; // path: the target without its query
    QJsonObject headers;             // lower-case names; a repeated name keeps its last value
    qint64 contentLength = 0;
    bool keepAlive = true;
    bool expectContinue = false;
    QByteArray contentType;
    QByteArray boundary; // of a multipart/form-data body, else empty
    qsizetype size = 0;  // bytes of the head up to and with the blank line
};

// A head the server answers with an error and then closes.
struct HeadRefusal {
    int status;
    QByteArray why;
};

// Not yet the whole head; read more.
struct HeadIncomplete {};

using HeadResult = std::variant<HeadIncomplete, RequestHead, HeadRefusal>;

// Reads the head at the start of what has arrived on the connection. A head
// is refused as too long only while its blank line has not come: one that
// ends within the bytes read together is taken whatever its length.
HeadResult parseRequestHead(QByteArrayView received);

inline constexpr qsizetype kMaxRequestHead = 64 * 1024;
