#include "views/RImage.h"

RImage RImage::inPackage(const QString& packageDir)
{
    const QString images = packageDir + QStringLiteral("/images/");
    return {images + QStringLiteral("ic_logo.png"), images + QStringLiteral("device.png")};
}
