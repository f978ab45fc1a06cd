// The session's ties to the rest of the application: the live dependencies of
// the actions, the shared table and the process-wide client. Kept apart so that
// the session and the actions link without them.
#include "App/App.h"
#include "App/AppConfigs.h"
#include "App/logger/Log.h"
#include "link/http/Urls.h"
#include "link/session/MessageHandler.h"
#include "link/session/SocketClient.h"
#include "ui/state/MainState.h"
#include "upload/UploadPrintFileHelper.h"

ActionDeps ActionDeps::live()
{
    return ActionDeps{
        [] { return App::deviceId(); },
        [] { return QDateTime::currentDateTime(); },
        [] { return App::mainState().rememberMe(); },
        [](const QString& token) { App::setLogonToken(token); },
        [](const QString& token) { AppConfigs::setLogonToken(token); },
        [](QString url, QString token, QString serverId) {
            UploadPrintFileHelper::uploadPrintFile(std::move(url), std::move(token), std::move(serverId));
        },
    };
}

const MessageHandler::ActionTable& MessageHandler::actions()
{
    static const ActionTable table = makeActions(ActionDeps::live());
    return table;
}

void MessageHandler::dispatch(MessageReplier& client, const QString& type, const QJsonObject& members)
{
    dispatch(actions(), client, type, members);
}

SocketClient& App::socketClient()
{
    // Lives to the end of the process, like every process-wide value.
    static SocketClient* const client = [] {
        auto* made = new SocketClient({Urls::config().wssUrl});
        QObject::connect(made, &SocketClient::connectionChanged, &App::connectionChanged);
        QObject::connect(made, &SocketClient::messageReceived, made,
                         [made](const QString& type, const QJsonObject& members) {
                             MessageHandler::dispatch(*made, type, members);
                         });
        return made;
    }();
    return *client;
}

void App::connectionChanged(bool connected)
{
    Log::d(QStringLiteral("SocketClient ") + (connected ? QStringLiteral("已连接") : QStringLiteral("已断开")));
    postToMain([connected] {
        App::mainState().setMsg(connected ? QString() : QStringLiteral("正在连接，请稍后..."));
    });
}
