/*
 * Builds the bytes of the upload POST from plain values, with no state kept between calls. One
 * boundary has to serve both body() and head(), since the header announces the string that
 * separates the parts. body() comes first, because head() needs the finished length for
 * Content-Length. target(), hostHeader() and acceptLanguage() each supply one piece of the head.
 */
#include "upload/MultipartRequest.h"

#include <QHostAddress>
#include <QRandomGenerator>

#include <array>

namespace MultipartRequest {

namespace {

QByteArray delimiter(const QByteArray& boundary)
{
    return "--" + boundary + "\r\n";
}

} // namespace

QByteArray newBoundary()
{
    std::array<quint32, 6> random;
    QRandomGenerator::global()->fillRange(random.data(), random.size());
    // 24 bytes divide evenly by three, so the Base64 text has no "=" padding.
    return "boundary_.oOo._"
           + QByteArray(reinterpret_cast<const char*>(random.data()), sizeof(random)).toBase64();
}

QByteArray quoted(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    // Escaped before the outer quotes go on, so a quote or line break in a name cannot end the
    // parameter or start a new header line.
    bytes.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + bytes + '"';
}

Body body(const QByteArray& boundary, const QList<TextField>& fields, const QString& fileName,
          const QString& mimeType, qint64 fileSize)
{
    Body out;
    for (const TextField& field : fields)
        out.beforeFile += delimiter(boundary) + "Content-Disposition: form-data; name=" + quoted(field.name)
                          + "\r\n\r\n" + field.value.toUtf8() + "\r\n";
    out.beforeFile += delimiter(boundary) + "Content-Disposition: form-data; name=\"file\"; filename="
                      + quoted(fileName) + "\r\nContent-Type: " + mimeType.toUtf8() + "\r\n\r\n";
    out.fileSize = fileSize;
    // The leading CRLF belongs to the closing delimiter, not to the file. With a 47-character
    // boundary this is 55 bytes, all counted in Body::length().
    out.afterFile = "\r\n--" + boundary + "--\r\n";
    return out;
}

QByteArray target(const QUrl& url)
{
    QUrl copy = url;
    QUrl::FormattingOptions format =
        QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment | QUrl::FullyEncoded;
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    return copy.toEncoded(format);
}

QByteArray hostHeader(const QUrl& url)
{
    const QString host = url.host();
    QByteArray out;
    QHostAddress address;
    // QUrl::host() gives an IPv6 address without brackets, so they are put back here.
    if (address.setAddress(host))
        out = address.protocol() == QAbstractSocket::IPv6Protocol ? '[' + host.toLatin1() + ']' : host.toLatin1();
    else
        out = QUrl::toAce(host);
    // Only a port written in the address goes in, the default one too.
    if (url.port() != -1)
        out += ':' + QByteArray::number(url.port());
    return out;
}

QByteArray acceptLanguage(const QString& localeName)
{
    const QByteArray tag = localeName.toLatin1().replace('_', '-');
    if (tag == "C")
        return "en,*";
    if (tag.startsWith("en-"))
        return tag + ",*";
    return tag + ",en,*";
}

// contentLength must be Body::length() of the body sent with this head. The boundary is quoted
// because Base64 may contain "/", which a bare parameter value may not.
QByteArray head(const QUrl& url, const QByteArray& boundary, qint64 contentLength, const QString& localeName)
{
    return "POST " + target(url) + " HTTP/1.1\r\n"
           "Host: " + hostHeader(url) + "\r\n"
           "Content-Type: multipart/form-data; boundary=\"" + boundary + "\"\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Length: " + QByteArray::number(contentLength) + "\r\n"
           "Connection: close\r\n"
           "Accept-Encoding: identity\r\n"
           "Accept-Language: " + acceptLanguage(localeName) + "\r\n"
           "User-Agent: Mozilla/5.0\r\n"
           "\r\n";
}

} // namespace MultipartRequest
