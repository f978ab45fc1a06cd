#include "platform/SessionLauncher.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/WindowReady.h"

extern char** environ;

namespace tolvo::platform {

#ifndef TOLVO_QT_WAYLAND_PLUGIN
#define TOLVO_QT_WAYLAND_PLUGIN "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so"
#endif
const char* const kQtWaylandPlugin = TOLVO_QT_WAYLAND_PLUGIN;

namespace {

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

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What is kept of a program's complaints: its first line is the one that
// goes into the print system's log, the rest would only fill memory.
constexpr size_t kKeptOutput = 8192;

// The first line with something on it, without its line end, at most 300
// bytes: a reason fit for one log line.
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

// The program's complaint among its journal entries (journalctl --output
// verbose): the first message of warning priority or worse, else its first
// message. Its ordinary output comes first and at info priority.
std::string complaintIn(const std::string& verbose) {
  std::string first, message;
  int priority = 6;
  bool inEntry = false;
  const auto endEntry = [&]() -> bool {
    if (inEntry && !message.empty()) {
      if (first.empty()) first = message;
      if (priority <= 4) return true;
    }
    message.clear();
    priority = 6;
    return false;
  };
  size_t at = 0;
  while (at <= verbose.size()) {
    size_t end = verbose.find('\n', at);
    if (end == std::string::npos) end = verbose.size();
    const std::string line = verbose.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    if (line[0] != ' ') {  // an entry's heading: its time and cursor
      if (endEntry()) return firstLine(message);
      inEntry = true;
      continue;
    }
    const size_t key = line.find_first_not_of(' ');
    if (line.compare(key, 8, "MESSAGE=") == 0) message = firstLine(line.substr(key + 8));
    if (line.compare(key, 9, "PRIORITY=") == 0) priority = std::atoi(line.c_str() + key + 9);
  }
  if (endEntry()) return message;
  return first;
}

// The program's complaint on its standard error: the first line marked as a
// warning or worse ("<0>" to "<4>", as the uploader marks Qt's messages for
// us), else its first line; without the mark.
std::string complaintInStderr(const std::string& text) {
  std::string first;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    int level = 6;
    if (line.size() >= 3 && line[0] == '<' && line[1] >= '0' && line[1] <= '7' && line[2] == '>') {
      level = line[1] - '0';
      line.erase(0, 3);
    }
    line = firstLine(line);
    if (line.empty()) continue;
    if (level <= 4) return line;
    if (first.empty()) first = line;
  }
  return first;
}

std::string secondsText(milliseconds ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(ms.count()) / 1000.0);
  return text;
}

int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Appends what fd has now; false at its end (or on an error).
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

// Waits for pid until deadline; true with status when it ended.
bool reapBy(pid_t pid, Clock::time_point deadline, int& status) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return r == pid;
    if (Clock::now() >= deadline) return false;
    ::usleep(10000);
  }
}

// A helper program run to its end: what it wrote to each stream, how it
// ended. Killed when it outlives the bound.
struct Finished {
  bool spawned = false;
  int spawnError = 0;
  bool ended = false;  // false: killed at the bound
  int status = 0;
  std::string out;
  std::string err;
};

Finished runToEnd(const std::vector<std::string>& argvIn, const std::vector<std::string>& envIn,
                  milliseconds bound) {
  Finished f;
  std::vector<std::string> argvTexts = argvIn;
  std::vector<char*> argv;
  for (auto& t : argvTexts) argv.push_back(t.data());
  argv.push_back(nullptr);
  std::vector<std::string> envTexts = envIn;
  std::vector<char*> envp;
  for (auto& t : envTexts) envp.push_back(t.data());
  envp.push_back(nullptr);
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    f.spawnError = errno;
    return f;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    f.spawnError = errno;
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return f;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawnattr_t attr;
  childSignals(attr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    f.spawnError = rc;
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return f;
  }
  f.spawned = true;
  const Clock::time_point deadline = Clock::now() + bound;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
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
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  f.ended = reapBy(pid, Clock::now() + (open == 0 ? milliseconds(2000) : milliseconds(0)), f.status);
  if (!f.ended) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &f.status, 0) < 0 && errno == EINTR) {
    }
  }
  return f;
}


// argv/envp arrays that point into the strings they were made from.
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

// What the child of the privilege drop reports through its close-on-exec pipe
// when it cannot exec; an empty read means exec succeeded.
struct ChildFailure {
  int stage;
  int err;
};

enum Stage : int { Setsid = 1, Setgroups, Setgid, Setuid, DropCheck, Exec };

const char* stageText(int stage) {
  switch (stage) {
    case Setsid: return "setsid";
    case Setgroups: return "setgroups";
    case Setgid: return "setgid";
    case Setuid: return "setuid";
    case DropCheck: return "privilege drop did not hold";
    case Exec: return "exec";
    default: return "child";
  }
}

[[noreturn]] void failChild(int fd, int stage, int err) {
  ChildFailure f{stage, err};
  ssize_t ignored = ::write(fd, &f, sizeof f);
  (void)ignored;
  ::_exit(127);
}

// The privilege-drop road's wait for the word on readyFd, reading the
// program's standard error meanwhile; both descriptors are closed here. A
// program that says nothing in time is stopped with its whole session.
LaunchResult awaitWindow(pid_t pid, int readyFd, int errFd, milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string said;
  std::string word;
  pollfd fds[2] = {{readyFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  bool shown = false, closed = false;
  while (!shown && !closed) {
    const int left = msLeft(deadline);
    if (left == 0) break;
    const int n = ::poll(fds, 2, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (fds[1].fd >= 0 && fds[1].revents != 0 && !drain(fds[1].fd, said)) fds[1].fd = -1;
    if (fds[0].revents != 0) {
      if (drain(readyFd, word))
        shown = !word.empty();
      else
        closed = true;
    }
  }
  ::close(readyFd);
  if (shown) {
    // From here on the program's standard error is its own (it points it
    // at /dev/null before it speaks).
    ::close(errFd);
    return {true, pid, {}};
  }
  LaunchResult r{false, -1, {}, false, true};
  int status = 0;
  bool ended = false;
  if (closed) {
    // Its end closed the descriptor, or it closed it unasked and lives on;
    // what it wrote before its end is in the pipe by then.
    ended = reapBy(pid, Clock::now() + milliseconds(1000), status);
    const Clock::time_point until = Clock::now() + milliseconds(ended ? 500 : 0);
    while (ended && fds[1].fd >= 0) {
      pollfd p{errFd, POLLIN, 0};
      const int left = msLeft(until);
      if (left == 0 || ::poll(&p, 1, left) <= 0 || !drain(errFd, said)) break;
    }
  }
  ::close(errFd);
  if (!ended) {
    ::kill(-pid, SIGTERM);
    if (!reapBy(pid, Clock::now() + milliseconds(2000), status)) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  if (!closed || !ended) {
    r.error = "it did not say within " + secondsText(timeout) + " s that its window is shown";
    return r;
  }
  std::string why = complaintInStderr(said);
  if (why.empty())
    why = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                              : "exit status " + std::to_string(WEXITSTATUS(status));
  r.error = "it ended before its window was shown: " + why;
  return r;
}

}  // namespace

std::string literalForManager(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    if (c == '$') out += '$';
  }
  return out;
}

std::vector<std::string> launchctlArgv(uid_t uid, const std::string& program,
                                       const std::vector<std::string>& args) {
  std::vector<std::string> argv{kLaunchctl, "asuser", std::to_string(uid), program};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> systemdRunArgv(const std::string& systemdRun, const std::string& userName,
                                        const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& unit, milliseconds startTimeout) {
  std::vector<std::string> argv{systemdRun, "--user", "--machine=" + userName + "@.host", "--collect"};
  if (unit.empty()) {
    argv.emplace_back("--quiet");
  } else {
    // Without --no-block systemd-run waits for the start job, which for a
    // notify-type service ends with the program's READY=1. A program that
    // outlives its start bound is stopped, and must go within seconds. Not
    // quiet: what became of the job is said only then.
    argv.insert(argv.end(), {"--unit=" + unit, "--property=Type=notify",
                             "--property=TimeoutStartSec=" + std::to_string(startTimeout.count()) + "ms",
                             "--property=TimeoutStopSec=5s"});
  }
  argv.emplace_back("--");
  // The manager expands $VAR and ${VAR} in a transient unit's command line
  // (a job titled "${HOME}" would name another PDF); "$$" is its literal "$".
  // systemd 254 and later also take --expand-environment=no, which 252 does
  // not know, while doubling means the same to both.
  argv.push_back(literalForManager(program));
  for (const std::string& arg : args) argv.push_back(literalForManager(arg));
  return argv;
}

bool hasUserManager(uid_t uid, const std::string& runRoot) {
  // --machine=<user>@.host goes through the system manager to the user's own
  // one; both must be there, or systemd-run fails after we stopped watching.
  return isKind(runRoot + "/systemd/system", S_IFDIR) &&
         isKind(runRoot + "/user/" + std::to_string(uid) + "/systemd/private", S_IFSOCK);
}

bool hasDisplay(const char* const* env, const std::string& waylandPlugin) {
  // The uploader asks Qt for "xcb;wayland": X wherever DISPLAY names one,
  // Wayland only through its plugin, which is a package of its own.
  const bool wayland = isKind(waylandPlugin, S_IFREG);
  for (const char* const* e = env; e && *e; ++e) {
    for (const char* prefix : {"DISPLAY=", "WAYLAND_DISPLAY="}) {
      const size_t n = std::strlen(prefix);
      if (std::strncmp(*e, prefix, n) == 0 && (*e)[n] != '\0' && (prefix[0] == 'D' || wayland))
        return true;
    }
  }
  return false;
}

namespace {

enum class Listener { Nobody, User, Another };

// Who listens on the Unix socket name (in the abstract namespace when
// abstract): the credentials are those of whoever listens, whoever made the
// name, so a socket another account planted in a shared folder is not the
// user's.
Listener listenerOn(const std::string& name, bool abstract, uid_t uid) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t at = abstract ? 1 : 0;
  if (name.empty() || at + name.size() >= sizeof address.sun_path) return Listener::Another;
  std::memcpy(address.sun_path + at, name.data(), name.size());
  const auto length =
      static_cast<socklen_t>(abstract ? offsetof(sockaddr_un, sun_path) + at + name.size() : sizeof address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Listener::Another;
  ucred peer{};
  socklen_t size = sizeof peer;
  Listener who = Listener::Another;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
    who = errno == ENOENT || errno == ECONNREFUSED ? Listener::Nobody : Listener::Another;
  else if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == uid)
    who = Listener::User;
  ::close(fd);
  return who;
}

}  // namespace

bool socketServedBy(const std::string& path, uid_t uid) { return listenerOn(path, false, uid) == Listener::User; }

std::string x11SocketOf(const std::string& display, const std::string& x11SocketDir) {
  // ":<n>", ":<n>.<screen>" or "unix:<n>..."; a host before the colon is a
  // display on the network, whose server nothing here can vouch for.
  std::string rest = display;
  if (rest.rfind("unix:", 0) == 0) rest.erase(0, 4);
  if (rest.empty() || rest[0] != ':') return {};
  size_t end = 1;
  while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
  if (end == 1 || (end < rest.size() && rest[end] != '.')) return {};
  return x11SocketDir + "/X" + rest.substr(1, end - 1);
}

std::vector<std::string> ownDisplays(const SessionUser& user, const char* const* env, const std::string& runRoot,
                                     const std::string& x11SocketDir) {
  std::vector<std::string> kept;
  const std::string runtimeDir = runRoot + "/user/" + std::to_string(user.uid);
  for (const char* const* e = env; e && *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) == 0) {
      // X clients try the socket's abstract name first: another account
      // listening there would get the window, whoever serves the file.
      const std::string socket = x11SocketOf(entry.substr(8), x11SocketDir);
      if (!socketServedBy(socket, user.uid) || listenerOn(socket, true, user.uid) == Listener::Another) continue;
    } else if (entry.rfind("WAYLAND_DISPLAY=", 0) == 0) {
      const std::string name = entry.substr(16);
      const std::string path = !name.empty() && name[0] == '/' ? name : runtimeDir + "/" + name;
      if (name.empty() || !socketServedBy(path, user.uid)) continue;
    }
    kept.push_back(entry);
  }
  return kept;
}

std::vector<std::string> sessionEnvironment(const SessionUser& user, const char* const* parentEnv,
                                            const std::string& runRoot) {
  std::vector<std::string> env{"HOME=" + user.home, "USER=" + user.name, "LOGNAME=" + user.name,
                               "PATH=/usr/local/bin:/usr/bin:/bin"};
  const std::string runtimeDir = runRoot + "/user/" + std::to_string(user.uid);
  if (isKind(runtimeDir, S_IFDIR)) env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
  // The display settings are the only part of the backend's environment the
  // uploader needs; the rest (TMPDIR among it) belongs to the print system.
  // TOLVO_SETTINGS too, when an admin names another settings file for the
  // uploaders through cupsd's SetEnv (cups-files.conf).
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "TOLVO_SETTINGS"}) {
    const std::string prefix = std::string(name) + "=";
    for (const char* const* e = parentEnv; e && *e; ++e) {
      if (std::strncmp(*e, prefix.c_str(), prefix.size()) == 0) {
        env.emplace_back(*e);
        break;
      }
    }
  }
  return env;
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

LinuxSessionLauncher::LinuxSessionLauncher(std::string runRoot, std::string systemdRun,
                                           const char* const* env, milliseconds readyTimeout,
                                           std::string journalctl, std::string x11SocketDir)
    : m_runRoot(std::move(runRoot)),
      m_systemdRun(std::move(systemdRun)),
      m_env(env),
      m_readyTimeout(readyTimeout),
      m_journalctl(std::move(journalctl)),
      m_x11SocketDir(std::move(x11SocketDir)) {}

LaunchResult LinuxSessionLauncher::launch(const SessionUser& user, const std::string& program,
                                          const std::vector<std::string>& args) {
  // A root window would run with the print system's rights on whatever
  // display it found; no job is worth that.
  if (user.uid == 0) return {false, -1, "refusing to start " + program + " as root"};
  if (hasUserManager(user.uid, m_runRoot)) return launchInManager(user, program, args);
  // cupsd's display is every account's; the window goes there only when
  // the user's own server answers on it, never onto another's screen.
  std::vector<std::string> own = ownDisplays(user, m_env ? m_env : environ, m_runRoot, m_x11SocketDir);
  const std::vector<char*> ownEnv = pointers(own);
  if (!hasDisplay(ownEnv.data()))
    return {false, -1, "no desktop session found for user " + user.name, true};
  return launchDroppedWith(user, program, args, ownEnv.data());
}

LaunchResult LinuxSessionLauncher::launchInManager(const SessionUser& user, const std::string& program,
                                                   const std::vector<std::string>& args) const {
  // A name of our own, so that the program's lines can be found in the
  // journal afterwards: no two backends run with one pid at once, and the
  // clock keeps apart two runs of the same pid.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long long stamp = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  const std::string unit = "tavimo-" + std::to_string(::getpid()) + "-" + std::to_string(stamp) + ".service";
  const Clock::time_point started = Clock::now();
  // systemd's own bound, its stop of the program and a margin.
  const milliseconds bound = m_readyTimeout + milliseconds(10000);
  const Finished run = runToEnd(systemdRunArgv(m_systemdRun, user.name, program, args, unit, m_readyTimeout),
                                helperEnvironment(), bound);
  if (!run.spawned) return {false, -1, errorText(m_systemdRun.c_str(), run.spawnError)};
  if (!run.ended)
    return {false, -1, m_systemdRun + " did not return within " + secondsText(bound) + " s"};
  if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) return {true, -1, {}};

  // "Running as unit: <unit>", "Job for <unit> failed ...": the unit was
  // made, so the program ran; anything else is systemd-run failing on its
  // own (no bus, no manager).
  const size_t job = run.err.find("Job for " + unit);
  const std::string said = firstLine(job == std::string::npos ? run.err : run.err.substr(job));
  if (run.err.find(unit) == std::string::npos) {
    if (said.empty())
      return {false, -1, m_systemdRun + " failed with status " +
                             std::to_string(WIFEXITED(run.status) ? WEXITSTATUS(run.status) : run.status)};
    return {false, -1, m_systemdRun + ": " + said};
  }
  LaunchResult r{false, -1, {}, false, true};
  if (run.err.find("timeout") != std::string::npos || Clock::now() - started >= m_readyTimeout) {
    r.error = "it did not say within " + secondsText(m_readyTimeout) + " s that its window is shown";
    return r;
  }
  // The journal takes the program's last lines a moment after its end.
  std::string line;
  const Clock::time_point until = Clock::now() + milliseconds(2000);
  while (line.empty() && !m_journalctl.empty()) {
    const Finished journal =
        runToEnd({m_journalctl, "--no-pager", "--quiet", "--output=verbose", "_UID=" + std::to_string(user.uid),
                  "_SYSTEMD_USER_UNIT=" + unit},
                 helperEnvironment(), milliseconds(3000));
    line = complaintIn(journal.out);
    if (!journal.spawned || Clock::now() >= until) break;
    if (line.empty()) ::usleep(100000);
  }
  r.error = "it ended before its window was shown: " + (line.empty() ? said : line);
  return r;
}

LaunchResult LinuxSessionLauncher::launchDropped(const SessionUser& user, const std::string& program,
                                                 const std::vector<std::string>& args) const {
  return launchDroppedWith(user, program, args, m_env ? m_env : environ);
}

LaunchResult LinuxSessionLauncher::launchDroppedWith(const SessionUser& user, const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     const char* const* env) const {
  // Everything the child needs is prepared here: between fork and exec it only
  // makes async-signal-safe calls.
  std::vector<std::string> argvTexts{program};
  argvTexts.insert(argvTexts.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(argvTexts);
  std::vector<std::string> envTexts = sessionEnvironment(user, env, m_runRoot);
  envTexts.push_back(std::string(kReadyFdVariable) + "=3");
  std::vector<char*> envp = pointers(envTexts);

  int ngroups = 32;
  std::vector<gid_t> groups(static_cast<size_t>(ngroups));
  while (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &ngroups) == -1) {
    groups.resize(static_cast<size_t>(ngroups) * 2);
    ngroups = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<size_t>(ngroups));
  const char* home = user.home.empty() ? "/" : user.home.c_str();

  // report: exec failed (the child's close-on-exec end); ready: the word
  // that the window is shown; complaints: the program's standard error.
  int report[2], ready[2], complaints[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {false, -1, errorText("pipe", errno)};
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return {false, -1, errorText("pipe", err)};
  }
  if (::pipe2(complaints, O_CLOEXEC) != 0) {
    const int err = errno;
    for (int fd : {report[0], report[1], ready[0], ready[1]}) ::close(fd);
    return {false, -1, errorText("pipe", err)};
  }
  const auto closeAll = [&] {
    for (int fd : {report[0], report[1], ready[0], ready[1], complaints[0], complaints[1]})
      if (fd >= 0) ::close(fd);
  };

  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    closeAll();
    return {false, -1, errorText("fork", err)};
  }
  if (pid == 0) {
    // Above the numbers they go to, so that no dup2 below overwrites another.
    const int fd = ::fcntl(report[1], F_DUPFD_CLOEXEC, 10);
    if (fd < 0) failChild(report[1], Setsid, errno);
    const int errEnd = ::fcntl(complaints[1], F_DUPFD, 10);
    const int readyEnd = ::fcntl(ready[1], F_DUPFD, 10);
    if (errEnd < 0 || readyEnd < 0) failChild(fd, Setsid, errno);
    // Detached from the print job: its own session, and none of the job's
    // descriptors (standard streams, back and side channels) held open;
    // only standard error and descriptor 3 lead back here, until the word.
    if (::setsid() < 0) failChild(fd, Setsid, errno);
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      if (devnull > 2) ::close(devnull);
    }
    ::dup2(errEnd, 2);
    ::dup2(readyEnd, 3);
    if (fd > 4) ::close_range(4, static_cast<unsigned>(fd) - 1, 0);
    ::close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);

    // For good: groups first, while still root, then gid, then uid.
    if (::setgroups(groups.size(), groups.data()) != 0) failChild(fd, Setgroups, errno);
    if (::setgid(user.gid) != 0) failChild(fd, Setgid, errno);
    if (::setuid(user.uid) != 0) failChild(fd, Setuid, errno);
    if (::getuid() != user.uid || ::geteuid() != user.uid || ::getgid() != user.gid ||
        ::getegid() != user.gid)
      failChild(fd, DropCheck, EPERM);
    if (user.uid != 0 && ::setuid(0) == 0) failChild(fd, DropCheck, EPERM);

    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::umask(022);
    if (::chdir(home) != 0 && ::chdir("/") != 0) {
      // A session without a working folder still runs.
    }
    ::execve(argv[0], argv.data(), envp.data());
    failChild(fd, Exec, errno);
  }

  ::close(report[1]);
  ::close(ready[1]);
  ::close(complaints[1]);
  ChildFailure failure{};
  ssize_t n;
  do {
    n = ::read(report[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n != 0) {
    ::close(ready[0]);
    ::close(complaints[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof failure)) return {false, -1, "child failed before exec"};
    return {false, -1, errorText(stageText(failure.stage), failure.err)};
  }
  return awaitWindow(pid, ready[0], complaints[0], m_readyTimeout);
}

LaunchResult MacSessionLauncher::launch(const SessionUser& user, const std::string& program,
                                        const std::vector<std::string>& args) {
  return spawnDetached(launchctlArgv(user.uid, program, args));
}

std::unique_ptr<SessionLauncher> makeSessionLauncher() {
#ifdef __APPLE__
  return std::make_unique<MacSessionLauncher>();
#else
  return std::make_unique<LinuxSessionLauncher>();
#endif
}

}  // namespace tolvo::platform
