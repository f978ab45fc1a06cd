#pragma once

// Shared by the upload tests: reading a request back as a server does, by
// what the protocol says rather than by the bytes one client happens to write.

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>

namespace UploadTestSupport {

using Headers = QList<QPair<QByteArray, QByteArray>>; // names in lower case, in their order

// The values of the named header (lower case), one per line that has it.
inline QList<QByteArray> values(const Headers& headers, const QByteArray& name)
{
    QList<QByteArray> out;
    for (const auto& [key, value] : headers)
        if (key == name)
            out.append(value);
    return out;
}

// "name: value" lines, each ended by CRLF; nullopt for any other line.
inline std::optional<Headers> headerLines(const QByteArray& block)
{
    Headers out;
    if (block.isEmpty())
        return out;
    for (const QByteArray& line : (block + "\r\n").split('\n')) {
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (!line.endsWith('\r') || colon <= 0)
            return std::nullopt;
        out.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return out;
}

struct Request {
    QByteArray method, target, version;
    Headers headers;
    QByteArray body;
};

// One HTTP/1.1 request: the request line, CRLF-ended headers, a blank line
// and the rest as the body.
inline std::optional<Request> parseRequest(const QByteArray& bytes)
{
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    const qsizetype lineEnd = bytes.indexOf("\r\n");
    const QList<QByteArray> line = bytes.left(lineEnd).split(' ');
    if (line.size() != 3)
        return std::nullopt;
    const std::optional<Headers> headers =
        lineEnd == end ? Headers{} : headerLines(bytes.mid(lineEnd + 2, end - lineEnd - 2));
    if (!headers)
        return std::nullopt;
    return Request{line[0], line[1], line[2], *headers, bytes.mid(end + 4)};
}

struct Part {
    Headers headers;
    QByteArray bytes;
    bool operator==(const Part&) const = default;
};

// The parts of a multipart/form-data body by the boundary its Content-Type
// names (quoted or not); nullopt when the body is not framed by it.
inline std::optional<QList<Part>> parseForm(const QByteArray& contentType, const QByteArray& body)
{
    const qsizetype at = contentType.indexOf("boundary=");
    if (!contentType.startsWith("multipart/form-data;") || at < 0)
        return std::nullopt;
    QByteArray boundary = contentType.mid(at + 9).trimmed();
    if (boundary.size() >= 2 && boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray first = "--" + boundary + "\r\n";
    const QByteArray between = "\r\n--" + boundary + "\r\n";
    const QByteArray last = "\r\n--" + boundary + "--\r\n";
    if (boundary.isEmpty() || !body.startsWith(first) || !body.endsWith(last))
        return std::nullopt;
    const QByteArray inner = body.mid(first.size(), body.size() - first.size() - last.size());
    QList<Part> parts;
    for (qsizetype from = 0; from <= inner.size();) {
        qsizetype to = inner.indexOf(between, from);
        if (to < 0)
            to = inner.size();
        const QByteArray part = inner.mid(from, to - from);
        const qsizetype blank = part.indexOf("\r\n\r\n");
        if (blank < 0)
            return std::nullopt;
        const std::optional<Headers> headers = headerLines(part.left(blank));
        if (!headers)
            return std::nullopt;
        parts.append({*headers, part.mid(blank + 4)});
        from = to + between.size();
    }
    return parts;
}

} // namespace UploadTestSupport
