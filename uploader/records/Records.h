#pragma once

#include <QJsonValue>
#include <QMetaType>
#include <QString>
#include <concepts>
#include <optional>

// Records built from the service's JSON answers. A record that can be built
// from a JSON value; every record here always builds.
template <class T>
concept JsonProtocol = requires(const QJsonValue& v) {
    { T::fromJson(v) } -> std::same_as<T>;
};

struct FileServer {
    std::optional<QString> serverId;      // "server_id"
    std::optional<QString> domain;        // "domain"
    std::optional<QString> level;         // "level"
    std::optional<QString> serverNumber;  // "server_number"

    // "" without a domain, else "https:" + domain + "/Upload/index".
    QString uploadEndpoint() const;
    static FileServer fromJson(const QJsonValue& v);
};

struct UploadedFileInfo {
    std::optional<QString> fileId;        // "FileId"
    std::optional<QString> name;          // "Name"
    std::optional<QString> relativePath;  // "relativePath"
    std::optional<qint64> pages;          // "Pages", integer default 0
    std::optional<qint64> code;           // "code", integer default 0
    std::optional<bool> error;            // "error", flag default false
    std::optional<QString> msg;           // "msg"
    std::optional<QString> sha1;          // "sha1"
    std::optional<qint64> id;             // "id", integer default 0
    std::optional<QString> price;         // "price", text default empty

    // The members as a JSON object (absent members left out), for log lines.
    QJsonValue toLogJson() const;
    static UploadedFileInfo fromJson(const QJsonValue& v);
};

struct UserInfo {
    std::optional<QString> userId, mobile, email, qq, userName, nickname;
    std::optional<qint64> sex;
    std::optional<QString> birthday, headPic;
    std::optional<qint64> province;
    std::optional<QString> provinceName;
    std::optional<qint64> city;
    std::optional<QString> cityName;
    std::optional<qint64> district;
    std::optional<QString> districtName, address, lastLogin, lastIp, regTime;
    std::optional<qint64> points, fileReserveDays;
    std::optional<QString> headPicSrc, printerId, printerAddress, printerPoi, printerScene;

    static UserInfo fromJson(const QJsonValue& v);
};

struct PlatformVersion {
    std::optional<QString> platform;       // "platform"
    std::optional<QString> versionCode;    // "version_code"
    std::optional<QString> versionName;    // "version_name"
    std::optional<QString> updateContent;  // "update_content"
    std::optional<QString> packageUrl;     // "package_url"
    std::optional<qint64> size;            // "size"
    std::optional<bool> forceUpdate;       // "forceUpdate": always present
    std::optional<QString> md5;            // "md5"

    static PlatformVersion fromJson(const QJsonValue& v);
};

// The envelope {"status","msg","result"}. With a record payload, result is
// always present (built from "result", null included); with QJsonValue as
// payload it holds the raw "result" (null when missing).
template <class T>
struct RespData {
    std::optional<qint64> status;
    std::optional<QString> msg;
    std::optional<T> result;

    static RespData fromJson(const QJsonValue& v);
};

extern template struct RespData<FileServer>;
extern template struct RespData<UserInfo>;
extern template struct RespData<PlatformVersion>;
extern template struct RespData<QJsonValue>;

// What an "uploadInfo" message (or a remembered login) asks for: the upload
// address (its scheme mended), the logon token and the file server's id, each
// by the text rule. The session hands it over as it is and the upload
// workflow takes it as it comes: the workflow checks the values itself.
struct UploadRequest {
    QString url;
    QString token;
    QString serverId;
    bool operator==(const UploadRequest&) const = default;
};

Q_DECLARE_METATYPE(UploadRequest)
