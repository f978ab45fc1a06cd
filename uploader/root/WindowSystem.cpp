/*
 * Prepares the environment variables Qt reads for its platform and message format, and reports
 * when the window first appears. The two functions that set variables must run before Qt reads
 * them, the platform one before the application object is built. announceWhenShown hands its
 * callback to whenFirstExposed, which runs it at once or leaves it to an event filter.
 */
#include "root/WindowSystem.h"

#include "base/Log.h"
#include "platform/WindowReady.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

namespace WindowSystem {

void choosePlatform()
{
#if defined(Q_OS_LINUX)
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    // An empty value counts as unset. Qt tries the listed names in order, so wayland is used only
    // when xcb cannot start.
    if (!chosen || !*chosen)
        ::setenv("QT_QPA_PLATFORM", "xcb;wayland", 1);
#endif
}

void markMessageLevels()
{
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    // Level marks are added only when one of the first two variables is set, and a pattern already
    // chosen is kept.
    if (!(set("JOURNAL_STREAM") || set(tolvo::platform::kReadyFdVariable)) || set("QT_MESSAGE_PATTERN"))
        return;
    // Qt's own default pattern after the level, as syslog(3) numbers them.
    ::setenv("QT_MESSAGE_PATTERN",
             "%{if-debug}<7>%{endif}%{if-info}<6>%{endif}%{if-warning}<4>%{endif}"
             "%{if-critical}<3>%{endif}%{if-fatal}<2>%{endif}"
             "%{if-category}%{category}: %{endif}%{message}",
             1);
}

bool isWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

namespace {

class ExposeWatch final : public QObject {
public:
    // The window is the parent, so a watch that never fires is freed with it.
    ExposeWatch(QWindow* window, std::function<void()> shown) : QObject(window), m_shown(std::move(shown)) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed() && m_shown) {
            // The callback is taken out and the filter removed before the call, so a further
            // expose event during it cannot run it twice.
            auto shown = std::move(m_shown);
            m_shown = nullptr;
            watched->removeEventFilter(this);
            shown();
        }
        return false;
    }

private:
    std::function<void()> m_shown;
};

} // namespace

void whenFirstExposed(QWidget& window, std::function<void()> shown)
{
    window.winId();  // the native window exists from here on
    QWindow* handle = window.windowHandle();
    if (!handle)
        return;
    if (handle->isExposed()) {
        shown();
        return;
    }
    handle->installEventFilter(new ExposeWatch(handle, std::move(shown)));
}

void announceWhenShown(QWidget& window, QElapsedTimer sinceStart)
{
    whenFirstExposed(window, [sinceStart] {
        tolvo::platform::announceWindowShown();
        Log::d(QStringLiteral("window shown on %1, %2 ms after start")
                   .arg(QGuiApplication::platformName())
                   .arg(sinceStart.elapsed()));
    });
}

} // namespace WindowSystem
