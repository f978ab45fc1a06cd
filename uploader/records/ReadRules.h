#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <optional>

// How one record member is read from a JSON value. Decoding never fails: a
// missing member or one of the wrong kind gives absent or the default. Every
// record uses these and nothing else. Booleans stay apart from numbers;
// integers are signed 64-bit (also past 2^53).
namespace ReadRules {

// Text that is not JSON, or a bare scalar at the top level, gives null.
QJsonValue parse(const QByteArray& text);
// Member lookup that chains: a non-object or a missing key gives null.
QJsonValue member(const QJsonValue& value, const QString& key);

std::optional<QString> optionalText(const QJsonValue& v);
std::optional<qint64> optionalInteger(const QJsonValue& v);
qint64 integerOrZero(const QJsonValue& v);
bool flagOrFalse(const QJsonValue& v);
QString textOrEmpty(const QJsonValue& v);

} // namespace ReadRules
