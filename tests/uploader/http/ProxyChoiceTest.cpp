// proxyFor: the one rule by which the session, the API calls and the upload
// take their proxy from the system's settings (the proxy variables here).
// Nothing connects; the names are never looked up.

#include "support/ProxyVariables.h"

#include "http/ProxyChoice.h"
#include "support/QtPrinters.h"

#include <QUrl>
#include <gtest/gtest.h>

namespace {

QString describe(const std::optional<QNetworkProxy>& proxy)
{
    if (!proxy)
        return QStringLiteral("none");
    switch (proxy->type()) {
    case QNetworkProxy::NoProxy:
        return QStringLiteral("direct");
    case QNetworkProxy::HttpProxy:
        return QStringLiteral("http ") + proxy->hostName() + QLatin1Char(':') + QString::number(proxy->port());
    case QNetworkProxy::Socks5Proxy:
        return QStringLiteral("socks5 ") + proxy->hostName() + QLatin1Char(':') + QString::number(proxy->port());
    default:
        return QStringLiteral("type ") + QString::number(proxy->type());
    }
}

TEST(ProxyChoice, TheSystemSettingsForTheRequestThatOpensTheConnection)
{
    const QByteArray https = "http://127.0.0.1:3128";
    const QByteArray http = "http://127.0.0.1:8080";
    const struct {
        const char* name;
        QByteArray https, http, noProxy;
        const char* url;
        QString expected;
    } rows[] = {
        // The WebSocket's handshake is the https (or http) request.
        {"wss as https", https, http, {}, "wss://print.example.test:8443", "http 127.0.0.1:3128"},
        {"ws as http", https, http, {}, "ws://print.example.test", "http 127.0.0.1:8080"},
        {"https", https, http, {}, "https://print.example.test/Index/Api/check_version", "http 127.0.0.1:3128"},
        {"http", https, http, {}, "http://files.example.test:8080/Upload/index", "http 127.0.0.1:8080"},
        {"a SOCKS5 proxy", "socks5://127.0.0.1:1080", {}, {}, "wss://print.example.test", "socks5 127.0.0.1:1080"},
        // Direct, as Qt's network manager has it.
        {"loopback address", https, http, {}, "wss://127.0.0.1:8443", "direct"},
        {"IPv6 loopback", https, http, {}, "https://[::1]:8443/Upload/index", "direct"},
        {"localhost", https, http, {}, "wss://localhost:8443", "direct"},
        {"host in no_proxy", https, http, "print.example.test", "wss://print.example.test", "direct"},
        {"domain in no_proxy", https, http, ".example.test", "https://files.example.test/Upload/index", "direct"},
        {"no variables", {}, {}, {}, "wss://print.example.test", "direct"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ProxyVariables variables(row.https, row.http, row.noProxy);
        EXPECT_EQ(describe(proxyFor(QUrl(QString::fromLatin1(row.url)))).toStdString(), row.expected.toStdString());
    }
}

// Settings that name only a proxy that takes whole requests leave a
// connection nothing to go through: none, not direct around it.
TEST(ProxyChoice, OnlyAProxyThatCannotTunnelGivesNone)
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpCachingProxy, QStringLiteral("127.0.0.1"), 3128));
    EXPECT_EQ(describe(proxyFor(QUrl(QStringLiteral("wss://print.example.test")))), QStringLiteral("none"));
    EXPECT_EQ(describe(proxyFor(QUrl(QStringLiteral("wss://127.0.0.1:8443")))), QStringLiteral("direct"));
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

} // namespace
