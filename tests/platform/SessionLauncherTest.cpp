// The launch command lines and the uploader's environment, without launching.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LaunchRecord.h"
#include "platform/LinuxSessionLauncher.h"
#include "platform/MacSessionLauncher.h"

namespace fs = std::filesystem;
using namespace tolvo::platform;
using Argv = std::vector<std::string>;

namespace {

// Compares the whole argument vector, so order counts: the uid as decimal text, then the program,
// then its arguments. "Ann Lee" stays one element with its space and gets no quoting.
TEST(LaunchCommand, LaunchctlAsUser) {
  EXPECT_EQ(launchctlArgv(501, "/opt/tolvo/pagewell/tavimo", {"12", "Ann Lee"}),
            (Argv{"/bin/launchctl", "asuser", "501", "/opt/tolvo/pagewell/tavimo", "12", "Ann Lee"}));
}

TEST(LaunchCommand, SystemdRunIntoTheUsersManager) {
  EXPECT_EQ(systemdRunArgv("systemd-run", "ann", "/opt/tolvo/pagewell/tavimo", {"12", "ann", "R-1.pdf"}),
            (Argv{"systemd-run", "--user", "--machine=ann@.host", "--collect", "--quiet", "--",
                  "/opt/tolvo/pagewell/tavimo", "12", "ann", "R-1.pdf"}));
  // "--" keeps an argument that looks like an option an argument of the program.
  EXPECT_EQ(systemdRunArgv("systemd-run", "ann", "/p", {"--help"}).back(), "--help");
  // The manager would expand $VAR and ${VAR}: every "$" reaches the program
  // as it is, as "$$", whatever follows it.
  EXPECT_EQ(systemdRunArgv("systemd-run", "ann", "/p", {"12", "ann", "${HOME}-1.pdf"}, "u.service").back(),
            "$${HOME}-1.pdf");
  const struct {
    const char* in;
    const char* out;
  } literal[] = {
      {"$USER", "$$USER"}, {"${HOME}", "$${HOME}"}, {"$$", "$$$$"}, {"a$", "a$$"}, {"no dollar", "no dollar"}, {"", ""},
  };
  for (const auto& row : literal) {
    EXPECT_EQ(systemdRunArgv("systemd-run", "ann", "/p", {row.in}).back(), row.out) << row.in;
    EXPECT_EQ(systemdRunArgv("systemd-run", "ann", "/p", {row.in}, "u.service").back(), row.out) << row.in;
  }
  // A named unit is a notify-type service with a bound on its start.
  EXPECT_EQ(systemdRunArgv("systemd-run", "ann", "/p", {"12"}, "tavimo-7-1.service", std::chrono::milliseconds(2500)),
            (Argv{"systemd-run", "--user", "--machine=ann@.host", "--collect",
                  "--unit=tavimo-7-1.service", "--property=Type=notify", "--property=TimeoutStartSec=2500ms",
                  "--property=TimeoutStopSec=5s", "--", "/p", "12"}));
}

// Gives each test its own empty folder to pass as the runtime root, so results don't depend on
// which managers or sessions the machine really runs.
class RunRoot : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvo-run-XXXXXX";
    // mkdtemp writes the final name into tmpl itself, so tmpl must be a writable array, and m_root
    // may be set only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
  }
  void TearDown() override { fs::remove_all(m_root); }

  std::string m_root;
};

TEST_F(RunRoot, UserManagerNeedsBothManagers) {
  EXPECT_FALSE(hasUserManager(1000, m_root));
  fs::create_directories(m_root + "/user/1000/systemd");
  // A regular file at the socket's path must not count, although the system manager's folder
  // exists by now: the check looks at the file's type, not just its presence.
  std::ofstream(m_root + "/user/1000/systemd/private") << "not a socket";
  fs::create_directories(m_root + "/systemd/system");
  EXPECT_FALSE(hasUserManager(1000, m_root));
  // The plain file has to go first, because bind fails on a path that already exists.
  fs::remove(m_root + "/user/1000/systemd/private");
  ASSERT_TRUE(tolvo::test::bindUnixSocket(m_root + "/user/1000/systemd/private"));
  EXPECT_TRUE(hasUserManager(1000, m_root));
  // The socket belongs to uid 1000's folder, so uid 1001 still has no manager.
  EXPECT_FALSE(hasUserManager(1001, m_root));
  // Takes away only the system manager's folder; the user's socket is still there and is not
  // enough alone.
  fs::remove_all(m_root + "/systemd");
  EXPECT_FALSE(hasUserManager(1000, m_root));
}

// A Wayland display counts only where the uploader's Wayland platform is
// installed; X always (its platforms are "xcb;wayland").
TEST_F(RunRoot, DisplayInTheEnvironment) {
  // Both plugin paths lie under m_root, one made and one absent, so the outcome doesn't depend on
  // the Qt platforms installed on the machine.
  const std::string plugin = m_root + "/libqwayland-generic.so";
  const std::string missing = m_root + "/none.so";
  std::ofstream(plugin) << "plugin";
  const struct {
    std::vector<const char*> env;
    bool withPlugin;
    bool withoutPlugin;
  } rows[] = {
      {{nullptr}, false, false},
      {{"DISPLAY=:0", nullptr}, true, true},
      {{"WAYLAND_DISPLAY=wayland-0", nullptr}, true, false},
      {{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:1", nullptr}, true, true},
      {{"DISPLAY=", "WAYLAND_DISPLAY=", nullptr}, false, false},
      {{"XDISPLAY=:0", "DISPLAYX=:0", "XAUTHORITY=/x", "XWAYLAND_DISPLAY=w", nullptr}, false, false},
      {{"TMPDIR=/tmp", "DISPLAY=:5.0", nullptr}, true, true},
  };
  // Each row runs once with the plugin and once without. Rows with a set DISPLAY give true both
  // times, WAYLAND_DISPLAY alone only with the plugin. Empty values count as unset, and names that
  // merely contain DISPLAY, such as XDISPLAY or DISPLAYX, don't match.
  for (const auto& row : rows) {
    // Every row ends in nullptr, so size 1 means an empty environment whose env[0] is null and
    // can't serve as the trace text.
    SCOPED_TRACE(row.env.size() > 1 ? row.env[0] : "(empty)");
    EXPECT_EQ(hasDisplay(row.env.data(), plugin), row.withPlugin);
    EXPECT_EQ(hasDisplay(row.env.data(), missing), row.withoutPlugin);
  }
  EXPECT_FALSE(hasDisplay(nullptr, plugin));
  // A folder by the plugin's name is no plugin.
  fs::create_directories(missing);
  const char* wayland[] = {"WAYLAND_DISPLAY=wayland-0", nullptr};
  EXPECT_FALSE(hasDisplay(wayland, missing));
}

// Of the parent's variables only the display ones and TOLVO_SETTINGS get through; TMPDIR,
// LD_PRELOAD and CUPS_SERVER are dropped, as are the near misses DISPLAYX and TOLVO_SETTINGSX.
// HOME, USER and LOGNAME come from the SessionUser.
TEST_F(RunRoot, EnvironmentIsMinimalPlusTheDisplay) {
  const SessionUser ann{1000, 1000, "ann", "/home/ann"};
  const char* parent[] = {"TMPDIR=/var/spool/cups/tmp", "DISPLAY=:99", "LD_PRELOAD=/x.so",
                          "XAUTHORITY=/run/xauth", "DISPLAYX=no", "CUPS_SERVER=/s",
                          "TOLVO_SETTINGS=/etc/tolvo/other.conf", "TOLVO_SETTINGSX=no", nullptr};
  EXPECT_EQ(sessionEnvironment(ann, parent, m_root),
            (Argv{"HOME=/home/ann", "USER=ann", "LOGNAME=ann", "PATH=/usr/local/bin:/usr/bin:/bin",
                  "DISPLAY=:99", "XAUTHORITY=/run/xauth", "TOLVO_SETTINGS=/etc/tolvo/other.conf"}));

  // Until here user/1000 didn't exist and XDG_RUNTIME_DIR was left out; once the folder is there,
  // the variable appears right after PATH.
  fs::create_directories(m_root + "/user/1000");
  const char* wayland[] = {"WAYLAND_DISPLAY=wayland-0", nullptr};
  EXPECT_EQ(sessionEnvironment(ann, wayland, m_root),
            (Argv{"HOME=/home/ann", "USER=ann", "LOGNAME=ann", "PATH=/usr/local/bin:/usr/bin:/bin",
                  "XDG_RUNTIME_DIR=" + m_root + "/user/1000", "WAYLAND_DISPLAY=wayland-0"}));
}

}  // namespace
