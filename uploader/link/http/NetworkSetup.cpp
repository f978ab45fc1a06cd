#include "link/http/NetworkSetup.h"

#include "App/Settings.h"
#include "App/logger/Log.h"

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
    // Setting a CA list turns off Qt's on-demand loading of the system store,
    // so the system authorities go in explicitly, the extra ones beside them.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    QSslConfiguration::setDefaultConfiguration(conf);
    Log::d(QStringLiteral("NetworkSetup 额外CA证书：") + extraCaFile + QStringLiteral(" , 数量：")
           + QString::number(extra.size()));
    return true;
}

bool apply()
{
    return apply(Settings::instance().caFile);
}

} // namespace NetworkSetup
