/*
 * Runs closing countdowns as QTimers owned by m_timers, mirrors their remaining seconds into the
 * state through postToMain, and ends each one in quit().
 */
#include "ui/state/Shutdown.h"

#include "ui/state/MainState.h"

#include <QCoreApplication>
#include <QTimer>

Shutdown::Shutdown(Options options) : m_options(std::move(options)), m_timers(std::make_unique<QObject>()) {}

Shutdown::~Shutdown() = default;

void Shutdown::startCloseCountdown(qint64 seconds)
{
    MainState* state = &m_options.state;
    postToMain([state, seconds] { state->setCloseCountdown(seconds); });

    // The counter is the timer's own; the state only mirrors it for display.
    auto* timer = new QTimer(m_timers.get());
    timer->setInterval(m_options.tick);
    // The lambda is mutable so that left persists from tick to tick, separately for each
    // countdown. The timer is also the connection's context, so destroying it ends the callbacks.
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer, state, left = seconds]() mutable {
        if (left < 2) {
            timer->stop();
            timer->deleteLater();
            quit();
            return;
        }
        --left;
        postToMain([state, left] { state->setCloseCountdown(left); });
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
