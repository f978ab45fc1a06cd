// The Linux launcher's choice of road: the user's own manager, else the
// privilege drop onto the user's own display, else nothing.
#include "platform/LinuxSessionLauncher.h"

extern char** environ;

namespace tolvo::platform {

using std::chrono::milliseconds;

LinuxSessionLauncher::LinuxSessionLauncher(std::string runRoot, std::string systemdRun,
                                           const char* const* env, milliseconds readyTimeout,
                                           std::string journalctl)
    : m_runRoot(std::move(runRoot)),
      m_systemdRun(std::move(systemdRun)),
      m_env(env),
      m_readyTimeout(readyTimeout),
      m_journalctl(std::move(journalctl)) {}

const char* const* LinuxSessionLauncher::environment() const { return m_env ? m_env : environ; }

LaunchResult LinuxSessionLauncher::launch(const SessionUser& user, const std::string& program,
                                          const std::vector<std::string>& args) {
  // A root window would run with the print system's rights on whatever
  // display it found; no job is worth that.
  if (user.uid == 0) return {false, -1, "refusing to start " + program + " as root"};
  if (hasUserManager(user.uid, m_runRoot)) return launchInManager(user, program, args);
  if (!hasDisplay(environment()))
    return {false, -1, "no desktop session found for user " + user.name, true};
  return launchDropped(user, program, args);
}

}  // namespace tolvo::platform
