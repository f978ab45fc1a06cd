/*
 * Pins the text that jsonText gives for a QJsonValue. A table pairs values, some built by parsed
 * from JSON source and some made directly from Qt types, with the exact string wanted. A second
 * test then checks that a number reads the same on its own as inside an array.
 */
#include "base/JsonText.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

namespace {

// Malformed input does not fail here: fromJson then gives a null document, which is no object, and
// array() on it is empty, so a typo in a row would show up as "[]".
QJsonValue parsed(const char* json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json));
    return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
}

struct Row {
    const char* name;
    QJsonValue value;
    QString expected;
};

TEST(JsonText, RendersEachKindAsTheWireFormatWants)
{
    // JSON has no spelling for NaN or infinity. One such number, however deep, empties the whole
    // result and not just its own element.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Row rows[] = {
        // containers: compact, keys sorted at every depth, nesting kept
        {"object sorted", parsed(R"({ "b": 1, "a": [true, null, "x"] })"), R"({"a":[true,null,"x"],"b":1})"},
        {"nested sorted", parsed(R"({"z":{"y":1,"x":{"w":2,"v":3}}})"), R"({"z":{"x":{"v":3,"w":2},"y":1}})"},
        {"code-unit key order", parsed(R"({"b":0,"a":0,"B":0})"), R"({"B":0,"a":0,"b":0})"},
        {"empty object", QJsonObject{}, "{}"},
        {"empty array", QJsonArray{}, "[]"},
        {"utf-8 kept, slash bare, control escaped", parsed(R"({"k":"中文/a\nb"})"),
         QStringLiteral(u"{\"k\":\"中文/a\\nb\"}")},
        // scalars
        {"string unquoted", QStringLiteral(u"héllo \"q\""), QStringLiteral(u"héllo \"q\"")},
        {"empty string", QString(), ""},
        {"integer", 42, "42"},
        {"negative", -7, "-7"},
        {"past 2^53", QJsonValue(qint64(9007199254740993)), "9007199254740993"},
        {"fraction", 1.5, "1.5"},
        {"shortest decimal", 0.1, "0.1"},
        {"whole double", 3.0, "3"},
        {"true", true, "true"},
        {"false", false, "false"},
        {"null", QJsonValue(QJsonValue::Null), "null"},
        // what cannot be rendered
        {"undefined", QJsonValue(QJsonValue::Undefined), ""},
        {"nan", nan, ""},
        {"infinity in array", QJsonArray{1, inf}, ""},
        {"nan in object", QJsonObject{{"a", QJsonObject{{"b", nan}}}}, ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(jsonText(row.value), row.expected) << row.name;
}

TEST(JsonText, IntegerReadsTheSameAloneAndNested)
{
    // Scalars and containers must agree on number format. 2^60 is 1152921504606846976, well past
    // the 2^53 up to which a double holds each integer exactly.
    for (const QJsonValue& v : {QJsonValue(qint64(1) << 60), QJsonValue(0.5), QJsonValue(-0.0), QJsonValue(1e300)})
        EXPECT_EQ(u'[' + jsonText(v) + u']', jsonText(QJsonArray{v})) << jsonText(QJsonArray{v}).toStdString();
}

} // namespace
