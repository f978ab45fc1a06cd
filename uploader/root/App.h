#pragma once

#include "base/AppConfigs.h"
#include "base/JobPaths.h"
#include "base/Settings.h"
#include "http/HttpApi.h"
#include "http/Urls.h"
#include "session/MessageHandler.h"
#include "session/SocketClient.h"
#include "state/MainState.h"
#include "upload/MultipartUploadClient.h"
#include "upload/UploadWorkflow.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QString>

#include <sys/types.h>

class MainWindow;
class PicturePrefetch;
struct MainViewConfig;

// The uploader put together: the objects of one run, made once by main()
// after the application object, in the order they need each other, and
// destroyed in reverse once the event loop has ended. Each module is handed
// what it uses here and reaches nothing of another module by itself, so this
// is the one place that knows them all, and nothing can be asked for before
// it exists (the device id, say, before it was loaded).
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

    explicit App(Start start);
    ~App();

    const QString& jobFilePath() const { return m_job.jobFilePath; }
    const QString& pdfFilePath() const { return m_job.pdfFilePath; }
    const QString& deviceId() const { return m_deviceId; }
    // The token held for this run: the remembered one (or empty) at start,
    // replaced by each "uploadInfo" message. Storing it is the
    // configuration's business (remember-me on, or the message's own rule).
    const QString& logonToken() const { return m_logonToken; }
    MainState& mainState() { return m_mainState; }
    SocketClient& socketClient() { return m_socketClient; }

    // Before the window exists: the waiting message, the WebSocket session,
    // the update check (started, not awaited).
    void startHook();
    // Once the window is shown: the main view (with the pictures read ahead,
    // if any), and the remembered login.
    void windowHook(MainWindow& window, PicturePrefetch* pictures = nullptr);

    // A remembered login delivers this job without a scan: fetch a file
    // server with the stored token and start the upload. Silent when nobody
    // is remembered or the request fails (the HTTP layer has logged it).
    QCoro::Task<> resumeRememberedLogin();

    // The session's state: logged, and the waiting message while it is
    // down, the QR code (no message) once it is up.
    void connectionChanged(bool connected);

    // What a scan hands this run: its token is kept for the run and, by
    // rememberMe, stored (or any stored one forgotten); then the upload
    // starts, which checks the values itself.
    void takeUploadRequest(const UploadRequest& request);

    MainViewConfig mainViewConfig() const;

private:
    const Settings m_settings;
    const UrlConfig m_urls;
    const JobPaths m_job;
    const QString m_deviceId;
    const AppConfigs::Account m_account;
    QString m_logonToken;

    QNetworkAccessManager m_network;
    HttpApi m_api;
    MultipartUploadClient m_uploader;
    MainState m_mainState;
    UploadWorkflow m_workflow;
    SocketClient m_socketClient;
};
