// The running program's values for the views. Kept apart from the views
// themselves, which take every address and path as an argument, so that a
// test builds them without the process-wide settings, URLs and device id.
#include "App/App.h"
#include "App/Settings.h"
#include "link/http/Urls.h"
#include "ui/views/MainView.h"
#include "ui/views/RImage.h"
#include "ui/views/WxQRCodeView.h"

RImage RImage::installed()
{
    return inPackage(Settings::instance().packageDir);
}

MainViewConfig MainViewConfig::installed()
{
    const Settings& settings = Settings::instance();
    return {WxQRCodeView::bindingUrl(Urls::config().wxUrl, App::deviceId()), settings.websiteUrl,
            settings.productPageUrl(), RImage::installed()};
}
