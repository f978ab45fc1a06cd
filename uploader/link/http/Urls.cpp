/*
 * Copies the three service addresses out of the settings as they stand.
 */
#include "link/http/Urls.h"

#include "App/Settings.h"

namespace Urls {

UrlConfig config(const Settings& settings)
{
    return UrlConfig{settings.printUrl, settings.wxUrl, settings.wssUrl};
}

} // namespace Urls
