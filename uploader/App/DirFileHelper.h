#pragma once

#include <QString>

// The uploader's machine-wide working root "QORVPrint" (under the settings'
// data folder) and its "logs" and "configs" folders. Paths are computed once.
namespace DirFileHelper {

QString baseDir();
QString rootDir();
QString logsDir();
QString configsDir();

// Makes sure a folder exists (with missing parents, mode 0775). Anything
// already at the path counts as existing. Failures are logged, never thrown.
void createDirectory(const QString& path);

// The same without the log line, for the logger itself: true when something
// stands at the path afterwards; otherwise false with the reason in *error.
bool makePath(const QString& path, QString* error = nullptr);

// The working root and its folders under an explicit data folder.
QString rootDirIn(const QString& dataDir);
QString logsDirIn(const QString& dataDir);
QString configsDirIn(const QString& dataDir);

} // namespace DirFileHelper
