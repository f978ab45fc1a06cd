#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <variant>

// What an "uploadInfo" message asks for: the upload address (its scheme
// mended), the logon token and the file server's id, each by the text rule.
// The session hands it over as it is; whoever starts the upload keeps the
// token and checks the values.
struct UploadRequest {
    QString url;
    QString token;
    QString serverId;
    bool operator==(const UploadRequest&) const = default;
};

Q_DECLARE_METATYPE(UploadRequest)

// A frame for the service, sent back on the connection the message came on.
struct Reply {
    QString text;
    bool operator==(const Reply&) const = default;
};

// What should happen about one message: nothing, a reply, or an upload.
using MessageOutcome = std::variant<std::monostate, Reply, UploadRequest>;

// What the replies say about this device.
struct ReplyContext {
    QString deviceId;
    QDateTime now;  // local time
};

namespace MessageHandler {

// The pong's "local_time" pattern; the locale is the user's own.
inline constexpr const char* kDateFormat = "yyyy-MM-dd HH:mm:ss";

// Logs the message (tokens masked) and says what it asks for: "ping" a pong
// naming this device, "bind" the message echoed with "uid" set to this
// device, "uploadInfo" an upload; any other type (compared exactly) nothing.
MessageOutcome handle(const QString& type, const QJsonObject& members, const ReplyContext& context);

} // namespace MessageHandler
