// Printing through a private cupsd: the TolvoPrinter queue with our PPD on
// the device tolvopdf:/, a backend whose spool and uploader live in this
// build tree, and launch_recorder standing in for the uploader.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "AccountDisplay.h"
#include "LaunchRecord.h"

namespace fs = std::filesystem;
using tolvo::test::LaunchRecord;
using tolvo::test::readWhole;

namespace {

const std::string kRoot = TOLVO_TEST_ROOT;
const std::string kCupsd = kRoot + "/cupsd";
const std::string kSpool = kRoot + "/spool";
const std::string kRecords = kRoot + "/records";
// A second queue like TolvoPrinter, without its authenticating policy.
const std::string kTrusting = "TolvoTrusting";

std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command line made of quoted parts; returns its standard
// output, or nullopt when it failed.
std::optional<std::string> shell(const std::string& command) {
  FILE* p = popen(("( " + command + " ) 2>&1").c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (pclose(p) != 0) {
    ADD_FAILURE() << command << "\n" << out;
    return std::nullopt;
  }
  return out;
}

struct Owner {
  uid_t uid;
  gid_t gid;
};

Owner owner(const char* account) {
  const passwd* pw = getpwnam(account);
  return pw ? Owner{pw->pw_uid, pw->pw_gid} : Owner{0, 0};
}

void expectItem(const std::string& path, mode_t mode, Owner who) {
  struct stat st{};
  ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & 07777, mode) << path;
  EXPECT_EQ(st.st_uid, who.uid) << path;
  EXPECT_EQ(st.st_gid, who.gid) << path;
}

class Cupsd : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "cupsd runs a 0700 backend as root only when root itself";
    fs::remove_all(kSpool);
    fs::remove_all(kRecords);
    const std::string why = tolvo::test::prepareTestRoot(kRoot, TOLVO_RECORDER);
    ASSERT_EQ(why, "");
    // A display for the backend: without one it starts no uploader, and
    // without a user manager only onto a server the printing account (daemon
    // here) runs, as a desktop's own is. The recorder in the uploader's place
    // never opens it.
    if (!tolvo::test::AccountDisplay::available()) GTEST_SKIP() << "needs Xvfb for the printing account's display";
    const Owner printing = owner("daemon");
    m_display = std::make_unique<tolvo::test::AccountDisplay>(printing.uid, printing.gid);
    ASSERT_NE(m_display->display(), "") << m_display->why();
    const auto sock = shell("bash " + quote(TOLVO_HARNESS) + " start " + quote(kCupsd) + " " +
                            quote(TOLVO_TEST_BACKEND) + " " + quote(m_display->display()));
    ASSERT_TRUE(sock);
    m_started = true;
    setenv("CUPS_SERVER", sock->substr(0, sock->find('\n')).c_str(), 1);
  }
  void TearDown() override {
    if (m_started) shell("bash " + quote(TOLVO_HARNESS) + " stop " + quote(kCupsd));
    unsetenv("CUPS_SERVER");
    m_display.reset();
  }

  // Prints file as account, which proves who it is to cupsd by its peer
  // credentials on the domain socket, as the package's queue policy asks;
  // returns the job id that cupsd gave it.
  std::string print(const std::string& file, const std::string& account, const std::string& title) {
    return jobId("TolvoPrinter",
                 shell("runuser -u " + quote(account) + " -- env CUPS_SERVER=" +
                       quote(std::getenv("CUPS_SERVER")) + " lp -d TolvoPrinter -t " + quote(title) +
                       " -o sides=one-sided " + quote(file)));
  }

  // Prints file as root in the name of user, on kTrusting: the package's
  // queue as the postinst registers it when cupsd lacks the authenticating
  // policy. The package's own queue hands the backend the name a client
  // proved, so a name of no local account comes through such a queue.
  std::string printInTheNameOf(const std::string& file, const std::string& user,
                               const std::string& title) {
    return jobId(kTrusting, shell("lp -d " + kTrusting + " -U " + quote(user) + " -t " +
                                  quote(title) + " " + quote(file)));
  }

  static std::string jobId(const std::string& queue, const std::optional<std::string>& out) {
    const std::string prefix = "request id is " + queue + "-";
    if (!out || out->find(prefix) == std::string::npos) return {};
    const size_t from = out->find(prefix) + prefix.size();
    return out->substr(from, out->find(' ', from) - from);
  }

  // The recorder's report of the launch for job id and user.
  LaunchRecord launched(const std::string& id, const std::string& user) {
    std::vector<LaunchRecord> recs;
    const bool seen = tolvo::test::waitFor([&] {
      recs = tolvo::test::recordsWithArgs(kRecords, {id, user});
      return !recs.empty();
    });
    if (!seen) {
      ADD_FAILURE() << "no launch for job " << id << "\n" << readWhole(kCupsd + "/log/error_log");
      return {};
    }
    return recs.front();
  }

  bool m_started = false;
  std::unique_ptr<tolvo::test::AccountDisplay> m_display;
};

TEST_F(Cupsd, PrintsThroughTheTolvoPrinterQueue) {
  // Discovery: cupsd lists the device our backend reports. The first request
  // to a scheduler that has only just started is now and then cut off
  // ("lpinfo: Bad file descriptor"), so it is asked again for a while.
  std::string devices;
  EXPECT_TRUE(tolvo::test::waitFor([&devices] {
    devices.clear();
    FILE* p = popen("lpinfo -v 2>&1", "r");
    if (!p) return false;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) devices.append(buf, n);
    return pclose(p) == 0 && devices.find("file tolvopdf:/\n") != std::string::npos;
  }, std::chrono::seconds(10))) << devices;

  ASSERT_TRUE(shell("bash " + quote(TOLVO_HARNESS) + " add-queue " + quote(kCupsd) + " " +
                    quote(TOLVO_PPD)));
  ASSERT_TRUE(shell("bash " + quote(TOLVO_HARNESS) + " add-queue " + quote(kCupsd) + " " +
                    quote(TOLVO_PPD) + " " + kTrusting + " tolvopdf:/ -o printer-op-policy=default"));
  const std::string text = kRoot + "/notes.txt";
  std::ofstream(text) << "Quarterly plan\nline two\n";
  const std::string pdf = kRoot + "/plan.pdf";
  ASSERT_TRUE(shell("cupsfilter -m application/pdf " + quote(text) + " > " + quote(pdf) + " 2>/dev/null"));
  const std::string pdfData = readWhole(pdf);
  ASSERT_EQ(pdfData.substr(0, 4), "%PDF");

  const Owner daemon = owner("daemon");

  // A PDF, handed over unfiltered as the file argument, byte for byte.
  {
    SCOPED_TRACE("PDF job");
    const std::string id = print(pdf, "daemon", "Q3/Plan.docx");
    ASSERT_FALSE(id.empty());
    const LaunchRecord rec = launched(id, "daemon");
    EXPECT_EQ(rec.args.size(), 3u);
    EXPECT_EQ(rec.value("uid"), std::to_string(daemon.uid));
    const std::string dir = kSpool + "/daemon";
    expectItem(dir, 0700, daemon);
    expectItem(dir + "/" + id + ".pdf", 0600, daemon);
    expectItem(dir + "/" + id + ".job", 0600, daemon);
    EXPECT_EQ(readWhole(dir + "/" + id + ".pdf"), pdfData);
    const std::string ticket = readWhole(dir + "/" + id + ".job");
    EXPECT_EQ(ticket.rfind("dmCopies:1\nname:Q3:Plan\nOthers:", 0), 0u) << ticket;
    EXPECT_NE(ticket.find(" sides=one-sided "), std::string::npos) << ticket;
    EXPECT_EQ(std::count(ticket.begin(), ticket.end(), '\n'), 2) << ticket;
  }

  // Text goes through CUPS's filters first and arrives on standard input.
  {
    SCOPED_TRACE("text job");
    const std::string id = print(text, "daemon", "notes.txt");
    ASSERT_FALSE(id.empty());
    launched(id, "daemon");
    const std::string data = readWhole(kSpool + "/daemon/" + id + ".pdf");
    EXPECT_EQ(data.substr(0, 5), "%PDF-");
    EXPECT_EQ(readWhole(kSpool + "/daemon/" + id + ".job").rfind("dmCopies:1\nname:notes\n", 0), 0u);
  }

  // The next job's name is taken already: the PDF takes a clash name, and the
  // uploader is told which.
  {
    SCOPED_TRACE("name clash");
    const std::string next = std::to_string(std::stoi(print(pdf, "daemon", "warm-up")) + 1);
    launched(std::to_string(std::stoi(next) - 1), "daemon");
    std::ofstream(kSpool + "/daemon/" + next + ".pdf") << "%PDF older";
    ASSERT_EQ(print(pdf, "daemon", "Report.odt"), next);
    const LaunchRecord rec = launched(next, "daemon");
    ASSERT_EQ(rec.args.size(), 4u);
    EXPECT_EQ(rec.args[3], "Report-1.pdf");
    EXPECT_EQ(readWhole(kSpool + "/daemon/" + next + ".pdf"), "%PDF older");
    EXPECT_EQ(readWhole(kSpool + "/daemon/Report-1.pdf"), pdfData);
  }

  // A print user without a local account: the job is refused, nothing is
  // written and nothing started, and cupsd's log says why.
  {
    SCOPED_TRACE("job of a name without an account");
    const std::string id = printInTheNameOf(pdf, "Ghost-User-42", "memo");
    ASSERT_FALSE(id.empty());
    // cupsd's log writes the line's quotes escaped.
    const std::string line =
        "[Job " + id + "] Refusing the job of \\\"Ghost-User-42\\\": no local account has that name";
    EXPECT_TRUE(tolvo::test::waitFor(
        [&] { return readWhole(kCupsd + "/log/error_log").find(line) != std::string::npos; }))
        << readWhole(kCupsd + "/log/error_log");
    EXPECT_TRUE(tolvo::test::recordsWithArgs(kRecords, {id}).empty());
    for (const char* name : {"Ghost-User-42", "ghost-user-42", "anonaymous users"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(kSpool + "/" + name))) << name;
  }
}

}  // namespace
