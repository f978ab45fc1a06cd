#include "App/entry/WarmUp.h"

#include "ui/views/Appearance.h"
#include "ui/views/PictureView.h"
#include "ui/views/RImage.h"

#include <QFontMetrics>
#include <QSslConfiguration>

namespace WarmUp {

std::jthread tlsLibrary()
{
    return std::jthread([] { (void)QSslConfiguration::defaultConfiguration(); });
}

std::jthread fonts()
{
    // Made here, used there: only the lookups run on the other thread.
    QList<QFont> fonts;
    for (int pixels : {Appearance::defaultPoints, 16, 20})
        fonts << Appearance::uiFont(pixels);
    return std::jthread([fonts = std::move(fonts)] {
        // The texts of the first screens: the fallback to a CJK face and its
        // first glyphs are what the first layout would otherwise wait for.
        for (const QFont& font : fonts)
            (void)QFontMetrics(font).boundingRect(QStringLiteral("Tolvo 正在连接，请稍后... 微信扫码，手机下单 保持登录状态"));
    });
}

void pictures()
{
    const RImage images = RImage::installed();
    PictureView::prefetch({images.devicePath, images.logoPath});
}

} // namespace WarmUp
