// tavimo: started by the backend in the printing user's session with the job
// id and the user name (and the PDF's own name after a name clash).

#include "base/DeviceId.h"
#include "base/DirFileHelper.h"
#include "base/JobPaths.h"
#include "base/PrintJobParser.h"
#include "base/Settings.h"
#include "root/App.h"
#include "root/WarmUp.h"
#include "root/WindowClosing.h"
#include "root/WindowSystem.h"
#include "base/Log.h"
#include "http/NetworkSetup.h"
#include "platform/WindowReady.h"
#include "views/MainWindow.h"
#include "views/PicturePrefetch.h"
#include "views/PicturePaths.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {

// From the application object to the end of the event loop; what is made
// here is destroyed in reverse on the way out, the window before the objects
// its view observes.
int run(int& argc, char* argv[], std::jthread& tls, App::Start start, const QElapsedTimer& sinceStart)
{
    // Qt's event-driven objects need the application object, so it comes
    // before the start hook; the window still appears only after the hook.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavimo"));
    QApplication::setQuitOnLastWindowClosed(false);  // closing quits below, after the clean-up
    PicturePrefetch pictures;
    WarmUp::pictures(pictures, PicturePaths::inPackage(start.settings.packageDir));
    std::jthread fonts = WarmUp::fonts();
    tls.join();
    // Before the first network object, which copies the TLS configuration.
    NetworkSetup::apply(start.settings.caFile);

    App app(std::move(start));
    app.startHook();
    // What the hook queued runs before the window is built: the window opens
    // on the state the hook set, and the connection's first step goes out
    // now, so the service answers while the window is being built.
    QCoreApplication::processEvents();

    MainWindow window;
    QObject::connect(&window, &MainWindow::closedByUser, [&app] {
        deleteJobFiles(app.jobFilePath(), app.pdfFilePath());
        QCoreApplication::quit();
    });
    if (WindowSystem::isWayland())
        window.adaptToWayland(PrintJobParser::parse(app.jobFilePath()).jobName.value_or(QString()));
    // The backend reports the job as done only once it hears this: until
    // then a window that cannot open is a failed job, not a silent one.
    WindowSystem::whenFirstExposed(window, [&sinceStart] {
        tolvo::platform::announceWindowShown();
        Log::d(QStringLiteral("window shown on %1, %2 ms after start")
                   .arg(QGuiApplication::platformName())
                   .arg(sinceStart.elapsed()));
    });
    window.present();
    app.windowHook(window, &pictures);

    return QApplication::exec();
}

} // namespace

int main(int argc, char* argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Before the application object, which opens the platform.
    WindowSystem::choosePlatform();
    WindowSystem::markMessageLevels();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // Qt takes the first thread that asks for its thread data as the main
    // thread; this one must be it, before any other thread starts.
    (void)QThread::currentThread();
    std::jthread tls = WarmUp::tlsLibrary();

    // Read once, here, and handed to what needs them. They say where the logs
    // go, so what was wrong with them is logged once logging is up.
    QString settingsWarning;
    Settings settings = Settings::load(&settingsWarning);
    Log::Options logging;
    logging.logsDir = DirFileHelper::logsDirIn(settings.dataDir);
    logging.account = ::geteuid();
    Log::setUp(logging);
    if (!settingsWarning.isEmpty())
        Log::d(settingsWarning);

    Result<JobPaths> job = JobPaths::fromArguments(arguments, settings.spoolDir);
    if (!job) {
        std::fputs("usage: tavimo <job-id> <user> [<pdf file name>]\n", stderr);
        Log::shutdown();
        return 2;
    }
    QString deviceId = DeviceId::load(DirFileHelper::configsDirIn(settings.dataDir), ::geteuid());

    const int status = run(argc, argv, tls, {std::move(settings), std::move(*job.value), std::move(deviceId), ::geteuid()}, sinceStart);
    Log::shutdown();
    return status;
}
