#pragma once

#include <QString>

// The window's pictures, installed under the package folder's images/.
struct PicturePaths {
    QString logoPath;    // header row, 48 x 48
    QString devicePath;  // left panel

    // <packageDir>/images/ic_logo.png and <packageDir>/images/device.png.
    static PicturePaths inPackage(const QString& packageDir);
};
