// The launch command lines and the uploader's environment, without launching.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LaunchRecord.h"
#include "platform/SessionLauncher.h"

namespace fs = std::filesystem;
using namespace tolvo::platform;
using Argv = std::vector<std::string>;

namespace {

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
}

class RunRoot : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tolvo-run-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
  }
  void TearDown() override { fs::remove_all(m_root); }

  std::string m_root;
};

TEST_F(RunRoot, UserManagerNeedsBothManagers) {
  EXPECT_FALSE(hasUserManager(1000, m_root));
  fs::create_directories(m_root + "/user/1000/systemd");
  std::ofstream(m_root + "/user/1000/systemd/private") << "not a socket";
  fs::create_directories(m_root + "/systemd/system");
  EXPECT_FALSE(hasUserManager(1000, m_root));
  fs::remove(m_root + "/user/1000/systemd/private");
  ASSERT_TRUE(tolvo::test::bindUnixSocket(m_root + "/user/1000/systemd/private"));
  EXPECT_TRUE(hasUserManager(1000, m_root));
  EXPECT_FALSE(hasUserManager(1001, m_root));
  fs::remove_all(m_root + "/systemd");
  EXPECT_FALSE(hasUserManager(1000, m_root));
}

TEST(LaunchCommand, DisplayInTheEnvironment) {
  const struct {
    std::vector<const char*> env;
    bool display;
  } rows[] = {
      {{nullptr}, false},
      {{"DISPLAY=:0", nullptr}, true},
      {{"WAYLAND_DISPLAY=wayland-0", nullptr}, true},
      {{"DISPLAY=", "WAYLAND_DISPLAY=", nullptr}, false},
      {{"XDISPLAY=:0", "DISPLAYX=:0", "XAUTHORITY=/x", nullptr}, false},
      {{"TMPDIR=/tmp", "DISPLAY=:5.0", nullptr}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.env.size() > 1 ? row.env[0] : "(empty)");
    EXPECT_EQ(hasDisplay(row.env.data()), row.display);
  }
  EXPECT_FALSE(hasDisplay(nullptr));
}

TEST_F(RunRoot, EnvironmentIsMinimalPlusTheDisplay) {
  const SessionUser ann{1000, 1000, "ann", "/home/ann"};
  const char* parent[] = {"TMPDIR=/var/spool/cups/tmp", "DISPLAY=:99", "LD_PRELOAD=/x.so",
                          "XAUTHORITY=/run/xauth", "DISPLAYX=no", "CUPS_SERVER=/s",
                          "TOLVO_SETTINGS=/etc/tolvo/other.conf", "TOLVO_SETTINGSX=no", nullptr};
  EXPECT_EQ(sessionEnvironment(ann, parent, m_root),
            (Argv{"HOME=/home/ann", "USER=ann", "LOGNAME=ann", "PATH=/usr/local/bin:/usr/bin:/bin",
                  "DISPLAY=:99", "XAUTHORITY=/run/xauth", "TOLVO_SETTINGS=/etc/tolvo/other.conf"}));

  fs::create_directories(m_root + "/user/1000");
  const char* wayland[] = {"WAYLAND_DISPLAY=wayland-0", nullptr};
  EXPECT_EQ(sessionEnvironment(ann, wayland, m_root),
            (Argv{"HOME=/home/ann", "USER=ann", "LOGNAME=ann", "PATH=/usr/local/bin:/usr/bin:/bin",
                  "XDG_RUNTIME_DIR=" + m_root + "/user/1000", "WAYLAND_DISPLAY=wayland-0"}));
}

}  // namespace
