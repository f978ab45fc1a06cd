#pragma once
// Which window system the uploader's window goes to, and when it is there.

#include <QElapsedTimer>
#include <QString>

#include <functional>

class QWidget;

namespace WindowSystem {

// Before the application object exists. Unless the user named a platform
// (QT_QPA_PLATFORM), Qt is asked for X first and Wayland second: through X
// (Xwayland on a Wayland desktop) the window is centred and kept above the
// others, which Wayland lets no program ask for; Wayland is the way in where
// X is missing or refuses us. Qt's own order on Wayland is the other way.
void choosePlatform();

// Before the application object exists. Where standard error is read by a
// program that looks for the reason of a failed start (the journal of a
// systemd service, JOURNAL_STREAM set; or the privilege-drop launcher,
// TOLVO_READY_FD set), Qt's messages carry their level (the "<N>" prefix
// of syslog(3)'s numbers, which journald reads), so that a warning or a
// fatal error stands out from the program's other output; unless the user
// set QT_MESSAGE_PATTERN.
void markMessageLevels();

// The platform Qt opened is native Wayland.
bool isWayland();

// Calls shown once, the first time window is exposed on the screen (mapped
// and drawable), not merely asked to show.
void whenFirstExposed(QWidget& window, std::function<void()> shown);

// The window's word to whoever started the uploader, at its first expose
// (whenFirstExposed): the backend reports the job as done only once it hears
// this, so until then a window that cannot open is a failed job, not a
// silent one. Logged with the platform and the process's age (sinceStart).
void announceWhenShown(QWidget& window, QElapsedTimer sinceStart);

} // namespace WindowSystem
