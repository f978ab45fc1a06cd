#include "platform/WindowReady.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#ifdef __linux__
#include <systemd/sd-daemon.h>
#endif

namespace tolvo::platform {

namespace {

// The number in TOLVO_READY_FD when it names an open pipe above the standard
// streams; -1 otherwise (a stray value must not make us write into a file).
int readyFd() {
  const char* text = std::getenv(kReadyFdVariable);
  if (!text || !*text) return -1;
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || fd < 3 || fd > 1 << 20) return -1;
  struct stat st{};
  if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  return static_cast<int>(fd);
}

}  // namespace

void announceWindowShown() {
#ifdef __linux__
  // unset_environment = 1: NOTIFY_SOCKET goes with the first call.
  (void)::sd_notify(1, "READY=1");
#endif
  const UniqueFd fd(readyFd());
  ::unsetenv(kReadyFdVariable);
  if (!fd.ok()) return;
  if (const UniqueFd devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC)); devnull.ok())
    ::dup2(devnull.get(), STDERR_FILENO);
  const char word[] = "READY=1\n";
  ssize_t n;
  do {
    n = ::write(fd.get(), word, sizeof word - 1);
  } while (n < 0 && errno == EINTR);
}

}  // namespace tolvo::platform
