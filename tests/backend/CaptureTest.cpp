// The capture run on temporary folders, with a fake session launcher. Runs as
// root (the backend's own condition): owners are set with fchown.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Capture.h"
#include "LaunchRecord.h"
#include "platform/SessionLauncher.h"

namespace fs = std::filesystem;
using tolvo::backend::BackendIo;
using tolvo::backend::CaptureConfig;
using tolvo::backend::runBackend;
using tolvo::platform::LaunchResult;
using tolvo::platform::SessionUser;
using tolvo::test::readWhole;

namespace {

// Calls runBackend in this process with an argument list, an input descriptor and in-memory output
// files, then checks the disk, the error text and the recorded launches. The fixture makes a
// private root folder per test, points the spool and working folders into it, and restores the
// group and mask that a run changes. run() chooses how the job arrives and passes on to
// runWithInput(), which leaves the output in m_out and m_err. Each run overwrites those two, while
// m_launcher.calls keeps growing until a test clears it. The last tests call the settings, UTF-8
// and job name helpers directly, without root.
struct Launch {
  SessionUser user;
  std::string program;
  std::vector<std::string> args;
};

// Starts nothing: a launch is copied into calls and the preset result is returned. A test sets
// result before run() to act out a failed start, and an empty calls shows that the run gave up
// before it reached the launch.
class FakeLauncher final : public tolvo::platform::SessionLauncher {
public:
  LaunchResult launch(const SessionUser& user, const std::string& program,
                      const std::vector<std::string>& args) override {
    calls.push_back({user, program, args});
    return result;
  }
  std::vector<Launch> calls;
  // Success by default, so a test that leaves this alone sees a good job end with status 0. Tests
  // replace the whole value; fields left out of their braces keep their defaults, as the two flags
  // do after {false, -1, "no such program"}.
  LaunchResult result{true, 4242, {}};
};

struct Account {
  uid_t uid;
  gid_t gid;
};

// Copies the ids out at once, because getpwnam returns a pointer to storage that a later lookup
// may overwrite. An unknown name gives -1 for both ids, the value SetUp compares with to skip the
// tests.
Account account(const char* name) {
  const passwd* pw = getpwnam(name);
  if (!pw) return {static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
  return {pw->pw_uid, pw->pw_gid};
}

struct stat statOf(const std::string& path) {
  struct stat st{};
  // lstat describes a link itself and not its target, which the tests on planted links depend on
  // for kind and owner. A missing path is recorded as a failure and the caller gets a zeroed
  // struct, so the checks that follow it still run.
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Runs attempt as the account name in a child, as that account would from
// its own session; true when attempt returned true.
bool asAccount(const char* name, const std::function<bool()>& attempt) {
  const passwd* pw = getpwnam(name);
  if (!pw) return false;
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  const pid_t pid = fork();
  if (pid == 0) {
    // The order matters: the extra groups and the group must go while the process is still root,
    // since after setuid it may no longer change them. If a step fails the child ends with 2, so
    // attempt never runs with some of root's rights left.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    // _exit ends the child right here, without the exit handlers and stdio buffers inherited from
    // the parent, so it neither runs the rest of the test nor prints buffered output a second
    // time.
    _exit(attempt() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal counts as false as well, because the exit status is meaningful only
  // after a normal exit.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The names in dir that begin with prefix.
std::vector<std::string> namesIn(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code overload a folder that is missing or cannot be opened gives an empty list
  // instead of an exception.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    // rfind with position 0 can match only at the start of the name. An empty prefix matches every
    // name, which is how tests list a whole folder.
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  // Directory order is unspecified, and callers compare the result with a list written in sorted
  // order.
  std::sort(names.begin(), names.end());
  return names;
}

// Makes a job that starts with the PDF magic and has exactly size bytes, but at least 4. The same
// size gives the same bytes, so a test can call it again to get the expected content instead of
// keeping a copy.
std::string pdfBytes(size_t size) {
  std::string data = "%PDF-1.4\n";
  data.reserve(size);
  // The filler runs through 71 characters from '0' to 'v' and starts over, so lost or shifted
  // blocks in a copy show up in a comparison.
  for (size_t i = 0; data.size() < size; ++i) data.push_back(static_cast<char>('0' + i % 71));
  // The header alone has 9 bytes, so small sizes are cut back here: a size of 4 leaves just
  // "%PDF", and a size below 4 gives those 4 bytes too.
  data.resize(size < 4 ? 4 : size);
  return data;
}

// How the job reaches the backend.
enum class Input { File, Pipe, Argument };

class CaptureTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but TearDown is still called and has to
    // cope with a half-made fixture.
    if (geteuid() != 0) GTEST_SKIP() << "the backend runs as root";
    if (account("daemon").uid == static_cast<uid_t>(-1) || !getgrnam("lp"))
      GTEST_SKIP() << "needs the accounts daemon and nobody and the group lp";
    // A writable array, because mkdtemp replaces the X's in place. The folder it makes has mode
    // 0700, so a test that lets another account in must open it first.
    char tmpl[] = "/tmp/tolvo-capture-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    // Neither the spool nor the working folder is created here; the run has to make them, and
    // several tests check that a refused job did not. The shift by 20 turns MiB into bytes.
    m_config = {m_root + "/spool", "/opt/tolvo/pagewell/tavimo", "/opt/tolvo/pagewell/PDFfolder.png",
               "lp", m_root + "/work", tolvo::backend::kDefaultMaxJobMb << 20, {}};
    m_savedGid = getgid();
    // The mask can only be read by setting it, so it is set to 022 for a moment and put back on
    // the next line.
    m_savedMask = umask(022);
    umask(m_savedMask);
  }
  void TearDown() override {
    // m_root is filled only after mkdtemp succeeded. Without this return a skipped test would go
    // on to the clean-up with an empty path and with a group that was never saved.
    if (m_root.empty()) return;
    // The run adopts the group and changes the mask, as the program does.
    if (setgid(m_savedGid) != 0) ADD_FAILURE() << "cannot restore the group";
    umask(m_savedMask);
    fs::remove_all(m_root);
  }

  // Runs the backend with argv[1..] = args and the job as input.
  int run(std::vector<std::string> args, const std::string& job, Input how = Input::File) {
    int in = -1;
    std::thread writer;
    if (how == Input::Pipe) {
      in = feedPipe(job, writer);
    } else {
      const std::string path = writeInput(job);
      if (how == Input::Argument) {
        // args is a copy, so the added path does not reach the caller's list. Standard input
        // becomes /dev/null in this case, so the job's bytes can come only from the named file.
        args.push_back(path);
        in = open("/dev/null", O_RDONLY);
      } else {
        in = open(path.c_str(), O_RDONLY);
      }
    }
    const int status = runWithInput(args, in);
    // The read end is still open during this join. A writer with more left than the pipe holds
    // would therefore wait here without end, so a piped job must be read to its end or leave a
    // rest that fits in the pipe.
    if (writer.joinable()) writer.join();
    close(in);
    return status;
  }

  // Uses one fixed name directly under m_root, outside the spool and working folders, and
  // truncates it for each job. Tests that expect nothing to be written thus still find "job-input"
  // in the listing. The temporary stream is closed at the end of its statement, so the bytes are
  // on file before the path is opened.
  std::string writeInput(const std::string& job) {
    const std::string path = m_root + "/job-input";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << job;
    return path;
  }

  // The read end of a pipe that a thread fills with job, then closes.
  static int feedPipe(const std::string& job, std::thread& writer) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The thread gets its own copies of the descriptor and the job, because it goes on after this
    // function has returned. It has to run beside the backend: 3 MiB does not fit in a pipe at its
    // usual size, so writing it all first would block.
    writer = std::thread([fd = fds[1], job] {
      size_t done = 0;
      while (done < job.size()) {
        // A write may take fewer bytes than asked for, so the loop goes on from done. An error
        // ends it, and the reader then simply sees a shorter job.
        const ssize_t n = write(fd, job.data() + done, job.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      // Closing the write end is what gives the reader its end of input; without it a reader that
      // waits for the end would hang.
      close(fd);
    });
    return fds[0];
  }

  int runWithInput(const std::vector<std::string>& args, int in) {
    // The pointers refer to the strings in args, which outlive the call, so nothing is copied.
    std::vector<const char*> argv{"tolvopdf"};
    for (const auto& a : args) argv.push_back(a.c_str());
    // The closing null pointer is part of argv but not of the count, hence the minus one in the
    // call: five arguments make a vector of 7 entries and an argc of 6.
    argv.push_back(nullptr);
    // Memory files take the output without a reader at the other end, so the run cannot block on a
    // full pipe, and the text can be read back once it has returned.
    const int out = memfd_create("out", 0);
    const int err = memfd_create("err", 0);
    const int status =
        runBackend(static_cast<int>(argv.size()) - 1, argv.data(), m_config, m_launcher, {in, out, err});
    m_out = tolvo::test::readFd(out);
    m_err = tolvo::test::readFd(err);
    return status;
  }

  // The spool folder goes by the account's name, while the uploader's places from place() go by
  // its uid: for uid 1 the configs place ends in "/configs/1".
  std::string folder(const std::string& user) const { return m_config.spoolBase + "/" + user; }
  std::string place(const char* shared, const char* user) const {
    return m_config.workRoot + "/" + shared + "/" + std::to_string(account(user).uid);
  }

  std::string m_root;
  CaptureConfig m_config;
  FakeLauncher m_launcher;
  std::string m_out, m_err;
  gid_t m_savedGid = 0;
  mode_t m_savedMask = 022;
};

// --- the captured job -------------------------------------------------------

TEST_F(CaptureTest, StoresPdfAndTicketForEachWayTheJobArrives) {
  struct Case {
    const char* name;
    Input how;
    size_t size;
  };
  const Case cases[] = {
      {"only the magic, from a file", Input::File, 4},
      {"3 MiB from a file", Input::File, 3u << 20},
      {"3 MiB from a pipe", Input::Pipe, 3u << 20},
      {"3 MiB as the file argument", Input::Argument, 3u << 20},
  };
  const Account daemon = account("daemon");
  // The spool is kept from case to case, so each one gets an id of its own, from 101 on. A
  // repeated id would take the clash path and store the PDF under another name.
  int job = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_launcher.calls.clear();
    const std::string id = std::to_string(++job);
    const std::string data = pdfBytes(c.size);
    EXPECT_EQ(run({id, "daemon", "Q3/Plan.docx", "2", "sides=one-sided"}, data, c.how), 0) << m_err;
    EXPECT_EQ(m_err, "");

    const std::string dir = folder("daemon");
    EXPECT_EQ(readWhole(dir + "/" + id + ".pdf"), data);
    // The title loses its extension and its slash becomes a colon, while copies and options pass
    // unchanged. The ticket ends without a line break.
    EXPECT_EQ(readWhole(dir + "/" + id + ".job"), "dmCopies:2\nname:Q3:Plan\nOthers:sides=one-sided");
    for (const std::string& path : {dir, dir + "/" + id + ".pdf", dir + "/" + id + ".job"}) {
      const struct stat st = statOf(path);
      // One loop covers the folder and the two files, so the expected mode follows the kind: 0700
      // for the folder, 0600 for a file.
      EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << path;
      EXPECT_EQ(st.st_uid, daemon.uid) << path;
      EXPECT_EQ(st.st_gid, daemon.gid) << path;
    }
    // The base shared by the accounts stays root's and readable by all; only the folder below it
    // goes to the account.
    EXPECT_EQ(statOf(m_config.spoolBase).st_mode & 07777, 0755u);
    EXPECT_EQ(statOf(m_config.spoolBase).st_uid, 0u);
    // The uploader's own places, made before it starts.
    for (const std::string& shared :
         {m_config.workRoot, m_config.workRoot + "/configs", m_config.workRoot + "/logs"}) {
      const struct stat st = statOf(shared);
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << shared;
      EXPECT_EQ(st.st_mode & 07777, 0755u) << shared;
      EXPECT_EQ(st.st_uid, 0u) << shared;
      EXPECT_EQ(st.st_gid, 0u) << shared;
    }
    for (const std::string& own : {place("configs", "daemon"), place("logs", "daemon")}) {
      const struct stat st = statOf(own);
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << own;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << own;
      EXPECT_EQ(st.st_uid, daemon.uid) << own;
      EXPECT_EQ(st.st_gid, daemon.gid) << own;
    }

    EXPECT_EQ(m_launcher.calls.size(), 1u);
    // The size check above does not stop the test, so this avoids indexing an empty vector and
    // lets the remaining cases run.
    if (m_launcher.calls.empty()) continue;
    const Launch& l = m_launcher.calls[0];
    EXPECT_EQ(l.program, m_config.uploaderPath);
    // The uploader gets just id and user when the PDF has its plain name, id.pdf; a third argument
    // appears only after a name clash.
    EXPECT_EQ(l.args, (std::vector<std::string>{id, "daemon"}));
    EXPECT_EQ(l.user.uid, daemon.uid);
    EXPECT_EQ(l.user.name, "daemon");
  }
}

// A job that names no account by its exact spelling, or whose id is not
// cupsd's number, is refused with one line before anything is written.
TEST_F(CaptureTest, JobsWithoutAnAccountOrANumberAreRefusedBeforeAnythingIsWritten) {
  const struct {
    const char* name;
    std::string id;
    std::string user;
    std::string error;
  } rows[] = {
      {"no account", "7", "No-Such-User-42",
       "Refusing the job of \"No-Such-User-42\": no local account has that name"},
      {"an account's name in other letters", "7", "DAEMON",
       "Refusing the job of \"DAEMON\": no local account has that name"},
      {"a line break in the name stays on the line", "7", "ghost\nATTR: x",
       "Refusing the job of \"ghost ATTR: x\": no local account has that name"},
      {"empty name", "7", "", "Refusing the job of \"\": no local account has that name"},
      {"the superuser", "8", "root", "Refusing the job of \"root\": the uploader never runs as root"},
      {"id climbing out of the spool", "../../../../tmp/x", "daemon",
       "Refusing the job \"../../../../tmp/x\": a job id is a decimal number"},
      {"id climbing into the test folder", "../../escaped", "daemon",
       "Refusing the job \"../../escaped\": a job id is a decimal number"},
      {"id with a slash", "7/8", "daemon", "Refusing the job \"7/8\": a job id is a decimal number"},
      {"negative id", "-7", "daemon", "Refusing the job \"-7\": a job id is a decimal number"},
      {"id with a space", " 7", "daemon", "Refusing the job \" 7\": a job id is a decimal number"},
      {"empty id", "", "daemon", "Refusing the job \"\": a job id is a decimal number"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A good PDF is given in every row, so the name or the id is the only reason for the refusal.
    // Status 5 is the result for each.
    EXPECT_EQ(run({row.id, row.user, "memo.txt", "1", ""}, pdfBytes(100)), 5);
    EXPECT_EQ(m_err, "ERROR: " + row.error + "\n");
    // The only entry is the input file that run() itself wrote: not even the spool base or the
    // working folder may appear for a refused job.
    EXPECT_EQ(namesIn(m_root, ""), std::vector<std::string>{"job-input"});
  }
  EXPECT_TRUE(m_launcher.calls.empty());
}

// A directory service may answer with a name that is not one folder entry;
// such a name has no account here, whichever side spells it so.
TEST_F(CaptureTest, ANameThatIsNotOneFolderEntryHasNoAccount) {
  const Account daemon = account("daemon");
  // The directory's answer: the name it gives, with daemon's ids.
  std::string answered;
  // Lives outside the lambda because the run is handed a pointer to it, which must stay valid
  // after the lookup has returned.
  passwd entry{};
  // Answers any name with the text in answered and daemon's ids. The entry is filled again on each
  // call, so it picks up the string's current buffer after a row has assigned a new value.
  m_config.lookupAccount = [&](const char*) -> const passwd* {
    entry = passwd{};
    entry.pw_name = answered.data();
    entry.pw_uid = daemon.uid;
    entry.pw_gid = daemon.gid;
    entry.pw_dir = const_cast<char*>("/");
    return &entry;
  };
  // In the first six rows the lookup confirms the odd name just as it was printed; in the last
  // four a plain printed name gets an odd answer. Both sides therefore have to be checked, and the
  // error line shows the printed name, not the answer.
  const struct {
    const char* name;
    std::string printed;   // the user cupsd passes
    std::string directory; // the name the lookup answers with
    std::string shown;     // the name in the line
  } rows[] = {
      {"a slash in the printed name", "a/b", "a/b", "a/b"},
      {"the printed name climbs out", "../../escaped", "../../escaped", "../../escaped"},
      {"dot", ".", ".", "."},
      {"dot dot", "..", "..", ".."},
      {"a control character", "ab\x01" "c", "ab\x01" "c", "ab\x01" "c"},
      {"delete", "ab\x7f", "ab\x7f", "ab\x7f"},
      {"the directory answers with a path", "mallory", "../../escaped", "mallory"},
      {"the directory answers with a slash", "mallory", "work/configs", "mallory"},
      {"the directory answers with dot dot", "mallory", "..", "mallory"},
      {"the directory answers with nothing", "mallory", "", "mallory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    answered = row.directory;
    EXPECT_EQ(run({"7", row.printed, "memo.txt", "1", ""}, pdfBytes(100)), 5);
    EXPECT_EQ(m_err, "ERROR: Refusing the job of \"" + row.shown + "\": no local account has that name\n");
    EXPECT_EQ(namesIn(m_root, ""), std::vector<std::string>{"job-input"});
  }
  EXPECT_TRUE(m_launcher.calls.empty());
  // The stand-in is the lookup the run uses: a plain name goes through.
  answered = "mallory";
  // The machine need not have this account, as the ids come from the lookup. The folder is named
  // after the account and the job is stored as usual.
  EXPECT_EQ(run({"7", "mallory", "memo.txt", "1", ""}, pdfBytes(100)), 0) << m_err;
  EXPECT_EQ(readWhole(folder("mallory") + "/7.pdf"), pdfBytes(100));
}

TEST_F(CaptureTest, NoDesktopSessionKeepsTheJobAndCancelsIt) {
  // The fourth field marks the missing session and selects its own message; the launcher's text
  // does not appear in the line the run writes.
  m_launcher.result = {false, -1, "no desktop session found for user daemon", true};
  EXPECT_EQ(run({"9", "daemon", "Plan.odt", "2", ""}, pdfBytes(300)), 5);
  EXPECT_EQ(m_err, "ERROR: No desktop session found for user \"daemon\"; the job is kept in " +
                      folder("daemon") + "\n");
  // The PDF and the ticket are both complete although the launch failed, so they were written
  // before it and the failure does not remove them.
  EXPECT_EQ(readWhole(folder("daemon") + "/9.pdf"), pdfBytes(300));
  EXPECT_EQ(readWhole(folder("daemon") + "/9.job"), "dmCopies:2\nname:Plan\nOthers:");
  EXPECT_EQ(m_launcher.calls.size(), 1u);
}

// A window that never came up is a failed job, whichever way it failed, and
// the job stays for a print from the spool later.
TEST_F(CaptureTest, AWindowThatDidNotComeUpCancelsAndKeepsTheJob) {
  // The fifth field marks a window that was not shown. Here the launcher's reason is quoted, and
  // its line break comes out as a space, so the error remains one line.
  m_launcher.result = {false, -1, "it ended before its window was shown: qt.qpa.xcb: could not connect\nto display",
                       false, true};
  EXPECT_EQ(run({"9", "daemon", "Plan.odt", "2", ""}, pdfBytes(300)), 5);
  EXPECT_EQ(m_err, "ERROR: The uploader of \"daemon\" did not show its window (it ended before its window "
                   "was shown: qt.qpa.xcb: could not connect to display); the job is kept in " +
                       folder("daemon") + "\n");
  EXPECT_EQ(readWhole(folder("daemon") + "/9.pdf"), pdfBytes(300));
  EXPECT_EQ(readWhole(folder("daemon") + "/9.job"), "dmCopies:2\nname:Plan\nOthers:");
}

// Each case is a full run whose ticket is compared byte for byte: copies, name, options, in that
// order. Every break character becomes one space, so the copies "1\r\n2" turn into "1  2" with
// two. In the title the break is replaced and the ".pdf" at its end is cut, which leaves "evil
// Others:sides=one-sided" on the name line.
TEST_F(CaptureTest, TicketLines) {
  struct Case {
    const char* title;
    const char* copies;
    const char* options;
    const char* ticket;
  };
  const Case cases[] = {
      // the job name
      {"Q3/Plan.docx", "1", "a=b", "dmCopies:1\nname:Q3:Plan\nOthers:a=b"},
      {"(stdin)", "1", "a=b", "dmCopies:1\nname:Untitled\nOthers:a=b"},
      {"archive.tar.gz", "1", "a=b", "dmCopies:1\nname:archive.tar\nOthers:a=b"},
      {"a/b/c", "1", "a=b", "dmCopies:1\nname:a:b:c\nOthers:a=b"},
      {".profile", "1", "a=b", "dmCopies:1\nname:.profile\nOthers:a=b"},
      {"", "1", "a=b", "dmCopies:1\nname:\nOthers:a=b"},
      // values written as they came, empty ones too
      {"t", "", "", "dmCopies:\nname:t\nOthers:"},
      {"t", "3", "job-name=Two\\ words sides=two-sided-long-edge",
       "dmCopies:3\nname:t\nOthers:job-name=Two\\ words sides=two-sided-long-edge"},
      // a line break from the client never adds a ticket line
      {"evil\nOthers:sides=one-sided.pdf", "1\r\n2", "a=b\nname:x",
       "dmCopies:1  2\nname:evil Others:sides=one-sided\nOthers:a=b name:x"},
      // a title in another encoding: each byte that is not UTF-8 becomes
      // U+FFFD, so that the reader still finds the options
      {"Bericht f\xFCr M\xE4rz.pdf", "1", "sides=one-sided",
       "dmCopies:1\nname:Bericht f\xEF\xBF\xBDr M\xEF\xBF\xBDrz\nOthers:sides=one-sided"},
      {"\xB1\xA8\xB8\xE6.doc", "1", "sides=one-sided",  // GBK
       "dmCopies:1\nname:\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\nOthers:sides=one-sided"},
      {"\xE6\x8A\xA5\xE5\x91\x8A.pdf", "1", "sides=one-sided",  // 报告, kept
       "dmCopies:1\nname:\xE6\x8A\xA5\xE5\x91\x8A\nOthers:sides=one-sided"},
      {"t", "2\xFF", "job-name=A\xC0\xAF sides=one-sided",
       "dmCopies:2\xEF\xBF\xBD\nname:t\nOthers:job-name=A\xEF\xBF\xBD\xEF\xBF\xBD sides=one-sided"},
  };
  // Ids from 201 on are used once each, so every case writes its ticket under a new name.
  int job = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("title '") + c.title + "'");
    const std::string id = std::to_string(++job);
    EXPECT_EQ(run({id, "daemon", c.title, c.copies, c.options}, pdfBytes(10)), 0) << m_err;
    EXPECT_EQ(readWhole(folder("daemon") + "/" + id + ".job"), c.ticket);
  }
}

// --- name clashes ---------------------------------------------------------

TEST_F(CaptureTest, ClashTakesTheNextFreeNameAndTellsTheUploader) {
  const std::string dir = folder("daemon");
  // The runs build on each other, hence the ASSERTs. The first takes 9.pdf; the second finds it
  // taken and goes to the job name with a counter, Report-1.pdf; the third finds both taken and
  // gets Report-2.pdf.
  ASSERT_EQ(run({"9", "daemon", "first", "1", ""}, "%PDF first"), 0) << m_err;
  ASSERT_EQ(run({"9", "daemon", "Report.odt", "1", "x=1"}, "%PDF second"), 0) << m_err;
  ASSERT_EQ(run({"9", "daemon", "Report.odt", "2", "x=2"}, "%PDF third"), 0) << m_err;

  EXPECT_EQ(readWhole(dir + "/9.pdf"), "%PDF first");
  EXPECT_EQ(readWhole(dir + "/Report-1.pdf"), "%PDF second");
  EXPECT_EQ(readWhole(dir + "/Report-2.pdf"), "%PDF third");
  // The ticket does not get a counter: it stays at id.job and is replaced by each run, so it holds
  // the third job's values.
  EXPECT_EQ(readWhole(dir + "/9.job"), "dmCopies:2\nname:Report\nOthers:x=2");
  EXPECT_EQ(statOf(dir + "/Report-2.pdf").st_uid, account("daemon").uid);
  ASSERT_EQ(m_launcher.calls.size(), 3u);
  EXPECT_EQ(m_launcher.calls[0].args, (std::vector<std::string>{"9", "daemon"}));
  // The name is passed because the uploader could not derive it from the id, which still points to
  // the first job's PDF.
  EXPECT_EQ(m_launcher.calls[1].args, (std::vector<std::string>{"9", "daemon", "Report-1.pdf"}));
  EXPECT_EQ(m_launcher.calls[2].args, (std::vector<std::string>{"9", "daemon", "Report-2.pdf"}));
}

// The account's own folders from earlier runs stay, with what they hold: the
// spool folder with its own mode, the uploader's places owner-only.
TEST_F(CaptureTest, AnAccountsOwnFoldersAreKept) {
  const Account daemon = account("daemon");
  // The modes before and after the run. In the uploader's places the bits of group and others are
  // taken away and the owner's stay: 0777 becomes 0700, and 0500 remains 0500 and is not widened.
  // The spool folder's 0750 is left alone.
  const struct {
    std::string path;
    mode_t before, after;
  } rows[] = {
      {folder("daemon"), 0750, 0750},
      {place("configs", "daemon"), 0755, 0700},
      {place("logs", "daemon"), 0777, 0700},
      {place("logs", "daemon"), 0500, 0500},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // Both trees are cleared, since two rows use the same logs place and the first row's run has
    // already made the others.
    fs::remove_all(m_root + "/spool");
    fs::remove_all(m_root + "/work");
    fs::create_directories(row.path);
    const std::string kept = row.path + "/kept";
    std::ofstream(kept) << "the account's own";
    // The folder was created by root and must belong to the account before the run; one with
    // another owner would be moved aside instead of kept.
    ASSERT_EQ(chown(row.path.c_str(), daemon.uid, daemon.gid), 0);
    ASSERT_EQ(chmod(row.path.c_str(), row.before), 0);
    ASSERT_EQ(run({"3", "daemon", "t", "1", ""}, pdfBytes(50)), 0) << m_err;
    EXPECT_EQ(m_err, "");
    EXPECT_EQ(statOf(row.path).st_mode & 07777, row.after);
    EXPECT_EQ(statOf(row.path).st_uid, daemon.uid);
    EXPECT_EQ(readWhole(kept), "the account's own");
    EXPECT_EQ(statOf(folder("daemon") + "/3.pdf").st_uid, daemon.uid);
  }
}

// --- planted links ----------------------------------------------------------

// Each row plants a link in the user's folder (or as the folder) before the
// job; whatever the link points to must come out untouched.
TEST_F(CaptureTest, PlantedLinksNeverLeadOutOfTheFolder) {
  // With existing set, an older 5.pdf pushes the job on to its clash name, where the link waits:
  // 5.pdf is taken, Report-1.pdf is the link, so the job must land in Report-2.pdf.
  struct Case {
    const char* name;
    const char* linkName;  // in the user folder; "" = the user folder itself
    const char* existing;  // a regular file made first, "" = none
    bool dangling;         // the link points to a path that does not exist
    int status;
    const char* pdfName;   // where the new PDF must land
  };
  const Case cases[] = {
      {"at the job's PDF", "5.pdf", "", false, 0, "Report-1.pdf"},
      {"dangling at the job's PDF", "5.pdf", "", true, 0, "Report-1.pdf"},
      {"at the ticket", "5.job", "", false, 0, "5.pdf"},
      {"dangling at the ticket", "5.job", "", true, 0, "5.pdf"},
      {"at the clash name", "Report-1.pdf", "5.pdf", false, 0, "Report-2.pdf"},
      {"in place of the user folder", "", "", false, 0, "5.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_config.spoolBase);
    fs::remove_all(m_root + "/victim");
    fs::create_directories(m_root + "/victim");
    const std::string dir = folder("daemon");
    // A dangling link points to a name that is never made. Opening the link for writing and
    // following it would create that file, which the check after the run would notice.
    const std::string victim = m_root + "/victim/" + (c.dangling ? "new" : "passwd");
    if (!c.dangling) {
      std::ofstream(victim) << "root:x:0:0";
      // The mode is set outright because an earlier run in this loop has changed the process mask,
      // and the check below expects exactly 0644.
      chmod(victim.c_str(), 0644);
    }
    if (*c.linkName) {
      fs::create_directories(dir);
      // The folder has to be the account's own, or the run would move it aside and the link in it
      // would never be met.
      ASSERT_EQ(chown(dir.c_str(), account("daemon").uid, account("daemon").gid), 0);
      if (*c.existing) std::ofstream(dir + "/" + c.existing) << "%PDF older";
      fs::create_symlink(victim, dir + "/" + c.linkName);
    } else {
      fs::create_directories(m_config.spoolBase);
      // Here the link takes the place of the whole folder. If the run followed it, the PDF and the
      // ticket would land in the victim folder.
      fs::create_symlink(m_root + "/victim", dir);
    }

    EXPECT_EQ(run({"5", "daemon", "Report.pdf", "1", ""}, "%PDF new"), c.status) << m_err;

    if (c.dangling) {
      EXPECT_FALSE(fs::exists(victim));
    } else {
      EXPECT_EQ(readWhole(victim), "root:x:0:0");
      EXPECT_EQ(statOf(victim).st_mode & 07777, 0644u);
      EXPECT_EQ(statOf(victim).st_uid, 0u);
    }
    EXPECT_EQ(c.status, 0);
    // symlink_status does not follow links, so this holds only for a real folder and fails for a
    // link to one.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir)));
    EXPECT_EQ(readWhole(dir + "/" + c.pdfName), "%PDF new");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/5.job")));
    EXPECT_EQ(readWhole(dir + "/5.job"), "dmCopies:1\nname:Report\nOthers:");
    // Counts the entries of the victim folder: none for a dangling link, otherwise just the file
    // put there, so nothing was created through a link.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_root + "/victim"), {}), c.dangling ? 0 : 1);
  }
}

// --- what another account put in an account's place ------------------------

// Each row plants, as another account would, something in one of the
// account's own places before its job: it is moved aside within its folder,
// untouched, with one line, and the job goes on in a fresh folder of the
// account's own.
TEST_F(CaptureTest, WhatStandsInAnAccountsPlaceIsMovedAside) {
  enum class Plant { OthersFolder, RootsFolder, LinkToFolder, LinkToFile, File };
  // In the expected text %n is the place for the uid of the planting account, which differs
  // between machines and is filled in after the run.
  const struct {
    const char* name;
    const char* shared;  // "" = the spool folder
    Plant plant;
    const char* what;    // as the line words it
  } rows[] = {
      {"another account's spool folder", "", Plant::OthersFolder, "a folder of uid %n"},
      {"a spool folder of root's", "", Plant::RootsFolder, "a folder of uid 0"},
      {"a link as the spool folder", "", Plant::LinkToFolder, "a link of uid %n"},
      {"a file as the spool folder", "", Plant::File, "a file of uid %n"},
      {"another account's configs folder", "configs", Plant::OthersFolder, "a folder of uid %n"},
      {"a link as the configs folder", "configs", Plant::LinkToFolder, "a link of uid %n"},
      {"a link to a file as the configs folder", "configs", Plant::LinkToFile, "a link of uid %n"},
      {"a file as the configs folder", "configs", Plant::File, "a file of uid %n"},
      {"another account's logs folder", "logs", Plant::OthersFolder, "a folder of uid %n"},
      {"a link as the logs folder", "logs", Plant::LinkToFolder, "a link of uid %n"},
      {"a file as the logs folder", "logs", Plant::File, "a file of uid %n"},
  };
  const Account daemon = account("daemon");
  const Account nobody = account("nobody");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* dir : {"/spool", "/work", "/victim"}) fs::remove_all(m_root + dir);
    m_launcher.calls.clear();
    // The victim's own home and file, where a planted link points.
    fs::create_directories(m_root + "/victim/home");
    ASSERT_EQ(chown((m_root + "/victim/home").c_str(), daemon.uid, daemon.gid), 0);
    const std::string bashrc = m_root + "/victim/home/.bashrc";
    std::ofstream(bashrc) << "export SECRET=1\n";
    ASSERT_EQ(chown(bashrc.c_str(), daemon.uid, daemon.gid), 0);
    chmod(bashrc.c_str(), 0600);

    const std::string parent = *row.shared ? m_config.workRoot + "/" + row.shared : m_config.spoolBase;
    const std::string target = *row.shared ? place(row.shared, "daemon") : folder("daemon");
    fs::create_directories(parent);
    // Runs in this loop change the mask, so the mode is set outright: the run refuses a working
    // root that others may write in. In the spool rows the folder does not exist yet and the call
    // has no effect.
    chmod(m_config.workRoot.c_str(), 0755);
    const Account by = row.plant == Plant::RootsFolder ? Account{0, 0} : nobody;
    switch (row.plant) {
      case Plant::OthersFolder:
      case Plant::RootsFolder:
        fs::create_directories(target);
        // The other account's bait: the job's names as links to the victim's file.
        fs::create_symlink(bashrc, target + "/5.pdf");
        fs::create_symlink(bashrc, target + "/5.job");
        chmod(target.c_str(), 0777);
        break;
      case Plant::LinkToFolder: fs::create_symlink(m_root + "/victim/home", target); break;
      case Plant::LinkToFile: fs::create_symlink(bashrc, target); break;
      case Plant::File: std::ofstream(target) << "planted"; break;
    }
    // lchown changes a link itself. chown would follow it and give the victim's home or file to
    // the planting account, which would spoil the comparison later.
    ASSERT_EQ(lchown(target.c_str(), by.uid, by.gid), 0);

    ASSERT_EQ(run({"5", "daemon", "Report.pdf", "1", "sides=one-sided"}, "%PDF new"), 0) << m_err;

    // One line, naming what stood there and where it went.
    const std::vector<std::string> aside =
        namesIn(parent, fs::path(target).filename().string() + ".moved-aside-");
    // An ASSERT, because aside[0] is used below. The end of the name is not fixed, so the entry is
    // found by its prefix, and exactly one must be there.
    ASSERT_EQ(aside.size(), 1u) << m_err;
    std::string what = row.what;
    if (what.find("%n") != std::string::npos) what.replace(what.find("%n"), 2, std::to_string(by.uid));
    EXPECT_EQ(m_err, "WARNING: Moved " + target + " (" + what + ") aside to " + parent + "/" + aside[0] +
                         "; a fresh folder takes its place\n");
    // Owner and kind are those of the planted entry, which shows that it was moved as it stood and
    // that a link was not resolved on the way.
    EXPECT_EQ(statOf(parent + "/" + aside[0]).st_uid, by.uid);
    const mode_t kind = row.plant == Plant::File ? S_IFREG
                        : row.plant == Plant::LinkToFile || row.plant == Plant::LinkToFolder ? S_IFLNK
                                                                                            : S_IFDIR;
    EXPECT_EQ(statOf(parent + "/" + aside[0]).st_mode & S_IFMT, kind);
    // The fresh place is the account's own, owner-only.
    const struct stat st = statOf(target);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, daemon.uid);
    EXPECT_EQ(st.st_gid, daemon.gid);
    // The job is whole in the account's own folder; the victim's file and
    // folder are as they were.
    EXPECT_EQ(readWhole(folder("daemon") + "/5.pdf"), "%PDF new");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder("daemon") + "/5.pdf")));
    EXPECT_EQ(readWhole(folder("daemon") + "/5.job"), "dmCopies:1\nname:Report\nOthers:sides=one-sided");
    EXPECT_EQ(readWhole(bashrc), "export SECRET=1\n");
    // The home still holds its one file, so neither the job nor the ticket was written through a
    // planted link.
    EXPECT_EQ(namesIn(m_root + "/victim/home", ""), std::vector<std::string>{".bashrc"});
    EXPECT_EQ(m_launcher.calls.size(), 1u);
  }
}

// Another account that owned the spool folder (a uid used again, say)
// waits for the job and tries to swap the PDF for a link to the victim's
// own file: after the job it can no longer reach the folder at all.
TEST_F(CaptureTest, AnotherAccountCannotSwapTheJobsPdf) {
  const Account nobody = account("nobody");
  const std::string dir = folder("daemon");
  // The way in is open to every account, as /var/spool is.
  ASSERT_EQ(chmod(m_root.c_str(), 0755), 0);
  fs::create_directories(dir);
  // The base is made by the test and not by the run, so it is opened by hand. Together with the
  // root folder's mode this leaves the account's own folder as the only thing that can stop the
  // other account.
  ASSERT_EQ(chmod(m_config.spoolBase.c_str(), 0755), 0);
  ASSERT_EQ(chown(dir.c_str(), nobody.uid, nobody.gid), 0);
  // The run finds a folder of another uid in the account's place, moves it aside and makes a new
  // one with mode 0700 under the same path.
  ASSERT_EQ(run({"5", "daemon", "Report.pdf", "1", ""}, "%PDF new"), 0) << m_err;
  const std::string pdf = dir + "/5.pdf";
  const std::string bashrc = m_root + "/bashrc";
  std::ofstream(bashrc) << "export SECRET=1\n";
  // Tries to remove the PDF, to rename it, to plant a new link beside it and to open it for
  // writing. The chain stops at the first success, so false means that each of them was refused.
  EXPECT_FALSE(asAccount("nobody", [&] {
    return unlink(pdf.c_str()) == 0 || rename(pdf.c_str(), (pdf + ".x").c_str()) == 0 ||
           symlink(bashrc.c_str(), (dir + "/6.pdf").c_str()) == 0 || open(pdf.c_str(), O_WRONLY) >= 0;
  }));
  EXPECT_EQ(readWhole(pdf), "%PDF new");
  // The listing also rules out a leftover 6.pdf link or a renamed PDF.
  EXPECT_EQ(namesIn(dir, ""), (std::vector<std::string>{"5.job", "5.pdf"}));
}

// The shared folders above the accounts' places must be root's alone;
// otherwise the job is refused with one line before anything is written.
TEST_F(CaptureTest, SharedFoldersThatAreNotRootsAloneRefuseTheJob) {
  enum class Kind { OthersFolder, OpenFolder, Link, File, StickyFolder };
  const struct {
    const char* name;
    const char* path;  // under m_root
    Kind kind;
    const char* what;  // "" = accepted
  } rows[] = {
      {"working root of another account's", "/work", Kind::OthersFolder, "a folder of uid %n"},
      {"working root open to all", "/work", Kind::OpenFolder,
       "a folder that others may write in (mode 0777)"},
      {"working root a link", "/work", Kind::Link, "a link of uid 0"},
      {"working root a file", "/work", Kind::File, "a file of uid 0"},
      {"configs of another account's", "/work/configs", Kind::OthersFolder, "a folder of uid %n"},
      {"configs a link", "/work/configs", Kind::Link, "a link of uid 0"},
      {"logs open to all", "/work/logs", Kind::OpenFolder,
       "a folder that others may write in (mode 0777)"},
      {"logs a file", "/work/logs", Kind::File, "a file of uid 0"},
      {"spool base of another account's", "/spool", Kind::OthersFolder, "a folder of uid %n"},
      {"spool base a link", "/spool", Kind::Link, "a link of uid 0"},
      {"spool base open to all", "/spool", Kind::OpenFolder,
       "a folder that others may write in (mode 0777)"},
      // as an earlier package made them: others may add, but not move or remove
      {"sticky working root", "/work", Kind::StickyFolder, ""},
      {"sticky configs", "/work/configs", Kind::StickyFolder, ""},
      {"sticky logs", "/work/logs", Kind::StickyFolder, ""},
  };
  const Account nobody = account("nobody");
  // Each row puts one odd entry at path, runs a good job and expects either a refusal or, where
  // what is empty, a normal run.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* dir : {"/spool", "/work", "/elsewhere"}) fs::remove_all(m_root + dir);
    m_launcher.calls.clear();
    const std::string path = m_root + row.path;
    // Only the parents are made, as root, so the entry at path is the one thing out of order in
    // its row.
    fs::create_directories(fs::path(path).parent_path());
    fs::create_directories(m_root + "/elsewhere");
    switch (row.kind) {
      case Kind::OthersFolder:
        fs::create_directories(path);
        ASSERT_EQ(chown(path.c_str(), nobody.uid, nobody.gid), 0);
        break;
      case Kind::OpenFolder: fs::create_directories(path), chmod(path.c_str(), 0777); break;
      // The sticky bit makes the difference to the open folder: in a folder of mode 01777 an entry
      // can be renamed or removed only by its owner, the folder's owner or root, so an account's
      // place cannot be swapped by others.
      case Kind::StickyFolder: fs::create_directories(path), chmod(path.c_str(), 01777); break;
      case Kind::Link: fs::create_symlink(m_root + "/elsewhere", path); break;
      case Kind::File: std::ofstream(path) << "planted"; break;
    }
    const int status = run({"5", "daemon", "t", "1", ""}, pdfBytes(20));
    if (!*row.what) {
      EXPECT_EQ(status, 0) << m_err;
      EXPECT_EQ(m_err, "");
      EXPECT_EQ(statOf(place("configs", "daemon")).st_uid, account("daemon").uid);
      // An accepted sticky folder keeps its mode; the run does not tighten it to 0755.
      EXPECT_EQ(statOf(path).st_mode & 07777, 01777u);
      continue;
    }
    std::string what = row.what;
    if (what.find("%n") != std::string::npos) what.replace(what.find("%n"), 2, std::to_string(nobody.uid));
    EXPECT_EQ(status, 5);
    EXPECT_EQ(m_err, "ERROR: " + path + " must be a folder that only root can change; it is " + what + "\n");
    // Neither the account's spool folder nor anything behind a link exists after the refusal, so
    // the shared folders are checked before any of them is used.
    EXPECT_FALSE(fs::exists(folder("daemon")));
    EXPECT_TRUE(namesIn(m_root + "/elsewhere", "").empty());
    EXPECT_TRUE(m_launcher.calls.empty());
  }
}

// --- the program's outer contract -------------------------------------------

TEST_F(CaptureTest, DiscoveryAndUsage) {
  // Without arguments the program lists its device on standard output, in one line, and succeeds.
  EXPECT_EQ(run({}, ""), 0);
  EXPECT_EQ(m_out,
            "file tolvopdf:/ \"Virtual PDF Printer\" \"TolvoPrinter\" "
            "\"MFG:Tolvo;MDL:TolvoPrinter;DES:TolvoPrinter - Prints documents as PDF files;"
            "CLS:PRINTER;CMD:POSTSCRIPT;\"\n");
  EXPECT_EQ(m_err, "");

  // One, four and seven arguments: on either side of the accepted five, or six with a file. The
  // answer is the usage line on the error output, yet the status is 0.
  const std::vector<std::vector<std::string>> wrongCounts = {
      {"1"}, {"1", "u", "t", "1"}, {"1", "u", "t", "1", "", "f", "extra"}};
  for (const auto& args : wrongCounts) {
    SCOPED_TRACE(args.size());
    EXPECT_EQ(run(args, pdfBytes(10)), 0);
    EXPECT_EQ(m_err, "Usage: tolvopdf job-id user title copies options [file]\n");
    EXPECT_EQ(m_out, "");
  }
  EXPECT_FALSE(fs::exists(m_config.spoolBase));
  EXPECT_TRUE(m_launcher.calls.empty());
}

TEST_F(CaptureTest, InputThatIsNoPdfCreatesNothing) {
  struct Case {
    const char* name;
    std::string data;
  };
  const Case cases[] = {
      {"empty", ""},
      {"PostScript", "%!PS-Adobe-3.0\n"},
      {"shorter than the magic", "%PD"},
      {"lower case", "%pdf-1.4"},
      {"PDF wrapped in PJL", "\x1b%-12345X@PJL\n%PDF-1.4"},
      {"binary", std::string("\0\x01\x02\x03", 4)},
  };
  for (const Case& c : cases) {
    // Each content is tried in all three ways, since a pipe cannot be rewound after its first
    // bytes have been looked at, and the verdict must not depend on the way.
    for (const Input how : {Input::File, Input::Pipe, Input::Argument}) {
      SCOPED_TRACE(std::string(c.name) + " via " + std::to_string(static_cast<int>(how)));
      EXPECT_EQ(run({"1", "daemon", "t", "1", ""}, c.data, how), 5);
      EXPECT_EQ(m_err, "ERROR: Application print output is not compatible\n");
    }
  }
  EXPECT_FALSE(fs::exists(m_config.spoolBase));
  EXPECT_TRUE(m_launcher.calls.empty());
}

TEST_F(CaptureTest, UnreadableInputCreatesNothing) {
  // A folder as standard input: read(2) fails with EISDIR.
  const int dirIn = open(m_root.c_str(), O_RDONLY | O_DIRECTORY);
  // Calls runBackend directly, because run() always opens a regular file, a pipe or /dev/null as
  // input. The count of 6 is the program name and five arguments, without the null pointer.
  const char* argv[] = {"tolvopdf", "1", "daemon", "t", "1", "", nullptr};
  const int err = memfd_create("err", 0);
  EXPECT_EQ(runBackend(6, argv, m_config, m_launcher, {dirIn, 1, err}), 5);
  close(dirIn);
  EXPECT_EQ(tolvo::test::readFd(err), "ERROR: Application print output unreadable\n");

  // The file argument names nothing.
  EXPECT_EQ(run({"1", "daemon", "t", "1", "", m_root + "/no-such-job"}, ""), 5);
  EXPECT_EQ(m_err, "ERROR: Application print output unreadable\n");
  EXPECT_FALSE(fs::exists(m_config.spoolBase));
  EXPECT_TRUE(m_launcher.calls.empty());
}

TEST_F(CaptureTest, FolderThatCannotBeMadeCancelsTheJob) {
  // A regular file where a parent of the spool base belongs.
  m_config.spoolBase = m_root + "/job-input/spool";
  // run() writes job-input before the backend starts, so a regular file already stands where the
  // spool base needs a folder and creating the path fails.
  EXPECT_EQ(run({"1", "daemon", "t", "1", ""}, pdfBytes(10)), 5);
  EXPECT_EQ(m_err, "ERROR: Unable to create output directory at " + folder("daemon") + "\n");
  EXPECT_TRUE(m_launcher.calls.empty());
}

TEST_F(CaptureTest, FailuresAfterTheCheckCancelAndKeepWhatWasWritten) {
  // The uploader cannot be started: the job's files stay for a later try.
  m_launcher.result = {false, -1, "no such program"};
  EXPECT_EQ(run({"4", "daemon", "t", "1", ""}, pdfBytes(64)), 5);
  EXPECT_EQ(m_err, "ERROR: Unable to start " + m_config.uploaderPath + ": no such program\n");
  EXPECT_EQ(readWhole(folder("daemon") + "/4.pdf"), pdfBytes(64));
  EXPECT_EQ(readWhole(folder("daemon") + "/4.job"), "dmCopies:1\nname:t\nOthers:");

  // No such group.
  m_config.groupName = "no-such-group-42";
  // The group is looked up before the PDF is stored, so this failure, unlike the one above, leaves
  // no file of the new job.
  EXPECT_EQ(run({"5", "daemon", "t", "1", ""}, pdfBytes(64)), 5);
  EXPECT_EQ(m_err, "ERROR: No group \"no-such-group-42\"\n");
  EXPECT_FALSE(fs::exists(folder("daemon") + "/5.pdf"));
}

TEST_F(CaptureTest, AFullDiskIsReportedNotHidden) {
  // A file size limit stands in for a full disk: the PDF's writes fail.
  const std::string data = pdfBytes(3u << 20);
  // Written here, before the limit is in force, as the limit would cut this file short too.
  const std::string input = writeInput(data);
  for (const Input how : {Input::File, Input::Pipe}) {
    SCOPED_TRACE(static_cast<int>(how));
    fs::remove_all(m_config.spoolBase);
    // Runs inside the child of EXPECT_EXIT, so the size limit and the ignored signal end with that
    // child. The writer thread is started here as well, because a thread of the parent would not
    // exist after a fork.
    const auto capture = [&] {
      std::thread writer;
      const int in = how == Input::Pipe ? feedPipe(data, writer) : open(input.c_str(), O_RDONLY);
      // By default SIGXFSZ kills the process at the limit. When it is ignored, write fails with
      // EFBIG, the "File too large" of the expected message. The limit is 1 MiB against a job of 3
      // MiB.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      limit.rlim_cur = limit.rlim_max = 1u << 20;
      setrlimit(RLIMIT_FSIZE, &limit);
      const int status = runWithInput({"6", "daemon", "t", "1", ""}, in);
      // The assertion matches its pattern against the child's standard error, so the captured text
      // is repeated there.
      std::fputs(m_err.c_str(), stderr);
      // _Exit skips destructors, among them that of the writer thread, which may still be joinable
      // and would then end the process by terminate. Status 99 reports a launch that should not
      // have happened, so 5 also proves that no uploader was started.
      std::_Exit(m_launcher.calls.empty() ? status : 99);
    };
    EXPECT_EXIT(capture(),
        ::testing::ExitedWithCode(5), "ERROR: Unable to write .*/6.pdf: File too large; the job is not kept");
    // Nothing half written stays for an uploader to send.
    EXPECT_EQ(namesIn(folder("daemon"), ""), std::vector<std::string>{});
  }
}

// The spool's limit: a job over it leaves nothing, a job at it is kept, and
// an accepted job of the same id (printed again) stays as it was.
TEST_F(CaptureTest, AJobOverTheLimitLeavesNothingAndKeepsEarlierJobs) {
  m_config.maxJobBytes = 1u << 20;
  ASSERT_EQ(run({"20", "daemon", "t", "1", ""}, pdfBytes(1000)), 0) << m_err;
  // Exactly at the limit: 1048576 bytes are accepted, and the loop below sends one byte more.
  ASSERT_EQ(run({"21", "daemon", "t", "1", ""}, pdfBytes(1u << 20)), 0) << m_err;
  const std::string tooLarge =
      "ERROR: The job is larger than the 1 MiB a job may take in the spool (max_job_mb in [spool] of "
      "the settings); the job is not kept\n";
  for (const Input how : {Input::File, Input::Pipe}) {
    SCOPED_TRACE(static_cast<int>(how));
    m_launcher.calls.clear();
    EXPECT_EQ(run({"22", "daemon", "t", "1", ""}, pdfBytes((1u << 20) + 1), how), 5);
    EXPECT_EQ(m_err, tooLarge);
    // Just over: a pipe writer with more left than the pipe holds would wait
    // for ever on a reader that stopped.
    EXPECT_EQ(run({"20", "daemon", "again", "3", ""}, pdfBytes((1u << 20) + 1), how), 5);
    EXPECT_EQ(m_err, tooLarge);
    EXPECT_TRUE(m_launcher.calls.empty());
    // An exact listing would also show a partial file under some temporary name.
    EXPECT_EQ(namesIn(folder("daemon"), ""),
              (std::vector<std::string>{"20.job", "20.pdf", "21.job", "21.pdf"}));
    EXPECT_EQ(readWhole(folder("daemon") + "/20.pdf"), pdfBytes(1000));
    // The refused second job 20 came with the title "again" and 3 copies; the old values show that
    // its ticket was not written either.
    EXPECT_EQ(readWhole(folder("daemon") + "/20.job"), "dmCopies:1\nname:t\nOthers:");
    EXPECT_EQ(readWhole(folder("daemon") + "/21.pdf"), pdfBytes(1u << 20));
  }
}

// A spool on a file system that fills up: the job that does not fit leaves
// nothing behind, the one before it stays whole. The file system is a small
// tmpfs in a mount namespace of the test's own.
TEST_F(CaptureTest, AFullSpoolDiskLeavesNoPartialJob) {
  // Parent and child share this memory file across the fork. It carries the child's reason back,
  // because a failure recorded by the test library in the child would be lost with it.
  const int report = memfd_create("report", 0);
  // A new mount namespace applies to the process for the rest of its life, so a child takes it on.
  // The tmpfs goes away with the namespace when the child ends.
  const pid_t pid = fork();
  if (pid == 0) {
    const auto fail = [&](const std::string& what) {
      (void)!write(report, what.data(), what.size());
      _exit(1);
    };
    // The mounts are made private first; where they are shared, the tmpfs would otherwise appear
    // outside the namespace too. Status 77 is the child's word for "not possible here", which the
    // parent turns into a skip.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      _exit(77);
    fs::create_directories(m_config.spoolBase);
    // 2 MiB take the job of 1000 bytes but not the one of 3 MiB, so the write fails part of the
    // way through.
    if (mount("tolvo-spool", m_config.spoolBase.c_str(), "tmpfs", 0, "size=2m,mode=0755") != 0) _exit(77);
    if (run({"30", "daemon", "t", "1", ""}, pdfBytes(1000)) != 0) fail("the small job failed: " + m_err);
    for (const Input how : {Input::File, Input::Pipe}) {
      if (run({"31", "daemon", "t", "1", ""}, pdfBytes(3u << 20), how) != 5) fail("the large job passed");
      const std::string expected = "ERROR: Unable to write " + folder("daemon") +
                                   "/31.pdf: No space left on device; the job is not kept\n";
      if (m_err != expected) fail("said " + m_err);
      // The file system is the same for both rounds: if the first left a part behind, it would
      // show here and also take room from the second.
      if (namesIn(folder("daemon"), "") != std::vector<std::string>{"30.job", "30.pdf"})
        fail("the folder holds other files");
      if (readWhole(folder("daemon") + "/30.pdf") != pdfBytes(1000)) fail("the earlier job changed");
    }
    if (m_launcher.calls.size() != 1u) fail("the uploader was started for the large job");
    // Leaves without returning into the test, whose checks and TearDown belong to the parent.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string said = tolvo::test::readFd(report);
  // Checked first, because a child killed by a signal has no exit status to compare.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace with a tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
}

TEST(SpoolSettings, MaxJobMb) {
  const std::uint64_t byDefault = tolvo::backend::kDefaultMaxJobMb << 20;
  // A missing key gives the default in silence, a value that cannot be used gives the default with
  // a warning. The largest value is 1048576 MiB, that is 2^20 times 2^20 or 2^40 bytes; one more
  // is refused and not cut down to the limit.
  const struct {
    const char* name;
    std::string text;
    std::uint64_t bytes;
    bool warns;
  } rows[] = {
      {"no file", "", byDefault, false},
      {"commented", "[spool]\n;max_job_mb=10\n", byDefault, false},
      {"set", "[service]\nprint_url=x\n[spool]\nmax_job_mb=10\n[tls]\n", 10u << 20, false},
      {"spaces and CR", "[ spool ]\r\n  max_job_mb = 12 \r\n", 12u << 20, false},
      {"another section's key", "[paths]\nmax_job_mb=10\n", byDefault, false},
      {"the last one counts", "[spool]\nmax_job_mb=10\nmax_job_mb=20\n", 20u << 20, false},
      {"the most", "[spool]\nmax_job_mb=1048576\n", std::uint64_t{1} << 40, false},
      {"zero", "[spool]\nmax_job_mb=0\n", byDefault, true},
      {"too many", "[spool]\nmax_job_mb=1048577\n", byDefault, true},
      {"digits past 64 bits", "[spool]\nmax_job_mb=99999999999999999999999\n", byDefault, true},
      {"a unit", "[spool]\nmax_job_mb=10G\n", byDefault, true},
      {"negative", "[spool]\nmax_job_mb=-1\n", byDefault, true},
      {"empty", "[spool]\nmax_job_mb=\n", byDefault, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // New for each row, so a warning from one row cannot count for the next.
    std::string warning;
    EXPECT_EQ(tolvo::backend::maxJobBytesFrom(row.text, warning), row.bytes);
    EXPECT_EQ(!warning.empty(), row.warns) << warning;
  }
}

TEST(Utf8, EachByteThatIsNotUtf8BecomesTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The rule is one replacement per bad byte, not per sequence: E6 8A followed by x lacks its
  // third byte and gives two replacements and the x. Overlong forms, surrogates and values beyond
  // U+10FFFF are treated the same way. Strings with a nul are built with a length, as they would
  // otherwise end at it.
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } rows[] = {
      {"ascii", "Plan Q3", "Plan Q3"},
      {"empty", "", ""},
      {"two bytes", "\xC3\xA4", "\xC3\xA4"},                                   // ä
      {"three bytes, CJK", "\xE6\x8A\xA5\xE5\x91\x8A", "\xE6\x8A\xA5\xE5\x91\x8A"},  // 报告
      {"four bytes", "\xF0\x9F\x93\x84", "\xF0\x9F\x93\x84"},                  // U+1F4C4
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"last before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"first after the surrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
      {"0xFF", "a\xFF" "b", "a" + fffd + "b"},
      {"0xFE", "\xFE", fffd},
      {"lone continuation byte", "\x80x", fffd + "x"},
      {"lead without its continuation", "\xC3x", fffd + "x"},
      {"three-byte sequence cut short", "\xE6\x8A" "x", fffd + fffd + "x"},
      {"four-byte sequence cut short at the end", "x\xF0\x9F\x93", "x" + fffd + fffd + fffd},
      {"overlong slash", "\xC0\xAF", fffd + fffd},
      {"overlong two-byte lead", "\xC1\xBF", fffd + fffd},
      {"overlong three bytes", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"overlong four bytes", "\xF0\x80\x80\xAF", fffd + fffd + fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"lead byte beyond F4", "\xF5\x80\x80\x80", fffd + fffd + fffd + fffd},
      {"latin-1 among UTF-8", "f\xFCr \xC3\xA4", "f" + fffd + "r \xC3\xA4"},
      {"GBK", "\xB1\xA8\xB8\xE6", fffd + fffd + fffd + fffd},
      {"the replacement character itself", fffd, fffd},
      {"embedded nul", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(tolvo::backend::validUtf8(row.in), row.out);
  }
}

TEST(JobName, FromTitle) {
  // The cut is at the last dot, wherever it stands: "v1.2/notes" becomes "v1", and the slash goes
  // with the rest. A dot at the very start is no extension, so ".profile" stays whole.
  // "(stdin).txt" gives "Untitled", so the extension is gone before the comparison with "(stdin)".
  const std::pair<const char*, const char*> cases[] = {
      {"Q3/Plan.docx", "Q3:Plan"}, {"(stdin)", "Untitled"},  {"archive.tar.gz", "archive.tar"},
      {"", ""},                    {"noext", "noext"},        {".profile", ".profile"},
      {"v1.2/notes", "v1"},        {"(stdin).txt", "Untitled"}, {"a b.c d", "a b"},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(tolvo::backend::jobNameFromTitle(title), name) << title;
}

}  // namespace
