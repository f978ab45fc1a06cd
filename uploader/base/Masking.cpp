#include "base/Masking.h"

#include "base/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace {

bool isTokenKey(QStringView key)
{
    return key == u"token" || key == u"logonToken";
}

// An empty token (nobody remembered) or a null one is no secret; keeping it
// visible tells a reader of the log that the login was cleared.
bool needsMask(const QJsonValue& value)
{
    return !value.isNull() && !value.isUndefined() && !(value.isString() && value.toString().isEmpty());
}

std::optional<QJsonValue> parseContainer(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (document.isObject())
        return QJsonValue(document.object());
    if (document.isArray())
        return QJsonValue(document.array());
    return std::nullopt;
}

QJsonValue mask(const QJsonValue& value, bool& changed);

QString maskEmbedded(const QString& text, bool& changed)
{
    // Messages carry JSON inside JSON strings (a frame's "data" member), so a
    // string that is itself a JSON container is searched as well.
    const QChar first = text.isEmpty() ? QChar() : text.front();
    if (first != u'{' && first != u'[')
        return text;
    const std::optional<QJsonValue> inner = parseContainer(text);
    if (!inner)
        return text;
    bool innerChanged = false;
    const QJsonValue masked = mask(*inner, innerChanged);
    if (!innerChanged)
        return text;
    changed = true;
    return jsonText(masked);
}

QJsonValue mask(const QJsonValue& value, bool& changed)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (isTokenKey(it.key()) && needsMask(it.value())) {
                it.value() = QString::fromLatin1(kTokenMask);
                changed = true;
            } else {
                it.value() = mask(it.value(), changed);
            }
        }
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it)
            *it = mask(*it, changed);
        return array;
    }
    if (value.isString())
        return maskEmbedded(value.toString(), changed);
    return value;
}

} // namespace

QJsonValue maskTokens(const QJsonValue& value)
{
    bool changed = false;
    return mask(value, changed);
}

QString maskTokens(const QString& text)
{
    if (const std::optional<QJsonValue> whole = parseContainer(text)) {
        bool changed = false;
        const QJsonValue masked = mask(*whole, changed);
        return changed ? jsonText(masked) : text;
    }

    // Not one JSON text: form data, or a text that carries a JSON fragment.
    // The string bodies take runs of plain characters possessively: one step
    // per character made a value of some 22,000 characters exhaust the
    // matcher's stack, and a failed match left that token and every later one
    // in the text unmasked.
    static const QRegularExpression kJsonKey(QStringLiteral(R"(\\?"(?:token|logonToken)\\?"\s*:\s*)"));
    static const QRegularExpression kJsonValue(
        QStringLiteral(R"("(?:[^"\\]++|\\.)*+"|\\"(?:[^"\\]++|\\[^"])*+\\"|[^,}\]\s]+)"));
    static const QRegularExpression kFormField(
        QStringLiteral(R"(((?:^|[&?;\s])(?:token|logonToken)=)[^&\s]+)"));

    // Every key is found first, then each value after its key. A value that
    // runs as far as the next key ({"d":"{\"token\":","logonToken":"..."}
    // takes "," up to the quote that opens logonToken) ends there, so one
    // member's value never hides the next member from the search.
    QList<std::pair<qsizetype, qsizetype>> keys;
    for (auto it = kJsonKey.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch key = it.next();
        keys.append({key.capturedStart(), key.capturedEnd()});
    }
    const QString masked = QStringLiteral("\"%1\"").arg(QLatin1String(kTokenMask));
    QString result;
    qsizetype at = 0;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const qsizetype keyEnd = keys[i].second;
        const QRegularExpressionMatch value =
            kJsonValue.match(text, keyEnd, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (!value.hasMatch())
            continue;
        const qsizetype next = i + 1 < keys.size() ? keys[i + 1].first : text.size();
        result += QStringView(text).mid(at, keyEnd - at);
        result += masked;
        at = std::min(value.capturedEnd(), next);
    }
    result += QStringView(text).mid(at);
    result.replace(kFormField, QStringLiteral("\\1%1").arg(QLatin1String(kTokenMask)));
    return result;
}
