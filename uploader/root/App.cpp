#include "root/App.h"

#include "base/DirFileHelper.h"
#include "base/Log.h"
#include "http/NetworkSetup.h"
#include "update/AppUpdater.h"
#include "views/MainView.h"
#include "views/MainWindow.h"
#include "views/WxQRCodeView.h"

#include <QCoreApplication>

App::App(Start start)
    : m_settings(std::move(start.settings))
    , m_urls(Urls::config(m_settings))
    , m_job(std::move(start.job))
    , m_deviceId(std::move(start.deviceId))
    , m_account{DirFileHelper::configsDirIn(m_settings.dataDir), start.uid}
    , m_logonToken(AppConfigs::storedLogonToken(AppConfigs::getConfigs(m_account)).value_or(QString()))
    , m_api(m_urls.printUrl, m_urls.wxUrl, m_deviceId, m_network)
    // The switch starts on exactly when a token is remembered; each write of
    // it stores the run's token, or the empty text.
    , m_mainState(!m_logonToken.isEmpty(),
                  [this](bool on) { AppConfigs::setLogonToken(m_account, on ? m_logonToken : QString()); })
    , m_workflow({
          m_api,
          m_uploader,
          m_mainState,
          m_job.jobFilePath,
          m_job.pdfFilePath,
          [] { QCoreApplication::quit(); },
      })
    , m_socketClient(SocketClient::Options{.url = m_urls.wssUrl, .deviceId = m_deviceId})
{
    NetworkSetup::prepare(m_network);

    QObject::connect(&m_socketClient, &SocketClient::connectionChanged, &m_socketClient,
                     [this](bool connected) { connectionChanged(connected); });
    QObject::connect(&m_socketClient, &SocketClient::uploadRequested, &m_socketClient,
                     [this](const UploadRequest& request) { takeUploadRequest(request); });
}

App::~App() = default;

void App::startHook()
{
    postToMain([this] { m_mainState.setMsg(QStringLiteral("正在连接，请稍后...")); });
    m_socketClient.open();
    // Dropping the task leaves the coroutine running; it frees itself at its end.
    AppUpdater::checkUpdate(m_api, m_mainState);
}

MainViewConfig App::mainViewConfig() const
{
    return {WxQRCodeView::bindingUrl(m_urls.wxUrl, m_deviceId), m_settings.websiteUrl, m_settings.productPageUrl(),
            PicturePaths::inPackage(m_settings.packageDir)};
}

void App::windowHook(MainWindow& window, PicturePrefetch* pictures)
{
    MainViewConfig config = mainViewConfig();
    config.prefetched = pictures;
    window.setContentView(new MainView(m_mainState, std::move(config)));
    resumeRememberedLogin();
}

QCoro::Task<> App::resumeRememberedLogin()
{
    const std::optional<QString> stored = AppConfigs::storedLogonToken(AppConfigs::getConfigs(m_account));
    if (!stored)
        co_return;
    const QString token = *stored;

    const auto reply = co_await m_api.getFileServer(token);
    if (!reply)
        co_return;

    const auto& server = reply.value->result;
    const QString endpoint = server ? server->uploadEndpoint() : QString();
    const QString serverId = server ? server->serverId.value_or(QString()) : QString();
    m_workflow.uploadPrintFile(endpoint, token, serverId);
}

void App::connectionChanged(bool connected)
{
    Log::d(QStringLiteral("SocketClient ") + (connected ? QStringLiteral("已连接") : QStringLiteral("已断开")));
    postToMain([this, connected] { m_mainState.setMsg(connected ? QString() : QStringLiteral("正在连接，请稍后...")); });
}

void App::takeUploadRequest(const UploadRequest& request)
{
    m_logonToken = request.token;
    AppConfigs::setLogonToken(m_account, m_mainState.rememberMe() ? request.token : QString());
    m_workflow.uploadPrintFile(request.url, request.token, request.serverId);
}
