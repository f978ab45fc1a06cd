#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

// Whole-file reads and writes of the uploader's own files.
namespace FileIo {

// The whole file as UTF-8 text; nothing, with the reason in *error, when it
// cannot be read or is not valid UTF-8.
std::optional<QString> readUtf8(const QString& path, QString* error = nullptr);

// Writes into a temporary file beside the target, which then replaces it in
// one step, so readers see the old file or the new one, never a part. With a
// mode, the temporary file has that mode before its first byte. False, with
// the reason in *error, leaves any old file as it was.
bool writeAtomically(const QString& path, const QByteArray& data,
                     std::optional<QFileDevice::Permissions> mode = std::nullopt, QString* error = nullptr);

} // namespace FileIo
