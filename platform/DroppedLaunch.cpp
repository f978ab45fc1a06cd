// The Linux privilege-drop road, for a system without systemd: the program
// forked off, dropped to the user for good, on the display that the print
// system's environment names.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/LinuxSessionLauncher.h"
#include "platform/Spawn.h"
#include "platform/UniqueFd.h"
#include "platform/WindowReady.h"

namespace tolvo::platform {

#ifndef TOLVO_QT_WAYLAND_PLUGIN
#define TOLVO_QT_WAYLAND_PLUGIN "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so"
#endif
const char* const kQtWaylandPlugin = TOLVO_QT_WAYLAND_PLUGIN;

using std::chrono::milliseconds;

namespace {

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

// What the child reports through its close-on-exec pipe when it cannot exec;
// an empty read means exec succeeded.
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

// Everything the child needs, made before the fork: between fork and exec it
// only makes async-signal-safe calls. Not copied or moved, since argv and
// envp point into the texts.
struct ChildPlan {
  ChildPlan(const SessionUser& user, const std::string& program, const std::vector<std::string>& args,
            const char* const* env, const std::string& runRoot)
      : uid(user.uid), gid(user.gid), home(user.home.empty() ? "/" : user.home) {
    argvTexts.push_back(program);
    argvTexts.insert(argvTexts.end(), args.begin(), args.end());
    argv = pointers(argvTexts);
    envTexts = sessionEnvironment(user, env, runRoot);
    envTexts.push_back(std::string(kReadyFdVariable) + "=3");
    envp = pointers(envTexts);
    int ngroups = 32;
    groups.resize(static_cast<size_t>(ngroups));
    while (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &ngroups) == -1) {
      groups.resize(static_cast<size_t>(ngroups) * 2);
      ngroups = static_cast<int>(groups.size());
    }
    groups.resize(static_cast<size_t>(ngroups));
  }
  ChildPlan(const ChildPlan&) = delete;
  ChildPlan& operator=(const ChildPlan&) = delete;

  uid_t uid;
  gid_t gid;
  std::string home;
  std::vector<std::string> argvTexts;
  std::vector<char*> argv;
  std::vector<std::string> envTexts;
  std::vector<char*> envp;
  std::vector<gid_t> groups;
};

// The three ways back from the child. report: exec failed (the child's
// close-on-exec end); ready: the word that the window is shown; complaints:
// the program's standard error.
struct Channels {
  Pipe report;
  Pipe ready;
  Pipe complaints;
};

// The child, from fork to exec: detached from the print job, the user for
// good, then the program. Never returns; a failed step is reported on the
// report pipe.
[[noreturn]] void becomeProgram(const ChildPlan& plan, const Channels& ch) {
  // Above the numbers they go to, so that no dup2 below overwrites another.
  const int fd = ::fcntl(ch.report.write.get(), F_DUPFD_CLOEXEC, 10);
  if (fd < 0) failChild(ch.report.write.get(), Setsid, errno);
  const int errEnd = ::fcntl(ch.complaints.write.get(), F_DUPFD, 10);
  const int readyEnd = ::fcntl(ch.ready.write.get(), F_DUPFD, 10);
  if (errEnd < 0 || readyEnd < 0) failChild(fd, Setsid, errno);

  // Detached from the print job: its own session, and none of the job's
  // descriptors (standard streams, back and side channels) held open;
  // only standard error and descriptor 3 lead back here, until the word.
  if (::setsid() < 0) failChild(fd, Setsid, errno);
  UniqueFd devnull(::open("/dev/null", O_RDWR));
  if (devnull.ok()) {
    ::dup2(devnull.get(), 0);
    ::dup2(devnull.get(), 1);
    // Standing at 0 or 1 itself, it stays.
    if (devnull.get() <= 2) devnull.release();
    devnull.reset();
  }
  ::dup2(errEnd, 2);
  ::dup2(readyEnd, 3);
  if (fd > 4) ::close_range(4, static_cast<unsigned>(fd) - 1, 0);
  ::close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);

  // For good: groups first, while still root, then gid, then uid.
  if (::setgroups(plan.groups.size(), plan.groups.data()) != 0) failChild(fd, Setgroups, errno);
  if (::setgid(plan.gid) != 0) failChild(fd, Setgid, errno);
  if (::setuid(plan.uid) != 0) failChild(fd, Setuid, errno);
  if (::getuid() != plan.uid || ::geteuid() != plan.uid || ::getgid() != plan.gid || ::getegid() != plan.gid)
    failChild(fd, DropCheck, EPERM);
  if (plan.uid != 0 && ::setuid(0) == 0) failChild(fd, DropCheck, EPERM);

  // A clean start: default signals, no mask, the usual umask, its home.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::umask(022);
  if (::chdir(plan.home.c_str()) != 0 && ::chdir("/") != 0) {
    // A session without a working folder still runs.
  }
  ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  failChild(fd, Exec, errno);
}

// Empty once the child has exec'd (its report end closed unwritten); else
// why it could not, the child reaped.
std::string execFailure(pid_t pid, Channels& ch) {
  ChildFailure failure{};
  ssize_t n;
  do {
    n = ::read(ch.report.read.get(), &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  ch.report.read.reset();
  if (n == 0) return {};
  ch.ready.read.reset();
  ch.complaints.read.reset();
  int status = 0;
  reap(pid, status);
  if (n != static_cast<ssize_t>(sizeof failure)) return "child failed before exec";
  return errorText(stageText(failure.stage), failure.err);
}

// The wait for the word on ready, reading the program's standard error
// meanwhile; both descriptors are closed here. A program that says nothing
// in time is stopped with its whole session.
LaunchResult awaitWindow(pid_t pid, UniqueFd ready, UniqueFd complaints, milliseconds timeout) {
  const SteadyClock::time_point deadline = SteadyClock::now() + timeout;
  std::string said;
  std::string word;
  pollfd fds[2] = {{ready.get(), POLLIN, 0}, {complaints.get(), POLLIN, 0}};
  bool shown = false, closed = false;
  while (!shown && !closed) {
    const int left = msLeft(deadline);
    if (left == 0) break;
    const int n = ::poll(fds, 2, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (fds[1].fd >= 0 && fds[1].revents != 0 && !drain(fds[1].fd, said)) fds[1].fd = -1;
    if (fds[0].revents != 0) {
      if (drain(ready.get(), word))
        shown = !word.empty();
      else
        closed = true;
    }
  }
  ready.reset();
  if (shown) {
    // From here on the program's standard error is its own (it points it
    // at /dev/null before it speaks).
    complaints.reset();
    return {true, pid, {}};
  }
  LaunchResult r{false, -1, {}, false, true};
  int status = 0;
  bool ended = false;
  if (closed) {
    // Its end closed the descriptor, or it closed it unasked and lives on;
    // what it wrote before its end is in the pipe by then.
    ended = reapBy(pid, SteadyClock::now() + milliseconds(1000), status);
    const SteadyClock::time_point until = SteadyClock::now() + milliseconds(ended ? 500 : 0);
    while (ended && fds[1].fd >= 0) {
      pollfd p{complaints.get(), POLLIN, 0};
      const int left = msLeft(until);
      if (left == 0 || ::poll(&p, 1, left) <= 0 || !drain(complaints.get(), said)) break;
    }
  }
  complaints.reset();
  if (!ended) {
    ::kill(-pid, SIGTERM);
    if (!reapBy(pid, SteadyClock::now() + milliseconds(2000), status)) {
      ::kill(-pid, SIGKILL);
      reap(pid, status);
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
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.ok()) return Listener::Another;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
    return errno == ENOENT || errno == ECONNREFUSED ? Listener::Nobody : Listener::Another;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == uid) return Listener::User;
  return Listener::Another;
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

LaunchResult LinuxSessionLauncher::launchDroppedWith(const SessionUser& user, const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     const char* const* env) const {
  // Everything the child needs, prepared before the fork.
  const ChildPlan plan(user, program, args, env, m_runRoot);

  // The three pipes back from the child.
  Channels ch;
  if (!openPipe(ch.report, O_CLOEXEC) || !openPipe(ch.ready, O_CLOEXEC) || !openPipe(ch.complaints, O_CLOEXEC))
    return {false, -1, errorText("pipe", errno)};

  // The child: detached, dropped to the user for good, the program.
  const pid_t pid = ::fork();
  if (pid < 0) return {false, -1, errorText("fork", errno)};
  if (pid == 0) becomeProgram(plan, ch);

  // The child's ends are its own now; whatever it failed at before exec, it said.
  ch.report.write.reset();
  ch.ready.write.reset();
  ch.complaints.write.reset();
  if (std::string failed = execFailure(pid, ch); !failed.empty()) return {false, -1, std::move(failed)};

  // The program runs: its word that the window is shown, or why not.
  return awaitWindow(pid, std::move(ch.ready.read), std::move(ch.complaints.read), m_readyTimeout);
}

}  // namespace tolvo::platform
