// Real launches as root: the privilege drop into launch_recorder, and the
// systemd-run branch with the recorder in systemd-run's place.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LaunchRecord.h"
#include "platform/SessionLauncher.h"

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
    if (!m_runRoot.empty()) fs::remove_all(m_runRoot);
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

  const Argv args{"12 $(id)", "Ann Lee", "`x`;|&*", ""};
  const LaunchResult r = LinuxSessionLauncher(m_runRoot).launch(daemon, kRecorder, args);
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
  for (const char* fd : {"fd0", "fd1", "fd2"}) EXPECT_EQ(rec.value(fd), "/dev/null") << fd;
  for (const auto& [key, value] : rec.values)
    EXPECT_FALSE(key.rfind("fd", 0) == 0 && key.size() > 2 && key[2] > '2') << key << " -> " << value;
  EXPECT_EQ(rec.env, (Argv{"HOME=" + daemon.home, "USER=daemon", "LOGNAME=daemon",
                           "PATH=/usr/local/bin:/usr/bin:/bin",
                           "XDG_RUNTIME_DIR=" + m_runRoot + "/user/" + std::to_string(daemon.uid),
                           "DISPLAY=:77", "TOLVO_SETTINGS=/etc/tolvo/other.conf"}));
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
        LinuxSessionLauncher(m_runRoot, kSystemdRun, withDisplay).launch(nobody, c.program, {"1", "x"});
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
  const LaunchRecord rec = recordOf(r);
  EXPECT_EQ(rec.args, systemdRunArgv(kRecorder, "daemon", "/opt/tolvo/pagewell/tavimo",
                                     {"12", "daemon", "R-1.pdf"}));
  // systemd-run itself runs as the backend; the user manager starts the program.
  EXPECT_EQ(rec.value("uid"), "0");
  EXPECT_EQ(rec.env, (Argv{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"}));
}

}  // namespace
