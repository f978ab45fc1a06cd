#include "support/QtPrinters.h"
#include "records/ReadRules.h"

#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace ReadRules;

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// One member value, written as JSON text (nullptr: the key is missing), and
// what each of the five rules reads from it.
struct RuleRow {
    const char* name;
    const char* json;
    std::optional<QString> optionalText;
    std::optional<qint64> optionalInteger;
    qint64 integerOrZero;
    bool flagOrFalse;
    QString textOrEmpty;
};

const RuleRow kRuleRows[] = {
    // numbers: integers exact over the whole signed 64-bit range
    {"int 12", "12", std::nullopt, 12, 12, true, "12"},
    {"int 0", "0", std::nullopt, 0, 0, false, "0"},
    {"int -7", "-7", std::nullopt, -7, -7, true, "-7"},
    {"2^53 + 1", "9007199254740993", std::nullopt, 9007199254740993LL, 9007199254740993LL, true,
     "9007199254740993"},
    {"int64 max", "9223372036854775807", std::nullopt, kMax, kMax, true, "9223372036854775807"},
    {"int64 min", "-9223372036854775808", std::nullopt, kMin, kMin, true, "-9223372036854775808"},
    // numbers with a fraction or an exponent: truncated toward zero
    {"1.5", "1.5", std::nullopt, 1, 1, true, "1.5"},
    {"1.9", "1.9", std::nullopt, 1, 1, true, "1.9"},
    {"-1.9", "-1.9", std::nullopt, -1, -1, true, "-1.9"},
    {"0.5", "0.5", std::nullopt, 0, 0, true, "0.5"},
    {"12.0", "12.0", std::nullopt, 12, 12, true, "12"},
    {"-0.0", "-0.0", std::nullopt, 0, 0, false, "0"},
    {"1e3", "1e3", std::nullopt, 1000, 1000, true, "1000"},
    {"past int64 max", "1e19", std::nullopt, kMax, kMax, true, "1e+19"},
    {"past int64 min", "-1e19", std::nullopt, kMin, kMin, true, "-1e+19"},
    // strings: a text is never a number for the optional rules
    {"text 12", "\"12\"", "12", std::nullopt, 12, false, "12"},
    {"text -3.7", "\"-3.7\"", "-3.7", std::nullopt, -3, false, "-3.7"},
    {"text +4", "\"+4\"", "+4", std::nullopt, 4, false, "+4"},
    {"text 12abc", "\"12abc\"", "12abc", std::nullopt, 12, false, "12abc"},
    {"text 2e5", "\"2e5\"", "2e5", std::nullopt, 2, false, "2e5"},
    {"text abc", "\"abc\"", "abc", std::nullopt, 0, false, "abc"},
    {"text blank 12", "\" 12\"", " 12", std::nullopt, 0, false, " 12"},
    {"text lone sign", "\"-\"", "-", std::nullopt, 0, false, "-"},
    {"text empty", "\"\"", "", std::nullopt, 0, false, ""},
    {"text 2^63", "\"9223372036854775808\"", "9223372036854775808", std::nullopt, kMax, false,
     "9223372036854775808"},
    {"text -2^63", "\"-9223372036854775808\"", "-9223372036854775808", std::nullopt, kMin, false,
     "-9223372036854775808"},
    {"text 20 digits", "\"-99999999999999999999\"", "-99999999999999999999", std::nullopt, kMin, false,
     "-99999999999999999999"},
    // strings the flag rule reads as true, ignoring case
    {"text YES", "\"YES\"", "YES", std::nullopt, 0, true, "YES"},
    {"text True", "\"True\"", "True", std::nullopt, 0, true, "True"},
    {"text y", "\"y\"", "y", std::nullopt, 0, true, "y"},
    {"text T", "\"T\"", "T", std::nullopt, 0, true, "T"},
    {"text 1", "\"1\"", "1", std::nullopt, 1, true, "1"},
    {"text no", "\"no\"", "no", std::nullopt, 0, false, "no"},
    {"text 2", "\"2\"", "2", std::nullopt, 2, false, "2"},
    {"text yess", "\"yess\"", "yess", std::nullopt, 0, false, "yess"},
    // booleans stay apart from numbers
    {"true", "true", std::nullopt, 1, 1, true, "true"},
    {"false", "false", std::nullopt, 0, 0, false, "false"},
    // no value
    {"null", "null", std::nullopt, std::nullopt, 0, false, ""},
    {"array", "[1]", std::nullopt, std::nullopt, 0, false, ""},
    {"object", "{\"a\":1}", std::nullopt, std::nullopt, 0, false, ""},
    {"missing", nullptr, std::nullopt, std::nullopt, 0, false, ""},
};

TEST(ReadRules, EveryKindUnderEveryRule)
{
    for (const RuleRow& row : kRuleRows) {
        SCOPED_TRACE(row.name);
        const QByteArray answer = row.json ? QByteArray("{\"v\":") + row.json + "}" : QByteArray("{}");
        const QJsonValue v = member(parse(answer), QStringLiteral("v"));
        EXPECT_EQ(optionalText(v), row.optionalText) << "optionalText";
        EXPECT_EQ(optionalInteger(v), row.optionalInteger) << "optionalInteger";
        EXPECT_EQ(integerOrZero(v), row.integerOrZero) << "integerOrZero";
        EXPECT_EQ(flagOrFalse(v), row.flagOrFalse) << "flagOrFalse";
        EXPECT_EQ(textOrEmpty(v), row.textOrEmpty) << "textOrEmpty";
    }
}

// JSON text cannot spell these, but values built in code can; the cast to an
// integer must neither overflow nor read NaN.
TEST(ReadRules, DoublesOutsideTheIntegerRange)
{
    const struct {
        const char* name;
        double value;
        qint64 integer;
    } rows[] = {
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 0},
        {"+inf", std::numeric_limits<double>::infinity(), kMax},
        {"-inf", -std::numeric_limits<double>::infinity(), kMin},
        {"1e300", 1e300, kMax},
        {"-1e300", -1e300, kMin},
        {"2^63", 9223372036854775808.0, kMax},
        {"-2^63", -9223372036854775808.0, kMin},
        {"-123.75", -123.75, -123},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(optionalInteger(QJsonValue(row.value)), row.integer);
        EXPECT_EQ(integerOrZero(QJsonValue(row.value)), row.integer);
    }
}

TEST(ReadRules, ParseGivesNullForAnythingButAnObjectOrArray)
{
    const struct {
        const char* text;
        QJsonValue::Type type;
    } rows[] = {
        {"{\"a\":1}", QJsonValue::Object},
        {"[1,2]", QJsonValue::Array},
        {"", QJsonValue::Null},
        {"not json", QJsonValue::Null},
        {"{\"a\":", QJsonValue::Null},
        {"12", QJsonValue::Null},
        {"\"text\"", QJsonValue::Null},
        {"true", QJsonValue::Null},
        {"null", QJsonValue::Null},
        {"<html>502</html>", QJsonValue::Null},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse(row.text).type(), row.type);
    }
}

TEST(ReadRules, MemberLookupChainsAndNeverFails)
{
    const QJsonValue answer = parse(R"({"result":{"url":"u","Url":"U"},"list":[1]})");
    EXPECT_EQ(member(member(answer, "result"), "url"), QJsonValue("u"));
    EXPECT_EQ(member(member(answer, "result"), "Url"), QJsonValue("U"));  // keys are case-sensitive
    EXPECT_TRUE(member(member(answer, "result"), "URL").isNull());
    EXPECT_TRUE(member(member(answer, "missing"), "url").isNull());
    EXPECT_TRUE(member(member(answer, "list"), "0").isNull());
    EXPECT_TRUE(member(QJsonValue("text"), "a").isNull());
    EXPECT_TRUE(member(QJsonValue(), "a").isNull());
    // A lookup never gives the undefined value, which other code could mistake.
    EXPECT_FALSE(member(answer, "missing").isUndefined());
}

} // namespace
