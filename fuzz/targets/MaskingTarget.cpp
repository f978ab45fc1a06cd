#include "FuzzSupport.h"

#include "base/JsonText.h"
#include "base/Masking.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tolvo::fuzz {

namespace {

// Token-like text that JSON never escapes, so that a plain search of an
// output finds the value however deeply it was embedded.
QString tokenValue(const QByteArray& seed)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._~+/-";
    QString value = QStringLiteral("Tk");
    for (const char c : seed.left(32))
        value += QLatin1Char(kAlphabet[static_cast<unsigned char>(c) % (sizeof kAlphabet - 1)]);
    while (value.size() < 10)
        value += u'q';
    return value;
}

struct Plan {
    QByteArray bytes;
    qsizetype at = 0;
    int next()
    {
        return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : 0;
    }
};

// Puts the token at a depth the plan picks: into an object member, an array
// item, or a JSON text inside a string (as a frame's "data" carries one).
QJsonValue plant(const QJsonValue& where, const QJsonValue& token, const QString& key, Plan& plan, int depth)
{
    const int choice = plan.next();
    const bool goDeeper = depth < 12 && (choice & 1);
    if (where.isObject()) {
        QJsonObject o = where.toObject();
        if (goDeeper && !o.isEmpty()) {
            auto it = o.begin() + (choice >> 1) % o.size();
            it.value() = plant(it.value(), token, key, plan, depth + 1);
            return o;
        }
        if (choice & 2) {
            o.insert(QStringLiteral("data"), jsonText(QJsonObject{{key, token}}));
        } else {
            o.insert(key, token);
        }
        return o;
    }
    if (where.isArray()) {
        QJsonArray a = where.toArray();
        if (goDeeper && !a.isEmpty()) {
            const qsizetype i = (choice >> 1) % a.size();
            a[i] = plant(a.at(i), token, key, plan, depth + 1);
            return a;
        }
        a.insert((choice >> 1) % (a.size() + 1), QJsonObject{{key, token}});
        return a;
    }
    if (where.isString() && (choice & 2)) {
        // A string becomes a JSON text that holds the token.
        return jsonText(QJsonObject{{QStringLiteral("s"), where}, {key, token}});
    }
    return QJsonObject{{key, token}};
}

} // namespace

// The input: a token seed, a plan of where to put it, then any JSON text.
void masking(const std::uint8_t* data, std::size_t size)
{
    const QList<QByteArray> parts = splitInput(data, size, '\n', 3);
    QString value = tokenValue(parts.value(0));
    Plan plan{parts.value(1)};
    const QByteArray json = parts.value(2);

    // A text that cannot name a token key (a JSON escape could spell one) is
    // returned unchanged.
    const QString plain = QString::fromUtf8(json);
    if (!plain.contains(QStringLiteral("token"), Qt::CaseInsensitive) && !plain.contains(u'\\'))
        TOLVO_FUZZ_CHECK(maskTokens(plain) == plain, shown(plain));

    const QJsonValue base = jsonContainer(json).value_or(QJsonValue(QJsonObject{}));
    const QString baseText = jsonText(base);
    if (baseText.contains(value))
        return;  // the value is there without being a token: nothing to prove

    const int how = plan.next();
    const QString key = (how & 1) ? QStringLiteral("logonToken") : QStringLiteral("token");
    // Values of any length: a long one must not let this or a later token through.
    if (how & 16) {
        const qsizetype length = (plan.next() << 8) | plan.next();
        while (value.size() < length)
            value += value.left(length - value.size());
    }
    QJsonValue token = value;
    if (how & 2)
        token = QJsonObject{{QStringLiteral("v"), value}};
    else if (how & 4)
        token = QJsonArray{value};
    const QJsonValue planted = plant(base, token, key, plan, 0);
    const QString text = jsonText(planted);
    if (text.isEmpty())
        return;  // a number that cannot be rendered: never logged either
    TOLVO_FUZZ_CHECK(text.contains(value), shown(text));

    const QString masked = maskTokens(text);
    TOLVO_FUZZ_CHECK(!masked.contains(value), shown(text) + " masked " + shown(masked));
    TOLVO_FUZZ_CHECK(!jsonText(maskTokens(planted)).contains(value), shown(text));

    // Form data carries a token as a field.
    const QString form = QString::fromUtf8(parts.value(1).toPercentEncoding()) + u'&' + key + u'=' + value;
    TOLVO_FUZZ_CHECK(!maskTokens(form).contains(value), shown(form));

    // A JSON text inside other log text, as it is when a frame is quoted.
    if (!(how & 8))
        return;
    const QString fragment = QStringLiteral("frame: ") + text + QStringLiteral(" end");
    TOLVO_FUZZ_CHECK(!maskTokens(fragment).contains(value), shown(fragment) + " masked " + shown(maskTokens(fragment)));
}

} // namespace tolvo::fuzz
