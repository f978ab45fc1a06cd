#include "Capture.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cups/backend.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/FolderIcon.h"
#include "platform/JobContract.h"
#include "platform/RenameNoReplace.h"
#include "platform/SessionLauncher.h"
#include "platform/StreamCopy.h"
#include "platform/UniqueFd.h"
#include "platform/WhatStandsAt.h"

namespace tolvo::backend {

using platform::UniqueFd;
using platform::whatStandsAt;

namespace {

void say(int fd, const std::string& text) {
  int ignored = 0;
  platform::writeAll(fd, text.data(), text.size(), ignored);
}

int cancel(const BackendIo& io, const std::string& message) {
  say(io.err, "ERROR: " + message + "\n");
  return CUPS_BACKEND_CANCEL;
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
UniqueFd rootsFolder(int parent, const std::string& name, std::string& wrong, int& err) {
  wrong.clear();
  err = 0;
  const bool made = ::mkdirat(parent, name.c_str(), 0755) == 0;
  if (!made && errno != EEXIST) {
    err = errno;
    return UniqueFd();
  }
  UniqueFd fd(::openat(parent, name.c_str(), kFolderFlags));
  if (!fd.ok()) {
    err = errno;
    if (err == ELOOP || err == ENOTDIR) wrong = whatStandsAt(parent, name);
    return UniqueFd();
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) {
    err = errno;
    return UniqueFd();
  }
  wrong = notRootsOwn(st);
  if (!wrong.empty()) return UniqueFd();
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
UniqueFd accountFolder(int parent, const std::string& parentPath, const std::string& name, Owner owner,
                 ExistingMode existing, int errFd, bool& created) {
  created = false;
  UniqueFd fd(::openat(parent, name.c_str(), kFolderFlags));
  const int openErr = fd.ok() ? 0 : errno;
  if (fd.ok()) {
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return UniqueFd();
    if (st.st_uid == owner.uid) {
      const mode_t narrowed = st.st_mode & 0700;
      if (existing == ExistingMode::OwnerOnly && (st.st_mode & 07777) != narrowed &&
          ::fchmod(fd.get(), narrowed) != 0)
        return UniqueFd();
      return fd;
    }
    fd.reset();
  } else if (openErr != ENOENT && openErr != ELOOP && openErr != ENOTDIR) {
    errno = openErr;
    return UniqueFd();
  }
  if (openErr != ENOENT) {
    const std::string what = whatStandsAt(parent, name);
    std::string aside;
    if (!moveAside(parent, name, aside)) return UniqueFd();
    say(errFd, "WARNING: Moved " + parentPath + "/" + name + " (" + what + ") aside to " +
                   parentPath + "/" + aside + "; a fresh folder takes its place\n");
  }
  if (::mkdirat(parent, name.c_str(), 0700) != 0) return UniqueFd();
  fd.reset(::openat(parent, name.c_str(), kFolderFlags));
  struct stat st{};
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0) return UniqueFd();
  // Only root may add a name here; anything but the folder just made means
  // someone could after all.
  if (st.st_uid != ::geteuid()) {
    errno = EEXIST;
    return UniqueFd();
  }
  created = true;
  if (::fchmod(fd.get(), 0700) != 0 || ::fchown(fd.get(), owner.uid, owner.gid) != 0) return UniqueFd();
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
  using namespace contract;
  return std::string(kCopiesKey) + kKeySeparator + copies + kLineEnd + kNameKey + kKeySeparator + jobName +
         kLineEnd + kOptionsKey + kKeySeparator + options;
}


namespace {

// The job's arguments, each made one line of UTF-8 for the ticket's reader: a
// title in another encoding must not cost the job its options.
struct JobArguments {
  std::string id;
  const char* userName;
  std::string title;
  std::string copies;
  std::string options;
};

JobArguments jobArguments(const char* const* argv) {
  return {argv[1], argv[2], validUtf8(oneLine(argv[3])), validUtf8(oneLine(argv[4])),
          validUtf8(oneLine(argv[5]))};
}

// The job's data: standard input, or the file CUPS names as the sixth
// argument, and its first four bytes.
struct PdfInput {
  UniqueFd file;
  int fd = -1;
  char magic[4];
};

// Empty when the input reads and begins "%PDF"; else why not.
std::string openPdf(int argc, const char* const* argv, const BackendIo& io, PdfInput& input) {
  input.fd = io.in;
  if (argc == 7) {
    input.file.reset(::open(argv[6], O_RDONLY | O_CLOEXEC));
    if (!input.file.ok()) return "Application print output unreadable";
    input.fd = input.file.get();
  }
  const ssize_t got = readUpTo(input.fd, input.magic, sizeof input.magic);
  if (got < 0) return "Application print output unreadable";
  if (got != 4 || std::memcmp(input.magic, "%PDF", 4) != 0) return "Application print output is not compatible";
  return {};
}

// The account the job is printed for, as the launcher and the files see it.
struct Account {
  platform::SessionUser user;
  Owner owner;
};

// Empty when name is exactly an account's, and not root's; else why not.
// The name becomes a folder of the spool, so one that a directory service
// spells as a path ("..", "a/b") has no account here either.
std::string findAccount(const CaptureConfig& config, const char* name, Account& account) {
  const std::string noAccount = "Refusing the job of \"" + oneLine(name) + "\": no local account has that name";
  if (!isOnePathComponent(name)) return noAccount;
  const passwd* pw = config.lookupAccount ? config.lookupAccount(name) : ::getpwnam(name);
  if (!pw || !pw->pw_name || !isOnePathComponent(pw->pw_name)) return noAccount;
  account.user = {pw->pw_uid, pw->pw_gid, pw->pw_name, pw->pw_dir ? pw->pw_dir : ""};
  account.owner = {pw->pw_uid, pw->pw_gid};
  // Whoever prints as root gets nothing written and no window: the uploader
  // would run with every right on the machine.
  if (account.user.uid == 0)
    return "Refusing the job of \"" + account.user.name + "\": the uploader never runs as root";
  return {};
}

const std::string kRootsOnly = " must be a folder that only root can change; it is ";

// The uploader's own places, configs/<uid> and logs/<uid> in the working
// root, made by root before it starts, so that nothing another account put
// there first can lock it out or catch what it writes. Every step goes
// through the open folder above it. Empty, or why not.
std::string prepareWorkRoot(const std::string& workRoot, const Account& account, int errFd) {
  std::string wrong;
  int err = 0;
  bool made = false;
  const size_t slash = workRoot.rfind('/');
  if (slash != std::string::npos && slash > 0 && !makeFolders(workRoot.substr(0, slash), made))
    return failure("Unable to create", workRoot, errno);
  const UniqueFd work = rootsFolder(AT_FDCWD, workRoot, wrong, err);
  if (!wrong.empty()) return workRoot + kRootsOnly + wrong;
  if (!work.ok()) return failure("Unable to create", workRoot, err);
  for (const char* shared : {contract::kConfigsFolder, contract::kLogsFolder}) {
    const std::string sharedPath = workRoot + "/" + shared;
    const UniqueFd fd = rootsFolder(work.get(), shared, wrong, err);
    if (!wrong.empty()) return sharedPath + kRootsOnly + wrong;
    if (!fd.ok()) return failure("Unable to create", sharedPath, err);
    const std::string uid = contract::accountFolderName(account.user.uid);
    if (!accountFolder(fd.get(), sharedPath, uid, account.owner, ExistingMode::OwnerOnly, errFd, made).ok())
      return failure("Unable to create", sharedPath + "/" + uid, errno);
  }
  return {};
}

// The spool base is root's; the user folder in it is the account's own,
// made once and then left as it is (its mode too). Another owner's folder,
// or a link or a file in its place, is moved aside: its owner could swap
// the job's files for links to the user's own. Empty with dir open, or why
// not.
std::string openUserFolder(const CaptureConfig& config, const Account& account, int errFd, UniqueFd& dir) {
  const std::string folder = contract::userFolder(config.spoolBase, account.user.name);
  std::string wrong;
  int err = 0;
  bool made = false;
  if (!makeFolders(config.spoolBase, made)) return "Unable to create output directory at " + folder;
  const UniqueFd base = rootsFolder(AT_FDCWD, config.spoolBase, wrong, err);
  if (!wrong.empty()) return config.spoolBase + kRootsOnly + wrong;
  if (!base.ok()) return "Unable to create output directory at " + folder;
  bool created = false;
  dir = accountFolder(base.get(), config.spoolBase, account.user.name, account.owner, ExistingMode::Kept, errFd,
                      created);
  if (!dir.ok()) return "Unable to create output directory at " + folder;
  if (created) platform::setFolderIcon(folder, config.iconPath);
  return {};
}

// The job's two files in the user's folder, each known by what was made
// (made), so that a job that does not come out whole removes its own files
// and never anything put in their place.
struct JobFiles {
  UniqueFd pdf;
  UniqueFd ticket;
  std::string pdfName;
  std::string pdfPath;
  std::string ticketName;
  std::string ticketPath;
  bool clashed = false;
  struct stat pdfMade {};
  struct stat ticketMade {};
  bool ticketMadeKnown = false;
};

// The PDF, made empty: the job's name, or on a clash the first free "<job
// name>-<n>.pdf". Through the open folder, since its owner may write in it.
// Empty, or why not.
std::string createPdf(int dir, const std::string& folder, const JobArguments& job, JobFiles& files) {
  const std::string jobName = jobNameFromTitle(job.title);
  ::umask(077);
  files.pdfName = contract::pdfName(job.id);
  files.pdf.reset(::openat(dir, files.pdfName.c_str(), kCreateFlags, 0600));
  for (std::int64_t counter = 1; !files.pdf.ok() && errno == EEXIST; ++counter) {
    files.pdfName = contract::clashPdfName(jobName, counter);
    files.clashed = true;
    files.pdf.reset(::openat(dir, files.pdfName.c_str(), kCreateFlags, 0600));
  }
  files.pdfPath = folder + "/" + files.pdfName;
  if (!files.pdf.ok()) return failure("Unable to create", files.pdfPath, errno);
  if (::fstat(files.pdf.get(), &files.pdfMade) != 0) return failure("Unable to create", files.pdfPath, errno);
  return {};
}

// The account's PDF, whole: the four bytes already read, then the rest of
// the input. Root writes past quotas and the blocks a file system keeps for
// root, so the limit is what bounds a job; a full disk ends it like any
// failed write.
std::string writePdf(PdfInput& input, const Account& account, std::uint64_t limit, JobFiles& files) {
  if (::fchown(files.pdf.get(), account.owner.uid, account.owner.gid) != 0)
    return failure("Unable to create", files.pdfPath, errno);
  (void)::fchmod(files.pdf.get(), 0600);
  int err = 0;
  if (limit < sizeof input.magic) return tooLarge(limit);
  if (!platform::writeAll(files.pdf.get(), input.magic, sizeof input.magic, err))
    return failure("Unable to write", files.pdfPath, err);
  const platform::CopyResult copy = platform::copyStream(input.fd, files.pdf.get(), limit - sizeof input.magic);
  if (copy.failure == platform::CopyResult::Failure::Read) return "Application print output unreadable";
  if (copy.failure == platform::CopyResult::Failure::TooLarge) return tooLarge(limit);
  if (copy.failure == platform::CopyResult::Failure::Write)
    return failure("Unable to write", files.pdfPath, copy.err);
  if (!files.pdf.close()) return failure("Unable to write", files.pdfPath, errno);
  return {};
}

// The account's ticket, always under the job id's name. Only a whole PDF
// replaces a ticket of the same job id (a job printed again): a job that
// fails on its way leaves the earlier one as it was.
std::string writeTicket(int dir, const std::string& folder, const JobArguments& job, const Account& account,
                        JobFiles& files) {
  files.ticketPath = folder + "/" + files.ticketName;
  // Unlinking removes a planted link, not what it points to.
  (void)::unlinkat(dir, files.ticketName.c_str(), 0);
  files.ticket.reset(::openat(dir, files.ticketName.c_str(), kCreateFlags, 0600));
  if (!files.ticket.ok()) return failure("Unable to create", files.ticketPath, errno);
  files.ticketMadeKnown = ::fstat(files.ticket.get(), &files.ticketMade) == 0;
  if (::fchown(files.ticket.get(), account.owner.uid, account.owner.gid) != 0)
    return failure("Unable to create", files.ticketPath, errno);
  (void)::fchmod(files.ticket.get(), 0600);

  const std::string text = ticketText(job.copies, jobNameFromTitle(job.title), job.options);
  int err = 0;
  if (!platform::writeAll(files.ticket.get(), text.data(), text.size(), err))
    return failure("Unable to write", files.ticketPath, err);
  if (!files.ticket.close()) return failure("Unable to write", files.ticketPath, errno);
  return {};
}

// What a job that did not come out whole leaves: none of its files.
void discardJob(int dir, const JobFiles& files) {
  if (files.ticketMadeKnown) discard(dir, files.ticketName, files.ticketMade);
  discard(dir, files.pdfName, files.pdfMade);
}

// The uploader in the account's session, told the job; after a clash it is
// told the name the PDF really got, since it derives the PDF's path from the
// job id. The job is done only once the window is up: a window that could
// not open is a failed job, its files kept for a print from the spool later.
std::string launchUploader(platform::SessionLauncher& launcher, const CaptureConfig& config, const Account& account,
                           const JobArguments& job, const JobFiles& files) {
  const std::string& user = account.user.name;
  const std::string folder = contract::userFolder(config.spoolBase, user);
  const platform::LaunchResult launched = launcher.launch(
      account.user, config.uploaderPath, contract::uploaderArguments(job.id, user, files.clashed ? files.pdfName : ""));
  if (launched.noSession)
    return "No desktop session found for user \"" + user + "\"; the job is kept in " + folder;
  if (launched.notShown)
    return "The uploader of \"" + user + "\" did not show its window (" + oneLine(launched.error) +
           "); the job is kept in " + folder;
  if (!launched.started) return "Unable to start " + config.uploaderPath + ": " + launched.error;
  return {};
}

}  // namespace

int runBackend(int argc, const char* const* argv, const CaptureConfig& config,
               platform::SessionLauncher& launcher, const BackendIo& io) {
  // Root first, discovery included: CUPS runs a 0700 backend as root.
  if (::setuid(0) != 0) {
    say(io.err, "ERROR: tolvopdf cannot be called without root privileges!\n");
    return CUPS_BACKEND_OK;
  }

  // No arguments: the device line, for discovery.
  if (argc == 1) {
    say(io.out, discoveryLine());
    return CUPS_BACKEND_OK;
  }

  // A sixth argument is the job as a file: CUPS passes it so when no filter ran.
  if (argc != 6 && argc != 7) {
    const char* self = argc > 0 && argv[0] ? argv[0] : "";
    say(io.err, std::string("Usage: ") + self + " job-id user title copies options [file]\n");
    return CUPS_BACKEND_OK;
  }
  const JobArguments job = jobArguments(argv);

  // The job must be a PDF; nothing is created before this is known.
  PdfInput input;
  if (const std::string why = openPdf(argc, argv, io, input); !why.empty()) return cancel(io, why);

  // cupsd numbers its jobs; anything else would name files outside the folder.
  if (!isDecimal(job.id))
    return cancel(io, "Refusing the job \"" + oneLine(job.id) + "\": a job id is a decimal number");

  // The print user is the account of exactly that name: a name is never
  // folded onto another account, and a name without one gets nothing.
  Account account;
  if (const std::string why = findAccount(config, job.userName, account); !why.empty()) return cancel(io, why);

  // The backend's group, and root's folders 0755.
  const group* gr = ::getgrnam(config.groupName.c_str());
  if (!gr) return cancel(io, "No group \"" + config.groupName + "\"");
  if (::setgid(gr->gr_gid) != 0) {
    // Harmless: every folder and file made below gets its owner by fchown.
  }
  ::umask(022);

  // The uploader's own places in the working root.
  if (const std::string why = prepareWorkRoot(config.workRoot, account, io.err); !why.empty())
    return cancel(io, why);

  // The account's spool folder.
  UniqueFd dir;
  if (const std::string why = openUserFolder(config, account, io.err, dir); !why.empty()) return cancel(io, why);

  // The job's PDF, made empty.
  JobFiles files;
  files.ticketName = contract::ticketName(job.id);
  const std::string folder = contract::userFolder(config.spoolBase, account.user.name);
  if (const std::string why = createPdf(dir.get(), folder, job, files); !why.empty()) return cancel(io, why);

  // From here on a job that does not come out whole leaves none of its files.
  const auto drop = [&](const std::string& why) {
    discardJob(dir.get(), files);
    return cancel(io, why + "; the job is not kept");
  };

  // The PDF, whole, within the spool's limit, before the ticket.
  if (const std::string why = writePdf(input, account, config.maxJobBytes, files); !why.empty()) return drop(why);
  if (const std::string why = writeTicket(dir.get(), folder, job, account, files); !why.empty()) return drop(why);

  // The uploader, in the account's session, with its window up.
  if (const std::string why = launchUploader(launcher, config, account, job, files); !why.empty())
    return cancel(io, why);
  return CUPS_BACKEND_OK;
}

}  // namespace tolvo::backend
