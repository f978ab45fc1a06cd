#pragma once
// Starting a program inside a user's login session, from a root process that
// does not wait for it. argv only: no argument is ever seen by a shell.
// Each platform's launcher is in a header of its own (LinuxSessionLauncher.h,
// MacSessionLauncher.h), and NativeLauncher.h makes the one of the platform
// this was built for; this is what the backend sees of them.

#include <sys/types.h>

#include <chrono>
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

class SessionLauncher {
public:
  virtual ~SessionLauncher() = default;
  // Starts program with args (args exclude argv[0]) as user; returns at once.
  virtual LaunchResult launch(const SessionUser& user, const std::string& program,
                              const std::vector<std::string>& args) = 0;
};

}  // namespace tolvo::platform
