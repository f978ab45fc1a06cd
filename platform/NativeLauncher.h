#pragma once
// The session launcher of the platform this was built for.

#include <memory>

#include "platform/SessionLauncher.h"

namespace tolvo::platform {

std::unique_ptr<SessionLauncher> makeSessionLauncher();

}  // namespace tolvo::platform
