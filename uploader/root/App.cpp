#include "root/App.h"

#include "base/Log.h"
#include "base/WorkingRoot.h"
#include "base/PrintJobParser.h"
#include "http/NetworkSetup.h"
#include "root/WarmUp.h"
#include "root/WindowSystem.h"
#include "state/ConnectionMessage.h"
#include "update/AppUpdater.h"
#include "upload/ExchangeModule.h"
#include "viewlogic/ViewTexts.h"
#include "views/MainView.h"
#include "views/PicturePaths.h"
#include "views/WxQRCodeView.h"

#include <QCoreApplication>

#include <functional>

App::Application::Application(int& argc, char* argv[], const Settings& settings, std::jthread tls) : qt(argc, argv)
{
    QApplication::setApplicationName(QStringLiteral("tavimo"));
    QApplication::setQuitOnLastWindowClosed(false);  // closing quits through the shutdown, after the clean-up
    WarmUp::pictures(pictures, PicturePaths::inPackage(settings.packageDir));
    fonts = WarmUp::fonts();
    tls.join();
    // Before the first network object, which copies the TLS configuration.
    NetworkSetup::apply(settings.caFile);
}

App::App(int& argc, char* argv[], Start start, std::jthread tls, QElapsedTimer sinceStart)
    : m_application(argc, argv, start.settings, std::move(tls))
    , m_settings(std::move(start.settings))
    , m_identity(ClientIdentity::of(m_settings))
    , m_job(std::move(start.job))
    , m_deviceId(std::move(start.deviceId))
    , m_sinceStart(sinceStart)
    , m_api(m_settings.printUrl, m_settings.wxUrl, m_deviceId, m_network)
    , m_uploader(ExchangeModule::besideProgram())
    , m_login({WorkingRoot::configsDirIn(m_settings.dataDir), start.uid}, m_api)
    , m_mainState(m_login.rememberMe(), std::bind_front(&LoginFlow::setRememberMe, &m_login))
    , m_shutdown({.state = m_mainState, .jobFilePath = m_job.jobFilePath, .pdfFilePath = m_job.pdfFilePath})
    , m_workflow({
          .api = m_api,
          .uploader = m_uploader,
          .state = m_mainState,
          .jobFilePath = m_job.jobFilePath,
          .pdfFilePath = m_job.pdfFilePath,
          .startCloseCountdown = std::bind_front(&Shutdown::startCloseCountdown, &m_shutdown),
          // Every step of the upload is logged in the words the window shows.
          .narrate = &ViewTexts::logPhase,
          .identity = m_identity,
      })
    , m_socketClient(SocketClient::Options{.url = m_settings.wssUrl, .deviceId = m_deviceId, .identity = m_identity})
{
    NetworkSetup::prepare(m_network);

    // The session's news goes straight to the modules it concerns: nothing
    // of a run passes back through here.
    QObject::connect(&m_socketClient, &SocketClient::connectionChanged, &m_socketClient,
                     std::bind_front(&ConnectionMessage::show, std::ref(m_mainState)));
    QObject::connect(&m_socketClient, &SocketClient::uploadRequested, &m_login, &LoginFlow::takeScan);
    QObject::connect(&m_login, &LoginFlow::uploadRequested, &m_login,
                     std::bind_front(&UploadWorkflow::uploadPrintFile, &m_workflow));
}

App::~App() = default;

int App::exec()
{
    startHook();
    // Between the start-up's steps on this thread, the loop takes a turn or
    // two so that the connection moves on while the window is made: before,
    // the queued state the hook set, the TCP connection and its TLS hello;
    // after, the service's answer and the next step of the handshake. The
    // service works on its part meanwhile, instead of after the window.
    yieldToConnection();
    makeWindow();
    yieldToConnection();
    windowHook();
    return QApplication::exec();
}

void App::yieldToConnection()
{
    // One turn hands the socket's readiness to Qt, the next acts on it.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

void App::startHook()
{
    ConnectionMessage::showConnecting(m_mainState);
    m_socketClient.open();
    // Dropping the task leaves the coroutine running; it frees itself at its end.
    AppUpdater::checkUpdate(m_api, m_mainState, m_identity.updatePlatform);
}

void App::makeWindow()
{
    MainWindow& window = m_window.emplace();
    // Closing the window ends the job: its files go, then the program.
    QObject::connect(&window, &MainWindow::closedByUser, &window, std::bind_front(&Shutdown::closeJob, &m_shutdown));
    if (WindowSystem::isWayland())
        window.adaptToWayland(PrintJobParser::parse(m_job.jobFilePath).jobName.value_or(QString()));
    MainViewConfig config{
        .bindingUrl = WxQRCodeView::bindingUrl(m_settings.wxUrl, m_deviceId),
        .webSiteUrl = m_settings.websiteUrl,
        .productPageUrl = m_settings.productPageUrl(),
        .images = PicturePaths::inPackage(m_settings.packageDir),
        .prefetched = &m_application.pictures,
    };
    window.setContentView(new MainView(m_mainState, std::move(config)));
}

void App::windowHook()
{
    WindowSystem::announceWhenShown(*m_window, m_sinceStart);
    m_window->present();
    // Dropping the task leaves the coroutine running; it frees itself at its end.
    m_login.resumeRemembered();
}
