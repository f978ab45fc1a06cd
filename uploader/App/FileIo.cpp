#include "App/FileIo.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace FileIo {

std::optional<QString> readUtf8(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        if (error)
            *error = QStringLiteral("文件不是有效的 UTF-8 文本：") + path;
        return std::nullopt;
    }
    return text;
}

bool writeAtomically(const QString& path, const QByteArray& data, std::optional<QFileDevice::Permissions> mode,
                     QString* error)
{
    if (isLink(path)) {
        if (error)
            *error = QStringLiteral("拒绝写入符号链接：") + path;
        return false;
    }
    QSaveFile file(path);
    auto fail = [&] {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    // QSaveFile makes its temporary file with the umask's mode (0644 under
    // 022); the mode is set on the open, still empty file.
    if (mode && !file.setPermissions(*mode))
        return fail();
    if (file.write(data) != data.size())
        return fail();
    // A short write (a full disk, a size limit) is not an error to Qt's file
    // engine: it keeps the bytes that went out and reports success, and
    // commit would put the cut file in place. The size on disk tells.
    if (!file.flush() || file.size() != data.size()) {
        if (error)
            *error = file.errorString().isEmpty() || file.error() == QFileDevice::NoError
                         ? QStringLiteral("写入不完整：") + path
                         : file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool isLink(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isAbsentOrOwnFile(const QString& path, QString* error)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        if (error)
            *error = QStringLiteral("无法读取文件信息：") + path + QStringLiteral(" , ")
                     + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    QString reason;
    if (!S_ISREG(st.st_mode))
        reason = QStringLiteral("不是普通文件：");
    else if (st.st_uid != ::geteuid())
        reason = QStringLiteral("文件不属于当前用户：");
    if (reason.isEmpty())
        return true;
    if (error)
        *error = reason + path;
    return false;
}

} // namespace FileIo
