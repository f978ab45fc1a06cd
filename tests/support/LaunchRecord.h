#pragma once
// Reading what launch_recorder wrote, and waiting for it.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvo::test {

struct LaunchRecord {
  std::map<std::string, std::string> values;  // uid, gid, sid, cwd, fd<n>, ...
  std::vector<std::string> args;              // argv, argv[0] included
  std::vector<std::string> env;
  std::string value(const std::string& key) const;
};

std::optional<LaunchRecord> readRecord(const std::string& path);

// All records in dir whose argv (from argv[1] on) begins with args.
std::vector<LaunchRecord> recordsWithArgs(const std::string& dir,
                                          const std::vector<std::string>& args);

// Polls cond every 20 ms until it holds or timeout passes.
bool waitFor(const std::function<bool()>& cond,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

std::string readWhole(const std::string& path);

// All that fd holds from its start (a memfd or a file); closes fd.
std::string readFd(int fd);

// Binds a Unix socket at path (parents made) and closes it: the socket file
// stays, as a running server's would. False when that fails.
bool bindUnixSocket(const std::string& path);

// Creates dir (and parents) so that any user may write records into it.
void makeOpenFolder(const std::string& dir);

// Makes root (<runtime folder>/<test>) a folder every user can traverse,
// with <root>/records open to all and a copy of recorder at
// <root>/bin/recorder. Refuses a runtime folder in /tmp that is a link or
// that others own or may write, since root writes there. Empty, or why not.
std::string prepareTestRoot(const std::string& root, const std::string& recorder);

// Puts a 0755 copy of program at to, whole (by rename). Empty, or why not.
std::string installCopy(const std::string& program, const std::string& to);

}  // namespace tolvo::test
