#pragma once
// The Linux launcher: the user's own systemd user manager where there is one
// (SystemdLaunch.cpp), else a privilege drop onto the display that the print
// system's environment names (DroppedLaunch.cpp).

#include "platform/SessionLauncher.h"

namespace tolvo::platform {

// Called by absolute path: a backend's PATH starts with the print system's
// own filter folder, where anything by the same name would run as root.
inline constexpr const char* kSystemdRun = "/usr/bin/systemd-run";
inline constexpr const char* kJournalctl = "/usr/bin/journalctl";

// Where the uploader's Wayland platform plugin lies once installed.
extern const char* const kQtWaylandPlugin;

// Linux with a running user manager:
// systemd-run --user --machine=<name>@.host --collect
//   (--quiet | --unit=<unit> -p Type=notify -p TimeoutStartSec=<ms>ms -p TimeoutStopSec=5s)
//   -- <program> <args...>
// Program and args reach the program as they are: each "$" goes doubled, as
// the manager would expand variables in them (literalForManager).
// With a unit, the program is a notify-type service: systemd-run returns once
// the program said it is ready, or fails when it ended first or the start
// timed out (and systemd stopped it).
std::vector<std::string> systemdRunArgv(const std::string& systemdRun, const std::string& userName,
                                        const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& unit = {},
                                        std::chrono::milliseconds startTimeout = kWindowShownTimeout);

// text for a unit's command line that the manager passes on as text itself:
// "$" doubled.
std::string literalForManager(const std::string& text);

// True when /run/user/<uid>/systemd/private is the socket of a running user
// manager and systemd is the system manager (runRoot stands for /run).
bool hasUserManager(uid_t uid, const std::string& runRoot = "/run");

// The whole environment of a program started by privilege drop: HOME, USER,
// LOGNAME, PATH; XDG_RUNTIME_DIR when <runRoot>/user/<uid> exists; DISPLAY,
// WAYLAND_DISPLAY, XAUTHORITY and TOLVO_SETTINGS copied from parentEnv (a
// NULL-ended list like environ) when set there. Nothing else of the caller's
// environment leaks in.
std::vector<std::string> sessionEnvironment(const SessionUser& user, const char* const* parentEnv,
                                            const std::string& runRoot = "/run");

// True when env (a NULL-ended list like environ) names a display the
// uploader can open a window on: an X display (its platforms are "xcb;wayland"),
// or a Wayland one when the Wayland platform plugin waylandPlugin is there.
bool hasDisplay(const char* const* env, const std::string& waylandPlugin = kQtWaylandPlugin);

// True when path is a socket whose listener runs as uid (its peer
// credentials), so that a window sent there opens on uid's own screen.
bool socketServedBy(const std::string& path, uid_t uid);

// The socket of X display (":<n>", ":<n>.<s>", "unix:<n>") in x11SocketDir;
// "" for a display on the network or any other form.
std::string x11SocketOf(const std::string& display, const std::string& x11SocketDir);

// env (a NULL-ended list like environ) without the DISPLAY and
// WAYLAND_DISPLAY whose server is not the user's own (socketServedBy, and
// for X no other account on the socket's abstract name; a relative Wayland
// name lies in <runRoot>/user/<uid>).
std::vector<std::string> ownDisplays(const SessionUser& user, const char* const* env, const std::string& runRoot,
                                     const std::string& x11SocketDir);

// systemd-run into the user's manager when there is one; else, when the
// backend's environment names a display whose server runs as the user
// (ownDisplays; a system without systemd), fork, setsid, drop to the user for good and exec with sessionEnvironment();
// else nothing is started (noSession): a window with no display would die at
// once and unseen. Never starts anything as root.
// Either way launch() returns once the program has said that its window is
// shown (announceWindowShown), and no later than readyTimeout after the start;
// a program that did not say it by then is stopped (notShown).
class LinuxSessionLauncher final : public SessionLauncher {
public:
  // runRoot, systemdRun, env, readyTimeout and journalctl are seams for
  // tests; production uses the defaults (env: the process's environment at
  // each launch).
  explicit LinuxSessionLauncher(std::string runRoot = "/run", std::string systemdRun = kSystemdRun,
                                const char* const* env = nullptr,
                                std::chrono::milliseconds readyTimeout = kWindowShownTimeout,
                                std::string journalctl = kJournalctl,
                                std::string x11SocketDir = "/tmp/.X11-unix");
  LaunchResult launch(const SessionUser& user, const std::string& program,
                      const std::vector<std::string>& args) override;

  // The systemd branch alone: a notify-type transient unit of the user's
  // manager; when it fails, the program's complaint from the user's journal
  // (its first message of warning priority or worse, else its first).
  LaunchResult launchInManager(const SessionUser& user, const std::string& program,
                               const std::vector<std::string>& args) const;

private:
  const char* const* environment() const;
  // The privilege-drop branch, with env as the backend's environment once
  // launch() has left out every display not served as the user. The program
  // gets a pipe at descriptor 3 (named by TOLVO_READY_FD) for its word, and
  // its standard error is read until then, for the first line of what went
  // wrong.
  LaunchResult launchDroppedWith(const SessionUser& user, const std::string& program,
                                 const std::vector<std::string>& args, const char* const* env) const;

  std::string m_runRoot;
  std::string m_systemdRun;
  const char* const* m_env;
  std::chrono::milliseconds m_readyTimeout;
  std::string m_journalctl;
  std::string m_x11SocketDir;
};

}  // namespace tolvo::platform
