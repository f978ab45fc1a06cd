#include "platform/NativeLauncher.h"

#ifdef __APPLE__
#include "platform/MacSessionLauncher.h"
#else
#include "platform/LinuxSessionLauncher.h"
#endif

namespace tolvo::platform {

std::unique_ptr<SessionLauncher> makeSessionLauncher() {
#ifdef __APPLE__
  return std::make_unique<MacSessionLauncher>();
#else
  return std::make_unique<LinuxSessionLauncher>();
#endif
}

}  // namespace tolvo::platform
