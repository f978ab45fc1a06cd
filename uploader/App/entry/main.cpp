// tavimo: started by the backend in the printing user's session with the job
// id and the user name (and the PDF's own name after a name clash).

#include "App/App.h"
#include "App/entry/StartupWiring.h"
#include "App/entry/WarmUp.h"
#include "App/entry/WindowClosing.h"
#include "App/logger/Log.h"
#include "link/http/NetworkSetup.h"
#include "ui/views/MainWindow.h"

#include <QApplication>
#include <QStringList>
#include <QThread>

#include <cstdio>

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // Qt takes the first thread that asks for its thread data as the main
    // thread; this one must be it, before any other thread starts.
    (void)QThread::currentThread();
    std::jthread tls = WarmUp::tlsLibrary();
    Log::setUp();
    if (!App::setup(arguments)) {
        std::fputs("usage: tavimo <job-id> <user> [<pdf file name>]\n", stderr);
        Log::shutdown();
        return 2;
    }
    App::initDeviceId();

    // Qt's event-driven objects need the application object, so it comes
    // before the start hook; the window still appears only after the hook.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavimo"));
    QApplication::setQuitOnLastWindowClosed(false);  // closing quits below, after the clean-up
    WarmUp::pictures();
    std::jthread fonts = WarmUp::fonts();
    tls.join();
    NetworkSetup::apply();

    StartupWiring::startHook();
    // What the hook queued runs before the window is built: the window opens
    // on the state the hook set, and the connection's first step goes out
    // now, so the service answers while the window is being built.
    QCoreApplication::processEvents();

    MainWindow window;
    QObject::connect(&window, &MainWindow::closedByUser, [] {
        deleteJobFiles(App::jobFilePath(), App::pdfFilePath());
        QCoreApplication::quit();
    });
    window.present();
    StartupWiring::windowHook(window);

    const int status = QApplication::exec();
    Log::shutdown();
    return status;
}
