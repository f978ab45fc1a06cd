#pragma once
// An X server (Xvfb) run as an account, as a desktop's own server is: the
// listener of its socket in /tmp/.X11-unix is that account.

#include <sys/types.h>

#include <string>

namespace tolvo::test {

class AccountDisplay {
public:
  // Starts Xvfb as uid/gid on a display it finds free (no TCP) and waits
  // until it listens; display() is empty when it could not, why() says why.
  AccountDisplay(uid_t uid, gid_t gid);
  ~AccountDisplay();
  AccountDisplay(const AccountDisplay&) = delete;
  AccountDisplay& operator=(const AccountDisplay&) = delete;

  const std::string& display() const { return m_display; }  // ":<n>"
  std::string socket() const { return "/tmp/.X11-unix/X" + m_display.substr(1); }
  const std::string& why() const { return m_why; }

  // False when there is no Xvfb to run.
  static bool available();

private:
  pid_t m_pid = -1;
  std::string m_display;
  std::string m_why;
};

}  // namespace tolvo::test
