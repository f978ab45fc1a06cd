/*
 * Builds the working root, log and configuration paths from the settings' data folder and creates
 * missing folders on disk. The path functions that take a folder only join strings; those without
 * one start from the configured folder and keep their first result. makePath does the creating and
 * hands back the reason for a failure, which createDirectory logs.
 */
#include "App/DirFileHelper.h"

#include "App/Settings.h"
#include "App/logger/Log.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// lstat does not follow links, so a dangling link also counts as present and mkdir is not tried on
// it.
bool standsAt(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

} // namespace

namespace DirFileHelper {

QString rootDirIn(const QString& dataDir)
{
    return dataDir + QStringLiteral("/QORVPrint");
}

QString logsDirIn(const QString& dataDir)
{
    return rootDirIn(dataDir) + QStringLiteral("/logs");
}

QString configsDirIn(const QString& dataDir)
{
    return rootDirIn(dataDir) + QStringLiteral("/configs");
}

QString baseDir()
{
    // Fixed at the first call: a data folder changed in the settings later has no effect here.
    static const QString dir = Settings::instance().dataDir;
    return dir;
}

QString rootDir()
{
    static const QString dir = rootDirIn(baseDir());
    return dir;
}

QString logsDir()
{
    static const QString dir = logsDirIn(baseDir());
    return dir;
}

QString configsDir()
{
    static const QString dir = configsDirIn(baseDir());
    return dir;
}

bool makePath(const QString& path, QString* error)
{
    const QByteArray target = QFile::encodeName(path);
    if (target.isEmpty()) {
        if (error)
            *error = QStringLiteral("empty path");
        return false;
    }
    if (standsAt(target))
        return true;

    // Each missing folder, parents first, gets 0775 exactly: mkdir's mode is
    // cut by the umask, so the mode is set again after creation.
    QByteArray prefix;
    // The path /a/b splits into an empty part, a and b: the empty one is skipped, then /a and /a/b
    // are tried in turn.
    const QList<QByteArray> parts = target.split('/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            prefix += '/';
        prefix += parts[i];
        if (parts[i].isEmpty() || standsAt(prefix))
            continue;
        if (::mkdir(prefix.constData(), 0775) == 0) {
            ::chmod(prefix.constData(), 0775);
        } else if (errno != EEXIST) { // EEXIST: another process was quicker
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
    return true;
}

void createDirectory(const QString& path)
{
    QString error;
    if (!makePath(path, &error))
        Log::d(QStringLiteral("DirHelper 创建文件夹失败：") + path + QStringLiteral(" , ") + error);
}

} // namespace DirFileHelper
