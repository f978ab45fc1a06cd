#include "base/AppConfigs.h"

#include "base/WorkingRoot.h"
#include "base/FileIo.h"
#include "base/JsonText.h"
#include "base/Log.h"
#include "base/Masking.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file holds a login token: owner read and write, nobody else.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString folderOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

// Makes the file's folder with its parents when missing; whatever already
// stands there is left alone. A failure is logged; the file's own access
// then fails and says why.
void makeFolderOf(const QString& path)
{
    const QString folder = folderOf(path);
    if (const Result<> made = WorkingRoot::makePath(folder); !made)
        Log::d(QStringLiteral("DirHelper 创建文件夹失败：") + folder + QStringLiteral(" , ") + made.error);
}

QString maskedText(const QJsonObject& configs)
{
    return jsonText(maskTokens(QJsonValue(configs)));
}

const QString kFileName = QStringLiteral("app_configs.json");

// The shared file of an earlier version, when it is this account's to move.
bool isLeftLogin(const QByteArray& path, uid_t uid)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid && st.st_nlink == 1;
}

void moveLeftLogin(const QString& from, const QString& to, uid_t uid)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    struct stat st {};
    // The account's folder is its own, so nothing else can appear at the
    // target between this look and the rename; two runs of one account
    // racing here lose nothing either: the second finds no source.
    if (!isLeftLogin(source, uid) || ::lstat(target.constData(), &st) == 0 || errno != ENOENT)
        return;
    // Both names are in the configs folder's file system: one atomic step,
    // and the sticky folder lets nobody else touch the source meanwhile.
    // (Once the package has made the configs folder root's, the rename is
    // refused, and the file stays where it is.)
    if (::rename(source.constData(), target.constData()) == 0)
        Log::d(QStringLiteral("AppConfigs 配置文件已移入本账户文件夹：") + from + QStringLiteral(" -> ") + to);
    else
        Log::d(QStringLiteral("AppConfigs 移动配置文件失败：") + from + QStringLiteral(" , ")
               + QString::fromLocal8Bit(std::strerror(errno)));
}

// This process's own file; a refused folder is logged under the operation.
Result<QString> ownFile(const AppConfigs::Account& account, const QString& operation)
{
    Result<QString> path = AppConfigs::accountFilePath(account.configsDir, account.uid);
    if (!path)
        Log::d(QStringLiteral("AppConfigs ") + operation + QStringLiteral(" 异常：") + path.error);
    return path;
}

} // namespace

namespace AppConfigs {

QString filePath(const Account& account)
{
    return WorkingRoot::accountDirIn(account.configsDir, account.uid) + u'/' + kFileName;
}

Result<QString> accountFilePath(const QString& configsDir, uid_t uid)
{
    if (const Result<> folder = WorkingRoot::makeAccountDir(configsDir, uid); !folder)
        return Result<QString>::failure(folder.error);
    const QString path = WorkingRoot::accountDirIn(configsDir, uid) + u'/' + kFileName;
    moveLeftLogin(configsDir + u'/' + kFileName, path, uid);
    return Result<QString>::ok(path);
}

QJsonObject getConfigs(const Account& account)
{
    if (const Result<QString> path = ownFile(account, QStringLiteral("getConfigs")))
        return getConfigs(*path.value);
    Log::d(QStringLiteral("AppConfigs getConfigs ：") + maskedText({}));
    return {};
}

bool updateConfigs(const Account& account, const QJsonObject& configs)
{
    if (const Result<QString> path = ownFile(account, QStringLiteral("updateConfigs")))
        return updateConfigs(*path.value, configs);
    return false;
}

std::optional<QString> storedLogonToken(const QJsonObject& configs)
{
    const QJsonValue token = configs.value(QStringLiteral("logonToken"));
    if (!token.isString() || token.toString().isEmpty())
        return std::nullopt;
    return token.toString();
}

void setLogonToken(const Account& account, const QString& token)
{
    QJsonObject configs = getConfigs(account);
    configs.insert(QStringLiteral("logonToken"), token);
    updateConfigs(account, configs);
}

QJsonObject getConfigs(const QString& path)
{
    makeFolderOf(path);
    QJsonObject result;
    // Another user's file, or a link, could hand us someone else's login.
    Result<> usable = FileIo::isAbsentOrOwnFile(path);
    if (usable && !QFileInfo::exists(path))
        usable = FileIo::writeAtomically(path, QByteArrayLiteral("{}"), kOwnerOnly);
    bool ok = bool(usable);
    QString error = usable.error;
    if (ok) {
        if (const Result<QString> text = FileIo::readOwnUtf8(path)) {
            // Anything but an object (an array, a bare scalar, an empty file,
            // garbage) reads as the empty configuration, without a complaint.
            const QJsonDocument document = QJsonDocument::fromJson(text.value->toUtf8());
            if (document.isObject())
                result = document.object();
        } else {
            ok = false;
            error = text.error;
        }
    }
    if (!ok)
        Log::d(QStringLiteral("AppConfigs getConfigs 异常：") + error);
    Log::d(QStringLiteral("AppConfigs getConfigs ：") + maskedText(result));
    return result;
}

bool updateConfigs(const QString& path, const QJsonObject& configs)
{
    makeFolderOf(path);
    const QString text = jsonText(configs);
    QString error;
    if (const Result<> own = FileIo::isAbsentOrOwnFile(path); !own) {
        // Replacing another user's file is not ours to do; the sticky
        // working folder refuses it anyway.
        error = own.error;
    } else if (text.isEmpty()) {
        // Only a value JSON cannot hold (a NaN) renders as nothing; writing
        // that would lose the whole file.
        error = QStringLiteral("配置无法转换为 JSON 文本");
    } else if (const Result<> written = FileIo::writeAtomically(path, text.toUtf8(), kOwnerOnly)) {
        Log::d(QStringLiteral("AppConfigs updateConfigs ：") + maskedText(configs));
        return true;
    } else {
        error = written.error;
    }
    Log::d(QStringLiteral("AppConfigs updateConfigs 异常：") + error);
    return false;
}

void setLogonToken(const QString& path, const QString& token)
{
    QJsonObject configs = getConfigs(path);
    configs.insert(QStringLiteral("logonToken"), token);
    updateConfigs(path, configs);
}

} // namespace AppConfigs
