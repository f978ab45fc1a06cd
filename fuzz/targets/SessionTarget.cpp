#include "FuzzSupport.h"

#include "link/records/ReadRules.h"
#include "link/session/MessageHandler.h"
#include "link/session/SocketClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace tolvo::fuzz {

namespace {

const QString kDevice = QStringLiteral("fuzz-device");

// What the actions did with the world outside the session.
struct Effects {
    QStringList replies;
    QStringList kept;
    QStringList stored;
    QList<QStringList> uploads;
    bool rememberMe = false;
};

class Recorder final : public MessageReplier {
public:
    explicit Recorder(Effects& effects) : m_effects(effects) {}
    void writeText(const QString& text) override { m_effects.replies << text; }

private:
    Effects& m_effects;
};

Effects& effects()
{
    static Effects e;
    return e;
}

// The real action table on recording dependencies.
const MessageHandler::ActionTable& table()
{
    static const MessageHandler::ActionTable actions = MessageHandler::makeActions(ActionDeps{
        [] { return kDevice; },
        [] { return QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9)); },
        [] { return effects().rememberMe; },
        [](const QString& token) { effects().kept << token; },
        [](const QString& token) { effects().stored << token; },
        [](QString url, QString token, QString serverId) { effects().uploads.append({url, token, serverId}); },
    });
    return actions;
}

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
    Effects& e = effects();
    e = Effects{};
    e.rememberMe = size % 2 == 1;

    // As the session hands a text frame on: decoded, then to the action table.
    const SessionMessage decoded = decodeMessage(frame);
    Recorder replies(e);
    MessageHandler::dispatch(table(), replies, decoded.type, decoded.members);

    const QJsonValue message = parse(frame.toUtf8());
    const QJsonValue type = member(message, QStringLiteral("type"));
    const QString action = type.isString() ? type.toString() : QString();
    const std::string row = shown(frame) + " replied " + shown(e.replies.join(u'|'));

    if (action == u"ping") {
        TOLVO_FUZZ_CHECK(e.replies.size() == 1 && e.uploads.isEmpty() && e.kept.isEmpty(), row);
        const QJsonObject pong = object(e.replies.value(0));
        TOLVO_FUZZ_CHECK(pong.value(QStringLiteral("type")).toString() == u"pong"
                             && pong.value(QStringLiteral("id")).toString() == kDevice
                             && pong.value(QStringLiteral("device_id")).toString() == kDevice,
                         row);
    } else if (action == u"bind") {
        TOLVO_FUZZ_CHECK(e.replies.size() == 1 && e.uploads.isEmpty() && e.kept.isEmpty(), row);
        TOLVO_FUZZ_CHECK(members(object(e.replies.value(0)), false) == members(message.toObject(), true), row);
    } else if (action == u"uploadInfo") {
        TOLVO_FUZZ_CHECK(e.replies.isEmpty() && e.uploads.size() == 1 && e.kept.size() == 1 && e.stored.size() == 1, row);
        const QJsonValue result = member(message, QStringLiteral("result"));
        const QString token = textOrEmpty(member(result, QStringLiteral("token")));
        const QString url = textOrEmpty(member(result, QStringLiteral("url")));
        const QStringList upload = e.uploads.value(0);
        TOLVO_FUZZ_CHECK(e.kept.value(0) == token && e.stored.value(0) == (e.rememberMe ? token : QString()), row);
        TOLVO_FUZZ_CHECK(upload.size() == 3 && upload[1] == token
                             && upload[2] == textOrEmpty(member(result, QStringLiteral("server_id"))),
                         row);
        TOLVO_FUZZ_CHECK(!upload.value(0).contains(QStringLiteral("https//")), row);
        if (!url.contains(QStringLiteral("https//")))
            TOLVO_FUZZ_CHECK(upload.value(0) == url, row);
    } else {
        TOLVO_FUZZ_CHECK(e.replies.isEmpty() && e.uploads.isEmpty() && e.kept.isEmpty() && e.stored.isEmpty(), row);
    }
}

} // namespace tolvo::fuzz
