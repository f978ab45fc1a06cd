#pragma once

#include <QString>

#include <sys/types.h>

namespace DeviceId {

// The account's id, stored in its own folder of the configs folder
// (configsDir + "/<uid>/.deviceId", owner-only), or a new one (stored when
// it can be). Each account has its own: the QR code is the id, so an id
// another account can read is a QR code it can scan in the owner's place.
// Never fails: an id that cannot be read or kept is one of this run only.
QString load(const QString& configsDir, uid_t uid);

} // namespace DeviceId
