/*
 * Picks, in list order, the first proxy a connection can pass through; an empty list gives nullopt
 * too.
 */
#include "link/http/ProxyChoice.h"

std::optional<QNetworkProxy> firstTunnelProxy(const QList<QNetworkProxy>& proxies)
{
    for (const QNetworkProxy& proxy : proxies) {
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::Socks5Proxy:
            return proxy;
        default:
            break;
        }
    }
    return std::nullopt;
}
