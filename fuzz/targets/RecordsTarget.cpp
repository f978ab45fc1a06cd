#include "FuzzSupport.h"

#include "base/JsonText.h"
#include "records/ReadRules.h"
#include "records/Records.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVariant>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

namespace tolvo::fuzz {

namespace {

// The leading decimal of a text as the C library reads it: same digits, same
// saturation, but it skips leading white space, which the rule does not.
std::optional<qint64> leadingDecimalOracle(const QString& text)
{
    if (!text.isEmpty() && QStringLiteral(" \t\n\v\f\r").contains(text.front()))
        return std::nullopt;
    const QByteArray utf8 = text.toUtf8();
    return std::strtoll(utf8.constData(), nullptr, 10);
}

void checkRules(const QJsonValue& v)
{
    using namespace ReadRules;
    const std::string what = shown(jsonText(QJsonArray{v}));

    TOLVO_FUZZ_CHECK(optionalText(v).has_value() == v.isString(), what);
    TOLVO_FUZZ_CHECK(optionalInteger(v).has_value() == (v.isDouble() || v.isBool()), what);
    if (v.isString()) {
        TOLVO_FUZZ_CHECK(textOrEmpty(v) == v.toString(), what);
        if (const std::optional<qint64> expected = leadingDecimalOracle(v.toString()))
            TOLVO_FUZZ_CHECK(integerOrZero(v) == *expected, what + " gave " + std::to_string(integerOrZero(v)));
    }
    if (v.isBool()) {
        TOLVO_FUZZ_CHECK(*optionalInteger(v) == (v.toBool() ? 1 : 0), what);
        TOLVO_FUZZ_CHECK(flagOrFalse(v) == v.toBool(), what);
    }
    if (v.isDouble()) {
        const qint64 n = *optionalInteger(v);
        const QVariant raw = v.toVariant();
        if (raw.typeId() == QMetaType::LongLong) {
            TOLVO_FUZZ_CHECK(n == raw.toLongLong(), what);
            TOLVO_FUZZ_CHECK(textOrEmpty(v) == QString::number(n), what);
        } else {
            const double d = v.toDouble();
            if (d > -9223372036854775808.0 && d < 9223372036854775808.0)
                TOLVO_FUZZ_CHECK(n == static_cast<qint64>(std::trunc(d)), what);
            else if (!std::isnan(d))
                TOLVO_FUZZ_CHECK(n == (d > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min()), what);
            // The text of a fractional number reads back as the same number.
            TOLVO_FUZZ_CHECK(textOrEmpty(v).toDouble() == d, what + " as " + shown(textOrEmpty(v)));
        }
        TOLVO_FUZZ_CHECK(integerOrZero(v) == n, what);
    }
    if (v.isNull() || v.isArray() || v.isObject()) {
        TOLVO_FUZZ_CHECK(textOrEmpty(v).isEmpty() && !flagOrFalse(v) && integerOrZero(v) == 0, what);
    }
}

// Every value of the document once, up to a budget, so that a wide input
// cannot turn one run into minutes.
void forEachValue(const QJsonValue& v, const std::function<void(const QJsonValue&)>& visit, int& budget)
{
    if (budget-- <= 0)
        return;
    visit(v);
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            forEachValue(it.value(), visit, budget);
    } else if (v.isArray()) {
        for (const QJsonValue& item : v.toArray())
            forEachValue(item, visit, budget);
    }
}

} // namespace

void records(const std::uint8_t* data, std::size_t size)
{
    using namespace ReadRules;
    const QJsonValue v = parse(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    TOLVO_FUZZ_CHECK(v.isNull() || v.isObject() || v.isArray(), "");

    int budget = 2000;
    forEachValue(v, checkRules, budget);
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            TOLVO_FUZZ_CHECK(member(v, it.key()) == it.value(), shown(it.key()));
    } else {
        TOLVO_FUZZ_CHECK(member(v, QStringLiteral("result")).isNull(), "");
    }

    // Every record builds, whatever it is given; so does every envelope, with
    // a record payload always present.
    const auto server = RespData<FileServer>::fromJson(v);
    const auto user = RespData<UserInfo>::fromJson(v);
    const auto version = RespData<PlatformVersion>::fromJson(v);
    const auto raw = RespData<QJsonValue>::fromJson(v);
    TOLVO_FUZZ_CHECK(server.result && user.result && version.result, "");
    TOLVO_FUZZ_CHECK(raw.result && *raw.result == member(v, QStringLiteral("result")), "");
    TOLVO_FUZZ_CHECK(version.result->forceUpdate.has_value(), "");
    const QString endpoint = server.result->uploadEndpoint();
    TOLVO_FUZZ_CHECK(endpoint.isEmpty() == !server.result->domain, shown(endpoint));

    // An uploaded file's log form reads back as the same file, through the
    // text it is logged as.
    for (const QJsonValue& source : {v, member(v, QStringLiteral("result"))}) {
        const UploadedFileInfo file = UploadedFileInfo::fromJson(source);
        TOLVO_FUZZ_CHECK(file.pages && file.code && file.error && file.id && file.price, "");
        const QJsonValue logged = file.toLogJson();
        const QString text = jsonText(logged);
        TOLVO_FUZZ_CHECK(!text.isEmpty(), "");
        const UploadedFileInfo again = UploadedFileInfo::fromJson(parse(text.toUtf8()));
        TOLVO_FUZZ_CHECK(again.toLogJson() == logged, shown(text) + " read back as " + shown(jsonText(again.toLogJson())));
    }
}

} // namespace tolvo::fuzz
