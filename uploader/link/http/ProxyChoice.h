#pragma once

#include <QList>
#include <QNetworkProxy>

#include <optional>

// The first of proxies that a socket can open its connection through: an
// HTTP proxy (a CONNECT tunnel), SOCKS5, or none. A caching-only proxy takes
// whole requests, not a connection, and is passed over. nullopt when no
// entry can carry a connection.
std::optional<QNetworkProxy> firstTunnelProxy(const QList<QNetworkProxy>& proxies);
