// The capture run on temporary folders, with a fake session launcher. Runs as
// root (the backend's own condition): owners are set with fchown.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <filesystem>
#include <fstream>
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

struct Launch {
  SessionUser user;
  std::string program;
  std::vector<std::string> args;
};

class FakeLauncher final : public tolvo::platform::SessionLauncher {
public:
  LaunchResult launch(const SessionUser& user, const std::string& program,
                      const std::vector<std::string>& args) override {
    calls.push_back({user, program, args});
    return result;
  }
  std::vector<Launch> calls;
  LaunchResult result{true, 4242, {}};
};

struct Account {
  uid_t uid;
  gid_t gid;
};

Account account(const char* name) {
  const passwd* pw = getpwnam(name);
  if (!pw) return {static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
  return {pw->pw_uid, pw->pw_gid};
}

struct stat statOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::string pdfBytes(size_t size) {
  std::string data = "%PDF-1.4\n";
  data.reserve(size);
  for (size_t i = 0; data.size() < size; ++i) data.push_back(static_cast<char>('0' + i % 71));
  data.resize(size < 4 ? 4 : size);
  return data;
}

// How the job reaches the backend.
enum class Input { file, pipe, argument };

class CaptureTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the backend runs as root";
    if (account("daemon").uid == static_cast<uid_t>(-1) || !getgrnam("lp"))
      GTEST_SKIP() << "needs the accounts daemon and nobody and the group lp";
    char tmpl[] = "/tmp/tolvo-capture-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    m_config = {m_root + "/spool", "/opt/tolvo/pagewell/tavimo", "/opt/tolvo/pagewell/PDFfolder.png",
               "lp"};
    m_savedGid = getgid();
    m_savedMask = umask(022);
    umask(m_savedMask);
  }
  void TearDown() override {
    if (m_root.empty()) return;
    // The run adopts the group and changes the mask, as the program does.
    if (setgid(m_savedGid) != 0) ADD_FAILURE() << "cannot restore the group";
    umask(m_savedMask);
    fs::remove_all(m_root);
  }

  // Runs the backend with argv[1..] = args and the job as input.
  int run(std::vector<std::string> args, const std::string& job, Input how = Input::file) {
    int in = -1;
    std::thread writer;
    if (how == Input::pipe) {
      in = feedPipe(job, writer);
    } else {
      const std::string path = writeInput(job);
      if (how == Input::argument) {
        args.push_back(path);
        in = open("/dev/null", O_RDONLY);
      } else {
        in = open(path.c_str(), O_RDONLY);
      }
    }
    const int status = runWithInput(args, in);
    if (writer.joinable()) writer.join();
    close(in);
    return status;
  }

  std::string writeInput(const std::string& job) {
    const std::string path = m_root + "/job-input";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << job;
    return path;
  }

  // The read end of a pipe that a thread fills with job, then closes.
  static int feedPipe(const std::string& job, std::thread& writer) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    writer = std::thread([fd = fds[1], job] {
      size_t done = 0;
      while (done < job.size()) {
        const ssize_t n = write(fd, job.data() + done, job.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(fd);
    });
    return fds[0];
  }

  int runWithInput(const std::vector<std::string>& args, int in) {
    std::vector<const char*> argv{"tolvopdf"};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const int out = memfd_create("out", 0);
    const int err = memfd_create("err", 0);
    const int status =
        runBackend(static_cast<int>(argv.size()) - 1, argv.data(), m_config, m_launcher, {in, out, err});
    m_out = tolvo::test::readFd(out);
    m_err = tolvo::test::readFd(err);
    return status;
  }

  std::string folder(const std::string& user) const { return m_config.spoolBase + "/" + user; }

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
      {"only the magic, from a file", Input::file, 4},
      {"3 MiB from a file", Input::file, 3u << 20},
      {"3 MiB from a pipe", Input::pipe, 3u << 20},
      {"3 MiB as the file argument", Input::argument, 3u << 20},
  };
  const Account daemon = account("daemon");
  int job = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_launcher.calls.clear();
    const std::string id = std::to_string(++job);
    const std::string data = pdfBytes(c.size);
    EXPECT_EQ(run({id, "DAEMON", "Q3/Plan.docx", "2", "sides=one-sided"}, data, c.how), 0) << m_err;
    EXPECT_EQ(m_err, "");

    const std::string dir = folder("daemon");
    EXPECT_EQ(readWhole(dir + "/" + id + ".pdf"), data);
    EXPECT_EQ(readWhole(dir + "/" + id + ".job"), "dmCopies:2\nname:Q3:Plan\nOthers:sides=one-sided");
    for (const std::string& path : {dir, dir + "/" + id + ".pdf", dir + "/" + id + ".job"}) {
      const struct stat st = statOf(path);
      EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << path;
      EXPECT_EQ(st.st_uid, daemon.uid) << path;
      EXPECT_EQ(st.st_gid, daemon.gid) << path;
    }
    EXPECT_EQ(statOf(m_config.spoolBase).st_mode & 07777, 0755u);
    EXPECT_EQ(statOf(m_config.spoolBase).st_uid, 0u);

    EXPECT_EQ(m_launcher.calls.size(), 1u);
    if (m_launcher.calls.empty()) continue;
    const Launch& l = m_launcher.calls[0];
    EXPECT_EQ(l.program, m_config.uploaderPath);
    EXPECT_EQ(l.args, (std::vector<std::string>{id, "daemon"}));
    EXPECT_EQ(l.user.uid, daemon.uid);
    EXPECT_EQ(l.user.name, "daemon");
  }
}

TEST_F(CaptureTest, UserWithoutAccountGoesToTheSharedFolderAsNobody) {
  const Account nobody = account("nobody");
  ASSERT_EQ(run({"7", "No-Such-User-42", "memo.txt", "1", ""}, pdfBytes(100)), 0) << m_err;
  const std::string dir = folder("anonaymous users");
  for (const std::string& path : {dir, dir + "/7.pdf", dir + "/7.job"}) {
    const struct stat st = statOf(path);
    EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0777u : 0666u) << path;
    EXPECT_EQ(st.st_uid, nobody.uid) << path;
    EXPECT_EQ(st.st_gid, nobody.gid) << path;
  }
  EXPECT_EQ(readWhole(dir + "/7.job"), "dmCopies:1\nname:memo\nOthers:");
  ASSERT_EQ(m_launcher.calls.size(), 1u);
  EXPECT_EQ(m_launcher.calls[0].args, (std::vector<std::string>{"7", "anonaymous users"}));
  EXPECT_EQ(m_launcher.calls[0].user.uid, nobody.uid);
  EXPECT_EQ(m_launcher.calls[0].user.name, "nobody");
}

// A job that resolves to the superuser, by any spelling, writes nothing and
// starts nothing.
TEST_F(CaptureTest, RootsJobIsRefusedBeforeAnythingIsWritten) {
  for (const char* user : {"root", "ROOT"}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(run({"8", user, "secret.pdf", "1", ""}, pdfBytes(100)), 5);
    EXPECT_EQ(m_err, "ERROR: Refusing the job of \"root\": the uploader never runs as root\n");
    EXPECT_FALSE(fs::exists(folder("root")));
  }
  EXPECT_TRUE(m_launcher.calls.empty());
}

TEST_F(CaptureTest, NoDesktopSessionKeepsTheJobAndCancelsIt) {
  m_launcher.result = {false, -1, "no desktop session found for user daemon", true};
  EXPECT_EQ(run({"9", "daemon", "Plan.odt", "2", ""}, pdfBytes(300)), 5);
  EXPECT_EQ(m_err, "ERROR: No desktop session found for user \"daemon\"; the job is kept in " +
                      folder("daemon") + "\n");
  EXPECT_EQ(readWhole(folder("daemon") + "/9.pdf"), pdfBytes(300));
  EXPECT_EQ(readWhole(folder("daemon") + "/9.job"), "dmCopies:2\nname:Plan\nOthers:");
  EXPECT_EQ(m_launcher.calls.size(), 1u);
}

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
  };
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
  ASSERT_EQ(run({"9", "daemon", "first", "1", ""}, "%PDF first"), 0) << m_err;
  ASSERT_EQ(run({"9", "daemon", "Report.odt", "1", "x=1"}, "%PDF second"), 0) << m_err;
  ASSERT_EQ(run({"9", "daemon", "Report.odt", "2", "x=2"}, "%PDF third"), 0) << m_err;

  EXPECT_EQ(readWhole(dir + "/9.pdf"), "%PDF first");
  EXPECT_EQ(readWhole(dir + "/Report-1.pdf"), "%PDF second");
  EXPECT_EQ(readWhole(dir + "/Report-2.pdf"), "%PDF third");
  EXPECT_EQ(readWhole(dir + "/9.job"), "dmCopies:2\nname:Report\nOthers:x=2");
  EXPECT_EQ(statOf(dir + "/Report-2.pdf").st_uid, account("daemon").uid);
  ASSERT_EQ(m_launcher.calls.size(), 3u);
  EXPECT_EQ(m_launcher.calls[0].args, (std::vector<std::string>{"9", "daemon"}));
  EXPECT_EQ(m_launcher.calls[1].args, (std::vector<std::string>{"9", "daemon", "Report-1.pdf"}));
  EXPECT_EQ(m_launcher.calls[2].args, (std::vector<std::string>{"9", "daemon", "Report-2.pdf"}));
}

TEST_F(CaptureTest, ExistingFolderIsLeftAsItIs) {
  const std::string dir = folder("daemon");
  fs::create_directories(dir);
  chmod(dir.c_str(), 0750);
  ASSERT_EQ(run({"3", "daemon", "t", "1", ""}, pdfBytes(50)), 0) << m_err;
  EXPECT_EQ(statOf(dir).st_mode & 07777, 0750u);
  EXPECT_EQ(statOf(dir).st_uid, 0u);
  EXPECT_EQ(statOf(dir + "/3.pdf").st_uid, account("daemon").uid);
}

// --- planted links ----------------------------------------------------------

// Each row plants a link in the user's folder (or as the folder) before the
// job; whatever the link points to must come out untouched.
TEST_F(CaptureTest, PlantedLinksNeverLeadOutOfTheFolder) {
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
      {"in place of the user folder", "", "", false, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_config.spoolBase);
    fs::remove_all(m_root + "/victim");
    fs::create_directories(m_root + "/victim");
    const std::string dir = folder("daemon");
    const std::string victim = m_root + "/victim/" + (c.dangling ? "new" : "passwd");
    if (!c.dangling) {
      std::ofstream(victim) << "root:x:0:0";
      chmod(victim.c_str(), 0644);
    }
    if (*c.linkName) {
      fs::create_directories(dir);
      if (*c.existing) std::ofstream(dir + "/" + c.existing) << "%PDF older";
      fs::create_symlink(victim, dir + "/" + c.linkName);
    } else {
      fs::create_directories(m_config.spoolBase);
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
    if (c.status == 0) {
      EXPECT_EQ(readWhole(dir + "/" + c.pdfName), "%PDF new");
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/5.job")));
      EXPECT_EQ(readWhole(dir + "/5.job"), "dmCopies:1\nname:Report\nOthers:");
    } else {
      EXPECT_EQ(m_err, "ERROR: Unable to create output directory at " + dir + "\n");
      EXPECT_EQ(std::distance(fs::directory_iterator(m_root + "/victim"), {}), 1);
    }
  }
}

// --- the program's outer contract -------------------------------------------

TEST_F(CaptureTest, DiscoveryAndUsage) {
  EXPECT_EQ(run({}, ""), 0);
  EXPECT_EQ(m_out,
            "file tolvopdf:/ \"Virtual PDF Printer\" \"TolvoPrinter\" "
            "\"MFG:Tolvo;MDL:TolvoPrinter;DES:TolvoPrinter - Prints documents as PDF files;"
            "CLS:PRINTER;CMD:POSTSCRIPT;\"\n");
  EXPECT_EQ(m_err, "");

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
    for (const Input how : {Input::file, Input::pipe, Input::argument}) {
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
  // A regular file where the user folder or the spool base belongs.
  fs::create_directories(m_config.spoolBase);
  std::ofstream(folder("daemon")) << "keep me";
  EXPECT_EQ(run({"1", "daemon", "t", "1", ""}, pdfBytes(10)), 5);
  EXPECT_EQ(m_err, "ERROR: Unable to create output directory at " + folder("daemon") + "\n");
  EXPECT_EQ(readWhole(folder("daemon")), "keep me");

  m_config.spoolBase = m_root + "/job-input/spool";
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
  EXPECT_EQ(run({"5", "daemon", "t", "1", ""}, pdfBytes(64)), 5);
  EXPECT_EQ(m_err, "ERROR: No group \"no-such-group-42\"\n");
  EXPECT_FALSE(fs::exists(folder("daemon") + "/5.pdf"));
}

TEST_F(CaptureTest, AFullDiskIsReportedNotHidden) {
  // A file size limit stands in for a full disk: the PDF's writes fail.
  const std::string data = pdfBytes(3u << 20);
  const std::string input = writeInput(data);
  for (const Input how : {Input::file, Input::pipe}) {
    SCOPED_TRACE(static_cast<int>(how));
    fs::remove_all(m_config.spoolBase);
    const auto capture = [&] {
      std::thread writer;
      const int in = how == Input::pipe ? feedPipe(data, writer) : open(input.c_str(), O_RDONLY);
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      limit.rlim_cur = limit.rlim_max = 1u << 20;
      setrlimit(RLIMIT_FSIZE, &limit);
      const int status = runWithInput({"6", "daemon", "t", "1", ""}, in);
      std::fputs(m_err.c_str(), stderr);
      std::_Exit(m_launcher.calls.empty() ? status : 99);
    };
    EXPECT_EXIT(capture(),
        ::testing::ExitedWithCode(5), "ERROR: Unable to write .*/6.pdf: File too large");
  }
}

// The name is lowered as UTF-8 text, whatever the backend's own locale.
TEST(UserName, LoweredAsTheCLibraryLowersUtf8) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } rows[] = {
      {"ascii", "DAEMON", "daemon"},
      {"ascii kept", "daemon-1_x.y", "daemon-1_x.y"},
      {"latin", "\xC3\x84NNE", "\xC3\xA4nne"},                   // ÄNNE -> änne
      {"greek and cyrillic", "\xCE\xA3\xD0\x96", "\xCF\x83\xD0\xB6"},  // ΣЖ -> σж
      {"cjk has no case", "\xE7\x8E\x8B" "A", "\xE7\x8E\x8B" "a"},  // 王A -> 王a
      {"invalid byte kept", "A\xFF" "B", "a\xFF" "b"},
      {"lone continuation byte kept", "\x84X", "\x84x"},
      {"cut sequence kept", "X\xC3", "x\xC3"},
      {"overlong form kept", "\xC0\xC1Z", "\xC0\xC1z"},
      {"embedded nul", std::string("A\0B", 3), std::string("a\0b", 3)},
      {"empty", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(tolvo::backend::lowerUserName(row.in), row.out);
  }
  // The call leaves the thread's locale as it found it.
  EXPECT_EQ(std::string(std::setlocale(LC_CTYPE, nullptr)), "C");
  EXPECT_EQ(::uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
}

TEST(JobName, FromTitle) {
  const std::pair<const char*, const char*> cases[] = {
      {"Q3/Plan.docx", "Q3:Plan"}, {"(stdin)", "Untitled"},  {"archive.tar.gz", "archive.tar"},
      {"", ""},                    {"noext", "noext"},        {".profile", ".profile"},
      {"v1.2/notes", "v1"},        {"(stdin).txt", "Untitled"}, {"a b.c d", "a b"},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(tolvo::backend::jobNameFromTitle(title), name) << title;
}

}  // namespace
