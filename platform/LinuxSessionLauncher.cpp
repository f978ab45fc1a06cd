// The Linux launcher's choice of road: the user's own manager, else the
// privilege drop onto the user's own display, else nothing.
#include "platform/LinuxSessionLauncher.h"

#include "platform/Spawn.h"

extern char** environ;

namespace tolvo::platform {

using std::chrono::milliseconds;

LinuxSessionLauncher::LinuxSessionLauncher(std::string runRoot, std::string systemdRun,
                                           const char* const* env, milliseconds readyTimeout,
                                           std::string journalctl, std::string x11SocketDir)
    : m_runRoot(std::move(runRoot)),
      m_systemdRun(std::move(systemdRun)),
      m_env(env),
      m_readyTimeout(readyTimeout),
      m_journalctl(std::move(journalctl)),
      m_x11SocketDir(std::move(x11SocketDir)) {}

const char* const* LinuxSessionLauncher::environment() const { return m_env ? m_env : environ; }

LaunchResult LinuxSessionLauncher::launch(const SessionUser& user, const std::string& program,
                                          const std::vector<std::string>& args) {
  // A root window would run with the print system's rights on whatever
  // display it found; no job is worth that.
  if (user.uid == 0) return {false, -1, "refusing to start " + program + " as root"};
  if (hasUserManager(user.uid, m_runRoot)) return launchInManager(user, program, args);
  // cupsd's display is every account's; the window goes there only when
  // the user's own server answers on it, never onto another's screen.
  std::vector<std::string> own = ownDisplays(user, environment(), m_runRoot, m_x11SocketDir);
  const std::vector<char*> ownEnv = pointers(own);
  if (!hasDisplay(ownEnv.data()))
    return {false, -1, "no desktop session found for user " + user.name, true};
  return launchDroppedWith(user, program, args, ownEnv.data());
}

}  // namespace tolvo::platform
