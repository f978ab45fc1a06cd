/*
 * Starts the connection and the update check before the window is built, then fills the window and
 * tries to resume a stored login. The resumed login is a coroutine that outlives the hook which
 * starts it.
 */
#include "App/entry/StartupWiring.h"

#include "App/AppConfigs.h"
#include "link/http/HttpApi.h"
#include "link/session/SocketClient.h"
#include "ui/state/MainState.h"
#include "ui/update/AppUpdater.h"
#include "ui/views/MainView.h"
#include "ui/views/MainWindow.h"
#include "upload/UploadPrintFileHelper.h"


namespace StartupWiring {

void startHook()
{
    postToMain([] { App::mainState().setMsg(QStringLiteral("正在连接，请稍后...")); });
    App::socketClient().open();
    // Dropping the task leaves the coroutine running; it frees itself at its end.
    AppUpdater::checkUpdate();
}

void windowHook(MainWindow& window)
{
    window.setContentView(new MainView(App::mainState(), MainViewConfig::installed()));
    // The stored token is read within this call; the wait for the server's reply does not hold up
    // the window.
    resumeRememberedLogin();
}

QCoro::Task<> resumeRememberedLogin()
{
    const std::optional<QString> stored = AppConfigs::storedLogonToken(AppConfigs::getConfigs());
    if (!stored)
        co_return;
    const QString token = *stored;

    const auto reply = co_await HttpApi::shared().getFileServer(token);
    if (!reply)
        co_return;

    // A reply without a result still starts the upload, with an empty endpoint and server id.
    const auto& server = reply.value->result;
    const QString endpoint = server ? server->uploadEndpoint() : QString();
    const QString serverId = server ? server->serverId.value_or(QString()) : QString();
    UploadPrintFileHelper::uploadPrintFile(endpoint, token, serverId);
}

} // namespace StartupWiring
