#pragma once

#include "base/Result.h"

#include <QString>

#include <sys/types.h>

// The layout of the uploaders' working root (under the settings' data folder)
// and its "logs" and "configs" folders, root's on an installed system; each
// account keeps its files in a folder of its own in each. The names are the
// backend's too (platform/JobContract.h).
namespace WorkingRoot {

// Makes sure a folder exists (with missing parents, mode 0775). Anything
// already at the path counts as existing. Done when something stands at the
// path afterwards; otherwise the reason. Nothing here logs: the logger makes
// its own folders with these.
Result<> makePath(const QString& path);

// The working root and its folders under an explicit data folder.
QString rootDirIn(const QString& dataDir);
QString logsDirIn(const QString& dataDir);
QString configsDirIn(const QString& dataDir);

// The folder of one account's own files inside a shared folder (configsDir,
// logsDir), named by the account's numeric user id: a number names one
// account only (a user name can be renamed, or be reused by a new account),
// and needs no user database. The backend (root) makes both before it
// starts the uploader; an uploader run by hand makes them itself.
QString accountDirIn(const QString& sharedDir, uid_t uid);

// Makes sure accountDirIn(sharedDir, uid) is a folder of uid's alone:
// created with mode 0700 when missing; an existing one must be a real folder
// (a link there is not followed) owned by uid, and a wider mode of its own is
// narrowed to 0700. sharedDir itself is made as makePath does and must keep
// others from swapping the folder (owned by root or uid, and sticky if
// others may write it). The reason, otherwise.
Result<> makeAccountDir(const QString& sharedDir, uid_t uid);

} // namespace WorkingRoot
