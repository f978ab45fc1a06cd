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

} // namespace DirFileHelper
