/*
 * Parses one request head from the start of the bytes received so far. It finds the blank line,
 * splits the request line and headers before it, and derives from them the body length, keep-alive
 * and multipart boundary. Nothing is kept between calls: after HeadIncomplete the caller passes
 * the same bytes again with more behind them.
 */
#include "RequestHead.h"

#include "FormFields.h"

#include <QList>
#include <QString>

HeadResult parseRequestHead(QByteArrayView received)
{
    const qsizetype end = received.indexOf(QByteArrayView("\r\n\r\n"));
    if (end < 0) {
        if (received.size() > kMaxRequestHead)
            return HeadRefusal{431, "request head longer than 64 KiB"};
        return HeadIncomplete{};
    }
    const QList<QByteArray> lines = received.first(end).toByteArray().split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    // Splitting at every single space means that two in a row give four fields and a refusal.
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        return HeadRefusal{400, "bad request line"};

    RequestHead head;
    // Counts the four bytes of the blank line: "GET / HTTP/1.0" ends at 14, so size is 18.
    head.size = end + 4;
    head.method = requestLine[0];
    head.target = requestLine[1];
    const qsizetype query = head.target.indexOf('?');
    head.path = head.target.left(query < 0 ? head.target.size() : query);
    QByteArray connection, transferEncoding;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Lines without a name are skipped, not refused.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        head.headers.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        if (name == "content-length")
            head.contentLength = value.toLongLong();
        else if (name == "connection")
            connection = value.toLower();
        else if (name == "content-type")
            head.contentType = value;
        else if (name == "expect")
            head.expectContinue = value.toLower() == "100-continue";
        else if (name == "transfer-encoding")
            transferEncoding = value.toLower();
    }
    // HTTP/1.1 stays open unless told "close"; other versions close unless told "keep-alive".
    head.keepAlive = requestLine[2] == "HTTP/1.1" ? connection != "close" : connection == "keep-alive";
    if (!transferEncoding.isEmpty() && transferEncoding != "identity")
        return HeadRefusal{411, "only bodies with a Content-Length are taken"};
    if (head.contentType.trimmed().toLower().startsWith("multipart/form-data"))
        head.boundary = headerParameter(head.contentType, "boundary");
    return head;
}
