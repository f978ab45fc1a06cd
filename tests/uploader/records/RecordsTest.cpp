#include "support/QtPrinters.h"
#include "records/ReadRules.h"
#include "records/Records.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

static_assert(JsonProtocol<FileServer>);
static_assert(JsonProtocol<UploadedFileInfo>);
static_assert(JsonProtocol<UserInfo>);
static_assert(JsonProtocol<PlatformVersion>);
static_assert(JsonProtocol<RespData<FileServer>>);
static_assert(JsonProtocol<RespData<QJsonValue>>);
static_assert(!JsonProtocol<QJsonValue>);

template <class T>
T decode(const char* text)
{
    return T::fromJson(ReadRules::parse(text));
}

TEST(RespData, StatusAndMsg)
{
    const struct {
        const char* answer;
        std::optional<qint64> status;
        std::optional<QString> msg;
    } rows[] = {
        {R"({"status":"1"})", std::nullopt, std::nullopt},
        {R"({"status":1})", 1, std::nullopt},
        {R"({"status":true})", 1, std::nullopt},
        {R"({"status":false})", 0, std::nullopt},
        {R"({"status":1.9})", 1, std::nullopt},
        {R"({"status":0,"msg":"失败"})", 0, QStringLiteral("失败")},
        {R"({"Status":1,"msg":3})", std::nullopt, std::nullopt},
        {"not json", std::nullopt, std::nullopt},
        {"1", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        const auto envelope = decode<RespData<FileServer>>(row.answer);
        EXPECT_EQ(envelope.status, row.status);
        EXPECT_EQ(envelope.msg, row.msg);
        EXPECT_TRUE(envelope.result.has_value());
    }
}

TEST(RespData, RecordPayloadIsAlwaysPresent)
{
    for (const char* answer : {R"({"status":1,"result":null})", R"({"status":1})", R"({"result":"x"})",
                               R"({"result":[{"domain":"//h"}]})", "<html>", ""}) {
        SCOPED_TRACE(answer);
        // An ASSERT ends this row only.
        [&] {
            const auto envelope = decode<RespData<FileServer>>(answer);
            ASSERT_TRUE(envelope.result.has_value());
            EXPECT_FALSE(envelope.result->serverId);
            EXPECT_FALSE(envelope.result->domain);
            EXPECT_FALSE(envelope.result->level);
            EXPECT_FALSE(envelope.result->serverNumber);
            EXPECT_EQ(envelope.result->uploadEndpoint(), QString());
        }();
    }
}

TEST(RespData, AnyValuePayloadIsTheRawResult)
{
    const struct {
        const char* answer;
        QJsonValue result;
    } rows[] = {
        {R"({"status":1})", QJsonValue(QJsonValue::Null)},
        {R"({"result":null})", QJsonValue(QJsonValue::Null)},
        {"not json", QJsonValue(QJsonValue::Null)},
        {R"({"result":"ok"})", QJsonValue("ok")},
        {R"({"result":7})", QJsonValue(7)},
        {R"({"result":false})", QJsonValue(false)},
        {R"({"result":{"a":[1]}})", ReadRules::parse(R"({"a":[1]})")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        // An ASSERT ends this row only.
        [&] {
            const auto envelope = decode<RespData<QJsonValue>>(row.answer);
            ASSERT_TRUE(envelope.result.has_value());
            EXPECT_EQ(*envelope.result, row.result);
            EXPECT_FALSE(envelope.result->isUndefined());
        }();
    }
}

TEST(FileServer, MembersAndUploadEndpoint)
{
    const auto envelope = decode<RespData<FileServer>>(
        R"({"status":1,"result":{"server_id":"7","domain":"//files.example:8443","level":"2","server_number":"A1","extra":1}})");
    ASSERT_TRUE(envelope.result);
    const FileServer& s = *envelope.result;
    EXPECT_EQ(s.serverId, QStringLiteral("7"));
    EXPECT_EQ(s.domain, QStringLiteral("//files.example:8443"));
    EXPECT_EQ(s.level, QStringLiteral("2"));
    EXPECT_EQ(s.serverNumber, QStringLiteral("A1"));
    EXPECT_EQ(s.uploadEndpoint(), QStringLiteral("https://files.example:8443/Upload/index"));

    // Members are text only: numbers leave them absent.
    const FileServer numeric = decode<FileServer>(R"({"server_id":7,"domain":5})");
    EXPECT_FALSE(numeric.serverId);
    EXPECT_FALSE(numeric.domain);
    EXPECT_EQ(numeric.uploadEndpoint(), QString());
    // The endpoint is a plain join, whatever the domain holds.
    EXPECT_EQ(decode<FileServer>(R"({"domain":""})").uploadEndpoint(), QStringLiteral("https:/Upload/index"));
}

// The whole record compared through its log form, which leaves absent
// members out: one row shows every member at once.
TEST(UploadedFileInfo, DecodesEveryMemberByItsRule)
{
    const struct {
        const char* answer;
        const char* members;
    } rows[] = {
        {"{}", R"({"Pages":0,"code":0,"error":false,"id":0,"price":""})"},
        {"null", R"({"Pages":0,"code":0,"error":false,"id":0,"price":""})"},
        {"garbage", R"({"Pages":0,"code":0,"error":false,"id":0,"price":""})"},
        {R"({"FileId":"f1","Name":"a.pdf","relativePath":"/u/a.pdf","Pages":3,"code":200,"error":false,
             "msg":"ok","sha1":"da39","id":9007199254740993,"price":"0.50"})",
         R"({"FileId":"f1","Name":"a.pdf","Pages":3,"code":200,"error":false,"id":9007199254740993,"msg":"ok","price":"0.50","relativePath":"/u/a.pdf","sha1":"da39"})"},
        // keys are case-sensitive: lower-case spellings of the capitalised keys are ignored
        {R"({"fileId":"f1","name":"a","pages":3})", R"({"Pages":0,"code":0,"error":false,"id":0,"price":""})"},
        {R"({"FileId":123})", R"({"Pages":0,"code":0,"error":false,"id":0,"price":""})"},
        {R"({"Pages":"12"})", R"({"Pages":12,"code":0,"error":false,"id":0,"price":""})"},
        {R"({"Pages":"x"})", R"({"Pages":0,"code":0,"error":false,"id":0,"price":""})"},
        {R"({"Pages":2.7,"code":true,"id":"-4"})", R"({"Pages":2,"code":1,"error":false,"id":-4,"price":""})"},
        {R"({"error":"YES"})", R"({"Pages":0,"code":0,"error":true,"id":0,"price":""})"},
        {R"({"error":"no"})", R"({"Pages":0,"code":0,"error":false,"id":0,"price":""})"},
        {R"({"error":2})", R"({"Pages":0,"code":0,"error":true,"id":0,"price":""})"},
        {R"({"price":0.5})", R"({"Pages":0,"code":0,"error":false,"id":0,"price":"0.5"})"},
        {R"({"price":12})", R"({"Pages":0,"code":0,"error":false,"id":0,"price":"12"})"},
        {R"({"price":false})", R"({"Pages":0,"code":0,"error":false,"id":0,"price":"false"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        const UploadedFileInfo info = decode<UploadedFileInfo>(row.answer);
        const QByteArray members = QJsonDocument(info.toLogJson().toObject()).toJson(QJsonDocument::Compact);
        EXPECT_EQ(members.toStdString(), row.members);
    }
}

TEST(UserInfo, EveryKeyReachesItsMember)
{
    const UserInfo u = decode<UserInfo>(R"({
        "user_id":"u1","mobile":"m","email":"e","qq":"q","user_name":"un","nickname":"nn","sex":1,
        "birthday":"b","head_pic":"hp","province":11,"province_name":"pn","city":12,"city_name":"cn",
        "district":13,"district_name":"dn","address":"ad","last_login":"ll","last_ip":"li",
        "reg_time":"rt","points":14,"file_reserve_days":15,"head_pic_src":"hps","printer_id":"pi",
        "printer_address":"pa","printer_poi":"pp","printer_scene":"ps"})");
    const std::pair<std::optional<QString>, const char*> texts[] = {
        {u.userId, "u1"},       {u.mobile, "m"},         {u.email, "e"},          {u.qq, "q"},
        {u.userName, "un"},     {u.nickname, "nn"},      {u.birthday, "b"},       {u.headPic, "hp"},
        {u.provinceName, "pn"}, {u.cityName, "cn"},      {u.districtName, "dn"},  {u.address, "ad"},
        {u.lastLogin, "ll"},    {u.lastIp, "li"},        {u.regTime, "rt"},       {u.headPicSrc, "hps"},
        {u.printerId, "pi"},    {u.printerAddress, "pa"}, {u.printerPoi, "pp"},   {u.printerScene, "ps"},
    };
    for (const auto& [member, expected] : texts)
        EXPECT_EQ(member, QString::fromUtf8(expected));
    const std::pair<std::optional<qint64>, qint64> integers[] = {
        {u.sex, 1}, {u.province, 11}, {u.city, 12}, {u.district, 13}, {u.points, 14}, {u.fileReserveDays, 15},
    };
    for (const auto& [member, expected] : integers)
        EXPECT_EQ(member, expected);
}

TEST(UserInfo, WrongKindsLeaveMembersAbsent)
{
    // A numeric user id gives no user to notify.
    const UserInfo u = decode<UserInfo>(R"({"user_id":10086,"sex":"1","points":true,"city":2.5})");
    EXPECT_FALSE(u.userId);
    EXPECT_FALSE(u.sex);
    EXPECT_EQ(u.points, 1);
    EXPECT_EQ(u.city, 2);
    EXPECT_FALSE(decode<RespData<UserInfo>>(R"({"status":1,"result":null})").result->userId);
}

TEST(PlatformVersion, MembersAndForceUpdate)
{
    const PlatformVersion v = decode<PlatformVersion>(
        R"({"platform":"p","version_code":"1.0.4","version_name":"n","update_content":"c",
            "package_url":"https://x.example/p","size":9007199254740993,"md5":"d41d"})");
    EXPECT_EQ(v.platform, QStringLiteral("p"));
    EXPECT_EQ(v.versionCode, QStringLiteral("1.0.4"));
    EXPECT_EQ(v.versionName, QStringLiteral("n"));
    EXPECT_EQ(v.updateContent, QStringLiteral("c"));
    EXPECT_EQ(v.packageUrl, QStringLiteral("https://x.example/p"));
    EXPECT_EQ(v.size, 9007199254740993LL);
    EXPECT_EQ(v.md5, QStringLiteral("d41d"));
    EXPECT_FALSE(decode<PlatformVersion>(R"({"version_code":104})").versionCode);

    const struct {
        const char* answer;
        bool force;
    } rows[] = {
        {R"({"forceUpdate":1})", true},       {R"({"forceUpdate":true})", true},
        {R"({"forceUpdate":1.5})", true},     {R"({"forceUpdate":"1"})", false},
        {R"({"forceUpdate":2})", false},      {R"({"forceUpdate":0})", false},
        {R"({"forceUpdate":false})", false},  {R"({"force_update":1})", false},
        {"{}", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        // An ASSERT ends this row only.
        [&] {
            const PlatformVersion p = decode<PlatformVersion>(row.answer);
            ASSERT_TRUE(p.forceUpdate.has_value());
            EXPECT_EQ(*p.forceUpdate, row.force);
        }();
    }
}

} // namespace
