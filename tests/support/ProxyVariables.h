#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <utility>
#include <vector>

// The proxy variables for one test or one row: https_proxy and http_proxy
// (and no_proxy) as given, the others unset; the old values come back after
// it. Empty: unset.
class ProxyVariables {
public:
    explicit ProxyVariables(const QByteArray& https, const QByteArray& http, const QByteArray& noProxy = {})
    {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"}) {
            m_old.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            qunsetenv(name);
        }
        for (const auto& [name, value] : {std::pair{"https_proxy", https}, {"http_proxy", http}, {"no_proxy", noProxy}}) {
            if (!value.isEmpty())
                qputenv(name, value);
        }
    }
    // Both https_proxy and http_proxy.
    explicit ProxyVariables(const QByteArray& proxy) : ProxyVariables(proxy, proxy) {}
    ~ProxyVariables()
    {
        for (const auto& [name, value] : m_old)
            value ? qputenv(name, *value) : qunsetenv(name);
    }
    ProxyVariables(const ProxyVariables&) = delete;
    ProxyVariables& operator=(const ProxyVariables&) = delete;

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> m_old;
};
