#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include "App/Result.h"

#include <optional>

// Whole-file reads and writes of the uploader's own files.
namespace FileIo {

// The whole file as UTF-8 text; a failure with the reason when it cannot be
// read or is not valid UTF-8.
Result<QString> readUtf8(const QString& path);

// Writes into a temporary file beside the target, which then replaces it in
// one step, so readers see the old file or the new one, never a part. With a
// mode, the temporary file has that mode before its first byte. A link at
// path is refused, never written through. A failure, with the reason, leaves
// any old file as it was.
Result<> writeAtomically(const QString& path, const QByteArray& data,
                         std::optional<QFileDevice::Permissions> mode = std::nullopt);

// The working root is shared by every user of the machine (a sticky,
// world-writable folder), so a name there may have been planted by someone
// else. Succeeds when nothing is at path, or a regular file (not a link)
// owned by this process's user; otherwise a failure with the reason.
Result<> isAbsentOrOwnFile(const QString& path);

// True when path itself is a symbolic link (dangling or not).
bool isLink(const QString& path);

} // namespace FileIo
