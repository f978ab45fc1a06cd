// tolvopdf: the CUPS backend of the TolvoPrinter queue.
#include <signal.h>
#include <stdio.h>

#include <fstream>
#include <sstream>

#include "Capture.h"
#include "platform/NativeLauncher.h"

int main(int argc, char* argv[]) {
  // Messages reach cupsd as they are written; a reader that went away is an
  // error to report, not a signal that kills the job mid-write.
  setbuf(stderr, nullptr);
  signal(SIGPIPE, SIG_IGN);

  tolvo::backend::CaptureConfig config;
  config.spoolBase = TOLVO_BACKEND_SPOOL_DIR;
  config.uploaderPath = TOLVO_BACKEND_UPLOADER;
  config.iconPath = TOLVO_BACKEND_ICON;
  config.groupName = TOLVO_BACKEND_GROUP;
  config.workRoot = TOLVO_BACKEND_WORK_ROOT;
  // Of the settings, the backend reads only the spool's limit; a missing
  // file keeps the default.
  std::ostringstream settings;
  if (std::ifstream file{TOLVO_BACKEND_SETTINGS}) settings << file.rdbuf();
  std::string warning;
  config.maxJobBytes = tolvo::backend::maxJobBytesFrom(settings.str(), warning);
  if (!warning.empty()) fprintf(stderr, "WARNING: %s: %s\n", TOLVO_BACKEND_SETTINGS, warning.c_str());
  auto launcher = tolvo::platform::makeSessionLauncher();
  return tolvo::backend::runBackend(argc, argv, config, *launcher);
}
