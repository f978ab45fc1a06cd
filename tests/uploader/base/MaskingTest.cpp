/*
 * Checks the two maskings of log text: maskTokens, which hides token values only, and
 * maskForSystemLog, which also hides the device id, personal members and the queries of addresses.
 * Each takes a text and returns the text to log; maskTokens also has a form for JSON values. Both
 * text forms are run over tables of input and expected output, where the rows that must stay
 * unchanged count as much as the masked ones, since a pattern that is too wide would spoil the
 * logs.
 */
#include "base/JsonText.h"
#include "base/Masking.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

namespace {

// Built from the constant the code itself uses, so the expected texts follow if the mask changes.
const QString kMask = QString::fromLatin1(kTokenMask);

// One case: the text goes in and must come out as expected, and the name tells which row failed.
struct Row {
    const char* name;
    QString text;
    QString expected;
};

TEST(Masking, TextsCarryNoTokenValue)
{
    const QString m = kMask;
    // A text that is JSON as a whole comes back rendered anew, so its members are in key order:
    // token before a turns into a before token. JSON behind a prefix is changed in place and keeps
    // its order. In form data the value ends at the next &, so b=2 survives.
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
        // Also checks the table itself: a row whose expected text still held the value would pass
        // the comparison above but fail here.
        EXPECT_FALSE(masked.contains(QStringLiteral("SECRET"))) << row.name;
    }
}

// The form for JSON values goes down into nested objects, and the result is compared as text, with
// the members in key order: logonToken, n, other.
TEST(Masking, ConfigurationValueKeepsEverythingButTheToken)
{
    const QJsonObject configs{{"logonToken", "SECRET"}, {"other", "x"}, {"n", QJsonObject{{"token", "SECRET"}}}};
    const QJsonValue masked = maskTokens(QJsonValue(configs));
    EXPECT_EQ(jsonText(masked), R"({"logonToken":")" + kMask + R"(","n":{"token":")" + kMask + R"("},"other":"x"})");
    // The argument itself is a value: masking a copy never reaches the store.
    EXPECT_EQ(configs.value("logonToken").toString(), "SECRET");
}

// What the system log gets: the lines as the files have them, less the
// device id, the account's personal members and every address's query.
TEST(Masking, SystemLogCarriesNoDeviceIdPersonalDataOrQuery)
{
    const QString m = kMask;
    // Upper case, as ids are made; one row holds it in lower case and must be masked all the same.
    const QString device = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    // An address loses everything from the ? on, up to the end of the address only: in the
    // package_url row the closing quote and brace stay. Members are picked by key, so points and
    // sex keep their values. A masked number becomes text: user_id 10086 turns into the quoted
    // mask. The whole-JSON row comes back in key order, while the user record behind its prefix
    // keeps its own.
    const Row rows[] = {
        {"device id line", "设备ID：当前ID -> " + device, "设备ID：当前ID -> " + m},
        {"device id in lower case", "id " + device.toLower(), "id " + m},
        {"pong", R"(writeText : {"OS":"Linux","device_id":")" + device + R"(","id":")" + device + R"(","type":"pong"})",
         R"(writeText : {"OS":"Linux","device_id":")" + m + R"(","id":")" + m + R"(","type":"pong"})"},
        {"binding address loses its query", "QR https://wx.example/weixin/miniprogram/?id=" + device + "&type=bind",
         "QR https://wx.example/weixin/miniprogram/"},
        {"query and fragment of any address", R"(开始请求：https://a.example:8443/p?x=1#f , 参数：{"package_url":"https://d.example/x.deb?sig=abc"})",
         R"(开始请求：https://a.example:8443/p , 参数：{"package_url":"https://d.example/x.deb"})"},
        {"wss address", "SocketClient 开始连接 wss://s.example/ws?device=1", "SocketClient 开始连接 wss://s.example/ws"},
        {"user record in an answer",
         R"(请求成功：https://p.example/index/api/get_user_info , 结果：{"status":1,"result":{"user_id":"10001","mobile":"13800138000","email":"a@b.cn","address":"长安街1号","user_name":"wang","nickname":"小王","qq":"12345","points":3}})",
         R"(请求成功：https://p.example/index/api/get_user_info , 结果：{"status":1,"result":{"user_id":")" + m + R"(","mobile":")" + m
             + R"(","email":")" + m + R"(","address":")" + m + R"(","user_name":")" + m + R"(","nickname":")" + m + R"(","qq":")" + m
             + R"(","points":3}})"},
        {"whole JSON, numbers too", R"({"user_id":10086,"printer_address":"x","last_ip":"10.0.0.1","sex":1})",
         R"({"last_ip":")" + m + R"(","printer_address":")" + m + R"(","sex":1,"user_id":")" + m + R"("})"},
        {"escaped inside a frame", R"(frame: {\"uid\":\"sim-phone\",\"user\":{\"nickname\":\"小王\"}})",
         R"(frame: {\"uid\":")" + m + R"(",\"user\":{\"nickname\":")" + m + R"("}})"},
        {"form data", "user_id=10001&message=f&type=driver_files", "user_id=" + m + "&message=f&type=driver_files"},
        {"token as before", R"({"token":"SECRET"})", R"({"token":")" + m + R"("})"},
        // left alone
        {"file names and sizes", "UploadHelper uploadFile: /var/spool/tolvopdf/u/42.pdf", "UploadHelper uploadFile: /var/spool/tolvopdf/u/42.pdf"},
        {"an address without a query", "https://p.example/Index/Api/check_version , 参数：{}", "https://p.example/Index/Api/check_version , 参数：{}"},
    };
    for (const Row& row : rows) {
        // The device id is passed in, as it is looked for by its value: the pong row has it under
        // both device_id and id, and the first row has it in plain text without any key.
        const QString masked = maskForSystemLog(row.text, device);
        EXPECT_EQ(masked, row.expected) << row.name;
        // Compared without regard to case, so a lower-case id left in the text fails as well.
        EXPECT_FALSE(masked.contains(device, Qt::CaseInsensitive)) << row.name;
    }
    // The files' own masking keeps all of it but the token.
    EXPECT_EQ(maskTokens(QString("设备ID：当前ID -> " + device)), "设备ID：当前ID -> " + device);
    // No device id known (a start that failed before it): nothing is masked for one.
    EXPECT_EQ(maskForSystemLog(QStringLiteral("a b"), {}), QStringLiteral("a b"));
}

} // namespace
