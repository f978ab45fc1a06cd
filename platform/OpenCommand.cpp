#include "platform/OpenCommand.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace tolvo::platform {

std::string openCommand() {
  if (const char* override = std::getenv("TOLVO_OPEN_COMMAND"); override && *override)
    return override;
#ifdef __APPLE__
  return "/usr/bin/open";
#else
  return "xdg-open";
#endif
}

int openPath(const std::string& path) {
  std::string program = openCommand();
  std::string argument = path;
  std::vector<char*> argv{program.data(), argument.data(), nullptr};

  pid_t pid = -1;
  // posix_spawnp takes a name with a slash as a path and searches PATH
  // otherwise, so the override may be either.
  const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return rc;

  // The caller does not wait, but someone must, or every click would leave a
  // zombie for the life of the program.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

}  // namespace tolvo::platform
