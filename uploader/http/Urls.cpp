/*
 * Copies the three service addresses out of the settings as they stand.
 */
#include "http/Urls.h"

#include "base/Settings.h"

namespace Urls {

UrlConfig config(const Settings& settings)
{
    return UrlConfig{settings.printUrl, settings.wxUrl, settings.wssUrl};
}

} // namespace Urls
