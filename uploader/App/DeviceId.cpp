#include "App/DeviceId.h"

#include "App/DirFileHelper.h"
#include "App/FileIo.h"
#include "App/logger/Log.h"

#include <QFileInfo>
#include <QUuid>

namespace {

QString newUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

namespace DeviceId {

QString load(const QString& rootDir)
{
    DirFileHelper::createDirectory(rootDir);
    const QString path = rootDir + QStringLiteral("/.deviceId");
    const bool exists = QFileInfo::exists(path);
    Log::d(QStringLiteral("设备ID：") + path + u' ' + (exists ? QStringLiteral("存在") : QStringLiteral("不存在")));

    QString identifier;
    bool readFailed = false;
    if (exists) {
        // The working root is writable by every user: a link planted there
        // would have us send another file's content as our id.
        const Result<QString> content = FileIo::isLink(path)
            ? Result<QString>::failure(QStringLiteral("拒绝读取符号链接：") + path)
            : FileIo::readUtf8(path);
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
        if (const Result<> written = FileIo::writeAtomically(path, identifier.toUtf8()))
            Log::d(QStringLiteral("设备ID：生成的ID ") + identifier);
        else
            Log::d(QStringLiteral("设备ID：获取ID发生异常，") + written.error);
    }

    if (identifier.isEmpty()) {
        // The file is there but unreadable: keep it for the next run to try
        // again, and use an id of this run only.
        identifier = newUuidText();
        Log::d(QStringLiteral("设备ID：获取 DeviceId 失败，为确保程序正常运行，生成动态UUID：") + identifier);
    }

    Log::d(QStringLiteral("设备ID：当前ID -> ") + identifier);
    return identifier;
}

} // namespace DeviceId
