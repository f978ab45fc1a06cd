/*
 * Checks that maskTokens replaces the values of token keys with kTokenMask and leaves other
 * content in place. The first test feeds it texts: whole JSON, form data and JSON fragments within
 * a log line. The second uses the overload for a QJsonValue and renders the result with jsonText
 * to compare it.
 */
#include "base/JsonText.h"
#include "base/Masking.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

namespace {

// Converted once so that the expected texts can be joined from it and stay right if the mask
// changes.
const QString kMask = QString::fromLatin1(kTokenMask);

struct Row {
    const char* name;
    QString text;
    QString expected;
};

TEST(Masking, TextsCarryNoTokenValue)
{
    const QString m = kMask;
    // Re-rendering also sorts the keys, so "token" moves behind "a" in the first row. A text with
    // nothing to mask comes back as it was, which is why the "no token" row keeps its odd spacing.
    const Row rows[] = {
        // whole JSON texts, at any depth (re-rendered compact when masked)
        {"top level", R"({"token":"SECRET","a":1})", R"({"a":1,"token":")" + m + R"("})"},
        {"deep in arrays", R"({"data":{"list":[{"logonToken":"SECRET"}]}})",
         R"({"data":{"list":[{"logonToken":")" + m + R"("}]}})"},
        {"array at top", R"([{"token":"SECRET"}])", R"([{"token":")" + m + R"("}])"},
        {"non-text token", R"({"token":12345})", R"({"token":")" + m + R"("})"},
        {"JSON inside a string", R"({"data":"{\"token\":\"SECRET\"}"})",
         R"({"data":"{\"token\":\")" + m + R"(\"}"})"},
        // form data
        {"form middle", "a=1&token=SECRET&b=2", "a=1&token=" + m + "&b=2"},
        {"form start", "logonToken=SECRET", "logonToken=" + m},
        {"query", "/get_user_info?token=SECRET", "/get_user_info?token=" + m},
        // fragments inside other text
        {"prefixed JSON", R"(HttpApi reply: {"status":1,"token":"SECRET"})",
         R"(HttpApi reply: {"status":1,"token":")" + m + R"("})"},
        {"escaped fragment", R"(frame: {\"token\":\"SECRET\"} end)", R"(frame: {\"token\":")" + m + R"("} end)"},
        // an escaped key whose quoted "value" ends on the next key's opening quote
        {"key after a lookalike", R"(frame: {"d":"{\"token\":","logonToken":"SECRET"} end)",
         R"(frame: {"d":"{\"token\":")" + m + R"(""logonToken":")" + m + R"("} end)"},
        // left alone
        {"no token", R"( { "a" : 1 } )", R"( { "a" : 1 } )"},
        {"other key names", R"({"tokens":"x","mytoken":"y"})", R"({"tokens":"x","mytoken":"y"})"},
        {"form key suffix", "mytoken=abc&tokenx=d", "mytoken=abc&tokenx=d"},
        {"empty token is no secret", R"({"logonToken":""})", R"({"logonToken":""})"},
        {"plain text", "设备ID：当前ID -> 1234", "设备ID：当前ID -> 1234"},
    };
    for (const Row& row : rows) {
        const QString masked = maskTokens(row.text);
        EXPECT_EQ(masked, row.expected) << row.name;
        // Independent of the expected text, so a row whose expectation itself held the secret
        // would still fail.
        EXPECT_FALSE(masked.contains(QStringLiteral("SECRET"))) << row.name;
    }
}

TEST(Masking, ConfigurationValueKeepsEverythingButTheToken)
{
    // One token sits at the top and one in a nested object, so masking has to go down into "n".
    const QJsonObject configs{{"logonToken", "SECRET"}, {"other", "x"}, {"n", QJsonObject{{"token", "SECRET"}}}};
    const QJsonValue masked = maskTokens(QJsonValue(configs));
    // jsonText sorts keys, so the order is logonToken, n, other, whatever the order of insertion.
    EXPECT_EQ(jsonText(masked), R"({"logonToken":")" + kMask + R"(","n":{"token":")" + kMask + R"("},"other":"x"})");
    // The argument itself is a value: masking a copy never reaches the store.
    EXPECT_EQ(configs.value("logonToken").toString(), "SECRET");
}

} // namespace
