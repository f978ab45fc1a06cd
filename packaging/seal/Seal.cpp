#include "Seal.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/UniqueFd.h"
#include "platform/JobContract.h"
#include "platform/RenameNoReplace.h"
#include "platform/StreamCopy.h"
#include "platform/WhatStandsAt.h"

namespace tolvo::seal {

using platform::UniqueFd;
using platform::whatStandsAt;

namespace {

// A folder as it stands: never through a link, and a FIFO planted at the
// name cannot hold the script up.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Earlier versions put every job without a local account here, open to all.
constexpr char kAnonymousFolder[] = "anonaymous users";
constexpr char kDeviceId[] = ".deviceId";
constexpr char kLogin[] = "app_configs.json";
// Each level holds a descriptor; a tree deeper than this is someone's trap.
constexpr int kMaxDepth = 200;

// The lines of one run, and whether one of them was an error.
class Step {
public:
  explicit Step(const Output& output) : m_output(output) {}
  void note(const std::string& line) { say(m_output.out, line); }
  void left(const std::string& line) { say(m_output.err, line); }
  // An error line for what failed on path, with errno's words.
  void fail(const std::string& what, const std::string& path) {
    refuse(what + " " + path + ": " + std::strerror(errno));
  }
  // An error line of its own words.
  void refuse(const std::string& line) {
    say(m_output.err, line);
    m_failed = true;
  }
  int status() const { return m_failed ? 1 : 0; }

private:
  // One line each: a name another account chose may hold a line break.
  static void say(int fd, std::string line) {
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    const std::string text = TOLVO_DEB_NAME ": " + line + "\n";
    int ignored = 0;
    platform::writeAll(fd, text.data(), text.size(), ignored);
  }

  Output m_output;
  bool m_failed = false;
};

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Whether only root can change what a folder holds. A sticky folder that
// others may write in counts: none of them can move or remove root's names.
bool onlyRootChanges(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == 0 &&
         ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// The folder that holds path's last name, opened from / through folders that
// only root can change; name is that last name. The way there is made
// canonical first (an administrator may have put /var on a link of root's),
// then walked one folder at a time without following a link.
UniqueFd openParent(Step& step, const std::string& path, std::string& name) {
  const size_t slash = path.rfind('/');
  name = slash == std::string::npos ? "" : path.substr(slash + 1);
  if (path.empty() || path[0] != '/' || name.empty() || name == "." || name == "..") {
    step.refuse("not the absolute path of a folder: " + path);
    return UniqueFd();
  }
  const std::string parentPath = slash == 0 ? "/" : path.substr(0, slash);
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(parentPath.c_str(), nullptr),
                                                          &std::free);
  if (!real) {
    step.fail("Unable to find", parentPath);
    return UniqueFd();
  }
  const std::string canonical = real.get();
  UniqueFd dir(::open("/", kFolderFlags));
  std::string walked;
  size_t at = 1;
  while (dir.ok()) {
    struct stat st{};
    if (::fstat(dir.get(), &st) != 0) break;
    if (!onlyRootChanges(st)) {
      step.refuse(path + " is left as it is: " + (walked.empty() ? "/" : walked) +
                  " is a folder that others can change (uid " + std::to_string(st.st_uid) +
                  ", mode " + octal(st.st_mode) + ")");
      return UniqueFd();
    }
    if (at >= canonical.size()) return dir;
    const size_t end = canonical.find('/', at);
    const std::string part = canonical.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? canonical.size() : end + 1;
    walked += "/" + part;
    dir = UniqueFd(::openat(dir.get(), part.c_str(), kFolderFlags));
  }
  step.fail("Unable to open", walked.empty() ? "/" : walked);
  return UniqueFd();
}

enum class Sealed { Yes, Left, Failed };

// The shared folder name in parent (path in words), made root's 0755 when
// missing, and set to root's 0755 when it is root's already (an earlier
// version made these 1777). Anything else stands there by another account's
// hand and is left alone, with one line: its owner could swap it for a link.
Sealed sealFolder(Step& step, int parent, const std::string& name, const std::string& path, UniqueFd& fd) {
  if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
    step.fail("Unable to create", path);
    return Sealed::Failed;
  }
  fd = UniqueFd(::openat(parent, name.c_str(), kFolderFlags));
  struct stat st{};
  if (!fd.ok() && errno != ELOOP && errno != ENOTDIR) {
    step.fail("Unable to open", path);
    return Sealed::Failed;
  }
  if (fd.ok() && ::fstat(fd.get(), &st) != 0) {
    step.fail("Unable to open", path);
    return Sealed::Failed;
  }
  if (!fd.ok() || st.st_uid != 0) {
    step.left(path + " is not a folder of root's (" + whatStandsAt(parent, name) + "); left as it is");
    fd = UniqueFd();
    return Sealed::Left;
  }
  if ((st.st_gid != 0 && ::fchown(fd.get(), 0, 0) != 0) ||
      ((st.st_mode & 07777) != 0755 && ::fchmod(fd.get(), 0755) != 0)) {
    step.fail("Unable to seal", path);
    return Sealed::Failed;
  }
  return Sealed::Yes;
}

// Renames name within dir to a fresh "<name>.moved-aside-<12 hex digits>",
// never over anything; aside is the new name. False with errno set.
bool moveAside(int dir, const std::string& name, std::string& aside) {
  static const char kDigits[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 8; ++attempt) {
    unsigned char random[6];
    if (::getentropy(random, sizeof random) != 0) return false;
    aside = name + ".moved-aside-";
    for (const unsigned char b : random) aside.append({kDigits[b >> 4], kDigits[b & 15]});
    if (platform::renameNoReplace(dir, name.c_str(), dir, aside.c_str()) == 0) return true;
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

// configs/<uid>, the account's own folder: the one there when it is the
// account's, else a fresh one (0700, the account's) after whatever stood
// there is moved aside with one line, as the backend does before it starts
// the uploader. configs is sealed, so nothing changes at the name meanwhile.
UniqueFd ownFolder(Step& step, int configs, const std::string& configsPath, const passwd& account) {
  const std::string name = contract::accountFolderName(account.pw_uid);
  const std::string path = configsPath + "/" + name;
  UniqueFd fd(::openat(configs, name.c_str(), kFolderFlags));
  struct stat st{};
  if (fd.ok()) {
    if (::fstat(fd.get(), &st) != 0) {
      step.fail("Unable to open", path);
      return UniqueFd();
    }
    if (st.st_uid == account.pw_uid) return fd;
    fd = UniqueFd();
  } else if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) {
    step.fail("Unable to open", path);
    return UniqueFd();
  }
  if (::fstatat(configs, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    const std::string what = whatStandsAt(configs, name);
    std::string aside;
    if (!moveAside(configs, name, aside)) {
      step.fail("Unable to move aside", path);
      return UniqueFd();
    }
    step.left("moved " + path + " (" + what + ") aside to " + configsPath + "/" + aside +
              "; a fresh folder takes its place");
  }
  if (::mkdirat(configs, name.c_str(), 0700) != 0) {
    step.fail("Unable to create", path);
    return UniqueFd();
  }
  fd = UniqueFd(::openat(configs, name.c_str(), kFolderFlags));
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || st.st_uid != 0 ||
      ::fchown(fd.get(), account.pw_uid, account.pw_gid) != 0 || ::fchmod(fd.get(), 0700) != 0) {
    step.fail("Unable to create", path);
    return UniqueFd();
  }
  return fd;
}

// A remembered login that an earlier version kept in configs/app_configs.json
// goes into its owner's own folder; the uploader moved it there itself while
// configs was open to all, and now that it is root's it cannot. Renamed, never
// opened: root reads nothing an account wrote. A file goes to the folder of
// whoever owns it, and only a file the uploader would take as its login: one
// plain file of an account, with one link.
void adoptLogin(Step& step, int configs, const std::string& configsPath) {
  const std::string shared = configsPath + "/" + kLogin;
  struct stat st{};
  if (::fstatat(configs, kLogin, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) step.fail("Unable to look at", shared);
    return;
  }
  const auto leave = [&](const std::string& why) { step.left(shared + " is left where it is: " + why); };
  if (!S_ISREG(st.st_mode)) return leave("it is not a plain file (" + whatStandsAt(configs, kLogin) + ")");
  if (st.st_nlink != 1)
    return leave("it has " + std::to_string(st.st_nlink) + " links; a login is a file with one");
  if (st.st_uid == 0) return leave("it is root's, no account's");
  const passwd* pw = ::getpwuid(st.st_uid);
  if (!pw) return leave("uid " + std::to_string(st.st_uid) + " has no account");
  const std::string ownPath = configsPath + "/" + contract::accountFolderName(st.st_uid);
  const UniqueFd own = ownFolder(step, configs, configsPath, *pw);
  if (!own.ok()) return;
  const std::string keeps = "uid " + std::to_string(st.st_uid) + " keeps a login of its own in " + ownPath;
  struct stat there{};
  if (::fstatat(own.get(), kLogin, &there, AT_SYMLINK_NOFOLLOW) == 0) return leave(keeps);
  if (platform::renameNoReplace(configs, kLogin, own.get(), kLogin) != 0) {
    if (errno == EEXIST) return leave(keeps);
    return step.fail("Unable to move", shared);
  }
  step.note("the remembered login of uid " + std::to_string(st.st_uid) + " moved into " + ownPath);
}

// Nobody but root may add, move or remove a name in the folder from now on.
bool shut(int fd) { return ::fchown(fd, 0, 0) == 0 && ::fchmod(fd, 0700) == 0; }

// Removes everything in the folder dir (path in words), which is shut. A
// folder in it is shut before it is read, so that whoever made it can no
// longer add to it; a folder of root's in there, or one on another file
// system, is no account's doing and is left, with its line. True when dir is
// empty now.
bool emptyFolder(Step& step, int dir, const std::string& path, dev_t device, int depth) {
  if (depth > kMaxDepth) {
    step.left(path + " is left, shut to all but root: more than " + std::to_string(kMaxDepth) +
              " folders deep");
    return false;
  }
  std::vector<std::string> names;
  {
    UniqueFd listing(::openat(dir, ".", kFolderFlags));
    DIR* stream = listing.ok() ? ::fdopendir(listing.get()) : nullptr;
    if (!stream) {
      step.fail("Unable to read", path);
      return false;
    }
    listing.release();  // the stream closes it
    for (const dirent* entry = ::readdir(stream); entry; entry = ::readdir(stream)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(stream);
  }
  bool empty = true;
  for (const std::string& name : names) {
    const std::string inner = path + "/" + name;
    struct stat st{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        step.fail("Unable to look at", inner);
        empty = false;
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      // A link goes as a link, a hard link as one name of its file.
      if (::unlinkat(dir, name.c_str(), 0) != 0) {
        step.fail("Unable to remove", inner);
        empty = false;
      }
      continue;
    }
    const UniqueFd sub(::openat(dir, name.c_str(), kFolderFlags));
    struct stat opened{};
    if (!sub.ok() || ::fstat(sub.get(), &opened) != 0) {
      step.fail("Unable to open", inner);
      empty = false;
      continue;
    }
    if (opened.st_uid == 0 || opened.st_dev != device) {
      step.left(inner + " is " + (opened.st_uid == 0 ? "a folder of root's" : "on another file system") +
                "; left as it is");
      empty = false;
      continue;
    }
    if (!shut(sub.get())) {
      step.fail("Unable to shut", inner);
      empty = false;
      continue;
    }
    if (!emptyFolder(step, sub.get(), inner, device, depth + 1)) {
      empty = false;
      continue;
    }
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) {
      step.fail("Unable to remove", inner);
      empty = false;
    }
  }
  return empty;
}

// Removes the folder name in parent (path in words) with all it holds: shut
// first, then emptied. True when it is gone; otherwise the lines say why.
bool removeFolder(Step& step, int parent, const std::string& name, const std::string& path,
                  dev_t device) {
  const UniqueFd fd(::openat(parent, name.c_str(), kFolderFlags));
  struct stat st{};
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0) {
    step.fail("Unable to open", path);
    return false;
  }
  if (st.st_dev != device) {
    step.left(path + " is on another file system; left as it is");
    return false;
  }
  if (!shut(fd.get())) {
    step.fail("Unable to shut", path);
    return false;
  }
  if (!emptyFolder(step, fd.get(), path, device, 1)) {
    step.left(path + " is left, shut to all but root, with what the lines above name");
    return false;
  }
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) {
    step.fail("Unable to remove", path);
    return false;
  }
  return true;
}

// The machine-wide device id of earlier versions: every account's QR code
// while it was read, unread since each account has its own. Whatever stands
// at the name goes as it stands: a link as a link, a folder someone made
// there with what it holds.
void removeDeviceId(Step& step, int workRoot, const std::string& workRootPath) {
  const std::string path = workRootPath + "/" + kDeviceId;
  struct stat st{};
  if (::fstatat(workRoot, kDeviceId, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) step.fail("Unable to look at", path);
    return;
  }
  struct stat root{};
  if (S_ISDIR(st.st_mode)) {
    if (::fstat(workRoot, &root) != 0) return step.fail("Unable to open", workRootPath);
    if (!removeFolder(step, workRoot, kDeviceId, path, root.st_dev)) return;
  } else if (::unlinkat(workRoot, kDeviceId, 0) != 0) {
    return step.fail("Unable to remove", path);
  }
  step.note("removed " + path + ", the machine-wide device id of earlier versions");
}

// The folder earlier versions shared between all jobs whose user had no
// local account: 0777, its PDFs and tickets 0666, so anyone could read the
// documents in it and put anything there. An account of that very name
// keeps it: then it is that account's folder.
void removeAnonymousFolder(Step& step, int spool, const std::string& spoolPath, dev_t device) {
  if (::getpwnam(kAnonymousFolder)) return;
  const std::string path = spoolPath + "/" + kAnonymousFolder;
  struct stat st{};
  if (::fstatat(spool, kAnonymousFolder, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) step.fail("Unable to look at", path);
    return;
  }
  // Only root makes names in the spool: anything else there is its own.
  if (!S_ISDIR(st.st_mode))
    return step.left(path + " is not a folder (" + whatStandsAt(spool, kAnonymousFolder) + "); left as it is");
  if (removeFolder(step, spool, kAnonymousFolder, path, device))
    step.note("removed " + path + ", where earlier versions kept the jobs of users without an account, open to all");
}

}  // namespace

int sealSpool(const std::string& spool, const Output& output) {
  Step step(output);
  std::string name;
  const UniqueFd parent = openParent(step, spool, name);
  if (!parent.ok()) return step.status();
  UniqueFd fd;
  if (sealFolder(step, parent.get(), name, spool, fd) != Sealed::Yes) return step.status();
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) {
    step.fail("Unable to open", spool);
    return step.status();
  }
  removeAnonymousFolder(step, fd.get(), spool, st.st_dev);
  return step.status();
}

int sealWorkRoot(const std::string& workRoot, const Output& output) {
  Step step(output);
  std::string name;
  const UniqueFd parent = openParent(step, workRoot, name);
  if (!parent.ok()) return step.status();
  // The root first, so that once it is shut nobody else can put anything in
  // the place of its folders; what the accounts keep below stays theirs.
  UniqueFd root;
  if (sealFolder(step, parent.get(), name, workRoot, root) != Sealed::Yes) return step.status();
  UniqueFd logs;
  UniqueFd configs;
  using contract::kConfigsFolder;
  using contract::kLogsFolder;
  sealFolder(step, root.get(), kLogsFolder, workRoot + "/" + kLogsFolder, logs);
  const Sealed configsSealed =
      sealFolder(step, root.get(), kConfigsFolder, workRoot + "/" + kConfigsFolder, configs);
  removeDeviceId(step, root.get(), workRoot);
  if (configsSealed == Sealed::Yes) adoptLogin(step, configs.get(), workRoot + "/" + kConfigsFolder);
  return step.status();
}

}  // namespace tolvo::seal
