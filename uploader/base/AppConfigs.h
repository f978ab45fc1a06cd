#pragma once

#include "base/Result.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <sys/types.h>

// "app_configs.json": one compact JSON object with sorted keys, owner-only
// (0600), replaced atomically. No cache. Each account keeps its own in its
// folder inside the shared configs folder (WorkingRoot::accountDirIn):
// a file another account made is never read nor written, so one shared file
// would remember the login of whoever printed first only.
namespace AppConfigs {

// Whose configuration, and where the shared configs folder is: the whole of
// what the operations need to find the file.
struct Account {
    QString configsDir;
    uid_t uid;
};

QString filePath(const Account& account);
// These check the account's folder first (WorkingRoot::makeAccountDir); a
// refused folder is logged and reads as the empty configuration.
QJsonObject getConfigs(const Account& account);
// Returns false (after logging) when the write failed; the old file stays whole.
bool updateConfigs(const Account& account, const QJsonObject& configs);
void setLogonToken(const Account& account, const QString& token);

// The remembered login of a configuration: its "logonToken" when that is a
// non-empty text; anything else there remembers nothing.
std::optional<QString> storedLogonToken(const QJsonObject& configs);

// The account's file below configsDir, its folder made and checked. A
// configsDir/app_configs.json of uid's that an earlier version left in the
// shared folder (a regular file with no other name, not a link) is moved in
// once, when the account has no file of its own yet, so its remembered login
// survives the upgrade; anyone else's is left alone. The reason when the
// folder is refused.
Result<QString> accountFilePath(const QString& configsDir, uid_t uid);

// The same operations on an explicit file, for tests and tools.
QJsonObject getConfigs(const QString& path);
bool updateConfigs(const QString& path, const QJsonObject& configs);
void setLogonToken(const QString& path, const QString& token);

} // namespace AppConfigs
