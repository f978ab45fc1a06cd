/*
 * Compares URLs by scheme, host and port, and prints just those parts.
 */
#include "http/Origin.h"

namespace Origin {

namespace {

int portOf(const QUrl& url)
{
    const QString scheme = url.scheme();
    return url.port(scheme == QLatin1String("https") || scheme == QLatin1String("wss") ? 443 : 80);
}

} // namespace

// An invalid address matches nothing, not even itself; https with port 443 written equals https
// with none.
bool same(const QUrl& a, const QUrl& b)
{
    return a.isValid() && b.isValid() && a.scheme() == b.scheme() && a.host() == b.host() && portOf(a) == portOf(b);
}

QString text(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace Origin
