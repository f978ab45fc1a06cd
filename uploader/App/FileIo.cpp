#include "App/FileIo.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace FileIo {

Result<QString> readUtf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result<QString>::failure(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Result<QString>::failure(file.errorString());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return Result<QString>::failure(QStringLiteral("文件不是有效的 UTF-8 文本：") + path);
    return Result<QString>::ok(std::move(text));
}

Result<> writeAtomically(const QString& path, const QByteArray& data, std::optional<QFileDevice::Permissions> mode)
{
    if (isLink(path))
        return Result<>::failure(QStringLiteral("拒绝写入符号链接：") + path);
    QSaveFile file(path);
    auto fail = [&] {
        const QString error = file.errorString();
        file.cancelWriting();
        return Result<>::failure(error);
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
        const QString error = file.errorString().isEmpty() || file.error() == QFileDevice::NoError
                                  ? QStringLiteral("写入不完整：") + path
                                  : file.errorString();
        file.cancelWriting();
        return Result<>::failure(error);
    }
    if (!file.commit())
        return Result<>::failure(file.errorString());
    return Result<>::ok();
}

bool isLink(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

Result<> isAbsentOrOwnFile(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT)
            return Result<>::ok();
        return Result<>::failure(QStringLiteral("无法读取文件信息：") + path + QStringLiteral(" , ")
                                 + QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!S_ISREG(st.st_mode))
        return Result<>::failure(QStringLiteral("不是普通文件：") + path);
    if (st.st_uid != ::geteuid())
        return Result<>::failure(QStringLiteral("文件不属于当前用户：") + path);
    return Result<>::ok();
}

} // namespace FileIo
