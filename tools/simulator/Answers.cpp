/*
 * Turns a test's JSON into an Answer, works out the Content-Type to send with it, and hands stored
 * answers out by path. The body is turned into bytes while parsing, so the charset has to be read
 * before it. Taking an answer gives out a copy and may use up the stored entry.
 */
#include "Answers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringEncoder>

std::optional<Answer> Answer::fromJson(const QJsonObject& json, QString* error)
{
    Answer a;
    auto integer = [&](const char* key, int& into) {
        const QJsonValue v = json.value(QLatin1String(key));
        // A missing or null member keeps the field's initial value, so cutAtPercent stays -1.
        if (v.isUndefined() || v.isNull())
            return true;
        if (!v.isDouble()) {
            *error = QStringLiteral("\"%1\" must be a number").arg(QLatin1String(key));
            return false;
        }
        into = v.toInt();
        return true;
    };
    if (!integer("status", a.status) || !integer("delayMs", a.delayMs)
        || !integer("cutAtPercent", a.cutAtPercent) || !integer("times", a.times) || !integer("padTo", a.padTo))
        return std::nullopt;
    const QJsonValue headers = json.value(QLatin1String("headers"));
    if (!headers.isUndefined() && !headers.isObject()) {
        *error = QStringLiteral("\"headers\" must be an object of names and texts");
        return std::nullopt;
    }
    const QJsonObject named = headers.toObject();
    for (auto it = named.begin(); it != named.end(); ++it)
        a.headers.append({it.key().toLatin1(), it.value().toString().toUtf8()});
    a.chunked = json.value(QLatin1String("chunked")).toBool();
    if (json.contains(QLatin1String("charset")))
        a.charset = json.value(QLatin1String("charset")).toString().toLatin1();
    if (json.contains(QLatin1String("contentType")))
        a.contentType = json.value(QLatin1String("contentType")).toString().toLatin1();
    a.drop = json.value(QLatin1String("drop")).toBool();

    const QJsonValue body = json.value(QLatin1String("body"));
    // The key alone decides: with bodyBase64 present, body is not even checked for its kind.
    if (json.contains(QLatin1String("bodyBase64"))) {
        a.body = QByteArray::fromBase64(json.value(QLatin1String("bodyBase64")).toString().toLatin1());
    } else if (body.isString()) {
        const QString text = body.toString();
        QStringEncoder encoder(a.charset.isEmpty() ? "UTF-8" : a.charset.constData());
        // A charset that Qt cannot encode still goes out in the header; the
        // text then travels as UTF-8, which is what such a test wants to see.
        a.body = encoder.isValid() ? QByteArray(encoder.encode(text)) : text.toUtf8();
    } else if (body.isObject()) {
        a.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    } else if (body.isArray()) {
        a.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    } else if (!body.isUndefined() && !body.isNull()) {
        *error = QStringLiteral("\"body\" must be a string, an object or an array");
        return std::nullopt;
    }
    return a;
}

QByteArray Answer::contentTypeHeader(const QByteArray& defaultType) const
{
    // A test that sets only a status or a delay keeps the default type; one that replaces the body
    // falls back to JSON below, whatever the default body was.
    if (!contentType && charset.isEmpty() && !body)
        return defaultType;
    const QByteArray type = contentType.value_or(QByteArrayLiteral("application/json"));
    // An empty type means no header at all, so a charset is dropped with it.
    if (type.isEmpty())
        return {};
    return charset.isEmpty() ? type : type + "; charset=" + charset;
}

std::optional<Answer> Answers::take(const QString& path)
{
    auto it = m_byPath.find(path);
    if (it == m_byPath.end())
        return std::nullopt;
    Answer a = *it;
    // With times 2 the first take leaves 1 and the second erases the entry; 0 skips the count and
    // stays until reset. The copy above comes first because erase() ends the iterator.
    if (it->times > 0 && --it->times == 0)
        m_byPath.erase(it);
    return a;
}
