#include "Capture.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/FolderIcon.h"
#include "platform/RenameNoReplace.h"
#include "platform/SessionLauncher.h"
#include "platform/StreamCopy.h"

namespace tolvo::backend {

namespace {

// Closes on every way out of a run, so an early status never leaks a handle.
class Fd {
public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.m_fd), other.m_fd = -1;
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  void reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }
  int get() const { return m_fd; }
  bool ok() const { return m_fd >= 0; }
  // Closes now and reports whether the close succeeded (a late write error).
  bool close() {
    const int fd = m_fd;
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
  }

private:
  int m_fd;
};

void say(int fd, const std::string& text) {
  int ignored = 0;
  platform::writeAll(fd, text.data(), text.size(), ignored);
}

int cancel(const BackendIo& io, const std::string& message) {
  say(io.err, "ERROR: " + message + "\n");
  return kBackendCancel;
}

// Reads up to size bytes; fewer only at the end of the input. -1 on error.
ssize_t readUpTo(int fd, char* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// mkdir -p under the current mask. created: the last folder is new, made by
// this call (a folder that appears meanwhile counts as existing).
bool makeFolders(const std::string& path, bool& created) {
  created = false;
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string parent = path.substr(0, slash);
    if (::mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  if (::mkdir(path.c_str(), 0777) == 0) {
    created = true;
    return true;
  }
  return errno == EEXIST;
}

// O_EXCL: check and create are one step, and a link planted at the name is
// an existing name, never a way to another file. O_NOFOLLOW says the same for
// systems where O_EXCL alone would not.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

std::string failure(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// A folder opened as it stands: never through a link, and a FIFO planted at
// the name cannot hold the job up.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// What stands at name in dir, in words for a log line.
std::string whatStandsAt(int dir, const std::string& name) {
  struct stat st{};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "gone meanwhile";
  const char* kind = S_ISLNK(st.st_mode)   ? "a link"
                     : S_ISDIR(st.st_mode) ? "a folder"
                     : S_ISREG(st.st_mode) ? "a file"
                                           : "a special file";
  return std::string(kind) + " of uid " + std::to_string(st.st_uid);
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Empty when st is a folder that only root can change, else what it is. A
// sticky folder that others may write in still counts: none of them can move
// or remove what root makes there for an account.
std::string notRootsOwn(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != 0) return "a folder of uid " + std::to_string(st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
    return "a folder that others may write in (mode " + octal(st.st_mode) + ")";
  return {};
}

// A folder shared by all accounts, name in parent (path in words): made
// root's 0755 when it is missing. Refused (wrong says why) unless only root
// can change it; err: why it could not be made or opened.
Fd rootsFolder(int parent, const std::string& name, std::string& wrong, int& err) {
  wrong.clear();
  err = 0;
  const bool made = ::mkdirat(parent, name.c_str(), 0755) == 0;
  if (!made && errno != EEXIST) {
    err = errno;
    return Fd();
  }
  Fd fd(::openat(parent, name.c_str(), kFolderFlags));
  if (!fd.ok()) {
    err = errno;
    if (err == ELOOP || err == ENOTDIR) wrong = whatStandsAt(parent, name);
    return Fd();
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) {
    err = errno;
    return Fd();
  }
  wrong = notRootsOwn(st);
  if (!wrong.empty()) return Fd();
  // Root's group too, whatever group the backend runs with.
  if (made && ::fchown(fd.get(), 0, 0) != 0) {
    // Still root's and shut to others; only its group is the backend's.
  }
  return fd;
}

// Renames name within dir to a fresh "<name>.moved-aside-<12 hex digits>",
// never over anything; aside is the new name. False with errno set.
bool moveAside(int dir, const std::string& name, std::string& aside) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    unsigned char random[6];
    if (::getentropy(random, sizeof random) != 0) return false;
    aside = name + ".moved-aside-";
    for (const unsigned char b : random) {
      static const char kDigits[] = "0123456789abcdef";
      aside += kDigits[b >> 4];
      aside += kDigits[b & 15];
    }
    if (platform::renameNoReplace(dir, name.c_str(), dir, aside.c_str()) == 0) return true;
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

struct Owner {
  uid_t uid;
  gid_t gid;
};

// What becomes of the mode of an account's folder that is there already.
enum class ExistingMode { Kept, OwnerOnly };

// The account's own folder name in parent (parentPath in words). A folder
// that is the account's already is used; with ownerOnly, the group's and
// others' bits go. Anything else at the name (another owner's folder, a
// link, a file) is moved aside as root, with one line on err, and a fresh
// folder made: 0700, the account's. created: the folder is new. -1 with
// errno set when that fails.
Fd accountFolder(int parent, const std::string& parentPath, const std::string& name, Owner owner,
                 ExistingMode existing, int errFd, bool& created) {
  created = false;
  Fd fd(::openat(parent, name.c_str(), kFolderFlags));
  const int openErr = fd.ok() ? 0 : errno;
  if (fd.ok()) {
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return Fd();
    if (st.st_uid == owner.uid) {
      const mode_t narrowed = st.st_mode & 0700;
      if (existing == ExistingMode::OwnerOnly && (st.st_mode & 07777) != narrowed &&
          ::fchmod(fd.get(), narrowed) != 0)
        return Fd();
      return fd;
    }
    fd.reset(-1);
  } else if (openErr != ENOENT && openErr != ELOOP && openErr != ENOTDIR) {
    errno = openErr;
    return Fd();
  }
  if (openErr != ENOENT) {
    const std::string what = whatStandsAt(parent, name);
    std::string aside;
    if (!moveAside(parent, name, aside)) return Fd();
    say(errFd, "WARNING: Moved " + parentPath + "/" + name + " (" + what + ") aside to " +
                   parentPath + "/" + aside + "; a fresh folder takes its place\n");
  }
  if (::mkdirat(parent, name.c_str(), 0700) != 0) return Fd();
  fd.reset(::openat(parent, name.c_str(), kFolderFlags));
  struct stat st{};
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0) return Fd();
  // Only root may add a name here; anything but the folder just made means
  // someone could after all.
  if (st.st_uid != ::geteuid()) {
    errno = EEXIST;
    return Fd();
  }
  created = true;
  if (::fchmod(fd.get(), 0700) != 0 || ::fchown(fd.get(), owner.uid, owner.gid) != 0) return Fd();
  return fd;
}

// Removes name from dir if it is still the file that was made there (st):
// a job's files that did not come out whole, never anything put in their
// place meanwhile.
void discard(int dir, const std::string& name, const struct stat& made) {
  struct stat now{};
  if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == made.st_dev &&
      now.st_ino == made.st_ino)
    (void)::unlinkat(dir, name.c_str(), 0);
}

std::string tooLarge(std::uint64_t limit) {
  return "The job is larger than the " + std::to_string(limit >> 20) +
         " MiB a job may take in the spool (max_job_mb in [spool] of the settings)";
}

bool isDecimal(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool isOnePathComponent(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '/' || b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

std::uint64_t maxJobBytesFrom(const std::string& settings, std::string& warning) {
  constexpr std::uint64_t kMostMb = 1u << 20;
  warning.clear();
  std::string section, value;
  bool found = false;
  size_t at = 0;
  while (at < settings.size()) {
    size_t end = settings.find('\n', at);
    if (end == std::string::npos) end = settings.size();
    std::string line = settings.substr(at, end - at);
    at = end + 1;
    const auto trim = [](std::string& t) {
      const size_t first = t.find_first_not_of(" \t\r");
      const size_t last = t.find_last_not_of(" \t\r");
      t = first == std::string::npos ? std::string() : t.substr(first, last - first + 1);
    };
    trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      trim(section);
      continue;
    }
    const size_t eq = line.find('=');
    if (section != "spool" || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    trim(key);
    if (key != "max_job_mb") continue;
    value = line.substr(eq + 1);
    trim(value);
    found = true;
  }
  if (!found) return kDefaultMaxJobMb << 20;
  std::uint64_t mb = 0;
  bool ok = !value.empty() && value.size() <= 7;
  for (const char c : value) {
    if (c < '0' || c > '9') ok = false;
    else mb = mb * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!ok || mb < 1 || mb > kMostMb) {
    warning = "max_job_mb=" + oneLine(value) + " in [spool] is not a number of MiB from 1 to " +
              std::to_string(kMostMb) + "; a job may take " + std::to_string(kDefaultMaxJobMb) + " MiB";
    return kDefaultMaxJobMb << 20;
  }
  return mb << 20;
}

std::string validUtf8(const std::string& text) {
  // The well-formed sequences, lead byte by lead byte: the range the second
  // byte may take rules out overlong forms, surrogates and code points
  // beyond U+10FFFF; every further byte is a plain continuation byte.
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t at = 0;
  while (at < n) {
    const unsigned char lead = s[at];
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    bool whole = length > 0 && at + length <= n;
    for (size_t k = 1; whole && k < length; ++k) {
      const unsigned char b = s[at + k];
      whole = k == 1 ? b >= low && b <= high : b >= 0x80 && b <= 0xBF;
    }
    if (whole) {
      out.append(text, at, length);
      at += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++at;
    }
  }
  return out;
}

std::string discoveryLine() {
  return "file tolvopdf:/ \"Virtual PDF Printer\" \"TolvoPrinter\" "
         "\"MFG:Tolvo;MDL:TolvoPrinter;DES:TolvoPrinter - Prints documents as PDF files;"
         "CLS:PRINTER;CMD:POSTSCRIPT;\"\n";
}

std::string jobNameFromTitle(const std::string& title) {
  std::string name = title;
  for (char& c : name)
    if (c == '/') c = ':';
  // The extension is what follows the last dot; a leading dot starts a name
  // (".profile"), not an extension.
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  if (name == "(stdin)") return "Untitled";
  return name;
}

std::string oneLine(std::string value) {
  for (char& c : value)
    if (c == '\r' || c == '\n') c = ' ';
  return value;
}

std::string ticketText(const std::string& copies, const std::string& jobName,
                       const std::string& options) {
  return "dmCopies:" + copies + "\n" + "name:" + jobName + "\n" + "Others:" + options;
}

int runBackend(int argc, const char* const* argv, const CaptureConfig& config,
               platform::SessionLauncher& launcher, const BackendIo& io) {
  // Root first, discovery included: CUPS runs a 0700 backend as root.
  if (::setuid(0) != 0) {
    say(io.err, "ERROR: tolvopdf cannot be called without root privileges!\n");
    return kBackendOk;
  }

  if (argc == 1) {
    say(io.out, discoveryLine());
    return kBackendOk;
  }
  // A sixth argument is the job as a file: CUPS passes it so when no filter ran.
  if (argc != 6 && argc != 7) {
    const char* self = argc > 0 && argv[0] ? argv[0] : "";
    say(io.err, std::string("Usage: ") + self + " job-id user title copies options [file]\n");
    return kBackendOk;
  }
  const std::string jobId = argv[1];
  // The ticket is UTF-8 text for its reader: a title in another encoding
  // must not cost the job its options.
  const std::string title = validUtf8(oneLine(argv[3]));
  const std::string copies = validUtf8(oneLine(argv[4]));
  const std::string options = validUtf8(oneLine(argv[5]));

  // The job must be a PDF; nothing is created before this is known.
  Fd jobFile;
  int in = io.in;
  if (argc == 7) {
    jobFile.reset(::open(argv[6], O_RDONLY | O_CLOEXEC));
    if (!jobFile.ok()) return cancel(io, "Application print output unreadable");
    in = jobFile.get();
  }
  char magic[4];
  const ssize_t got = readUpTo(in, magic, sizeof magic);
  if (got < 0) return cancel(io, "Application print output unreadable");
  if (got != 4 || std::memcmp(magic, "%PDF", 4) != 0)
    return cancel(io, "Application print output is not compatible");

  // cupsd numbers its jobs; anything else would name files outside the folder.
  if (!isDecimal(jobId))
    return cancel(io, "Refusing the job \"" + oneLine(jobId) + "\": a job id is a decimal number");

  // The print user is the account of exactly that name: a name is never
  // folded onto another account, and a name without one gets nothing. The
  // name becomes a folder of the spool, so one that a directory service
  // spells as a path ("..", "a/b") has no account here either.
  const std::string noAccount =
      "Refusing the job of \"" + oneLine(argv[2]) + "\": no local account has that name";
  if (!isOnePathComponent(argv[2])) return cancel(io, noAccount);
  const passwd* pw = config.lookupAccount ? config.lookupAccount(argv[2]) : ::getpwnam(argv[2]);
  if (!pw || !pw->pw_name || !isOnePathComponent(pw->pw_name)) return cancel(io, noAccount);
  const std::string user = pw->pw_name;
  const platform::SessionUser account{pw->pw_uid, pw->pw_gid, user, pw->pw_dir ? pw->pw_dir : ""};
  const Owner owner{account.uid, account.gid};
  // Whoever prints as root gets nothing written and no window: the uploader
  // would run with every right on the machine.
  if (account.uid == 0)
    return cancel(io, "Refusing the job of \"" + user + "\": the uploader never runs as root");
  const std::string folder = config.spoolBase + "/" + user;

  const group* gr = ::getgrnam(config.groupName.c_str());
  if (!gr) return cancel(io, "No group \"" + config.groupName + "\"");
  if (::setgid(gr->gr_gid) != 0) {
    // Harmless: every folder and file made below gets its owner by fchown.
  }
  ::umask(022);

  // The uploader's own places, configs/<uid> and logs/<uid>, made by root
  // before it starts, so that nothing another account put there first can
  // lock it out or catch what it writes. Every step goes through the open
  // folder above it.
  const std::string rootsOnly = " must be a folder that only root can change; it is ";
  std::string wrong;
  int err = 0;
  bool made = false;
  {
    const size_t slash = config.workRoot.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(config.workRoot.substr(0, slash), made))
      return cancel(io, failure("Unable to create", config.workRoot, errno));
  }
  const Fd work = rootsFolder(AT_FDCWD, config.workRoot, wrong, err);
  if (!wrong.empty()) return cancel(io, config.workRoot + rootsOnly + wrong);
  if (!work.ok()) return cancel(io, failure("Unable to create", config.workRoot, err));
  for (const char* shared : {"configs", "logs"}) {
    const std::string sharedPath = config.workRoot + "/" + shared;
    const Fd fd = rootsFolder(work.get(), shared, wrong, err);
    if (!wrong.empty()) return cancel(io, sharedPath + rootsOnly + wrong);
    if (!fd.ok()) return cancel(io, failure("Unable to create", sharedPath, err));
    const std::string uid = std::to_string(account.uid);
    if (!accountFolder(fd.get(), sharedPath, uid, owner, ExistingMode::OwnerOnly, io.err, made).ok())
      return cancel(io, failure("Unable to create", sharedPath + "/" + uid, errno));
  }

  // The spool base is root's; the user folder in it is the account's own,
  // made once and then left as it is (its mode too). Another owner's folder,
  // or a link or a file in its place, is moved aside: its owner could swap
  // the job's files for links to the user's own. Everything below goes
  // through the open folder, since its owner may write in it.
  if (!makeFolders(config.spoolBase, made))
    return cancel(io, "Unable to create output directory at " + folder);
  const Fd base = rootsFolder(AT_FDCWD, config.spoolBase, wrong, err);
  if (!wrong.empty()) return cancel(io, config.spoolBase + rootsOnly + wrong);
  if (!base.ok()) return cancel(io, "Unable to create output directory at " + folder);
  bool created = false;
  const Fd dir =
      accountFolder(base.get(), config.spoolBase, user, owner, ExistingMode::Kept, io.err, created);
  if (!dir.ok()) return cancel(io, "Unable to create output directory at " + folder);
  if (created) platform::setFolderIcon(folder, config.iconPath);

  // The PDF takes the job's name, or on a clash the first free
  // "<job name>-<n>.pdf"; the ticket always keeps the job's name.
  const std::string jobName = jobNameFromTitle(title);
  ::umask(077);
  std::string pdfName = jobId + ".pdf";
  bool clashed = false;
  Fd pdf(::openat(dir.get(), pdfName.c_str(), kCreateFlags, 0600));
  for (std::int64_t counter = 1; !pdf.ok() && errno == EEXIST; ++counter) {
    pdfName = jobName + "-" + std::to_string(counter) + ".pdf";
    clashed = true;
    pdf.reset(::openat(dir.get(), pdfName.c_str(), kCreateFlags, 0600));
  }
  const std::string pdfPath = folder + "/" + pdfName;
  if (!pdf.ok()) return cancel(io, failure("Unable to create", pdfPath, errno));
  struct stat pdfMade{};
  if (::fstat(pdf.get(), &pdfMade) != 0) return cancel(io, failure("Unable to create", pdfPath, errno));
  // From here on a job that does not come out whole leaves none of its files.
  struct stat ticketMade{};
  bool ticketMadeKnown = false;
  const std::string ticketName = jobId + ".job";
  const auto drop = [&](const std::string& message) {
    if (ticketMadeKnown) discard(dir.get(), ticketName, ticketMade);
    discard(dir.get(), pdfName, pdfMade);
    return cancel(io, message + "; the job is not kept");
  };
  if (::fchown(pdf.get(), account.uid, account.gid) != 0)
    return drop(failure("Unable to create", pdfPath, errno));

  (void)::fchmod(pdf.get(), 0600);

  // The PDF, whole, before the ticket. Root writes past quotas and the
  // blocks a file system keeps for root, so the limit is what bounds a job;
  // a full disk ends it like any failed write.
  const std::uint64_t limit = config.maxJobBytes;
  if (limit < sizeof magic || !platform::writeAll(pdf.get(), magic, sizeof magic, err))
    return drop(limit < sizeof magic ? tooLarge(limit) : failure("Unable to write", pdfPath, err));
  const platform::CopyResult copy = platform::copyStream(in, pdf.get(), limit - sizeof magic);
  if (copy.failure == platform::CopyResult::Failure::Read) return drop("Application print output unreadable");
  if (copy.failure == platform::CopyResult::Failure::TooLarge) return drop(tooLarge(limit));
  if (copy.failure == platform::CopyResult::Failure::Write)
    return drop(failure("Unable to write", pdfPath, copy.err));
  if (!pdf.close()) return drop(failure("Unable to write", pdfPath, errno));

  // Only a whole PDF replaces a ticket of the same job id (a job printed
  // again): a job that fails on its way leaves the earlier one as it was.
  const std::string ticketPath = folder + "/" + ticketName;
  // Unlinking removes a planted link, not what it points to.
  (void)::unlinkat(dir.get(), ticketName.c_str(), 0);
  Fd ticket(::openat(dir.get(), ticketName.c_str(), kCreateFlags, 0600));
  if (!ticket.ok()) return drop(failure("Unable to create", ticketPath, errno));
  ticketMadeKnown = ::fstat(ticket.get(), &ticketMade) == 0;
  if (::fchown(ticket.get(), account.uid, account.gid) != 0)
    return drop(failure("Unable to create", ticketPath, errno));
  (void)::fchmod(ticket.get(), 0600);

  const std::string text = ticketText(copies, jobName, options);
  if (!platform::writeAll(ticket.get(), text.data(), text.size(), err))
    return drop(failure("Unable to write", ticketPath, err));
  if (!ticket.close()) return drop(failure("Unable to write", ticketPath, errno));

  // The uploader derives the PDF's path from the job id; after a clash it is
  // told the name the PDF really got.
  std::vector<std::string> args{jobId, user};
  if (clashed) args.push_back(pdfName);
  const platform::LaunchResult launched = launcher.launch(account, config.uploaderPath, args);
  if (launched.noSession)
    return cancel(io, "No desktop session found for user \"" + user + "\"; the job is kept in " +
                          folder);
  // Reported as done only once the window is up: a window that could not
  // open is a failed job, its files kept for a print from the spool later.
  if (launched.notShown)
    return cancel(io, "The uploader of \"" + user + "\" did not show its window (" +
                          oneLine(launched.error) + "); the job is kept in " + folder);
  if (!launched.started)
    return cancel(io, "Unable to start " + config.uploaderPath + ": " + launched.error);
  return kBackendOk;
}

}  // namespace tolvo::backend
