#pragma once
// The macOS form: launchctl asuser runs the program in the user's login
// session (its bootstrap context), which holds the user's window server.

#include "platform/SessionLauncher.h"

namespace tolvo::platform {

// Called by absolute path: a backend's PATH starts with the print system's
// own filter folder, where anything by the same name would run as root.
inline constexpr const char* kLaunchctl = "/bin/launchctl";

// /bin/launchctl asuser <uid> <program> <args...>
std::vector<std::string> launchctlArgv(uid_t uid, const std::string& program,
                                       const std::vector<std::string>& args);

// launchctl asuser, started with posix_spawnp.
class MacSessionLauncher final : public SessionLauncher {
public:
  LaunchResult launch(const SessionUser& user, const std::string& program,
                      const std::vector<std::string>& args) override;
};

}  // namespace tolvo::platform
