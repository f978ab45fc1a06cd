/*
 * Turns a reply into the exact HTTP/1.1 bytes to put on a socket. The body follows as it is, in
 * chunks, or not at all, depending on the status and the chunked flag.
 */
#include "ServiceReply.h"

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

QByteArray ServiceReply::wire(bool keepAlive) const
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (!type.isEmpty())
        out += "Content-Type: " + type + "\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    // These statuses carry neither body nor length, even if the reply has a body or asks for
    // chunks.
    const bool noBody = status == 204 || status == 304 || status < 200;
    if (noBody) {
        // nothing follows the head
    } else if (chunked) {
        out += "Transfer-Encoding: chunked\r\n";
    } else {
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (noBody)
        return out;
    if (!chunked)
        return out + body;
    // Chunk sizes are hexadecimal: 70000 bytes go as "10000" (65536) and "1170" (4464). An empty
    // body skips the loop, leaving just the closing zero chunk.
    for (qsizetype at = 0; at < body.size(); at += ServiceReply::kChunkBytes) {
        const QByteArray piece = body.mid(at, ServiceReply::kChunkBytes);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}
