#pragma once

#include <QString>

struct Settings;

// The three base URLs of the service.
struct UrlConfig {
    QString printUrl;  // https origin, no path, no trailing slash
    QString wxUrl;     // https origin, also the base of the QR-code text
    QString wssUrl;    // wss origin, used unchanged
};

namespace Urls {
// The deployment's addresses (its [service] section).
UrlConfig config(const Settings& settings);
}
