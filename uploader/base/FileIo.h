#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include "base/Result.h"

#include <memory>
#include <optional>

class QFile;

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

// A name in a folder others could write (the working root of an earlier
// install was sticky and world-writable) may have been planted by someone
// else. Succeeds when nothing is at path, or a regular file (not a link)
// owned by this process's user; otherwise a failure with the reason.
Result<> isAbsentOrOwnFile(const QString& path);

// True when path itself is a symbolic link (dangling or not).
bool isLink(const QString& path);

// Opens path for reading when it is a regular file of this process's user:
// a link there is not followed, and the type and owner are judged on the
// open descriptor, so what is checked is what is read, whoever renames
// things meanwhile. The file keeps its descriptor; reading it again means
// reading it, not opening the path again. A failure carries the reason;
// *missing tells whether nothing stood at path.
Result<std::unique_ptr<QFile>> openOwnFile(const QString& path, bool* missing = nullptr);

// readUtf8 through openOwnFile.
Result<QString> readOwnUtf8(const QString& path);

} // namespace FileIo
