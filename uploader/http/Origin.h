#pragma once

#include <QString>
#include <QUrl>

// An address's origin: its scheme, host and port (the scheme's own port when
// none is written). The login token goes only to the origin it was meant for.
namespace Origin {

bool same(const QUrl& a, const QUrl& b);
// "scheme://host:port" for a log line or an error: no user part, path or
// query, which may carry a credential.
QString text(const QUrl& url);

} // namespace Origin
