/*
 * Turns form parameters into a request body and answer bytes into text. Decoding first looks for a
 * charset in the Content-Type value and falls back to UTF-8; the functions share no state.
 */
#include "http/FormEncoding.h"

#include <QStringDecoder>
#include <QUrl>

namespace FormEncoding {

QByteArray encode(const FormParameters& parameters)
{
    QByteArray body;
    for (const auto& [key, value] : parameters) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(key);
        body += '=';
        body += QUrl::toPercentEncoding(value);
    }
    return body;
}

QByteArray declaredCharset(const QByteArray& contentType)
{
    const QList<QByteArray> params = contentType.split(';');
    // Starts at 1 because part 0 is the media type: "text/html; charset=gbk" splits into
    // "text/html" and " charset=gbk", and the trim drops the blank.
    for (qsizetype i = 1; i < params.size(); ++i) {
        const QByteArray param = params[i].trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray name = param.mid(eq + 1).trimmed();
        if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
            name = name.mid(1, name.size() - 2);
        return name;
    }
    return {};
}

QString decodeBody(const QByteArray& body, const QByteArray& contentType)
{
    const QByteArray charset = declaredCharset(contentType);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        // A charset name Qt doesn't know leaves the decoder invalid, and control drops to UTF-8
        // below.
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

} // namespace FormEncoding
