#pragma once

#include "records/Records.h"
#include "state/Phase.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// The single observable window state. Everything the window shows is drawn
// from these fields; other modules change the window only by writing them,
// always on the main thread (see postToMain).
class MainState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainState)

public:
    // The side effect of every write of rememberMe, given the new value: the
    // owner of the run's token stores it when on and the empty text when off.
    using RememberMeStore = std::function<void(bool on)>;

    explicit MainState(bool rememberMe, RememberMeStore store = {}, QObject* parent = nullptr);

    // The message slot: the session's and the upload's last word.
    const Phase& phase() const { return m_phase; }
    void setPhase(const Phase& phase);

    const std::optional<PlatformVersion>& appVersion() const { return m_appVersion; }
    void setAppVersion(const PlatformVersion& version);

    std::optional<qint64> closeCountdown() const { return m_closeCountdown; }
    void setCloseCountdown(std::optional<qint64> seconds);

    bool rememberMe() const { return m_rememberMe; }
    // Runs the store with the value, also when unchanged.
    void setRememberMe(bool on);

signals:
    void phaseChanged();
    void appVersionChanged();
    void closeCountdownChanged();
    void rememberMeChanged();
    void changed();  // after any of the above

private:
    Phase m_phase;
    std::optional<PlatformVersion> m_appVersion;
    std::optional<qint64> m_closeCountdown;
    bool m_rememberMe = false;
    RememberMeStore m_store;
};

// Queues f on the main thread's event loop without waiting, also when called
// from the main thread: every write of the window state goes through here,
// with the state it writes as the context, so that a write still queued
// when its state is gone is dropped, never run on what is left of it.
void postToMain(QObject& context, std::function<void()> f);
