#include "records/ReadRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>
#include <cmath>
#include <limits>

namespace ReadRules {

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// Casting a double outside qint64's range (or NaN) is undefined behaviour, so
// out-of-range values saturate and NaN reads as 0. JSON text cannot spell
// either, but a value built in code can.
qint64 truncated(double d)
{
    if (std::isnan(d))
        return 0;
    // 2^63 is exact as a double; everything at or above it is out of range.
    if (d >= 9223372036854775808.0)
        return kMax;
    if (d < -9223372036854775808.0)
        return kMin;
    return static_cast<qint64>(std::trunc(d));
}

// A JSON number as a signed 64-bit integer. The reader keeps integers that
// fit as qint64 (exact past 2^53), anything else as a double.
qint64 numberAsInteger(const QJsonValue& v)
{
    const QVariant raw = v.toVariant();
    if (raw.typeId() == QMetaType::LongLong)
        return raw.toLongLong();
    return truncated(v.toDouble());
}

bool isIntegerStored(const QJsonValue& v)
{
    return v.toVariant().typeId() == QMetaType::LongLong;
}

// The leading plain decimal of a text: an optional sign, digits, an optional
// fraction (dropped). Whatever follows is ignored; no leading digits gives 0;
// too many digits saturate.
qint64 leadingInteger(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    qint64 value = 0;
    bool saturated = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const int digit = text[i].unicode() - u'0';
        // Accumulate on the negative side: its range is one larger.
        if (value < (kMin + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (saturated)
        return negative ? kMin : kMax;
    if (negative)
        return value;
    return value == kMin ? kMax : -value;
}

} // namespace

QJsonValue parse(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return QJsonValue(QJsonValue::Null);
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    return QJsonValue(QJsonValue::Null);
}

QJsonValue member(const QJsonValue& value, const QString& key)
{
    if (!value.isObject())
        return QJsonValue(QJsonValue::Null);
    const QJsonValue found = value.toObject().value(key);
    // A missing key comes back undefined; the rules see it as null.
    return found.isUndefined() ? QJsonValue(QJsonValue::Null) : found;
}

std::optional<QString> optionalText(const QJsonValue& v)
{
    if (v.isString())
        return v.toString();
    return std::nullopt;
}

std::optional<qint64> optionalInteger(const QJsonValue& v)
{
    if (v.isDouble())
        return numberAsInteger(v);
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    return std::nullopt;
}

qint64 integerOrZero(const QJsonValue& v)
{
    if (v.isString())
        return leadingInteger(v.toString());
    return optionalInteger(v).value_or(0);
}

bool flagOrFalse(const QJsonValue& v)
{
    if (v.isBool())
        return v.toBool();
    if (v.isDouble())
        return isIntegerStored(v) ? v.toVariant().toLongLong() != 0 : v.toDouble() != 0.0;
    if (v.isString()) {
        const QString text = v.toString();
        for (const char* yes : {"true", "y", "t", "yes", "1"}) {
            if (text.compare(QLatin1String(yes), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

QString textOrEmpty(const QJsonValue& v)
{
    if (v.isString())
        return v.toString();
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isDouble()) {
        if (isIntegerStored(v))
            return QString::number(v.toVariant().toLongLong());
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    return {};
}

} // namespace ReadRules
