#pragma once

#include <QJsonValue>
#include <QString>

// The one place that keeps login tokens out of log lines. Every value of a
// member named "token" or "logonToken" (at any depth) is replaced by kTokenMask.
inline constexpr const char* kTokenMask = "******";

QJsonValue maskTokens(const QJsonValue& value);
// A text that may hold a token: JSON text (any depth), form data
// ("a=1&token=..."), or anything else, which is returned unchanged.
QString maskTokens(const QString& text);

// What goes to the system log, which other accounts' groups read (adm,
// systemd-journal): besides the tokens, the account's personal members of the
// service's answers (names, contacts, address, account ids), the device id
// wherever it stands (it is the QR code: whoever holds it receives the next
// document), and the query of every address. The account's own log files
// keep the lines whole.
QString maskForSystemLog(const QString& text, const QString& deviceId);
