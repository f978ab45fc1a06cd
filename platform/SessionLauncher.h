#pragma once
// Starting a program inside a user's login session, from a root process that
// does not wait for it. argv only: no argument is ever seen by a shell.

#include <sys/types.h>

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
struct LaunchResult {
  bool started = false;
  pid_t pid = -1;
  std::string error;
  bool noSession = false;
};

// Called by absolute path: a backend's PATH starts with the print system's
// own filter folder, where anything by the same name would run as root.
inline constexpr const char* kLaunchctl = "/bin/launchctl";
inline constexpr const char* kSystemdRun = "/usr/bin/systemd-run";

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
// systemd-run --user --machine=<name>@.host --collect --quiet -- <program> <args...>
std::vector<std::string> systemdRunArgv(const std::string& systemdRun, const std::string& userName,
                                        const std::string& program,
                                        const std::vector<std::string>& args);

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

// True when env (a NULL-ended list like environ) names an X or Wayland
// display, so that a program started with it can open a window.
bool hasDisplay(const char* const* env);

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
// the backend's environment names a display (a system without systemd), fork,
// setsid, drop to the user for good and exec with sessionEnvironment();
// else nothing is started (noSession): a window with no display would die at
// once and unseen. Never starts anything as root.
class LinuxSessionLauncher final : public SessionLauncher {
public:
  // runRoot, systemdRun and env are seams for tests; production uses the
  // defaults (env: the process's environment at each launch).
  explicit LinuxSessionLauncher(std::string runRoot = "/run", std::string systemdRun = kSystemdRun,
                                const char* const* env = nullptr);
  LaunchResult launch(const SessionUser& user, const std::string& program,
                      const std::vector<std::string>& args) override;

  // The privilege-drop branch alone.
  LaunchResult launchDropped(const SessionUser& user, const std::string& program,
                             const std::vector<std::string>& args) const;

private:
  std::string m_runRoot;
  std::string m_systemdRun;
  const char* const* m_env;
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
