/*
 * Gives the targets their failure report and the helpers that cut, validate, trim and print what
 * they check. A broken check ends in fail(), which passes the message to the installed handler or,
 * without one, prints it and aborts. That handler is the one piece of state kept between calls,
 * and it has no lock, so it is to be set before targets run.
 */
#include "FuzzTargets.h"
#include "FuzzSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tolvo::fuzz {

namespace {

FailureHandler& handler()
{
    static FailureHandler h;
    return h;
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

void setFailureHandler(FailureHandler h)
{
    handler() = std::move(h);
}

void fail(const std::string& message)
{
    // With a handler installed, fail() returns and the target carries on after the broken check.
    if (handler()) {
        handler()(message);
        return;
    }
    std::fprintf(stderr, "fuzz property broken: %s\n", message.c_str());
    std::abort();
}

QList<QByteArray> splitInput(const std::uint8_t* data, std::size_t size, char separator, int maxParts)
{
    const QByteArray all(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QList<QByteArray> parts;
    qsizetype from = 0;
    while (parts.size() + 1 < maxParts) {
        const qsizetype at = all.indexOf(separator, from);
        if (at < 0)
            break;
        parts.append(all.mid(from, at - from));
        from = at + 1;
    }
    // The remainder is added even when empty, so empty input still gives one part. With maxParts
    // 2, "a,b,c" cut at commas gives "a" and "b,c".
    parts.append(all.mid(from));
    return parts;
}

bool isUtf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens in the conversion to QString, so this unused text must exist before
    // hasError() is asked.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

std::string shown(const QString& text)
{
    constexpr qsizetype kMax = 200;
    QString cut = text.left(kMax);
    std::string out;
    for (const QChar c : cut) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            out += static_cast<char>(c.unicode());
        else
            out += "\\u{" + QString::number(c.unicode(), 16).toStdString() + "}";
    }
    if (text.size() > kMax)
        out += "...";
    return '"' + out + '"';
}

QString trimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

std::optional<QJsonValue> jsonContainer(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (doc.isObject())
        return QJsonValue(doc.object());
    if (doc.isArray())
        return QJsonValue(doc.array());
    return std::nullopt;
}

} // namespace tolvo::fuzz
