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

#include <filesystem>
#include <fstream>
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

// The whole run: the files, then the uploader started as the user, detached,
// with a clean environment and the arguments exactly as given.
TEST_F(BackendProcess, CapturesAndStartsTheUploaderAsTheUser) {
  const passwd* pw = getpwnam("daemon");
  ASSERT_NE(pw, nullptr);
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  // A job id no shell would leave alone, unique per run of this test.
  const std::string id = "p" + std::to_string(getpid()) + " $(touch x);`id`|*";
  const std::string folder = std::string(TOLVO_TEST_SPOOL) + "/daemon";
  const std::string data = pdf(1 << 20);

  struct Case {
    const char* name;
    bool asFile;
  };
  for (const Case c : {Case{"standard input", false}, Case{"file argument", true}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{id, "Daemon", "Q3/Plan.docx", "1", "sides=one-sided"};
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
    EXPECT_EQ(rec.value("fd3"), "") << "a descriptor of the job leaked into the uploader";
    for (const std::string& e : rec.env) {
      const std::string name = e.substr(0, e.find('='));
      EXPECT_TRUE(name == "HOME" || name == "USER" || name == "LOGNAME" || name == "PATH" ||
                  name == "XDG_RUNTIME_DIR" || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
                  name == "XAUTHORITY" || name == "TOLVO_SETTINGS")
          << e;
    }
  }
}

// With no session to show a window in, the job is kept and cancelled with a
// line that says why; nothing is started.
TEST_F(BackendProcess, WithoutADesktopSessionTheJobIsKeptAndCancelled) {
  const std::string id = "s" + std::to_string(getpid());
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

}  // namespace
