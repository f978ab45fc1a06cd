#pragma once
// The launchers' spawn helpers: starting a program by argv with an
// environment of our own, running a helper to its end, reading what a child
// says, and waiting for it with a bound.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/SessionLauncher.h"

namespace tolvo::platform {

using SteadyClock = std::chrono::steady_clock;

// The whole environment of the helper that hands the program to the user's
// session (systemd-run, launchctl): a search path of the system's own
// folders and a UTF-8 locale. The print system's environment is not the
// helper's business.
std::vector<std::string> helperEnvironment();

// Starts argv[0] (found through PATH unless it is a path) with argv and the
// environment env, detached, without waiting.
LaunchResult spawnDetached(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env = helperEnvironment());

// A helper program run to its end: what it wrote to each stream, how it
// ended.
struct Finished {
  bool spawned = false;
  int spawnError = 0;
  bool ended = false;  // false: killed at the bound
  int status = 0;
  std::string out;
  std::string err;
};

// Runs argv with env, its standard input /dev/null, and reads both its
// streams; killed when it outlives bound.
Finished runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  std::chrono::milliseconds bound);

// argv/envp arrays that point into the strings they were made from.
std::vector<char*> pointers(std::vector<std::string>& texts);

// The first line with something on it, without its line end, at most 300
// bytes: a reason fit for one log line.
std::string firstLine(const std::string& text);

// Appends what fd has now, keeping at most the first 8 KiB in all (a
// program's first line is what goes into the print system's log); false at
// its end (or on an error).
bool drain(int fd, std::string& into);

// Waits for pid until deadline; true with status when it ended.
bool reapBy(pid_t pid, SteadyClock::time_point deadline, int& status);

// Waits for pid for as long as it takes.
void reap(pid_t pid, int& status);

// Milliseconds until deadline, 0 once it passed: a poll timeout.
int msLeft(SteadyClock::time_point deadline);

// "2.5" for 2500 ms.
std::string secondsText(std::chrono::milliseconds ms);

// "<what>: <strerror(err)>".
std::string errorText(const char* what, int err);

// True when path (followed) is of kind (S_IFDIR, S_IFSOCK, ...).
bool isKind(const std::string& path, mode_t kind);

}  // namespace tolvo::platform
