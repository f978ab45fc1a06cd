// tavimo: started by the backend in the printing user's session with the job
// id and the user name (and the PDF's own name after a name clash).

#include "base/DeviceId.h"
#include "base/WorkingRoot.h"
#include "base/JobPaths.h"
#include "base/Log.h"
#include "base/Settings.h"
#include "root/App.h"
#include "root/WarmUp.h"
#include "root/WindowSystem.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <unistd.h>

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

    // Read once, here, and handed to what needs them. They say where the logs
    // go, so what was wrong with them waits in the logger (as every line
    // before its set-up does) and is written, with its own time, once the
    // outputs exist.
    QString settingsWarning;
    Settings settings = Settings::load(&settingsWarning);
    if (!settingsWarning.isEmpty())
        Log::d(settingsWarning);
    Result<JobPaths> job = JobPaths::fromArguments(arguments, settings.spoolDir);
    // The device id before the outputs: the system log must know it to mask
    // it, from its first line on.
    QString deviceId;
    if (job)
        deviceId = DeviceId::load(WorkingRoot::configsDirIn(settings.dataDir), ::geteuid());
    Log::Options logging;
    logging.logsDir = WorkingRoot::logsDirIn(settings.dataDir);
    logging.account = ::geteuid();
    logging.deviceId = deviceId;
    Log::setUp(logging);

    if (!job) {
        std::fputs("usage: tavimo <job-id> <user> [<pdf file name>]\n", stderr);
        Log::shutdown();
        return 2;
    }
    job.value->holdFolderAgainstCleaning();
    // After the logger's thread started: no thread is made while a library
    // is being loaded, and the TLS set-up loads Qt's plugin.
    std::jthread tls = WarmUp::tlsLibrary();

    int status = 0;
    {
        App app(argc, argv, {std::move(settings), std::move(*job.value), std::move(deviceId), ::geteuid()},
                std::move(tls), sinceStart);
        status = app.exec();
    }
    Log::shutdown();
    return status;
}
