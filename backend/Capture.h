#pragma once
// The whole run of the tolvopdf backend, with its fixed values passed in so
// that it can run on temporary folders.

#include <string>

namespace tolvo::platform {
class SessionLauncher;
}

namespace tolvo::backend {

struct CaptureConfig {
  std::string spoolBase;     // user folders are spoolBase + "/" + user
  std::string uploaderPath;  // started in the user's session after each job
  std::string iconPath;      // icon of a newly created user folder
  std::string groupName;     // group the backend adopts
  std::string workRoot;      // the uploaders' working root: configs/<uid>, logs/<uid>
};

// Where the run reads the job and writes its messages.
struct BackendIo {
  int in = 0;
  int out = 1;
  int err = 2;
};

// The device line written for discovery (argc == 1).
std::string discoveryLine();

// "name" line of the ticket: "/" becomes ":", the final extension goes,
// "(stdin)" becomes "Untitled".
std::string jobNameFromTitle(const std::string& title);

// CR and LF written as spaces, so that a value stays on its ticket line.
std::string oneLine(std::string value);

// The three-line ticket, without a line feed at the end.
std::string ticketText(const std::string& copies, const std::string& jobName,
                       const std::string& options);

// text with each byte that does not belong to a well-formed UTF-8 sequence
// (cut short, overlong, a surrogate, beyond U+10FFFF, or no UTF-8 lead at
// all) replaced by U+FFFD.
std::string validUtf8(const std::string& text);

// Runs the backend for argv (argv[0] is the program as invoked) and returns
// its exit status, CUPS's own (<cups/backend.h>): CUPS_BACKEND_OK, or
// CUPS_BACKEND_CANCEL with one "ERROR: " line. Job capture: argc 6, or 7 with the job in the file argv[6]
// instead of io.in.
int runBackend(int argc, const char* const* argv, const CaptureConfig& config,
               platform::SessionLauncher& launcher, const BackendIo& io = {});

}  // namespace tolvo::backend
