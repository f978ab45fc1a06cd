#include "base/Masking.h"

#include "base/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace {

// The members a mask covers, and the patterns that find them in a text that
// is not one JSON document.
struct KeySet {
    explicit KeySet(QStringList keys)
        : names(std::move(keys))
        , jsonKey(QStringLiteral(R"(\\?"(?:%1)\\?"\s*:\s*)").arg(names.join(u'|')))
        , formField(QStringLiteral(R"(((?:^|[&?;\s])(?:%1)=)[^&\s]+)").arg(names.join(u'|')))
    {
    }
    bool covers(QStringView key) const { return names.contains(key); }

    const QStringList names;
    const QRegularExpression jsonKey;
    const QRegularExpression formField;
};

const KeySet& tokenKeys()
{
    static const KeySet keys({QStringLiteral("token"), QStringLiteral("logonToken")});
    return keys;
}

// For the system log, besides the tokens: the members of the service's
// answers and messages that say who the account is or where it lives (the
// user record's names, contacts, address and account ids), and the two that
// carry this device's id.
const KeySet& systemLogKeys()
{
    static const KeySet keys({
        QStringLiteral("token"), QStringLiteral("logonToken"), QStringLiteral("user_id"), QStringLiteral("mobile"),
        QStringLiteral("email"), QStringLiteral("qq"), QStringLiteral("user_name"), QStringLiteral("nickname"),
        QStringLiteral("birthday"), QStringLiteral("head_pic"), QStringLiteral("head_pic_src"),
        QStringLiteral("province_name"), QStringLiteral("city_name"), QStringLiteral("district_name"),
        QStringLiteral("address"), QStringLiteral("last_ip"), QStringLiteral("printer_address"),
        QStringLiteral("printer_poi"), QStringLiteral("device_id"), QStringLiteral("uid"),
    });
    return keys;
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

QJsonValue mask(const QJsonValue& value, const KeySet& keys, bool& changed);

QString maskEmbedded(const QString& text, const KeySet& keys, bool& changed)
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
    const QJsonValue masked = mask(*inner, keys, innerChanged);
    if (!innerChanged)
        return text;
    changed = true;
    return jsonText(masked);
}

QJsonValue mask(const QJsonValue& value, const KeySet& keys, bool& changed)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (keys.covers(it.key()) && needsMask(it.value())) {
                it.value() = QString::fromLatin1(kTokenMask);
                changed = true;
            } else {
                it.value() = mask(it.value(), keys, changed);
            }
        }
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it)
            *it = mask(*it, keys, changed);
        return array;
    }
    if (value.isString())
        return maskEmbedded(value.toString(), keys, changed);
    return value;
}

QString maskText(const QString& text, const KeySet& set)
{
    if (const std::optional<QJsonValue> whole = parseContainer(text)) {
        bool changed = false;
        const QJsonValue masked = mask(*whole, set, changed);
        return changed ? jsonText(masked) : text;
    }

    // Not one JSON text: form data, or a text that carries a JSON fragment.
    // The string bodies take runs of plain characters possessively: one step
    // per character made a value of some 22,000 characters exhaust the
    // matcher's stack, and a failed match left that token and every later one
    // in the text unmasked.
    static const QRegularExpression kJsonValue(
        QStringLiteral(R"("(?:[^"\\]++|\\.)*+"|\\"(?:[^"\\]++|\\[^"])*+\\"|[^,}\]\s]+)"));

    // Every key is found first, then each value after its key. A value that
    // runs as far as the next key ({"d":"{\"token\":","logonToken":"..."}
    // takes "," up to the quote that opens logonToken) ends there, so one
    // member's value never hides the next member from the search.
    QList<std::pair<qsizetype, qsizetype>> keys;
    for (auto it = set.jsonKey.globalMatch(text); it.hasNext();) {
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
    result.replace(set.formField, QStringLiteral("\\1%1").arg(QLatin1String(kTokenMask)));
    return result;
}

} // namespace

QJsonValue maskTokens(const QJsonValue& value)
{
    bool changed = false;
    return mask(value, tokenKeys(), changed);
}

QString maskTokens(const QString& text)
{
    return maskText(text, tokenKeys());
}

QString maskForSystemLog(const QString& text, const QString& deviceId)
{
    QString result = maskText(text, systemLogKeys());
    if (!deviceId.isEmpty())
        result.replace(deviceId, QLatin1String(kTokenMask), Qt::CaseInsensitive);
    // The address stays, up to its path; the query and fragment go, whatever
    // they hold (the binding address's is the device id).
    static const QRegularExpression kQuery(QStringLiteral(R"(((?:https?|wss?)://[^\s?#"'\\]*)[?#][^\s"'\\]*)"),
                                           QRegularExpression::CaseInsensitiveOption);
    result.replace(kQuery, QStringLiteral("\\1"));
    return result;
}
