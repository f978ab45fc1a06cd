/*
 * Helpers for tests that start other programs and inspect what those left behind. prepareTestRoot
 * lays out a folder tree with an open records folder and an executable recorder, using
 * makeOpenFolder and installCopy. Records found there are parsed from key=value lines by
 * readRecord, and recordsWithArgs picks those of one particular launch. Since a launched program
 * may write late, waitFor can poll around such a lookup.
 */
#include "LaunchRecord.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tolvo::test {

// A missing key and a key recorded with an empty value both give an empty string; look in values
// to tell them apart.
std::string LaunchRecord::value(const std::string& key) const {
  const auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

// A file that can't be opened gives nullopt, an empty one an empty record. Lines without '=' are
// skipped. arg and env add up in file order, while for any other repeated key the last line wins.
std::optional<LaunchRecord> readRecord(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  LaunchRecord rec;
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=' only, so "env=PATH=/bin" gives key "env" and value "PATH=/bin".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "arg")
      rec.args.push_back(value);
    else if (key == "env")
      rec.env.push_back(value);
    else
      rec.values[key] = value;
  }
  return rec;
}

std::vector<LaunchRecord> recordsWithArgs(const std::string& dir,
                                          const std::vector<std::string>& args) {
  std::vector<LaunchRecord> found;
  std::error_code ec;
  // With ec given, a folder that doesn't exist yet yields no entries instead of throwing, which
  // lets a caller poll before the first record. The order of the results is the directory's, not
  // that of the launches.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".rec") continue;
    auto rec = readRecord(entry.path());
    // The extra one is argv[0], which the comparison skips: args {"12", "ann"} needs a record of
    // at least three. This check must come first, as std::equal would otherwise read past the
    // record's end.
    if (!rec || rec->args.size() < args.size() + 1) continue;
    if (std::equal(args.begin(), args.end(), rec->args.begin() + 1)) found.push_back(*rec);
  }
  return found;
}

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the deadline, so cond runs at least once even with a zero timeout, and once
    // more after the last sleep.
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string readFd(int fd) {
  std::string text;
  char buf[4096];
  // The offset may stand at the end after writing, and reading from there would give nothing.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

bool bindUnixSocket(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Equal length is refused too, since the terminating zero needs the last byte; the zeroed addr
  // supplies it.
  if (path.size() >= sizeof addr.sun_path) return false;
  path.copy(addr.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return bound;
}

void makeOpenFolder(const std::string& dir) {
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 01777);
}

std::string installCopy(const std::string& program, const std::string& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Tests run in parallel and may be running the old copy: a new one goes in
  // whole, by rename.
  const std::string aside = to + "." + std::to_string(::getpid()) + ".tmp";
  // The temporary name adds the process id, so parallel tests don't share one, and it lies beside
  // the target because rename can't cross file systems.
  fs::copy_file(program, aside, fs::copy_options::overwrite_existing, ec);
  if (ec) return aside + ": " + ec.message();
  ::chmod(aside.c_str(), 0755);
  fs::rename(aside, to, ec);
  if (ec) return to + ": " + ec.message();
  return {};
}

std::string prepareTestRoot(const std::string& root, const std::string& recorder) {
  namespace fs = std::filesystem;
  // Checks start at root's parent. For /tmp/run/t the base is /tmp/run: /tmp is skipped by its
  // length, then /tmp/run and /tmp/run/t are each made and checked.
  const fs::path base = fs::path(root).parent_path();
  std::string prefix;
  for (const auto& part : fs::path(root)) {
    if (part == "/") continue;
    prefix += "/" + part.string();
    if (prefix.size() < base.string().size()) continue;  // "/", "/tmp": the system's
    // mkdir's mode is cut by the umask, so a new folder gets its 0755 by chmod.
    if (::mkdir(prefix.c_str(), 0755) == 0) ::chmod(prefix.c_str(), 0755);
    struct stat st{};
    // lstat, not stat: a link must show up as a link and fail the folder test below, even if it
    // points to a good folder.
    if (::lstat(prefix.c_str(), &st) != 0) return prefix + ": cannot be made";
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
      return prefix + ": not a folder of ours that only we may write (remove it)";
    if ((st.st_mode & 0755) != 0755) ::chmod(prefix.c_str(), 0755);
  }
  makeOpenFolder(root + "/records");
  std::error_code ec;
  fs::create_directories(root + "/bin", ec);
  ::chmod((root + "/bin").c_str(), 0755);
  return installCopy(recorder, root + "/bin/recorder");
}

}  // namespace tolvo::test
