#pragma once

#include "base/ClientIdentity.h"
#include "records/Records.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <variant>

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
    QString os = ClientIdentity().sessionOs;
};

namespace MessageHandler {

// The pong's "local_time" pattern; the locale is the user's own.
inline constexpr const char* kDateFormat = "yyyy-MM-dd HH:mm:ss";

// Logs the message (tokens masked) and says what it asks for: "ping" a pong
// naming this device, "bind" the message echoed with "uid" set to this
// device, "uploadInfo" an upload; any other type (compared exactly) nothing.
MessageOutcome handle(const QString& type, const QJsonObject& members, const ReplyContext& context);

} // namespace MessageHandler
