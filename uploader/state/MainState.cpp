#include "state/MainState.h"

#include "base/Log.h"

#include <QCoreApplication>
#include <utility>

MainState::MainState(bool rememberMe, RememberMeStore store, QObject* parent)
    : QObject(parent), m_rememberMe(rememberMe), m_store(std::move(store))
{
}

void MainState::setPhase(const Phase& phase)
{
    m_phase = phase;
    emit phaseChanged();
    emit changed();
}

void MainState::setAppVersion(const PlatformVersion& version)
{
    m_appVersion = version;
    emit appVersionChanged();
    emit changed();
}

void MainState::setCloseCountdown(std::optional<qint64> seconds)
{
    m_closeCountdown = seconds;
    emit closeCountdownChanged();
    emit changed();
}

void MainState::setRememberMe(bool on)
{
    m_rememberMe = on;
    // Written on every assignment, changed or not, so the stored token always
    // follows the latest choice and the token held for this run.
    if (m_store)
        m_store(m_rememberMe);
    emit rememberMeChanged();
    emit changed();
}

void postToMain(QObject& context, std::function<void()> f)
{
    QCoreApplication* const app = QCoreApplication::instance();
    if (!app) {
        Log::d(QStringLiteral("MainState postToMain: no application object, change dropped"));
        return;
    }
    // Queued even on the main thread: a writer never runs the window's
    // reaction inside its own call. It runs on the context's thread, the
    // main thread where the state is made, and Qt drops it with the context.
    QMetaObject::invokeMethod(&context, std::move(f), Qt::QueuedConnection);
}
