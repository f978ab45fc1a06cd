#include "platform/SessionLauncher.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tolvo::platform {

namespace {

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

enum Stage : int { kSetsid = 1, kSetgroups, kSetgid, kSetuid, kDropCheck, kExec };

const char* stageText(int stage) {
  switch (stage) {
    case kSetsid: return "setsid";
    case kSetgroups: return "setgroups";
    case kSetgid: return "setgid";
    case kSetuid: return "setuid";
    case kDropCheck: return "privilege drop did not hold";
    case kExec: return "exec";
    default: return "child";
  }
}

[[noreturn]] void failChild(int fd, int stage, int err) {
  ChildFailure f{stage, err};
  ssize_t ignored = ::write(fd, &f, sizeof f);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

std::vector<std::string> launchctlArgv(uid_t uid, const std::string& program,
                                       const std::vector<std::string>& args) {
  std::vector<std::string> argv{kLaunchctl, "asuser", std::to_string(uid), program};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> systemdRunArgv(const std::string& systemdRun, const std::string& userName,
                                        const std::string& program,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> argv{systemdRun, "--user", "--machine=" + userName + "@.host",
                                "--collect", "--quiet", "--", program};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool hasUserManager(uid_t uid, const std::string& runRoot) {
  // --machine=<user>@.host goes through the system manager to the user's own
  // one; both must be there, or systemd-run fails after we stopped watching.
  return isKind(runRoot + "/systemd/system", S_IFDIR) &&
         isKind(runRoot + "/user/" + std::to_string(uid) + "/systemd/private", S_IFSOCK);
}

bool hasDisplay(const char* const* env) {
  for (const char* const* e = env; e && *e; ++e) {
    for (const char* prefix : {"DISPLAY=", "WAYLAND_DISPLAY="}) {
      const size_t n = std::strlen(prefix);
      if (std::strncmp(*e, prefix, n) == 0 && (*e)[n] != '\0') return true;
    }
  }
  return false;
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
  posix_spawnattr_init(&attr);
  // The backend ignores SIGPIPE; the child should not inherit that.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return {false, -1, errorText(argv[0].c_str(), rc)};
  return {true, pid, {}};
}

LinuxSessionLauncher::LinuxSessionLauncher(std::string runRoot, std::string systemdRun,
                                           const char* const* env)
    : m_runRoot(std::move(runRoot)), m_systemdRun(std::move(systemdRun)), m_env(env) {}

LaunchResult LinuxSessionLauncher::launch(const SessionUser& user, const std::string& program,
                                          const std::vector<std::string>& args) {
  // A root window would run with the print system's rights on whatever
  // display it found; no job is worth that.
  if (user.uid == 0) return {false, -1, "refusing to start " + program + " as root"};
  if (hasUserManager(user.uid, m_runRoot))
    return spawnDetached(systemdRunArgv(m_systemdRun, user.name, program, args));
  if (!hasDisplay(m_env ? m_env : environ))
    return {false, -1, "no desktop session found for user " + user.name, true};
  return launchDropped(user, program, args);
}

LaunchResult LinuxSessionLauncher::launchDropped(const SessionUser& user, const std::string& program,
                                                 const std::vector<std::string>& args) const {
  // Everything the child needs is prepared here: between fork and exec it only
  // makes async-signal-safe calls.
  std::vector<std::string> argvTexts{program};
  argvTexts.insert(argvTexts.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(argvTexts);
  std::vector<std::string> envTexts = sessionEnvironment(user, m_env ? m_env : environ, m_runRoot);
  std::vector<char*> envp = pointers(envTexts);

  int ngroups = 32;
  std::vector<gid_t> groups(static_cast<size_t>(ngroups));
  while (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &ngroups) == -1) {
    groups.resize(static_cast<size_t>(ngroups) * 2);
    ngroups = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<size_t>(ngroups));
  const char* home = user.home.empty() ? "/" : user.home.c_str();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {false, -1, errorText("pipe", errno)};

  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return {false, -1, errorText("fork", err)};
  }
  if (pid == 0) {
    const int fd = report[1];
    // Detached from the print job: its own session, and none of the job's
    // descriptors (standard streams, back and side channels) held open.
    if (::setsid() < 0) failChild(fd, kSetsid, errno);
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      if (devnull > 2) ::close(devnull);
    }
    if (fd > 3) ::close_range(3, static_cast<unsigned>(fd) - 1, 0);
    ::close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);

    // For good: groups first, while still root, then gid, then uid.
    if (::setgroups(groups.size(), groups.data()) != 0) failChild(fd, kSetgroups, errno);
    if (::setgid(user.gid) != 0) failChild(fd, kSetgid, errno);
    if (::setuid(user.uid) != 0) failChild(fd, kSetuid, errno);
    if (::getuid() != user.uid || ::geteuid() != user.uid || ::getgid() != user.gid ||
        ::getegid() != user.gid)
      failChild(fd, kDropCheck, EPERM);
    if (user.uid != 0 && ::setuid(0) == 0) failChild(fd, kDropCheck, EPERM);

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
    failChild(fd, kExec, errno);
  }

  ::close(report[1]);
  ChildFailure failure{};
  ssize_t n;
  do {
    n = ::read(report[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == 0) return {true, pid, {}};

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof failure)) return {false, -1, "child failed before exec"};
  return {false, -1, errorText(stageText(failure.stage), failure.err)};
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
