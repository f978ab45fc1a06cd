// The spawn helpers the launchers share: every child by argv, with an
// environment of our own and signals at their defaults.
#include "platform/Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/UniqueFd.h"

namespace tolvo::platform {

using std::chrono::milliseconds;

namespace {

// What is kept of a program's complaints: its first line is the one that
// goes into the print system's log, the rest would only fill memory.
constexpr size_t kKeptOutput = 8192;

// The backend ignores SIGPIPE; a child should not inherit that, nor a mask.
void childSignals(posix_spawnattr_t& attr) {
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

}  // namespace

std::string firstLine(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos) {
      line.erase(0, start);
      if (line.size() > 300) line.resize(300);
      for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
      return line;
    }
    at = end + 1;
  }
  return {};
}

std::string secondsText(milliseconds ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(ms.count()) / 1000.0);
  return text;
}

int msLeft(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

bool drain(int fd, std::string& into) {
  char chunk[4096];
  ssize_t n;
  do {
    n = ::read(fd, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  if (into.size() < kKeptOutput)
    into.append(chunk, std::min(static_cast<size_t>(n), kKeptOutput - into.size()));
  return true;
}

bool reapBy(pid_t pid, SteadyClock::time_point deadline, int& status) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return r == pid;
    if (SteadyClock::now() >= deadline) return false;
    ::usleep(10000);
  }
}

void reap(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

Finished runToEnd(const std::vector<std::string>& argvIn, const std::vector<std::string>& envIn,
                  milliseconds bound) {
  Finished f;
  std::vector<std::string> argvTexts = argvIn;
  std::vector<char*> argv = pointers(argvTexts);
  std::vector<std::string> envTexts = envIn;
  std::vector<char*> envp = pointers(envTexts);
  Pipe out, err;
  if (!openPipe(out, O_CLOEXEC) || !openPipe(err, O_CLOEXEC)) {
    f.spawnError = errno;
    return f;
  }

  // Its standard input is nothing; its two outputs come back here.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
  posix_spawnattr_t attr;
  childSignals(attr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  out.write.reset();
  err.write.reset();
  if (rc != 0) {
    f.spawnError = rc;
    return f;
  }
  f.spawned = true;

  // Both streams, to their ends or the bound.
  const SteadyClock::time_point deadline = SteadyClock::now() + bound;
  pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
  UniqueFd* ends[2] = {&out.read, &err.read};
  std::string* into[2] = {&f.out, &f.err};
  int open = 2;
  while (open > 0) {
    const int left = msLeft(deadline);
    if (left == 0) break;
    const int n = ::poll(fds, 2, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!drain(fds[i].fd, *into[i])) {
        ends[i]->reset();
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Closed before the wait: a helper still writing must not block on us.
  out.read.reset();
  err.read.reset();

  // Its end, or a kill at the bound.
  f.ended = reapBy(pid, SteadyClock::now() + (open == 0 ? milliseconds(2000) : milliseconds(0)), f.status);
  if (!f.ended) {
    ::kill(pid, SIGKILL);
    reap(pid, f.status);
  }
  return f;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

bool isKind(const std::string& path, mode_t kind) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

std::string errorText(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

std::vector<std::string> helperEnvironment() { return {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"}; }

LaunchResult spawnDetached(const std::vector<std::string>& argvIn,
                           const std::vector<std::string>& envIn) {
  std::vector<std::string> argv = argvIn;
  std::vector<char*> args = pointers(argv);
  std::vector<std::string> env = envIn;
  std::vector<char*> envp = pointers(env);

  posix_spawnattr_t attr;
  childSignals(attr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return {false, -1, errorText(argv[0].c_str(), rc)};
  return {true, pid, {}};
}

}  // namespace tolvo::platform
