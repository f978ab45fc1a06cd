// The built backend as a process: exact lines, exit codes, and a real launch
// through the platform's session launcher into launch_recorder.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "LaunchRecord.h"

namespace fs = std::filesystem;
using tolvo::test::readWhole;

namespace {

const std::string kDiscovery =
    "file tolvopdf:/ \"Virtual PDF Printer\" \"TolvoPrinter\" "
    "\"MFG:Tolvo;MDL:TolvoPrinter;DES:TolvoPrinter - Prints documents as PDF files;"
    "CLS:PRINTER;CMD:POSTSCRIPT;\"\n";

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Runs program with args and input on standard input; asUser != nullptr runs
// it without root rights, as that account. display: the DISPLAY it gets
// (nullptr: none), as cupsd's environment would give it.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& input, const char* asUser = nullptr,
               const char* display = ":99") {
  const int in = memfd_create("in", 0);
  if (write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size())) return {};
  lseek(in, 0, SEEK_SET);
  const int out = memfd_create("out", 0);
  const int err = memfd_create("err", 0);
  const passwd* pw = asUser ? getpwnam(asUser) : nullptr;
  std::vector<std::string> texts{program};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    if (display)
      setenv("DISPLAY", display, 1);
    else
      unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (pw && (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0))
      _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  close(in);
  ProgramRun r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = tolvo::test::readFd(out);
  r.err = tolvo::test::readFd(err);
  return r;
}

std::string pdf(size_t size) {
  std::string data = "%PDF-1.7\n";
  for (size_t i = 0; data.size() < size; ++i) data.push_back(static_cast<char>('a' + i % 26));
  return data;
}

class BackendProcess : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "runs the backend as root, as CUPS does";
    const std::string why = tolvo::test::prepareTestRoot(TOLVO_TEST_ROOT, TOLVO_RECORDER);
    ASSERT_EQ(why, "");
  }
  // Tests of refused runs use the user nobody, whose folder only the
  // accepted runs below (user daemon) never create.
  static std::string nobodyFolder() { return std::string(TOLVO_TEST_SPOOL) + "/nobody"; }
};

TEST_F(BackendProcess, DiscoveryLine) {
  for (const char* program : {TOLVO_BACKEND, TOLVO_TEST_BACKEND}) {
    SCOPED_TRACE(program);
    const ProgramRun r = runProgram(program, {}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kDiscovery);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(BackendProcess, WrongArgumentCountGivesTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"1"}, {"1", "nobody", "t", "1"}, {"1", "nobody", "t", "1", "", "/dev/null", "more"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    const ProgramRun r = runProgram(TOLVO_TEST_BACKEND, args, pdf(100));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Usage: ") + TOLVO_TEST_BACKEND +
                         " job-id user title copies options [file]\n");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(nobodyFolder())));
}

TEST_F(BackendProcess, WithoutRootOnlyTheRootMessage) {
  // A copy that nobody can reach, wherever the build tree is.
  const std::string program = std::string(TOLVO_TEST_ROOT) + "/bin/tolvopdf";
  ASSERT_EQ(tolvo::test::installCopy(TOLVO_TEST_BACKEND, program), "");
  const std::vector<std::vector<std::string>> cases = {{}, {"1", "nobody", "t", "1", ""}, {"x"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    const ProgramRun r = runProgram(program, args, pdf(100), "nobody");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: tolvopdf cannot be called without root privileges!\n");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(nobodyFolder())));
}

TEST_F(BackendProcess, InputThatIsNoPdfIsCancelled) {
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""}, {"PostScript", "%!PS-Adobe-3.0\n%%EOF\n"}, {"short", "%PD"}};
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    const ProgramRun r = runProgram(TOLVO_TEST_BACKEND, {"1", "nobody", "t", "1", ""}, input);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "ERROR: Application print output is not compatible\n");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(nobodyFolder())));
}

// The installed backend reads its spool limit from the settings file at each
// job; the test build's file lies in its test folder.
TEST_F(BackendProcess, TheSettingsBoundTheJob) {
  const std::string settings = std::string(TOLVO_TEST_ROOT) + "/pagewell.conf";
  const std::string folder = std::string(TOLVO_TEST_SPOOL) + "/daemon";
  const std::string id = std::to_string(getpid());
  std::ofstream(settings) << "[service]\nprint_url=https://x\n[spool]\nmax_job_mb=1\n";
  ProgramRun r = runProgram(TOLVO_TEST_BACKEND, {id, "daemon", "t", "1", ""}, pdf((1 << 20) + 1));
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "ERROR: The job is larger than the 1 MiB a job may take in the spool (max_job_mb in "
                   "[spool] of the settings); the job is not kept\n");
  EXPECT_FALSE(fs::exists(folder + "/" + id + ".pdf"));
  EXPECT_FALSE(fs::exists(folder + "/" + id + ".job"));

  std::ofstream(settings) << "[spool]\nmax_job_mb=lots\n";
  r = runProgram(TOLVO_TEST_BACKEND, {id, "nobody", "t", "1", ""}, "%!PS");
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "WARNING: " + settings +
                       ": max_job_mb=lots in [spool] is not a number of MiB from 1 to 1048576; a job may "
                       "take 8192 MiB\nERROR: Application print output is not compatible\n");
  fs::remove(settings);
}

// The whole run: the files, then the uploader started as the user, detached,
// with a clean environment and the arguments exactly as given.
TEST_F(BackendProcess, CapturesAndStartsTheUploaderAsTheUser) {
  const passwd* pw = getpwnam("daemon");
  ASSERT_NE(pw, nullptr);
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  // A job id unique per run of this test.
  const std::string id = std::to_string(getpid());
  const std::string folder = std::string(TOLVO_TEST_SPOOL) + "/daemon";
  const std::string data = pdf(1 << 20);

  struct Case {
    const char* name;
    bool asFile;
  };
  for (const Case c : {Case{"standard input", false}, Case{"file argument", true}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{id, "daemon", "Q3/Plan.docx", "1", "sides=one-sided"};
    std::string input = data;
    if (c.asFile) {
      const std::string path = std::string(TOLVO_TEST_SPOOL) + "/../job-" + std::to_string(getpid());
      std::ofstream(path, std::ios::binary) << data;
      args.push_back(path);
      input.clear();
    }
    fs::remove(folder + "/" + id + ".pdf");
    const ProgramRun r = runProgram(TOLVO_TEST_BACKEND, args, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readWhole(folder + "/" + id + ".pdf"), data);
    EXPECT_EQ(readWhole(folder + "/" + id + ".job"),
              "dmCopies:1\nname:Q3:Plan\nOthers:sides=one-sided");

    std::vector<tolvo::test::LaunchRecord> recs;
    ASSERT_TRUE(tolvo::test::waitFor([&] {
      recs = tolvo::test::recordsWithArgs(TOLVO_TEST_RECORDS, {id, "daemon"});
      return !recs.empty();
    }));
    const auto& rec = recs.front();
    fs::remove(std::string(TOLVO_TEST_RECORDS) + "/" + rec.value("pid") + ".rec");
    EXPECT_EQ(rec.args.size(), 3u);
    EXPECT_EQ(rec.value("uid"), std::to_string(uid));
    EXPECT_EQ(rec.value("euid"), std::to_string(uid));
    EXPECT_EQ(rec.value("gid"), std::to_string(gid));
    EXPECT_EQ(rec.value("sid"), rec.value("pid")) << "not detached into its own session";
    // Descriptor 3 is the pipe for the window's word; nothing of the job's.
    EXPECT_EQ(rec.value("fd3").rfind("pipe:", 0), 0u) << rec.value("fd3");
    for (const auto& [key, value] : rec.values)
      EXPECT_FALSE(key.rfind("fd", 0) == 0 && key.size() > 2 && std::atoi(key.c_str() + 2) > 3)
          << "a descriptor of the job leaked into the uploader: " << key << " -> " << value;
    for (const std::string& e : rec.env) {
      const std::string name = e.substr(0, e.find('='));
      EXPECT_TRUE(name == "HOME" || name == "USER" || name == "LOGNAME" || name == "PATH" ||
                  name == "XDG_RUNTIME_DIR" || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
                  name == "XAUTHORITY" || name == "TOLVO_SETTINGS" || e == "TOLVO_READY_FD=3")
          << e;
    }
  }
}

// With no session to show a window in, the job is kept and cancelled with a
// line that says why; nothing is started.
TEST_F(BackendProcess, WithoutADesktopSessionTheJobIsKeptAndCancelled) {
  const std::string id = std::to_string(getpid()) + "1";
  const std::string folder = std::string(TOLVO_TEST_SPOOL) + "/daemon";
  const std::string data = pdf(4096);
  const ProgramRun r = runProgram(TOLVO_TEST_BACKEND, {id, "daemon", "Memo.txt", "1", ""}, data,
                                  nullptr, nullptr);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "ERROR: No desktop session found for user \"daemon\"; the job is kept in " +
                       folder + "\n");
  EXPECT_EQ(readWhole(folder + "/" + id + ".pdf"), data);
  EXPECT_EQ(readWhole(folder + "/" + id + ".job"), "dmCopies:1\nname:Memo\nOthers:");
  EXPECT_TRUE(tolvo::test::recordsWithArgs(TOLVO_TEST_RECORDS, {id, "daemon"}).empty());
  fs::remove(folder + "/" + id + ".pdf");
  fs::remove(folder + "/" + id + ".job");
}

// Throwaway accounts, gone with the test. Names with capitals need
// --badname, as LDAP and sssd names do.
class ThrowawayAccounts {
public:
  ThrowawayAccounts() = default;
  ThrowawayAccounts(const ThrowawayAccounts&) = delete;
  ThrowawayAccounts& operator=(const ThrowawayAccounts&) = delete;
  // The recorder that ran as them has ended by the time its record is read.
  ~ThrowawayAccounts() {
    for (const std::string& name : m_names)
      if (std::system(("userdel '" + name + "' 2>/dev/null").c_str()) != 0)
        ADD_FAILURE() << "could not remove the account " << name;
  }
  // Empty, or why the account could not be made.
  std::string add(const std::string& name) {
    if (getpwnam(name.c_str())) return "an account " + name + " exists already";
    const std::string command = "useradd --system --badname --no-create-home --home-dir /nonexistent "
                                "--shell /usr/sbin/nologin '" + name + "' 2>&1";
    if (std::system(command.c_str()) != 0) return "useradd " + name + " failed";
    m_names.push_back(name);
    return {};
  }

private:
  std::vector<std::string> m_names;
};

struct Ids {
  uid_t uid = 0;
  gid_t gid = 0;
};

Ids idsOf(const std::string& name) {
  const passwd* pw = getpwnam(name.c_str());
  return pw ? Ids{pw->pw_uid, pw->pw_gid} : Ids{};
}

class BackendAccounts : public BackendProcess {
protected:
  void SetUp() override {
    BackendProcess::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (std::system("command -v useradd >/dev/null && command -v userdel >/dev/null") != 0)
      GTEST_SKIP() << "needs useradd and userdel";
    const std::string tag = std::to_string(getpid());
    m_upper = "SecUpper" + tag;
    m_lower = "secupper" + tag;
    for (const std::string& name : {m_lower, m_upper}) {
      const std::string why = m_accounts.add(name);
      ASSERT_EQ(why, "");
    }
    fs::remove_all(kWork);
  }
  void TearDown() override {
    for (const std::string& name : {m_lower, m_upper})
      if (!name.empty()) fs::remove_all(std::string(TOLVO_TEST_SPOOL) + "/" + name);
    fs::remove_all(kWork);
  }

  // The launch of job id as user, as the recorder saw it.
  static std::optional<tolvo::test::LaunchRecord> launched(const std::string& id, const std::string& user) {
    std::vector<tolvo::test::LaunchRecord> recs;
    if (!tolvo::test::waitFor([&] {
          recs = tolvo::test::recordsWithArgs(TOLVO_TEST_RECORDS, {id, user});
          return !recs.empty();
        }))
      return std::nullopt;
    fs::remove(std::string(TOLVO_TEST_RECORDS) + "/" + recs.front().value("pid") + ".rec");
    return recs.front();
  }

  static void expectOwnFolder(const std::string& path, const Ids& who) {
    struct stat st{};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << path;
    EXPECT_EQ(st.st_uid, who.uid) << path;
    EXPECT_EQ(st.st_gid, who.gid) << path;
  }

  const std::string kWork = std::string(TOLVO_TEST_ROOT) + "/work";
  ThrowawayAccounts m_accounts;
  std::string m_upper, m_lower;
};

// Two accounts whose names differ only in case: each job goes to its own
// account, folder and uploader; a third spelling has no account and is
// refused with nothing written.
TEST_F(BackendAccounts, EachNameIsItsOwnAccount) {
  const std::string spool = TOLVO_TEST_SPOOL;
  const std::string id = std::to_string(getpid());
  std::string third = m_upper;
  for (char& c : third) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string user;
    std::string pdf;
  } rows[] = {{m_lower, pdf(2000)}, {m_upper, pdf(3000)}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.user);
    const Ids who = idsOf(row.user);
    const ProgramRun r = runProgram(TOLVO_TEST_BACKEND, {id, row.user, "Memo.txt", "1", ""}, row.pdf);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string folder = spool + "/" + row.user;
    expectOwnFolder(folder, who);
    EXPECT_EQ(readWhole(folder + "/" + id + ".pdf"), row.pdf);
    for (const char* shared : {"configs", "logs"})
      expectOwnFolder(kWork + "/" + shared + "/" + std::to_string(who.uid), who);
    const auto rec = launched(id, row.user);
    ASSERT_TRUE(rec) << "no launch for " << row.user;
    EXPECT_EQ(rec->value("uid"), std::to_string(who.uid));
    EXPECT_EQ(rec->args, (std::vector<std::string>{TOLVO_TEST_ROOT "/bin/recorder", id, row.user}));
  }
  // Neither job touched the other's folder.
  EXPECT_EQ(readWhole(spool + "/" + m_lower + "/" + id + ".pdf"), pdf(2000));
  EXPECT_FALSE(fs::exists(spool + "/" + m_lower + "/Memo-1.pdf"));

  const ProgramRun r = runProgram(TOLVO_TEST_BACKEND, {id, third, "Memo.txt", "1", ""}, pdf(100));
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "ERROR: Refusing the job of \"" + third + "\": no local account has that name\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(spool + "/" + third)));
}

// In the shared folders as an earlier package left them (1777), the other
// account plants, as itself, what would lock the victim out or catch its
// data: the victim's job moves each aside with one line and goes on in
// folders of its own.
TEST_F(BackendAccounts, WhatAnotherAccountPlantedIsMovedAside) {
  const std::string spool = TOLVO_TEST_SPOOL;
  const Ids victim = idsOf(m_lower);
  const std::string victimUid = std::to_string(victim.uid);
  for (const std::string& dir : {kWork, kWork + "/configs", kWork + "/logs"}) {
    ASSERT_TRUE(fs::create_directories(dir));
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
  }
  const struct {
    std::string path;
    std::string plant;  // run by the other account
    std::string what;
  } rows[] = {
      {kWork + "/configs/" + victimUid, "mkdir -m 0777 '%p'", "a folder of uid %u"},
      {kWork + "/logs/" + victimUid, "ln -s /tmp '%p'", "a link of uid %u"},
  };
  for (const auto& row : rows) {
    std::string plant = row.plant;
    plant.replace(plant.find("%p"), 2, row.path);
    ASSERT_EQ(std::system(("runuser -u '" + m_upper + "' -- sh -c \"" + plant + "\"").c_str()), 0) << plant;
  }
  const std::string id = std::to_string(getpid());
  const ProgramRun r = runProgram(TOLVO_TEST_BACKEND, {id, m_lower, "Memo.txt", "1", ""}, pdf(500));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  for (size_t from = 0, end; (end = r.err.find('\n', from)) != std::string::npos; from = end + 1)
    lines.push_back(r.err.substr(from, end - from));
  ASSERT_EQ(lines.size(), 2u) << r.err;
  const std::string attacker = std::to_string(idsOf(m_upper).uid);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(rows[i].path);
    std::string what = rows[i].what;
    what.replace(what.find("%u"), 2, attacker);
    const std::string head = "WARNING: Moved " + rows[i].path + " (" + what + ") aside to " + rows[i].path +
                             ".moved-aside-";
    EXPECT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
    expectOwnFolder(rows[i].path, victim);
  }
  ASSERT_TRUE(launched(id, m_lower));
}

}  // namespace
