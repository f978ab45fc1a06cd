#include "FuzzSupport.h"

#include "records/ReadRules.h"
#include "session/MessageHandler.h"
#include "session/SocketClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <variant>

namespace tolvo::fuzz {

namespace {

const QString kDevice = QStringLiteral("fuzz-device");

const ReplyContext kContext{kDevice, QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9))};

QJsonObject object(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// A value as a text that two equal values share whatever order their objects
// keep their members in: each object's members sorted by key, recursively.
// QJsonObject's operator== compares members by position, and Qt's reader
// orders the members of one object by a comparison that does not agree with
// its own look-up when keys differ at a character above U+D7FF (one side
// UTF-16 surrogates, the other U+E000..U+FFFF, as U+FFFD): the same members
// read from the frame and from the reply can then stand in another order,
// and even be found by key in one and not the other, although the reply
// carries each of them once with its value. The echo is judged on its
// members, not on that order.
QStringList members(const QJsonObject& object, bool withUid);

QString canonical(const QJsonValue& value)
{
    if (value.isObject())
        return u'{' + members(value.toObject(), false).join(u',') + u'}';
    if (value.isArray()) {
        QStringList items;
        for (const QJsonValue& item : value.toArray())
            items << canonical(item);
        return u'[' + items.join(u',') + u']';
    }
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

// An object's members as sorted "key:value" texts, found by iterating (never
// by look-up, see canonical()); withUid: "uid" set to this device.
QStringList members(const QJsonObject& object, bool withUid)
{
    const auto member = [](const QString& key, const QJsonValue& value) {
        return canonical(key) + u':' + canonical(value);
    };
    QStringList out;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!withUid || it.key() != u"uid")
            out << member(it.key(), it.value());
    if (withUid)
        out << member(QStringLiteral("uid"), kDevice);
    out.sort();
    return out;
}

} // namespace

void sessionDispatch(const std::uint8_t* data, std::size_t size)
{
    using namespace ReadRules;
    const QString frame = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // As the session hands a text frame on: decoded, then to the handler.
    const SessionMessage decoded = decodeMessage(frame);
    const MessageOutcome outcome = MessageHandler::handle(decoded.type, decoded.members, kContext);
    const Reply* reply = std::get_if<Reply>(&outcome);
    const UploadRequest* upload = std::get_if<UploadRequest>(&outcome);

    const QJsonValue message = parse(frame.toUtf8());
    const QJsonValue type = member(message, QStringLiteral("type"));
    const QString action = type.isString() ? type.toString() : QString();
    const std::string row = shown(frame) + " replied " + shown(reply ? reply->text : QString());

    if (action == u"ping") {
        TOLVO_FUZZ_CHECK(reply, row);
        const QJsonObject pong = object(reply ? reply->text : QString());
        TOLVO_FUZZ_CHECK(pong.value(QStringLiteral("type")).toString() == u"pong"
                             && pong.value(QStringLiteral("id")).toString() == kDevice
                             && pong.value(QStringLiteral("device_id")).toString() == kDevice,
                         row);
    } else if (action == u"bind") {
        TOLVO_FUZZ_CHECK(reply, row);
        TOLVO_FUZZ_CHECK(members(object(reply ? reply->text : QString()), false) == members(message.toObject(), true), row);
    } else if (action == u"uploadInfo") {
        TOLVO_FUZZ_CHECK(upload, row);
        const QJsonValue result = member(message, QStringLiteral("result"));
        const QString url = textOrEmpty(member(result, QStringLiteral("url")));
        const UploadRequest asked = upload ? *upload : UploadRequest{};
        TOLVO_FUZZ_CHECK(asked.token == textOrEmpty(member(result, QStringLiteral("token")))
                             && asked.serverId == textOrEmpty(member(result, QStringLiteral("server_id"))),
                         row);
        TOLVO_FUZZ_CHECK(!asked.url.contains(QStringLiteral("https//")), row);
        if (!url.contains(QStringLiteral("https//")))
            TOLVO_FUZZ_CHECK(asked.url == url, row);
    } else {
        TOLVO_FUZZ_CHECK(std::holds_alternative<std::monostate>(outcome), row);
    }
}

} // namespace tolvo::fuzz
