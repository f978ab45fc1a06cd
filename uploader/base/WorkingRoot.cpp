#include "base/WorkingRoot.h"

#include "platform/JobContract.h"
#include "platform/UniqueFd.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool standsAt(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

namespace WorkingRoot {

QString rootDirIn(const QString& dataDir)
{
    return dataDir + u'/' + QString::fromUtf8(tolvo::contract::kWorkRootName);
}

QString logsDirIn(const QString& dataDir)
{
    return rootDirIn(dataDir) + u'/' + QString::fromUtf8(tolvo::contract::kLogsFolder);
}

QString configsDirIn(const QString& dataDir)
{
    return rootDirIn(dataDir) + u'/' + QString::fromUtf8(tolvo::contract::kConfigsFolder);
}

QString accountDirIn(const QString& sharedDir, uid_t uid)
{
    return sharedDir + u'/' + QString::fromStdString(tolvo::contract::accountFolderName(uid));
}

Result<> makePath(const QString& path)
{
    const QByteArray target = QFile::encodeName(path);
    if (target.isEmpty())
        return Result<>::failure(QStringLiteral("empty path"));
    if (standsAt(target))
        return Result<>::ok();

    // Each missing folder, parents first, gets 0775 exactly: mkdir's mode is
    // cut by the umask, so the mode is set again after creation.
    QByteArray prefix;
    const QList<QByteArray> parts = target.split('/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            prefix += '/';
        prefix += parts[i];
        if (parts[i].isEmpty() || standsAt(prefix))
            continue;
        if (::mkdir(prefix.constData(), 0775) == 0)
            ::chmod(prefix.constData(), 0775);
        else if (errno != EEXIST) // EEXIST: another process was quicker
            return Result<>::failure(systemError());
    }
    return Result<>::ok();
}

Result<> makeAccountDir(const QString& sharedDir, uid_t uid)
{
    const QString path = accountDirIn(sharedDir, uid);
    if (Result<> shared = makePath(sharedDir); !shared)
        return shared;

    // The checks and the creation below go through this descriptor; the
    // paths used later stay what was checked because nobody else can rename
    // or replace our folder in here (the next check).
    const tolvo::platform::UniqueFd parent(::open(QFile::encodeName(sharedDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (parent.get() < 0 || ::fstat(parent.get(), &st) != 0)
        return Result<>::failure(QStringLiteral("无法打开文件夹：") + sharedDir + QStringLiteral(" , ")
                                 + systemError());
    // Whoever may rename entries of sharedDir could swap our folder for a
    // link after the checks below. The owner of a folder always may; others
    // who may write it may too, unless it is sticky. The owner's group is
    // trusted, as the 0775 of the folders this program makes already does.
    if ((st.st_uid != 0 && st.st_uid != uid) || ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)))
        return Result<>::failure(QStringLiteral("文件夹可被其他用户改动：") + sharedDir);

    const QByteArray name = QByteArray::fromStdString(tolvo::contract::accountFolderName(uid));
    // mkdirat does not follow a link standing at the name: EEXIST, judged below.
    if (::mkdirat(parent.get(), name.constData(), 0700) != 0 && errno != EEXIST)
        return Result<>::failure(QStringLiteral("创建文件夹失败：") + path + QStringLiteral(" , ") + systemError());
    if (::fstatat(parent.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Result<>::failure(QStringLiteral("无法读取文件夹：") + path + QStringLiteral(" , ") + systemError());
    if (S_ISLNK(st.st_mode))
        return Result<>::failure(QStringLiteral("拒绝使用符号链接：") + path);
    if (!S_ISDIR(st.st_mode))
        return Result<>::failure(QStringLiteral("不是文件夹：") + path);
    if (st.st_uid != uid)
        return Result<>::failure(QStringLiteral("文件夹不属于当前用户：") + path);
    if ((st.st_mode & 07777) == 0700)
        return Result<>::ok();

    // Ours but open to others (by hand, or an odd umask cut the owner's bits
    // at creation). Narrowed by name without following a link, since a
    // folder without the owner's bits cannot be opened to be narrowed.
    if (::fchmodat(parent.get(), name.constData(), 0700, AT_SYMLINK_NOFOLLOW) != 0)
        return Result<>::failure(QStringLiteral("无法将文件夹设为仅限本人访问：") + path + QStringLiteral(" , ")
                                 + systemError());
    return Result<>::ok();
}

} // namespace WorkingRoot
