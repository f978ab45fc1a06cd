#pragma once

#include <QByteArray>
#include <QList>

#include <utility>

// One answer to send: its status, Content-Type (empty: none) and body, and
// what a hostile service's answer may add: further header lines (a Location)
// and a body in chunks with no length announced.
struct ServiceReply {
    int status = 200;
    QByteArray type;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    bool chunked = false;

    // The size of each chunk of a chunked body.
    static constexpr qsizetype kChunkBytes = 64 * 1024;

    // More than a plain answer: HttpCompat::writeFull sends it, on 6.4 as
    // wire() gives it.
    bool needsOwnWire() const { return chunked || !headers.isEmpty(); }
    // The whole answer as HTTP/1.1 bytes, ending with the connection's choice.
    QByteArray wire(bool keepAlive) const;
};
