#pragma once
// One open descriptor with one owner: closed on every way out of a scope, so
// an early return never leaks a handle, and handed on only by a move.

namespace tolvo::platform {

class UniqueFd final {
public:
  // Takes fd (-1: none).
  explicit UniqueFd(int fd = -1) noexcept : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return m_fd; }
  bool ok() const noexcept { return m_fd >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept;
  // Closes what it holds (errno kept) and takes fd.
  void reset(int fd = -1) noexcept;
  // Closes now and reports whether the close succeeded: for a written file
  // that is its last word on a write error. errno is the close's.
  bool close() noexcept;

private:
  int m_fd;
};

// Both ends of a pipe, each its own owner.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// pipe2 with flags. False with errno set, and nothing opened.
bool openPipe(Pipe& pipe, int flags);

}  // namespace tolvo::platform
