/*
 * Serialises an object to compact JSON and sends it through HttpCompat::write; error() wraps its
 * message and goes the same way, so both share one content type.
 */
#include "JsonReply.h"

#include "HttpCompat.h"

#include <QJsonDocument>

namespace JsonReply {

QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void write(QHttpServerResponder& responder, int status, const QJsonObject& body)
{
    HttpCompat::write(responder, status, "application/json; charset=utf-8", compact(body));
}

void error(QHttpServerResponder& responder, int status, const QString& why)
{
    write(responder, status, {{QStringLiteral("error"), why}});
}

} // namespace JsonReply
