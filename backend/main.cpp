// tolvopdf: the CUPS backend of the TolvoPrinter queue.
#include <signal.h>
#include <stdio.h>

#include "Capture.h"
#include "platform/SessionLauncher.h"

int main(int argc, char* argv[]) {
  // Messages reach cupsd as they are written; a reader that went away is an
  // error to report, not a signal that kills the job mid-write.
  setbuf(stderr, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const tolvo::backend::CaptureConfig config{
      TOLVO_BACKEND_SPOOL_DIR,
      TOLVO_BACKEND_UPLOADER,
      TOLVO_BACKEND_ICON,
      TOLVO_BACKEND_GROUP,
      TOLVO_BACKEND_WORK_ROOT,
  };
  auto launcher = tolvo::platform::makeSessionLauncher();
  return tolvo::backend::runBackend(argc, argv, config, *launcher);
}
