#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Form parameters in the order they are sent.
using FormParameters = QList<QPair<QString, QString>>;

namespace FormEncoding {

// "application/x-www-form-urlencoded" body: every key and value
// percent-encoded as UTF-8 (only A-Z a-z 0-9 "-._~" stay as they are), pairs
// joined with "&". "+" goes out as "%2B" and a space as "%20", so no form
// decoder can confuse the two.
QByteArray encode(const FormParameters& parameters);

// The charset named in a Content-Type header value ("text/html; charset=gbk"
// gives "gbk"), without quotes; empty when none is declared.
QByteArray declaredCharset(const QByteArray& contentType);

// The body decoded by the charset its Content-Type declares. JSON is UTF-8 by
// its standard (RFC 8259), so a body that declares none, or one Qt cannot
// decode, is read as UTF-8.
QString decodeBody(const QByteArray& body, const QByteArray& contentType);

} // namespace FormEncoding
