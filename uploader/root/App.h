#pragma once

#include "base/ClientIdentity.h"
#include "base/JobPaths.h"
#include "base/Settings.h"
#include "http/HttpApi.h"
#include "session/LoginFlow.h"
#include "session/SocketClient.h"
#include "state/MainState.h"
#include "state/Shutdown.h"
#include "upload/MultipartUploadClient.h"
#include "upload/UploadWorkflow.h"
#include "views/MainWindow.h"
#include "views/PicturePrefetch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QString>

#include <optional>
#include <thread>

#include <sys/types.h>

// The uploader put together: every object of one run, from the application
// object to the window, made here in the order they need each other and
// destroyed in reverse once the event loop has ended (the window first, before
// the objects its view observes). Each module is handed what it uses and
// reaches nothing of another module by itself; this is the one place that
// knows them all, and it only connects them: what happens lives in the modules.
class App final {
    Q_DISABLE_COPY_MOVE(App)

public:
    // What the start-up read before the application object existed.
    struct Start {
        Settings settings;
        JobPaths job;
        QString deviceId;
        uid_t uid;  // whose configuration file
    };

    // tls: the TLS library's head start, joined before the first network
    // object. sinceStart: the process's age, for the shown window's log line.
    App(int& argc, char* argv[], Start start, std::jthread tls, QElapsedTimer sinceStart);
    ~App();

    // The session, the update check, the window and the remembered login
    // started, then the event loop until the quit; its status.
    int exec();

private:
    // The application object, and the work that starts beside it on other
    // threads so that it overlaps the start-up instead of following it.
    struct Application {
        Application(int& argc, char* argv[], const Settings& settings, std::jthread tls);
        QApplication qt;
        PicturePrefetch pictures;
        std::jthread fonts;
    };

    // Before the window exists: the waiting message, the WebSocket session,
    // the update check (started, not awaited).
    void startHook();
    // The window with its main view (the pictures read ahead), not shown yet.
    void makeWindow();
    // The window shown, then the remembered login.
    void windowHook();
    // A turn or two of the event loop between the start-up's steps.
    void yieldToConnection();

    Application m_application;
    const Settings m_settings;
    const ClientIdentity m_identity;
    const JobPaths m_job;
    const QString m_deviceId;
    const QElapsedTimer m_sinceStart;

    QNetworkAccessManager m_network;
    HttpApi m_api;
    MultipartUploadClient m_uploader;
    LoginFlow m_login;
    MainState m_mainState;
    Shutdown m_shutdown;
    UploadWorkflow m_workflow;
    SocketClient m_socketClient;
    // Made once the start hook's first steps ran (exec), so that it opens on
    // the state they set and the connection is under way meanwhile; shown
    // once the service's first answer has been taken in.
    std::optional<MainWindow> m_window;
};
