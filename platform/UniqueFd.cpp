#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tolvo::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() noexcept {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

void UniqueFd::reset(int fd) noexcept {
  // A close on the way out must not change the errno the caller reports.
  if (m_fd >= 0 && m_fd != fd) {
    const int saved = errno;
    ::close(m_fd);
    errno = saved;
  }
  m_fd = fd;
}

bool UniqueFd::close() noexcept {
  const int fd = release();
  return fd < 0 || ::close(fd) == 0;
}

bool openPipe(Pipe& pipe, int flags) {
  int ends[2];
  if (::pipe2(ends, flags) != 0) return false;
  pipe.read.reset(ends[0]);
  pipe.write.reset(ends[1]);
  return true;
}

}  // namespace tolvo::platform
