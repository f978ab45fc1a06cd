#include "base/FileIo.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Result<QString> readAllUtf8(QFile& file, const QString& path)
{
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Result<QString>::failure(file.errorString());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return Result<QString>::failure(QStringLiteral("文件不是有效的 UTF-8 文本：") + path);
    return Result<QString>::ok(std::move(text));
}

} // namespace

namespace FileIo {

Result<QString> readUtf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result<QString>::failure(file.errorString());
    return readAllUtf8(file, path);
}

Result<std::unique_ptr<QFile>> openOwnFile(const QString& path, bool* missing)
{
    using Opened = Result<std::unique_ptr<QFile>>;
    if (missing)
        *missing = false;
    // O_NONBLOCK: a FIFO planted at the name would otherwise hold the open
    // until someone writes to it; regular files ignore the flag.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            return Opened::failure(QStringLiteral("拒绝读取符号链接：") + path);
        if (missing)
            *missing = error == ENOENT;
        return Opened::failure(QStringLiteral("无法打开文件：") + path + QStringLiteral(" , ") + systemError(error));
    }
    auto refuse = [fd](const QString& why) {
        ::close(fd);
        return Opened::failure(why);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return refuse(QStringLiteral("无法读取文件信息：") + path + QStringLiteral(" , ") + systemError(errno));
    if (!S_ISREG(st.st_mode))
        return refuse(QStringLiteral("不是普通文件：") + path);
    if (st.st_uid != ::geteuid())
        return refuse(QStringLiteral("文件不属于当前用户：") + path);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return refuse(QStringLiteral("无法打开文件：") + path + QStringLiteral(" , ") + systemError(errno));
    auto file = std::make_unique<QFile>();
    file->setFileName(path); // named in error texts; never opened by the name
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return refuse(QStringLiteral("无法打开文件：") + path + QStringLiteral(" , ") + file->errorString());
    return Opened::ok(std::move(file));
}

Result<QString> readOwnUtf8(const QString& path)
{
    Result<std::unique_ptr<QFile>> opened = openOwnFile(path);
    if (!opened)
        return Result<QString>::failure(opened.error);
    return readAllUtf8(**opened.value, path);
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
