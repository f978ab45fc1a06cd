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
