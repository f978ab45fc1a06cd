#include "Capture.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <cstdint>
#include <cstring>
#include <locale.h>
#include <vector>

#include "platform/FolderIcon.h"
#include "platform/SessionLauncher.h"
#include "platform/StreamCopy.h"

namespace tolvo::backend {

namespace {

// Closes on every way out of a run, so an early status never leaks a handle.
class Fd {
public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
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

}  // namespace

std::string lowerUserName(const std::string& name) {
  // The backend runs in the print system's C locale, where the C library
  // lowers ASCII only; the names are UTF-8 whatever the locale, so this call
  // alone uses a UTF-8 one, and the thread's own comes back before returning.
  const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) {
    std::string ascii = name;
    for (char& c : ascii)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ascii;
  }
  const locale_t previous = ::uselocale(utf8);
  std::string lowered;
  lowered.reserve(name.size());
  std::mbstate_t state{};
  size_t at = 0;
  while (at < name.size()) {
    wchar_t wide = 0;
    const size_t used = std::mbrtowc(&wide, name.data() + at, name.size() - at, &state);
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
      // Not UTF-8, or a sequence cut short by the end: the byte stays.
      lowered += name[at++];
      state = std::mbstate_t{};
      continue;
    }
    const size_t length = used == 0 ? 1 : used;  // 0: a NUL character
    char out[MB_LEN_MAX];
    std::mbstate_t outState{};
    const wint_t lower = std::towlower(static_cast<wint_t>(wide));
    const size_t written = std::wcrtomb(out, static_cast<wchar_t>(lower), &outState);
    if (written == static_cast<size_t>(-1))
      lowered.append(name, at, length);
    else
      lowered.append(out, written);
    at += length;
  }
  ::uselocale(previous);
  ::freelocale(utf8);
  return lowered;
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
  const std::string title = oneLine(argv[3]);
  const std::string copies = oneLine(argv[4]);
  const std::string options = oneLine(argv[5]);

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

  // The print user, or "nobody" for a user without a local account.
  std::string user = lowerUserName(argv[2]);
  const passwd* pw = ::getpwnam(user.c_str());
  if (!pw) {
    pw = ::getpwnam(kFallbackAccount);
    user = kAnonymousUser;
    if (!pw) return cancel(io, std::string("No account \"") + kFallbackAccount +
                                   "\" for a print user without an account");
  }
  const platform::SessionUser account{pw->pw_uid, pw->pw_gid, pw->pw_name,
                                      pw->pw_dir ? pw->pw_dir : ""};
  // Whoever prints as root gets nothing written and no window: the uploader
  // would run with every right on the machine.
  if (account.uid == 0)
    return cancel(io, "Refusing the job of \"" + user + "\": the uploader never runs as root");
  const bool anonymous = user == kAnonymousUser;
  const std::string folder = config.spoolBase + "/" + user;

  const group* gr = ::getgrnam(config.groupName.c_str());
  if (!gr) return cancel(io, "No group \"" + config.groupName + "\"");
  if (::setgid(gr->gr_gid) != 0) {
    // Harmless: every folder and file made below gets its owner by fchown.
  }

  // The user folder: created once, then left as it is. It is opened without
  // following a link, and everything below goes through that descriptor,
  // because its owner (or, for anonymous jobs, anyone) may write in it.
  bool created = false;
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) {
    ::umask(022);
    if (!makeFolders(folder, created))
      return cancel(io, "Unable to create output directory at " + folder);
  }
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.ok()) return cancel(io, "Unable to create output directory at " + folder);
  if (created) {
    platform::setFolderIcon(folder, config.iconPath);
    (void)::fchmod(dir.get(), anonymous ? 0777 : 0700);
    // A folder left as root's would take the job and hide it from its user.
    if (::fchown(dir.get(), account.uid, account.gid) != 0)
      return cancel(io, "Unable to create output directory at " + folder);
  }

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
  if (::fchown(pdf.get(), account.uid, account.gid) != 0)
    return cancel(io, failure("Unable to create", pdfPath, errno));

  const std::string ticketName = jobId + ".job";
  const std::string ticketPath = folder + "/" + ticketName;
  // Unlinking removes a planted link, not what it points to.
  (void)::unlinkat(dir.get(), ticketName.c_str(), 0);
  Fd ticket(::openat(dir.get(), ticketName.c_str(), kCreateFlags, 0600));
  if (!ticket.ok()) return cancel(io, failure("Unable to create", ticketPath, errno));
  if (::fchown(ticket.get(), account.uid, account.gid) != 0)
    return cancel(io, failure("Unable to create", ticketPath, errno));
  const mode_t mode = anonymous ? 0666 : 0600;
  (void)::fchmod(pdf.get(), mode);
  (void)::fchmod(ticket.get(), mode);

  // The PDF, whole, before the ticket.
  int err = 0;
  if (!platform::writeAll(pdf.get(), magic, sizeof magic, err))
    return cancel(io, failure("Unable to write", pdfPath, err));
  const platform::CopyResult copy = platform::copyStream(in, pdf.get());
  if (copy.failure == platform::CopyResult::Failure::read)
    return cancel(io, "Application print output unreadable");
  if (copy.failure == platform::CopyResult::Failure::write)
    return cancel(io, failure("Unable to write", pdfPath, copy.err));
  if (!pdf.close()) return cancel(io, failure("Unable to write", pdfPath, errno));

  const std::string text = ticketText(copies, jobName, options);
  if (!platform::writeAll(ticket.get(), text.data(), text.size(), err))
    return cancel(io, failure("Unable to write", ticketPath, err));
  if (!ticket.close()) return cancel(io, failure("Unable to write", ticketPath, errno));

  // The uploader derives the PDF's path from the job id; after a clash it is
  // told the name the PDF really got.
  std::vector<std::string> args{jobId, user};
  if (clashed) args.push_back(pdfName);
  const platform::LaunchResult launched = launcher.launch(account, config.uploaderPath, args);
  if (launched.noSession)
    return cancel(io, "No desktop session found for user \"" + user + "\"; the job is kept in " +
                          folder);
  if (!launched.started)
    return cancel(io, "Unable to start " + config.uploaderPath + ": " + launched.error);
  return kBackendOk;
}

}  // namespace tolvo::backend
