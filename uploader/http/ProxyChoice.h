#pragma once

#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>

#include <optional>

class QUrl;

// The first of proxies that a socket can open its connection through: an
// HTTP proxy (a CONNECT tunnel), SOCKS5, or none. A caching-only proxy takes
// whole requests, not a connection, and is passed over. nullopt when no
// entry can carry a connection.
std::optional<QNetworkProxy> firstTunnelProxy(const QList<QNetworkProxy>& proxies);

// The proxy of a connection to url, by the one rule of all the uploader's
// channels (the WebSocket session, the API calls, the upload): the
// application's proxy settings, which NetworkSetup sets to the system's (on
// Linux https_proxy, http_proxy, all_proxy, no_proxy), asked for the request
// that opens the connection (https for a wss address, http for ws), and of
// their answer the first entry a socket can tunnel through. A loopback host
// (an address, or localhost) goes direct, as Qt's network manager always had
// it. NoProxy when none applies; nullopt when the settings name only proxies
// that cannot tunnel, which every channel then fails with "No suitable proxy
// found" rather than go around them.
std::optional<QNetworkProxy> proxyFor(const QUrl& url);

// proxyFor() for a QNetworkAccessManager, so that the API calls take the
// proxy the session and the upload take. For a manager only: proxyFor() asks
// the application's settings, so as the application's factory it would ask
// itself.
class ChannelProxyFactory final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;
};
