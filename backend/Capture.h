#pragma once
// The whole run of the tolvopdf backend, with its fixed values passed in so
// that it can run on temporary folders.

#include <cstdint>
#include <functional>
#include <string>

struct passwd;

namespace tolvo::platform {
class SessionLauncher;
}

namespace tolvo::backend {

// max_job_mb when the settings do not say: more than any print job a desktop
// makes, less than what a full spool disk costs the machine.
inline constexpr std::uint64_t kDefaultMaxJobMb = 8192;

struct CaptureConfig {
  std::string spoolBase;     // user folders are spoolBase + "/" + user
  std::string uploaderPath;  // started in the user's session after each job
  std::string iconPath;      // icon of a newly created user folder
  std::string groupName;     // group the backend adopts
  std::string workRoot;      // the uploaders' working root: configs/<uid>, logs/<uid>
  // The most a job's PDF may take in the spool; a larger job is refused.
  std::uint64_t maxJobBytes = kDefaultMaxJobMb << 20;
  // The account of a name; getpwnam when empty.
  std::function<const passwd*(const char*)> lookupAccount;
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

// True when name can stand as one entry of a folder: not empty, not "." or
// "..", no "/" and no control character.
bool isOnePathComponent(const std::string& name);

// The limit on a job's PDF, in bytes, from the INI text of the settings file:
// max_job_mb in [spool], a whole number of MiB from 1 to 1048576. Missing:
// the default; not such a number: the default, and warning says so.
std::uint64_t maxJobBytesFrom(const std::string& settings, std::string& warning);

// Runs the backend for argv (argv[0] is the program as invoked) and returns
// its exit status, CUPS's own (<cups/backend.h>): CUPS_BACKEND_OK, or
// CUPS_BACKEND_CANCEL with one "ERROR: " line. Job capture: argc 6, or 7
// with the job in the file argv[6] instead of io.in.
int runBackend(int argc, const char* const* argv, const CaptureConfig& config,
               platform::SessionLauncher& launcher, const BackendIo& io = {});

}  // namespace tolvo::backend
