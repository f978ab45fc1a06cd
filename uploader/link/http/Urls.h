#pragma once

#include <QString>

// The three base URLs of the service, from the deployment settings.
struct UrlConfig {
    QString printUrl;  // https origin, no path, no trailing slash
    QString wxUrl;     // https origin, also the base of the QR-code text
    QString wssUrl;    // wss origin, used unchanged
};

namespace Urls {
const UrlConfig& config();  // created once, on first use
}
