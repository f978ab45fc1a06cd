#pragma once

#include <QString>

namespace DeviceId {

// The id stored in rootDir + "/.deviceId", or a new one (stored when it can
// be). Never fails: an id that cannot be read or kept is one of this run only.
QString load(const QString& rootDir);

} // namespace DeviceId
