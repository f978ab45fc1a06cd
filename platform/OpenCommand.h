#pragma once
// Opening a file or folder with the desktop's default application.

#include <string>

namespace tolvo::platform {

// The program that opens things: "/usr/bin/open" on macOS, "xdg-open" (found
// on PATH) on Linux. The environment variable TOLVO_OPEN_COMMAND, when set and
// not empty, names another program in its place (a test's recorder).
std::string openCommand();

// Starts openCommand() with path as its one argument and returns at once;
// the child is reaped in the background and its outcome is not observed.
// The path reaches the program as it is: argv only, no shell, no quoting.
// Returns 0 when the child started, else the errno-style reason.
int openPath(const std::string& path);

}  // namespace tolvo::platform
