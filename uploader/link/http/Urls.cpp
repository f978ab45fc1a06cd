#include "link/http/Urls.h"

#include "App/Settings.h"

namespace Urls {

const UrlConfig& config()
{
    // A function-local static: built once, thread-safely, on first use.
    static const UrlConfig instance = [] {
        const Settings& s = Settings::instance();
        return UrlConfig{s.printUrl, s.wxUrl, s.wssUrl};
    }();
    return instance;
}

} // namespace Urls
