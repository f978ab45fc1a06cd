// Real launches as root: the privilege drop into launch_recorder, and the
// systemd-run branch with the recorder in systemd-run's place.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "LaunchRecord.h"
#include "platform/LinuxSessionLauncher.h"

namespace fs = std::filesystem;
using namespace tolvo::platform;
using tolvo::test::LaunchRecord;
using Argv = std::vector<std::string>;

namespace {

const std::string kRecords = std::string(TOLVO_TEST_ROOT) + "/records";
// The recorder's copy that every user can reach.
const std::string kRecorder = std::string(TOLVO_TEST_ROOT) + "/bin/recorder";

SessionUser sessionUser(const char* name) {
  const passwd* pw = getpwnam(name);
  return pw ? SessionUser{pw->pw_uid, pw->pw_gid, pw->pw_name, pw->pw_dir} : SessionUser{};
}

class SessionLaunch : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "dropping privileges needs root";
    const std::string why = tolvo::test::prepareTestRoot(TOLVO_TEST_ROOT, TOLVO_RECORDER);
    ASSERT_EQ(why, "");
    m_runRoot = std::string(TOLVO_TEST_ROOT) + "/run-" + std::to_string(getpid());
    fs::remove_all(m_runRoot);
    fs::create_directories(m_runRoot);
    chmod(m_runRoot.c_str(), 0755);
  }
  void TearDown() override {
    for (const pid_t pid : m_servers) kill(pid, SIGKILL);
    if (!m_runRoot.empty()) fs::remove_all(m_runRoot);
  }

  // A display server's stand-in: user listens on path (the folder made
  // open to all, as /tmp/.X11-unix is; or path as an abstract name) and
  // hangs up on whoever connects.
  // Not a child of the test's (tests count their children), ended by its pid.
  void serveDisplay(const SessionUser& user, const std::string& path, bool abstract = false) {
    if (!abstract) {
      fs::create_directories(fs::path(path).parent_path());
      chmod(fs::path(path).parent_path().c_str(), 01777);
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t middle = fork();
    if (middle == 0) {
      if (fork() != 0) _exit(0);
      const pid_t self = getpid();
      if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) _exit(2);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const size_t at = abstract ? 1 : 0;
      std::snprintf(address.sun_path + at, sizeof address.sun_path - at, "%s", path.c_str());
      const socklen_t length =
          abstract ? static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size()) : sizeof address;
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0) _exit(3);
      (void)!write(ready[1], &self, sizeof self);
      for (;;) {
        const int peer = accept(fd, nullptr, nullptr);
        if (peer >= 0) close(peer);
      }
    }
    close(ready[1]);
    waitpid(middle, nullptr, 0);
    pid_t pid = -1;
    const ssize_t got = read(ready[0], &pid, sizeof pid);
    close(ready[0]);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof pid)) << "no server at " << path;
    m_servers.push_back(pid);
  }

  // The privilege-drop road with this test's display folder.
  LinuxSessionLauncher dropRoad(const char* const* env,
                                std::chrono::milliseconds timeout = kWindowShownTimeout) const {
    return LinuxSessionLauncher(m_runRoot, kSystemdRun, env, timeout, kJournalctl, x11Dir());
  }
  std::string x11Dir() const { return m_runRoot + "/x11"; }
  std::string runtimeOf(const SessionUser& user) const {
    return m_runRoot + "/user/" + std::to_string(user.uid);
  }

  // Waits for the child to end (the backend never does; a test reaps it)
  // and returns what it recorded.
  static LaunchRecord recordOf(const LaunchResult& r) {
    int status = 0;
    EXPECT_EQ(waitpid(r.pid, &status, 0), r.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string path = kRecords + "/" + std::to_string(r.pid) + ".rec";
    auto rec = tolvo::test::readRecord(path);
    fs::remove(path);
    EXPECT_TRUE(rec) << path;
    return rec.value_or(LaunchRecord{});
  }

  std::string m_runRoot;
  std::vector<pid_t> m_servers;
};

TEST_F(SessionLaunch, DropsToTheUserForGood) {
  const SessionUser daemon = sessionUser("daemon");
  ASSERT_FALSE(daemon.name.empty());
  // The backend's own environment: the display and the settings file must
  // pass, the rest must not.
  setenv("DISPLAY", ":77", 1);
  setenv("TMPDIR", "/var/spool/cups/tmp", 1);
  const char* testSettings = getenv("TOLVO_SETTINGS");
  const std::string savedSettings = testSettings ? testSettings : "";
  setenv("TOLVO_SETTINGS", "/etc/tolvo/other.conf", 1);
  // A descriptor without close-on-exec, as a print job's back channel is.
  const int leak = open("/dev/null", O_RDONLY);
  fs::create_directories(m_runRoot + "/user/" + std::to_string(daemon.uid));

  serveDisplay(daemon, x11Dir() + "/X77");

  const Argv args{"12 $(id)", "Ann Lee", "`x`;|&*", ""};
  const LaunchResult r = dropRoad(nullptr).launch(daemon, kRecorder, args);
  close(leak);
  ASSERT_TRUE(r.started) << r.error;
  const LaunchRecord rec = recordOf(r);

  Argv expectedArgs{kRecorder};
  expectedArgs.insert(expectedArgs.end(), args.begin(), args.end());
  EXPECT_EQ(rec.args, expectedArgs);
  for (const char* key : {"uid", "euid"}) EXPECT_EQ(rec.value(key), std::to_string(daemon.uid)) << key;
  for (const char* key : {"gid", "egid"}) EXPECT_EQ(rec.value(key), std::to_string(daemon.gid)) << key;

  int n = 64;
  std::vector<gid_t> groups(64);
  ASSERT_NE(getgrouplist(daemon.name.c_str(), daemon.gid, groups.data(), &n), -1);
  std::string want;
  for (int i = 0; i < n; ++i) want += (i ? "," : "") + std::to_string(groups[static_cast<size_t>(i)]);
  EXPECT_EQ(rec.value("groups"), want);

  EXPECT_EQ(rec.value("sid"), rec.value("pid")) << "not in a session of its own";
  EXPECT_EQ(rec.value("umask"), "18");
  for (const char* fd : {"fd0", "fd1"}) EXPECT_EQ(rec.value(fd), "/dev/null") << fd;
  // Standard error and descriptor 3 lead back to the launcher until the
  // window's word; nothing else of the backend's.
  EXPECT_EQ(rec.value("fd2").rfind("pipe:", 0), 0u) << rec.value("fd2");
  EXPECT_EQ(rec.value("fd3").rfind("pipe:", 0), 0u) << rec.value("fd3");
  EXPECT_NE(rec.value("fd2"), rec.value("fd3"));
  for (const auto& [key, value] : rec.values)
    EXPECT_FALSE(key.rfind("fd", 0) == 0 && key.size() > 2 && key[2] > '3') << key << " -> " << value;
  EXPECT_EQ(rec.env, (Argv{"HOME=" + daemon.home, "USER=daemon", "LOGNAME=daemon",
                           "PATH=/usr/local/bin:/usr/bin:/bin",
                           "XDG_RUNTIME_DIR=" + m_runRoot + "/user/" + std::to_string(daemon.uid),
                           "DISPLAY=:77", "TOLVO_SETTINGS=/etc/tolvo/other.conf", "TOLVO_READY_FD=3"}));
  unsetenv("DISPLAY");
  unsetenv("TMPDIR");
  if (savedSettings.empty())
    unsetenv("TOLVO_SETTINGS");
  else
    setenv("TOLVO_SETTINGS", savedSettings.c_str(), 1);
}

TEST_F(SessionLaunch, FailuresBeforeTheProgramRunsAreReported) {
  const SessionUser nobody = sessionUser("nobody");
  const char* const withDisplay[] = {"DISPLAY=:77", nullptr};
  // A program only root may run: exec fails after the drop, which proves the
  // drop came first.
  const std::string rootOnly = m_runRoot + "/root-only";
  fs::copy_file(kRecorder, rootOnly);
  chmod(rootOnly.c_str(), 0700);
  serveDisplay(nobody, x11Dir() + "/X77");
  const struct {
    std::string program;
    std::string error;
  } cases[] = {
      {m_runRoot + "/no-such-program", "exec: No such file or directory"},
      {rootOnly, "exec: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const LaunchResult r =
        dropRoad(withDisplay).launch(nobody, c.program, {"1", "x"});
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.noSession);
    EXPECT_EQ(r.error, c.error);
  }
}

// Where no window could open, and for root, nothing runs at all: the
// recorder leaves no record.
TEST_F(SessionLaunch, StartsNothingWithoutASessionOrForRoot) {
  const SessionUser daemon = sessionUser("daemon");
  const SessionUser root = sessionUser("root");
  const char* const noDisplay[] = {"TMPDIR=/tmp", "DISPLAY=", nullptr};
  const char* const withDisplay[] = {"DISPLAY=:77", nullptr};
  // A user manager for root, to show that even systemd-run is not asked.
  fs::create_directories(m_runRoot + "/systemd/system");
  ASSERT_TRUE(tolvo::test::bindUnixSocket(m_runRoot + "/user/0/systemd/private"));
  const auto records = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(kRecords)) ++n;
    return n;
  };
  const size_t before = records();

  const LaunchResult none = LinuxSessionLauncher(m_runRoot, kRecorder, noDisplay).launch(daemon, kRecorder, {"1", "daemon"});
  EXPECT_FALSE(none.started);
  EXPECT_TRUE(none.noSession);
  EXPECT_EQ(none.error, "no desktop session found for user daemon");

  const LaunchResult asRoot = LinuxSessionLauncher(m_runRoot, kRecorder, withDisplay).launch(root, kRecorder, {"1", "root"});
  EXPECT_FALSE(asRoot.started);
  EXPECT_FALSE(asRoot.noSession);
  EXPECT_EQ(asRoot.error, "refusing to start " + kRecorder + " as root");

  EXPECT_EQ(records(), before);
}

TEST_F(SessionLaunch, WithAUserManagerGoesThroughSystemdRun) {
  const SessionUser daemon = sessionUser("daemon");
  // What hasUserManager looks for: the system manager and the user's socket.
  fs::create_directories(m_runRoot + "/systemd/system");
  const std::string sock = m_runRoot + "/user/" + std::to_string(daemon.uid) + "/systemd/private";
  ASSERT_TRUE(tolvo::test::bindUnixSocket(sock));

  // Some of what cupsd hands a backend: none of it is systemd-run's business.
  setenv("TMPDIR", "/var/spool/cups/tmp", 1);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/tmp/planted-bus", 1);
  setenv("LD_LIBRARY_PATH", "/tmp/planted-libs", 1);
  const LaunchResult r = LinuxSessionLauncher(m_runRoot, kRecorder)
                             .launch(daemon, "/opt/tolvo/pagewell/tavimo", {"12", "daemon", "R-1.pdf"});
  for (const char* name : {"TMPDIR", "DBUS_SYSTEM_BUS_ADDRESS", "LD_LIBRARY_PATH"}) unsetenv(name);
  ASSERT_TRUE(r.started) << r.error;
  // systemd-run returned (here: the recorder ended with 0), so it was waited for.
  const auto recs = tolvo::test::recordsWithArgs(kRecords, {"--user", "--machine=daemon@.host"});
  ASSERT_EQ(recs.size(), 1u);
  const LaunchRecord& rec = recs.front();
  fs::remove(kRecords + "/" + rec.value("pid") + ".rec");
  std::string unit;
  for (const std::string& a : rec.args)
    if (a.rfind("--unit=", 0) == 0) unit = a.substr(7);
  EXPECT_TRUE(std::regex_match(unit, std::regex("tavimo-[0-9]+-[0-9]+\\.service"))) << unit;
  EXPECT_EQ(rec.args, systemdRunArgv(kRecorder, "daemon", "/opt/tolvo/pagewell/tavimo",
                                     {"12", "daemon", "R-1.pdf"}, unit));
  // systemd-run itself runs as the backend; the user manager starts the program.
  EXPECT_EQ(rec.value("uid"), "0");
  EXPECT_EQ(rec.env, (Argv{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"}));
}

// The privilege-drop road: the launch is done when the program says its
// window is shown; a program that ends first or keeps silent is a failure,
// with its own first line of complaint where it wrote one.
TEST_F(SessionLaunch, DroppedProgramMustSayItsWindowIsShown) {
  const SessionUser daemon = sessionUser("daemon");
  ASSERT_EQ(tolvo::test::installCopy(TOLVO_WINDOW_STANDIN, m_runRoot + "/standin"), "");
  const char* const withDisplay[] = {"DISPLAY=:77", nullptr};
  const auto timeout = std::chrono::milliseconds(700);
  serveDisplay(daemon, x11Dir() + "/X77");
  const struct {
    const char* behaviour;
    bool started;
    std::string error;
  } rows[] = {
      {"ready", true, ""},
      {"complain", false, "it ended before its window was shown: stand-in: could not connect to display :99"},
      {"plain", false, "it ended before its window was shown: stand-in: first"},
      {"quiet", false, "it ended before its window was shown: exit status 4"},
      {"silent", false, "it did not say within 0.7 s that its window is shown"},
      {"closes", false, "it did not say within 0.7 s that its window is shown"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.behaviour);
    const auto began = std::chrono::steady_clock::now();
    const LaunchResult r = dropRoad(withDisplay, timeout).launch(daemon, m_runRoot + "/standin", {row.behaviour});
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(r.started, row.started);
    EXPECT_EQ(r.notShown, !row.started);
    EXPECT_EQ(r.error, row.error);
    // Never held much past the bound (a silent program is stopped).
    EXPECT_LT(took, timeout + std::chrono::seconds(3));
    if (r.started) {
      // It outlives the launch and writes on after it, unharmed.
      int status = 0;
      ASSERT_EQ(waitpid(r.pid, &status, 0), r.pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
  // Nothing left running as daemon from the silent ones: each was stopped
  // and reaped (waitpid knows no child of ours).
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Without systemd the display is cupsd's, every account's: the window opens
// only where the printing user's own server listens, else nothing runs and
// the job is the backend's to keep.
TEST_F(SessionLaunch, OpensOnlyOnTheUsersOwnDisplay) {
  const SessionUser daemon = sessionUser("daemon");
  const SessionUser nobody = sessionUser("nobody");
  fs::create_directories(runtimeOf(daemon));
  serveDisplay(nobody, x11Dir() + "/X5");
  serveDisplay(daemon, x11Dir() + "/X6");
  serveDisplay(nobody, runtimeOf(daemon) + "/wayland-5");
  // X clients connect to the abstract name first.
  serveDisplay(daemon, x11Dir() + "/X8");
  serveDisplay(nobody, x11Dir() + "/X8", true);
  serveDisplay(daemon, x11Dir() + "/X9");
  serveDisplay(daemon, x11Dir() + "/X9", true);
  // A socket file of daemon's whose listener is another account.
  ASSERT_EQ(chown((x11Dir() + "/X5").c_str(), daemon.uid, daemon.gid), 0);
  const struct {
    const char* name;
    std::vector<const char*> env;
    std::vector<std::string> kept;  // empty: nothing runs
  } rows[] = {
      {"another account's X server", {"DISPLAY=:5"}, {}},
      {"another account's X server, a screen of it", {"DISPLAY=unix:5.0"}, {}},
      {"another account's Wayland compositor", {"WAYLAND_DISPLAY=wayland-5"}, {}},
      {"a display on the network", {"DISPLAY=localhost:6"}, {}},
      {"no server at all", {"DISPLAY=:7"}, {}},
      {"the user's X socket, another account on its abstract name", {"DISPLAY=:8"}, {}},
      {"the user's own X server", {"DISPLAY=:6"}, {"DISPLAY=:6"}},
      {"the user's own X server on both names", {"DISPLAY=:9"}, {"DISPLAY=:9"}},
      {"the user's own, a screen of it", {"DISPLAY=:6.0"}, {"DISPLAY=:6.0"}},
      {"the user's X beside another's Wayland", {"DISPLAY=:6", "WAYLAND_DISPLAY=wayland-5"}, {"DISPLAY=:6"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<const char*> env = row.env;
    env.push_back(nullptr);
    const LaunchResult r = dropRoad(env.data()).launch(daemon, kRecorder, {"1", "daemon"});
    if (row.kept.empty()) {
      EXPECT_FALSE(r.started);
      EXPECT_TRUE(r.noSession);
      EXPECT_EQ(r.error, "no desktop session found for user daemon");
      continue;
    }
    ASSERT_TRUE(r.started) << r.error;
    const LaunchRecord rec = recordOf(r);
    std::vector<std::string> displays;
    for (const std::string& e : rec.env)
      if (e.rfind("DISPLAY=", 0) == 0 || e.rfind("WAYLAND_DISPLAY=", 0) == 0) displays.push_back(e);
    EXPECT_EQ(displays, row.kept);
  }
  // Wayland alone, on the user's own compositor, when the platform is there.
  serveDisplay(daemon, runtimeOf(daemon) + "/wayland-6");
  EXPECT_EQ(ownDisplays(daemon, std::vector<const char*>{"WAYLAND_DISPLAY=wayland-6", "HOME=/x", nullptr}.data(),
                        m_runRoot, x11Dir()),
            (Argv{"WAYLAND_DISPLAY=wayland-6", "HOME=/x"}));
  EXPECT_EQ(ownDisplays(nobody, std::vector<const char*>{"WAYLAND_DISPLAY=wayland-6", nullptr}.data(),
                        m_runRoot, x11Dir()),
            Argv{});
}

// The real uploader where no display answers: Qt's platforms fail, and its
// own complaint is the reason.
TEST_F(SessionLaunch, RealUploaderWithoutAWorkingDisplay) {
  const SessionUser daemon = sessionUser("daemon");
  ASSERT_EQ(tolvo::test::installCopy(TOLVO_TAVIMO, m_runRoot + "/tavimo"), "");
  const std::string runtime = m_runRoot + "/user/" + std::to_string(daemon.uid);
  fs::create_directories(runtime);
  ASSERT_EQ(chown(runtime.c_str(), daemon.uid, daemon.gid), 0);
  chmod(runtime.c_str(), 0700);
  // The user's own servers, which hang up at once.
  serveDisplay(daemon, x11Dir() + "/X9731");
  serveDisplay(daemon, runtime + "/wayland-9731");
  chmod(runtime.c_str(), 0700);
  const char* const stale[] = {"DISPLAY=:9731", "WAYLAND_DISPLAY=wayland-9731", nullptr};
  const LaunchResult r = dropRoad(stale).launch(daemon, m_runRoot + "/tavimo", {"12", "daemon"});
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(r.notShown);
  EXPECT_EQ(r.error.rfind("it ended before its window was shown: ", 0), 0u) << r.error;
  EXPECT_NE(r.error.find("display"), std::string::npos) << r.error;
}

// The systemd road: systemd-run's own end says how the start went; the
// program's first line comes from the user's journal. Stand-ins for both.
TEST_F(SessionLaunch, NotifyServiceFailuresAreToldApart) {
  const SessionUser daemon = sessionUser("daemon");
  fs::create_directories(m_runRoot + "/systemd/system");
  ASSERT_TRUE(tolvo::test::bindUnixSocket(m_runRoot + "/user/" + std::to_string(daemon.uid) + "/systemd/private"));
  const auto script = [this](const std::string& name, const std::string& body) {
    const std::string path = m_runRoot + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  };
  const std::string unitOf = "for a; do case $a in --unit=*) unit=${a#--unit=};; esac; done\n";
  // The journal answers only for the unit and the user asked about, in its
  // verbose form: the uploader's ordinary output first, at info priority,
  // then Qt's warning, then its fatal error.
  const std::string entries =
      "Mon 2026-12-21 12:28:45.605890 UTC [s=1;i=2]\n    PRIORITY=6\n    MESSAGE=12:28:45.605 - log folder\n"
      "    _UID=1\n"
      "Mon 2026-12-21 12:28:45.606890 UTC [s=1;i=3]\n    _UID=1\n"
      "    MESSAGE=qt.qpa.xcb: could not connect to display\n    PRIORITY=4\n"
      "Mon 2026-12-21 12:28:45.607890 UTC [s=1;i=4]\n    PRIORITY=2\n    MESSAGE=This application failed\n";
  const std::string journal = script("journalctl",
      "case \"$*\" in *--output=verbose*_UID=" + std::to_string(daemon.uid) +
      "*_SYSTEMD_USER_UNIT=tavimo-*.service*)\n  cat <<'EOF'\n" + entries + "EOF\nesac\n");
  // Nothing above info: its first message is the best there is.
  const std::string infoJournal = script("journalctl-info",
      "printf 'Mon 2026-12-21 [s=1]\\n    PRIORITY=6\\n    MESSAGE=only this\\nMon 2026-12-21 [s=2]\\n"
      "    MESSAGE=and this\\n'\n");
  const std::string silentJournal = script("journalctl-empty", "exit 0\n");
  const struct {
    const char* name;
    std::string systemdRun;
    std::string journal;
    bool started;
    bool notShown;
    std::string error;
  } rows[] = {
      {"ready", "exit 0\n", journal, true, false, ""},
      {"ended", unitOf + "echo \"Running as unit: $unit\" >&2\n"
                         "echo \"Job for $unit failed because the control process exited with error code.\" >&2\n"
                         "echo \"See 'systemctl --user status $unit' for details.\" >&2\nexit 1\n",
       journal, false, true, "it ended before its window was shown: qt.qpa.xcb: could not connect to display"},
      {"ended, nothing in the journal",
       unitOf + "echo \"Job for $unit failed because the control process exited with error code.\" >&2\nexit 1\n",
       silentJournal, false, true, "it ended before its window was shown: Job for "},
      {"ended, nothing above info in the journal",
       unitOf + "echo \"Job for $unit failed because the control process exited with error code.\" >&2\nexit 1\n",
       infoJournal, false, true, "it ended before its window was shown: only this"},
      {"ended, systemd-run saying nothing of the job", unitOf + "echo \"Running as unit: $unit\" >&2\nexit 1\n",
       journal, false, true, "it ended before its window was shown: qt.qpa.xcb: could not connect to display"},
      {"timed out", unitOf + "echo \"Job for $unit failed because a timeout was exceeded.\" >&2\nexit 1\n",
       journal, false, true, "it did not say within 10 s that its window is shown"},
      {"no manager", "echo 'Failed to connect to bus: No such file or directory' >&2\nexit 1\n", journal, false,
       false, "$RUN: Failed to connect to bus: No such file or directory"},
      {"no manager, nothing said", "exit 1\n", journal, false, false, "$RUN failed with status 1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string run = script("systemd-run", row.systemdRun);
    const LaunchResult r = LinuxSessionLauncher(m_runRoot, run, nullptr, kWindowShownTimeout, row.journal)
                               .launch(daemon, "/opt/tolvo/pagewell/tavimo", {"12", "daemon"});
    EXPECT_EQ(r.started, row.started);
    EXPECT_EQ(r.notShown, row.notShown);
    // "$RUN" stands for the stand-in's path; a row ending in a space is
    // the start of the error.
    std::string want = row.error;
    if (want.rfind("$RUN", 0) == 0) want = run + want.substr(4);
    if (!want.empty() && want.back() == ' ')
      EXPECT_EQ(r.error.rfind(want, 0), 0u) << r.error;
    else
      EXPECT_EQ(r.error, want);
  }
}

}  // namespace
