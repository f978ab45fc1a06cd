#include "FuzzSupport.h"

#include "link/records/ReadRules.h"
#include "link/session/MessageHandler.h"
#include "link/session/SocketClient.h"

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
        QJsonObject echo = message.toObject();
        echo.insert(QStringLiteral("uid"), kDevice);
        TOLVO_FUZZ_CHECK(object(e.replies.value(0)) == echo, row);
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
