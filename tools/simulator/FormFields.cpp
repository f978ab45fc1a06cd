/*
 * Parses form bodies into JSON objects and finds single parameters in header values, both working
 * on raw bytes.
 */
#include "FormFields.h"

#include <QString>

QJsonObject decodeFormBody(const QByteArray& body)
{
    QJsonObject fields;
    for (const QByteArray& pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        auto decode = [](QByteArray part) {
            // Must come before percent-decoding, or an encoded plus, %2B, would turn into a space
            // as well.
            part.replace('+', ' ');
            return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
        };
        // Splits at the first "=": "a=b=c" gives a the value "b=c", and a bare "a" gets an empty
        // string.
        fields.insert(decode(pair.left(eq < 0 ? pair.size() : eq)),
            eq < 0 ? QString() : decode(pair.mid(eq + 1)));
    }
    return fields;
}

QByteArray headerParameter(const QByteArray& headerValue, const QByteArray& parameter)
{
    // Walk the parameters by hand: a quoted file name may hold ";" and "=".
    qsizetype i = headerValue.indexOf(';');
    while (i >= 0 && i < headerValue.size()) {
        ++i;
        while (i < headerValue.size() && (headerValue[i] == ' ' || headerValue[i] == '\t'))
            ++i;
        const qsizetype eq = headerValue.indexOf('=', i);
        if (eq < 0)
            return {};
        const QByteArray key = headerValue.mid(i, eq - i).trimmed().toLower();
        QByteArray value;
        i = eq + 1;
        if (i < headerValue.size() && headerValue[i] == '"') {
            for (++i; i < headerValue.size() && headerValue[i] != '"'; ++i) {
                // A backslash takes the next character as it is, so an escaped quote does not end
                // the value.
                if (headerValue[i] == '\\' && i + 1 < headerValue.size())
                    ++i;
                value += headerValue[i];
            }
            // The search starts at the closing quote, so a ";" inside the quotes is already behind
            // it.
            i = headerValue.indexOf(';', i);
        } else {
            const qsizetype end = headerValue.indexOf(';', i);
            value = headerValue.mid(i, end < 0 ? -1 : end - i).trimmed();
            // Without another ";" this is -1, which ends the loop after the comparison below.
            i = end;
        }
        if (key == parameter.toLower())
            return value;
    }
    return {};
}
