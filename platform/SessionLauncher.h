#pragma once
// Starting a program inside a user's login session, from a root process that
// does not wait for it. argv only: no argument is ever seen by a shell.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tolvo::platform {

// The account the program runs as (from the user database).
struct SessionUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;  // account name, for supplementary groups and the session
  std::string home;
};

// started == false: error says why, in one line. pid is the child that was
// started (systemd-run, launchctl or the program itself); nobody needs to wait.
// noSession: nothing was started because the user has no session that could
// show a window; the caller words that for its own log.
// notShown: the program ran but never said that its window is on the screen
// (it ended first, or kept silent past the bound and was stopped); error
// says which, with the program's own first line of complaint when known.
struct LaunchResult {
  bool started = false;
  pid_t pid = -1;
  std::string error;
  bool noSession = false;
  bool notShown = false;
};

// How long the Linux launcher waits for the uploader's window: its start takes
// a tenth of a second on a desktop; the bound is for a machine under load.
inline constexpr std::chrono::milliseconds kWindowShownTimeout{10000};

// Where the uploader's Wayland platform plugin lies once installed.
extern const char* const kQtWaylandPlugin;

// Called by absolute path: a backend's PATH starts with the print system's
// own filter folder, where anything by the same name would run as root.
inline constexpr const char* kLaunchctl = "/bin/launchctl";
inline constexpr const char* kSystemdRun = "/usr/bin/systemd-run";
inline constexpr const char* kJournalctl = "/usr/bin/journalctl";

class SessionLauncher {
public:
  virtual ~SessionLauncher() = default;
  // Starts program with args (args exclude argv[0]) as user; returns at once.
  virtual LaunchResult launch(const SessionUser& user, const std::string& program,
                              const std::vector<std::string>& args) = 0;
};

// macOS: /bin/launchctl asuser <uid> <program> <args...>
std::vector<std::string> launchctlArgv(uid_t uid, const std::string& program,
                                       const std::vector<std::string>& args);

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

// The whole environment of the helper that hands the program to the user's
// session (systemd-run, launchctl): a search path of the system's own
// folders and a UTF-8 locale. The print system's environment is not the
// helper's business.
std::vector<std::string> helperEnvironment();

// Starts argv[0] (found through PATH unless it is a path) with argv and the
// environment env, detached, without waiting.
LaunchResult spawnDetached(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env = helperEnvironment());

// Linux: systemd-run into the user's manager when there is one; else, when
// the backend's environment names a display whose server runs as the user
// (ownDisplays; a system without systemd), fork,
// setsid, drop to the user for good and exec with sessionEnvironment();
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

  // The privilege-drop branch alone. The program gets a pipe at descriptor 3
  // (named by TOLVO_READY_FD) for its word, and its standard error is read
  // until then, for the first line of what went wrong.
  LaunchResult launchDropped(const SessionUser& user, const std::string& program,
                             const std::vector<std::string>& args) const;

  // The systemd branch alone: a notify-type transient unit of the user's
  // manager; when it fails, the program's complaint from the user's journal
  // (its first message of warning priority or worse, else its first).
  LaunchResult launchInManager(const SessionUser& user, const std::string& program,
                               const std::vector<std::string>& args) const;

private:
  LaunchResult launchDroppedWith(const SessionUser& user, const std::string& program,
                                 const std::vector<std::string>& args, const char* const* env) const;

  std::string m_runRoot;
  std::string m_systemdRun;
  const char* const* m_env;
  std::chrono::milliseconds m_readyTimeout;
  std::string m_journalctl;
  std::string m_x11SocketDir;
};

// macOS: launchctl asuser, started with posix_spawnp.
class MacSessionLauncher final : public SessionLauncher {
public:
  LaunchResult launch(const SessionUser& user, const std::string& program,
                      const std::vector<std::string>& args) override;
};

// The launcher of the platform this was built for.
std::unique_ptr<SessionLauncher> makeSessionLauncher();

}  // namespace tolvo::platform
