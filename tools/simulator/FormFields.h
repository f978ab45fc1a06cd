#pragma once

#include <QByteArray>
#include <QJsonObject>

// Decodes an application/x-www-form-urlencoded body as a browser's form
// decoder does: pairs split on "&", "+" read as a space, then percent-decoding
// as UTF-8. A name seen twice keeps its last value.
QJsonObject decodeFormBody(const QByteArray& body);

// The value of one parameter of a header such as Content-Type or
// Content-Disposition ("boundary", "charset", "name", "filename"), with its
// quotes and backslash escapes removed; empty when the parameter is missing.
QByteArray headerParameter(const QByteArray& headerValue, const QByteArray& parameter);
