#include "http/ProxyChoice.h"

#include <QUrl>

namespace {

// What the application's settings offer for the request that opens a
// connection to url.
QList<QNetworkProxy> offeredFor(const QUrl& url)
{
    QUrl asked = url;
    if (url.scheme() == QLatin1String("wss"))
        asked.setScheme(QStringLiteral("https"));
    else if (url.scheme() == QLatin1String("ws"))
        asked.setScheme(QStringLiteral("http"));
    return QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(asked));
}

} // namespace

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

std::optional<QNetworkProxy> proxyFor(const QUrl& url)
{
    const QList<QNetworkProxy> offered = offeredFor(url);
    if (offered.isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    return firstTunnelProxy(offered);
}

QList<QNetworkProxy> ChannelProxyFactory::queryProxy(const QNetworkProxyQuery& query)
{
    if (query.queryType() != QNetworkProxyQuery::UrlRequest)
        return QNetworkProxyFactory::proxyForQuery(query);
    if (const std::optional<QNetworkProxy> proxy = proxyFor(query.url()))
        return {*proxy};
    // None can tunnel: the manager is handed what was offered, of which a TLS
    // request takes none ("No suitable proxy found"). An empty list would
    // not do: the manager reads it as no proxy at all.
    return offeredFor(query.url());
}
