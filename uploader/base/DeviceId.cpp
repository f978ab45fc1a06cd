#include "base/DeviceId.h"

#include "base/WorkingRoot.h"
#include "base/FileIo.h"
#include "base/Log.h"

#include <QFile>
#include <QUuid>

#include <sys/stat.h>

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString newUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

namespace DeviceId {

QString load(const QString& configsDir, uid_t uid)
{
    const Result<> folder = WorkingRoot::makeAccountDir(configsDir, uid);
    const bool folderOk = bool(folder);
    const QString path = WorkingRoot::accountDirIn(configsDir, uid) + QStringLiteral("/.deviceId");
    struct stat st {};
    // Whatever stands at the name counts, a link too: it is refused below,
    // never taken for a missing file and written through.
    const bool exists = folderOk && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    if (folderOk) // a folder that is not the account's is not looked into
        Log::d(QStringLiteral("设备ID：") + path + u' ' + (exists ? QStringLiteral("存在") : QStringLiteral("不存在")));

    QString identifier;
    bool readFailed = false;
    if (!folderOk) {
        // A folder that is not the account's own is neither read nor written.
        Log::d(QStringLiteral("设备ID：获取ID发生异常，") + folder.error);
        readFailed = true;
    } else if (exists) {
        // Read through the descriptor that was checked: a regular file of
        // this account's, never a link to another file's content.
        const Result<QString> content = FileIo::readOwnUtf8(path);
        if (content) {
            Log::d(QStringLiteral("设备ID：已存在的ID -> ") + *content.value);
            identifier = *content.value;
        } else {
            Log::d(QStringLiteral("设备ID：获取ID发生异常，") + content.error);
            readFailed = true;
        }
    }

    if (identifier.isEmpty() && !readFailed) {
        Log::d(QStringLiteral("设备ID：空，开始重新生成"));
        identifier = newUuidText();
        if (const Result<> written = FileIo::writeAtomically(path, identifier.toUtf8(), kOwnerOnly))
            Log::d(QStringLiteral("设备ID：生成的ID ") + identifier);
        else
            Log::d(QStringLiteral("设备ID：获取ID发生异常，") + written.error);
    }

    if (identifier.isEmpty()) {
        // The file is there but unreadable, or the folder is refused: keep
        // what stands for the next run to try again, and use an id of this
        // run only.
        identifier = newUuidText();
        Log::d(QStringLiteral("设备ID：获取 DeviceId 失败，为确保程序正常运行，生成动态UUID：") + identifier);
    }

    Log::d(QStringLiteral("设备ID：当前ID -> ") + identifier);
    return identifier;
}

} // namespace DeviceId
