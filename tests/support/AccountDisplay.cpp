#include "AccountDisplay.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace tolvo::test {

bool AccountDisplay::available() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

AccountDisplay::AccountDisplay(uid_t uid, gid_t gid) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    m_why = "no pipe";
    return;
  }
  const std::string fd = "3";
  m_pid = ::fork();
  if (m_pid == 0) {
    // Xvfb writes the display's number to descriptor 3 once it listens.
    ::dup2(ready[1], 3);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(126);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
             static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(ready[1]);
  if (m_pid < 0) {
    ::close(ready[0]);
    m_why = "no fork";
    return;
  }
  std::string number;
  pollfd p{ready[0], POLLIN, 0};
  char c = 0;
  // Bounded so that a server that never comes up fails the test, not hangs it.
  while (::poll(&p, 1, 20000) == 1 && ::read(ready[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  ::close(ready[0]);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    m_why = "Xvfb as uid " + std::to_string(uid) + " did not come up";
    return;
  }
  m_display = ":" + number;
}

AccountDisplay::~AccountDisplay() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  ::waitpid(m_pid, nullptr, 0);
}

}  // namespace tolvo::test
