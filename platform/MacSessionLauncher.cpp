#include "platform/MacSessionLauncher.h"

#include "platform/Spawn.h"

namespace tolvo::platform {

std::vector<std::string> launchctlArgv(uid_t uid, const std::string& program,
                                       const std::vector<std::string>& args) {
  std::vector<std::string> argv{kLaunchctl, "asuser", std::to_string(uid), program};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

LaunchResult MacSessionLauncher::launch(const SessionUser& user, const std::string& program,
                                        const std::vector<std::string>& args) {
  return spawnDetached(launchctlArgv(user.uid, program, args));
}

}  // namespace tolvo::platform
