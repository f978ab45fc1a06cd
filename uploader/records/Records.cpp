/*
 * Builds each record from a JSON value, one member at a time, and turns an uploaded file's record
 * back into JSON for logging. Every fromJson takes its members through member(), which gives null
 * for a missing key or a non-object, and then through a reading rule that settles on absent or a
 * default, so bad input still yields a record. RespData reads the envelope around an answer and
 * passes its "result" on to the payload's own fromJson.
 */
#include "records/Records.h"

#include "records/ReadRules.h"

#include <QJsonObject>

using namespace ReadRules;

QString FileServer::uploadEndpoint() const
{
    if (!domain)
        return {};
    return QStringLiteral("https:") + *domain + QStringLiteral("/Upload/index");
}

FileServer FileServer::fromJson(const QJsonValue& v)
{
    FileServer s;
    s.serverId = optionalText(member(v, QStringLiteral("server_id")));
    s.domain = optionalText(member(v, QStringLiteral("domain")));
    s.level = optionalText(member(v, QStringLiteral("level")));
    s.serverNumber = optionalText(member(v, QStringLiteral("server_number")));
    return s;
}

QJsonValue UploadedFileInfo::toLogJson() const
{
    QJsonObject o;
    // Tests whether the optional holds a value, not the value itself, so 0, false and "" are still
    // written.
    const auto put = [&o](const char* key, const auto& value) {
        if (value)
            o.insert(QLatin1String(key), *value);
    };
    put("FileId", fileId);
    put("Name", name);
    put("relativePath", relativePath);
    put("Pages", pages);
    put("code", code);
    put("error", error);
    put("msg", msg);
    put("sha1", sha1);
    put("id", id);
    put("price", price);
    return o;
}

UploadedFileInfo UploadedFileInfo::fromJson(const QJsonValue& v)
{
    UploadedFileInfo f;
    f.fileId = optionalText(member(v, QStringLiteral("FileId")));
    f.name = optionalText(member(v, QStringLiteral("Name")));
    f.relativePath = optionalText(member(v, QStringLiteral("relativePath")));
    // The defaulting rules return plain values, so this optional is always filled: "12" and 12.7
    // both read as 12, a missing member as 0.
    f.pages = integerOrZero(member(v, QStringLiteral("Pages")));
    f.code = integerOrZero(member(v, QStringLiteral("code")));
    f.error = flagOrFalse(member(v, QStringLiteral("error")));
    f.msg = optionalText(member(v, QStringLiteral("msg")));
    f.sha1 = optionalText(member(v, QStringLiteral("sha1")));
    f.id = integerOrZero(member(v, QStringLiteral("id")));
    f.price = textOrEmpty(member(v, QStringLiteral("price")));
    return f;
}

UserInfo UserInfo::fromJson(const QJsonValue& v)
{
    // Both rules are strict about kind: a number under a text key, or "1" under an integer key,
    // leaves the member absent.
    const auto text = [&v](const char* key) { return optionalText(member(v, QLatin1String(key))); };
    const auto integer = [&v](const char* key) { return optionalInteger(member(v, QLatin1String(key))); };
    UserInfo u;
    u.userId = text("user_id");
    u.mobile = text("mobile");
    u.email = text("email");
    u.qq = text("qq");
    u.userName = text("user_name");
    u.nickname = text("nickname");
    u.sex = integer("sex");
    u.birthday = text("birthday");
    u.headPic = text("head_pic");
    u.province = integer("province");
    u.provinceName = text("province_name");
    u.city = integer("city");
    u.cityName = text("city_name");
    u.district = integer("district");
    u.districtName = text("district_name");
    u.address = text("address");
    u.lastLogin = text("last_login");
    u.lastIp = text("last_ip");
    u.regTime = text("reg_time");
    u.points = integer("points");
    u.fileReserveDays = integer("file_reserve_days");
    u.headPicSrc = text("head_pic_src");
    u.printerId = text("printer_id");
    u.printerAddress = text("printer_address");
    u.printerPoi = text("printer_poi");
    u.printerScene = text("printer_scene");
    return u;
}

PlatformVersion PlatformVersion::fromJson(const QJsonValue& v)
{
    PlatformVersion p;
    p.platform = optionalText(member(v, QStringLiteral("platform")));
    p.versionCode = optionalText(member(v, QStringLiteral("version_code")));
    p.versionName = optionalText(member(v, QStringLiteral("version_name")));
    p.updateContent = optionalText(member(v, QStringLiteral("update_content")));
    p.packageUrl = optionalText(member(v, QStringLiteral("package_url")));
    p.size = optionalInteger(member(v, QStringLiteral("size")));
    // An absent optional compares unequal to 1, so this is false rather than absent; 1 and true
    // give true, 2 and the text "1" give false.
    p.forceUpdate = optionalInteger(member(v, QStringLiteral("forceUpdate"))) == 1;
    p.md5 = optionalText(member(v, QStringLiteral("md5")));
    return p;
}

template <class T>
RespData<T> RespData<T>::fromJson(const QJsonValue& v)
{
    RespData r;
    r.status = optionalInteger(member(v, QStringLiteral("status")));
    r.msg = optionalText(member(v, QStringLiteral("msg")));
    const QJsonValue result = member(v, QStringLiteral("result"));
    if constexpr (JsonProtocol<T>) {
        // A null result still builds a record with its members absent, so a filled result does not
        // prove that the request succeeded.
        r.result = T::fromJson(result);
    } else {
        static_assert(std::same_as<T, QJsonValue>, "a payload is a record or the raw JSON value");
        r.result = result;
    }
    return r;
}

// The template's body is visible only here, so a payload type without a line in this list fails to
// link.
template struct RespData<FileServer>;
template struct RespData<UserInfo>;
template struct RespData<PlatformVersion>;
template struct RespData<QJsonValue>;
