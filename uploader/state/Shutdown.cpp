#include "state/Shutdown.h"

#include "base/Log.h"
#include "state/MainState.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

Shutdown::Shutdown(Options options) : m_options(std::move(options)), m_timers(std::make_unique<QObject>()) {}

Shutdown::~Shutdown() = default;

void Shutdown::startCloseCountdown(qint64 seconds)
{
    MainState* state = &m_options.state;
    postToMain(*state, [state, seconds] { state->setCloseCountdown(seconds); });

    // The counter is the timer's own; the state only mirrors it for display.
    auto* timer = new QTimer(m_timers.get());
    timer->setInterval(m_options.tick);
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer, state, left = seconds]() mutable {
        if (left < 2) {
            timer->stop();
            timer->deleteLater();
            quit();
            return;
        }
        --left;
        postToMain(*state, [state, left] { state->setCloseCountdown(left); });
    });
    timer->start();
}

void Shutdown::quit()
{
    if (m_options.quit)
        m_options.quit();
    else
        QCoreApplication::quit();
}

void Shutdown::closeJob()
{
    deleteJobFiles(m_options.jobFilePath, m_options.pdfFilePath);
    quit();
}

bool deleteJobFiles(const QString& jobFilePath, const QString& pdfFilePath)
{
    QFile ticket(jobFilePath);
    // QFile::remove() also fails for a file that does not exist, so a missing ticket leaves the
    // PDF in place.
    if (!ticket.remove()) {
        Log::d(QStringLiteral("清除Job文件失败：") + ticket.errorString());
        return false;
    }
    QFile pdf(pdfFilePath);
    if (!pdf.remove()) {
        Log::d(QStringLiteral("清除Job文件失败：") + pdf.errorString());
        return false;
    }
    return true;
}
