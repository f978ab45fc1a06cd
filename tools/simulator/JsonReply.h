#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class QHttpServerResponder;

// The JSON answers of the API port.
namespace JsonReply {

QByteArray compact(const QJsonObject& o);

void write(QHttpServerResponder& responder, int status, const QJsonObject& body);

// {"error": why}
void error(QHttpServerResponder& responder, int status, const QString& why);

} // namespace JsonReply
