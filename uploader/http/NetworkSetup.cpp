#include "http/NetworkSetup.h"

#include "base/Log.h"
#include "http/ProxyChoice.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace NetworkSetup {

bool apply(const QString& extraCaFile)
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    if (extraCaFile.isEmpty())
        return true;

    const QList<QSslCertificate> extra = QSslCertificate::fromPath(extraCaFile, QSsl::Pem);
    if (extra.isEmpty()) {
        Log::d(QStringLiteral("NetworkSetup 额外CA证书不可用：") + extraCaFile);
        return false;
    }
    // Added to the list, which leaves the system store to OpenSSL's lookup by
    // issuer hash: reading the whole store into the list instead costs more
    // than the rest of the start-up together (OpenSSL 3 decodes every one of
    // its few hundred certificates).
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificates(extra);
    QSslConfiguration::setDefaultConfiguration(conf);
    Log::d(QStringLiteral("NetworkSetup 额外CA证书：") + extraCaFile + QStringLiteral(" , 数量：")
           + QString::number(extra.size()));
    return true;
}

void prepare(QNetworkAccessManager& network)
{
    // Inactivity limit, not a deadline: a transfer that is moving, however
    // long, never trips it; a server that went silent ends the call.
    network.setTransferTimeout(60000);
    // The session's and the upload's rule, not the manager's own reading of
    // the proxy settings. The manager owns the factory.
    network.setProxyFactory(new ChannelProxyFactory);
}

} // namespace NetworkSetup
