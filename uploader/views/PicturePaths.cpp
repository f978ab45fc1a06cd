#include "views/PicturePaths.h"

PicturePaths PicturePaths::inPackage(const QString& packageDir)
{
    const QString images = packageDir + QStringLiteral("/images/");
    return {images + QStringLiteral("ic_logo.png"), images + QStringLiteral("device.png")};
}
