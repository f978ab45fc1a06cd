/*
 * Answers session messages by their type. dispatch logs a message, looks its type up in the table
 * built by makeActions and lets the action found there handle it; an unknown type is logged and
 * otherwise ignored. The actions reach the device id, the token state and the upload through the
 * functions in ActionDeps, and each action holds its own copy of them.
 */
#include "link/session/MessageHandler.h"

#include "App/JsonText.h"
#include "App/Masking.h"
#include "App/logger/Log.h"
#include "link/records/ReadRules.h"
#include "link/session/SocketClient.h"

#include <QLocale>

void PingAction::handle(MessageReplier& client, const QJsonObject&)
{
    // The locale is the user's own; the pattern is fixed.
    const QString localTime = QLocale::system().toString(m_deps.now(), QString::fromLatin1(kDateFormat));
    const QString id = m_deps.deviceId();
    const QJsonObject pong{
        {QStringLiteral("id"), id},
        {QStringLiteral("type"), QStringLiteral("pong")},
        {QStringLiteral("device_id"), id},
        {QStringLiteral("local_time"), localTime},
        {QStringLiteral("OS"), QStringLiteral("OSX")},
    };
    client.writeText(jsonText(pong));
}

void BindAction::handle(MessageReplier& client, const QJsonObject& members)
{
    // The reply is built in a copy because members is const; insert replaces a "uid" that came
    // with the message, and the other members go back unchanged.
    QJsonObject echo = members;
    echo.insert(QStringLiteral("uid"), m_deps.deviceId());
    client.writeText(jsonText(echo));
}

void UploadAction::handle(MessageReplier&, const QJsonObject& members)
{
    using namespace ReadRules;
    const QJsonValue result = members.value(QStringLiteral("result"));
    // The service has been seen to send the scheme without its colon.
    const QString url = textOrEmpty(member(result, QStringLiteral("url")))
                            .replace(QStringLiteral("https//"), QStringLiteral("https://"));
    const QString token = textOrEmpty(member(result, QStringLiteral("token")));
    const QString serverId = textOrEmpty(member(result, QStringLiteral("server_id")));

    // Both token writes come before the start, so the token state is current when startUpload
    // runs. With rememberMe off, the empty text overwrites a token stored earlier.
    m_deps.keepToken(token);
    m_deps.storeToken(m_deps.rememberMe() ? token : QString());
    m_deps.startUpload(url, token, serverId);
}

namespace MessageHandler {

ActionTable makeActions(const ActionDeps& deps)
{
    return ActionTable{
        {QStringLiteral("ping"), std::make_shared<PingAction>(deps)},
        {QStringLiteral("bind"), std::make_shared<BindAction>(deps)},
        {QStringLiteral("uploadInfo"), std::make_shared<UploadAction>(deps)},
    };
}

void dispatch(const ActionTable& table, MessageReplier& client, const QString& type, const QJsonObject& members)
{
    Log::d(QStringLiteral("MessageHandler 处理消息：") + type + QStringLiteral(" -- ")
           + jsonText(maskTokens(QJsonValue(members))));
    if (const auto it = table.constFind(type); it != table.cend())
        (*it)->handle(client, members);
}

} // namespace MessageHandler
