// An extra CA file must add to the system's authorities, not replace them,
// and must leave OpenSSL looking the system store up by issuer hash (parsing
// the whole store at start-up costs more than the rest of the start-up).
//
// The "system store" here is a folder of our own bind-mounted over
// /etc/ssl/certs in a private mount namespace, so the machine's trust is
// never touched; that needs root, else the test is skipped.

#include "http/NetworkSetup.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/Simulator.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSslServer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

QString hashName(const QString& pem)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-hash"), QStringLiteral("-noout"),
                                        QStringLiteral("-in"), pem});
    p.waitForFinished(10000);
    return QString::fromLatin1(p.readAllStandardOutput().trimmed()) + QStringLiteral(".0");
}

// A loopback TLS server with the server certificate of one make-ca.sh folder.
struct TlsPeer {
    QSslServer server;
    explicit TlsPeer(const QString& certDir)
    {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        QFile cert(certDir + QStringLiteral("/server.pem"));
        QFile key(certDir + QStringLiteral("/server.key"));
        cert.open(QIODevice::ReadOnly);
        key.open(QIODevice::ReadOnly);
        conf.setLocalCertificate(QSslCertificate(cert.readAll()));
        conf.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        server.setSslConfiguration(conf);
        server.listen(QHostAddress::LocalHost);
    }
};

// The handshake's outcome as the client sees it: "" when trusted, else the error.
QString handshake(quint16 port)
{
    QSslSocket socket;
    QString outcome = QStringLiteral("no answer");
    QEventLoop loop;
    QObject::connect(&socket, &QSslSocket::encrypted, &loop, [&] {
        outcome.clear();
        loop.quit();
    });
    QObject::connect(&socket, &QSslSocket::sslErrors, &loop, [&](const QList<QSslError>& errors) {
        outcome = errors.value(0).errorString();
        loop.quit();
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, [&] {
        if (outcome == QStringLiteral("no answer"))
            outcome = socket.errorString();
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    loop.exec();
    return outcome;
}

class TrustStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0) {
            skipReason = "needs root for a private mount namespace";
            return;
        }
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            skipReason = "no private mount namespace here";
            return;
        }
        dirs = std::make_unique<QTemporaryDir>();
        QDir base(dirs->path());
        for (const char* name : {"system", "extra", "stranger", "store"})
            base.mkdir(QString::fromLatin1(name));
        QString error;
        for (const char* name : {"system", "extra", "stranger"})
            ASSERT_TRUE(Simulator::makeCertificates(base.filePath(QString::fromLatin1(name)), &error)) << qPrintable(error);
        const QString systemCa = base.filePath(QStringLiteral("system/ca.pem"));
        // Laid out as Debian's: the certificate, and a link to it by issuer hash.
        ASSERT_TRUE(QFile::copy(systemCa, base.filePath(QStringLiteral("store/system-ca.pem"))));
        ASSERT_TRUE(QFile::link(QStringLiteral("system-ca.pem"), base.filePath(QStringLiteral("store/") + hashName(systemCa))));
        ASSERT_EQ(0, mount(qPrintable(base.filePath(QStringLiteral("store"))), "/etc/ssl/certs", nullptr, MS_BIND, nullptr))
            << "bind mount over /etc/ssl/certs";
    }

    void SetUp() override
    {
        if (skipReason)
            GTEST_SKIP() << skipReason;
    }

    static QString certDir(const char* name) { return dirs->path() + QLatin1Char('/') + QLatin1String(name); }

    static inline const char* skipReason = nullptr;
    static inline std::unique_ptr<QTemporaryDir> dirs;
    test::LogCapture log;
};

TEST_F(TrustStoreTest, ExtraAuthorityJoinsTheSystemStore)
{
    ASSERT_TRUE(NetworkSetup::apply(certDir("extra") + QStringLiteral("/ca.pem")));

    TlsPeer systemSigned(certDir("system"));
    TlsPeer extraSigned(certDir("extra"));
    TlsPeer strangerSigned(certDir("stranger"));

    EXPECT_EQ(QString(), handshake(systemSigned.server.serverPort())) << "an authority of the system store";
    EXPECT_EQ(QString(), handshake(extraSigned.server.serverPort())) << "the extra authority";
    EXPECT_NE(QString(), handshake(strangerSigned.server.serverPort())) << "an authority in neither";
    // The system store is looked up by hash, not read whole into the list.
    EXPECT_EQ(1, QSslConfiguration::defaultConfiguration().caCertificates().size());
}

} // namespace
