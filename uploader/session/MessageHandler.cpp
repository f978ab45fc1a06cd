#include "session/MessageHandler.h"

#include "base/JsonText.h"
#include "base/Log.h"
#include "base/Masking.h"
#include "records/ReadRules.h"

#include <QHash>
#include <QLocale>

namespace {

using Handler = MessageOutcome (*)(const QJsonObject& members, const ReplyContext& context);

MessageOutcome pong(const QJsonObject&, const ReplyContext& context)
{
    const QString localTime =
        QLocale::system().toString(context.now, QString::fromLatin1(MessageHandler::kDateFormat));
    const QJsonObject pong{
        {QStringLiteral("id"), context.deviceId},
        {QStringLiteral("type"), QStringLiteral("pong")},
        {QStringLiteral("device_id"), context.deviceId},
        {QStringLiteral("local_time"), localTime},
        {QStringLiteral("OS"), context.os},
    };
    return Reply{jsonText(pong)};
}

MessageOutcome bindEcho(const QJsonObject& members, const ReplyContext& context)
{
    QJsonObject echo = members;
    // insert() replaces a "uid" the message already had; its other members go back as they came.
    echo.insert(QStringLiteral("uid"), context.deviceId);
    return Reply{jsonText(echo)};
}

MessageOutcome uploadRequest(const QJsonObject& members, const ReplyContext&)
{
    using namespace ReadRules;
    const QJsonValue result = members.value(QStringLiteral("result"));
    // The service has been seen to send the scheme without its colon.
    QString url = textOrEmpty(member(result, QStringLiteral("url")))
                      .replace(QStringLiteral("https//"), QStringLiteral("https://"));
    return UploadRequest{std::move(url), textOrEmpty(member(result, QStringLiteral("token"))),
                         textOrEmpty(member(result, QStringLiteral("server_id")))};
}

const QHash<QString, Handler>& handlers()
{
    // Built on the first call, then shared by later ones.
    static const QHash<QString, Handler> kTable{
        {QStringLiteral("ping"), &pong},
        {QStringLiteral("bind"), &bindEcho},
        {QStringLiteral("uploadInfo"), &uploadRequest},
    };
    return kTable;
}

} // namespace

namespace MessageHandler {

MessageOutcome handle(const QString& type, const QJsonObject& members, const ReplyContext& context)
{
    // Only the logged copy is masked; the handlers need the real tokens.
    Log::d(QStringLiteral("MessageHandler 处理消息：") + type + QStringLiteral(" -- ")
           + jsonText(maskTokens(QJsonValue(members))));
    const auto it = handlers().constFind(type);
    // An unknown type, "Ping" included, yields std::monostate, on which SocketClient does nothing.
    return it == handlers().cend() ? MessageOutcome{} : (*it)(members, context);
}

} // namespace MessageHandler
