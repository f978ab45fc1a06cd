// The uploader's three channels to the service (the WebSocket session, the
// HTTPS API calls, the upload) through one real CONNECT proxy (tinyproxy)
// when the proxy variables name it, none of them through it when they do not
// or when no_proxy names the host, and all three failing alike when the
// settings name only a proxy that cannot tunnel.
//
// Qt sends no loopback address through a proxy, so the service is reached by
// host names of our own, in a private mount namespace with an /etc/hosts of
// its own (nothing of the machine's is touched; no name goes to DNS):
//   proxied.tolvo.test  127.0.0.2 here, where nothing listens, so a channel
//                       that goes direct fails; 127.0.0.1 (the simulator) in
//                       the proxy's own namespace, where the proxy resolves it
//   direct.tolvo.test   127.0.0.1 here
// The proxy's log names each CONNECT target it carried. Needs root for the
// namespaces, else the test is skipped.

#include "support/ProxyVariables.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "http/HttpApi.h"
#include "http/NetworkSetup.h"
#include "session/SocketClient.h"
#include "support/Simulator.h"
#include "upload/MultipartUploadClient.h"

#include <QCoroTask>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QString kProxied = QStringLiteral("proxied.tolvo.test");
const QString kDirect = QStringLiteral("direct.tolvo.test");
const QString kTinyproxy = QStringLiteral("/usr/bin/tinyproxy");

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// tinyproxy in the foreground on a loopback port of its own, in a mount
// namespace of its own whose /etc/hosts is hostsFile.
class Tinyproxy {
public:
    ~Tinyproxy() { stop(); }

    bool start(const QString& dir, const QString& hostsFile, QString* error)
    {
        m_log = dir + QStringLiteral("/tinyproxy.log");
        // A port the OS had free a moment ago; taken meanwhile, the next try.
        for (int attempt = 0; attempt < 3; ++attempt) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0)) {
                *error = probe.errorString();
                return false;
            }
            m_port = probe.serverPort();
            probe.close();
            const QString conf = dir + QStringLiteral("/tinyproxy.conf");
            // No ConnectPort line: CONNECT to any port (the simulator's are the OS's pick).
            const QByteArray text = "Port " + QByteArray::number(m_port) + "\nListen 127.0.0.1\nTimeout 60\n"
                                    "LogLevel Connect\nLogFile \"" + m_log.toUtf8() + "\"\n";
            if (!writeFile(conf, text)) {
                *error = QStringLiteral("cannot write ") + conf;
                return false;
            }
            m_process = std::make_unique<QProcess>();
            m_process->setProcessChannelMode(QProcess::ForwardedChannels);
            const QByteArray hosts = hostsFile.toLocal8Bit();
            m_process->setChildProcessModifier([hosts] {
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                    || ::mount(hosts.constData(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
                    ::_exit(126);
            });
            m_process->start(kTinyproxy, {QStringLiteral("-d"), QStringLiteral("-c"), conf});
            if (waitUntilListening())
                return true;
            stop();
        }
        *error = QStringLiteral("tinyproxy did not come up on a port of its own");
        return false;
    }

    void stop()
    {
        if (!m_process)
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        m_process.reset();
    }

    quint16 port() const { return m_port; }

    // "host:port" of every CONNECT in the log so far, in order.
    QStringList connectTargets() const
    {
        static const QRegularExpression kRequest(QStringLiteral(R"(Request \(file descriptor \d+\): CONNECT (\S+) HTTP/1\.[01])"));
        QFile f(m_log);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        for (auto it = kRequest.globalMatch(QString::fromUtf8(f.readAll())); it.hasNext();)
            out << it.next().captured(1);
        return out;
    }

private:
    bool waitUntilListening()
    {
        for (int i = 0; i < 100; ++i) {
            if (m_process->state() == QProcess::NotRunning)
                return false;
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            if (probe.waitForConnected(100))
                return true;
            m_process->waitForFinished(50);
        }
        return false;
    }

    std::unique_ptr<QProcess> m_process;
    QString m_log;
    quint16 m_port = 0;
};

class ProxyChannels : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0) {
            skipReason = "needs root for private mount namespaces (an /etc/hosts of the test's own)";
            return;
        }
        if (!QFile::exists(kTinyproxy)) {
            skipReason = "tinyproxy is not installed (tinyproxy-bin, scripts/bootstrap.sh)";
            return;
        }
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            skipReason = "no private mount namespace here";
            return;
        }
        dir = new QTemporaryDir;
        const QString ours = dir->filePath(QStringLiteral("hosts"));
        const QString proxys = dir->filePath(QStringLiteral("hosts-proxy"));
        ASSERT_TRUE(writeFile(ours, "127.0.0.1 localhost\n127.0.0.2 " + kProxied.toLatin1() + "\n127.0.0.1 "
                                        + kDirect.toLatin1() + "\n"));
        ASSERT_TRUE(writeFile(proxys, "127.0.0.1 localhost\n127.0.0.1 " + kProxied.toLatin1() + "\n"));
        ASSERT_EQ(0, mount(qPrintable(ours), "/etc/hosts", nullptr, MS_BIND, nullptr)) << "bind mount over /etc/hosts";

        // The service's certificate carries both names.
        const QString certs = dir->filePath(QStringLiteral("ca"));
        QProcess ca;
        ca.setProcessChannelMode(QProcess::MergedChannels);
        ca.start(QStringLiteral("bash"), {QStringLiteral(TOLVO_SOURCE_DIR "/tests/support/make-ca.sh"), certs, kProxied, kDirect});
        ASSERT_TRUE(ca.waitForFinished(60000) && ca.exitCode() == 0) << ca.readAll().toStdString();
        ASSERT_TRUE(NetworkSetup::apply(certs + QStringLiteral("/ca.pem")));
        sim = new Simulator(Simulator::Options{0, certs, {}});
        ASSERT_TRUE(sim->start()) << sim->error().toStdString();

        proxy = new Tinyproxy;
        QString error;
        ASSERT_TRUE(proxy->start(dir->path(), proxys, &error)) << error.toStdString();
    }

    static void TearDownTestSuite()
    {
        delete proxy;
        delete sim;
        delete dir;
    }

    void SetUp() override
    {
        if (skipReason)
            GTEST_SKIP() << skipReason;
    }

    // An address of the simulator's by host name: its port, our host.
    static QString at(const QString& address, const QString& host)
    {
        QUrl url(address);
        url.setHost(host);
        return url.toString();
    }

    static inline const char* skipReason = nullptr;
    static inline QTemporaryDir* dir = nullptr;
    static inline Simulator* sim = nullptr;
    static inline Tinyproxy* proxy = nullptr;
};

// Every channel reaches the service by its own road; the proxy's log shows
// which of them it carried.
TEST_F(ProxyChannels, AllThreeTakeTheProxyTheVariablesNameAndNoneOtherwise)
{
    test::LogCapture log;
    const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(proxy->port());
    auto target = [](const QString& address) { return kProxied + QLatin1Char(':') + QString::number(QUrl(address).port()); };
    const QStringList allThree{target(sim->apiUrl()), target(sim->wssUrl()), target(sim->filesUrl())};
    const struct {
        const char* name;
        QByteArray proxy;
        QByteArray noProxy;
        QString host;
        QStringList carried; // CONNECT targets, each at least once
    } rows[] = {
        {"proxy variables set", proxyUrl, {}, kProxied, allThree},
        {"no proxy variables", {}, {}, kDirect, {}},
        {"the host in no_proxy", proxyUrl, kDirect.toLatin1(), kDirect, {}},
        // As Qt's network manager has it, for all three alike.
        {"a loopback address", proxyUrl, {}, QStringLiteral("127.0.0.1"), {}},
    };
    const QString pdf = dir->filePath(QStringLiteral("job-1.pdf"));
    ASSERT_TRUE(writeFile(pdf, "%PDF-1.4\n" + QByteArray(4000, 'p') + "\n%%EOF\n"));

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ProxyVariables variables(row.proxy, row.proxy, row.noProxy);
        const qsizetype before = proxy->connectTargets().size();

        SocketClient session({at(sim->wssUrl(), row.host)});
        session.open();
        EXPECT_TRUE(QTest::qWaitFor([&] { return session.isConnected(); }, 10000)) << "the WebSocket session";

        const QString api = at(sim->apiUrl(), row.host);
        QNetworkAccessManager network;
        NetworkSetup::prepare(network);
        HttpApi calls(api, api, QStringLiteral("dev-proxy"), network);
        EXPECT_TRUE(QCoro::waitFor(calls.checkVersion(QStringLiteral("qorv.driver.macOS")))) << "check_version";
        EXPECT_TRUE(QCoro::waitFor(calls.getFileServer(QStringLiteral("tk-proxy")))) << "getFileServer";
        EXPECT_TRUE(QCoro::waitFor(calls.getUserInfo(QStringLiteral("tk-proxy")))) << "get_user_info";
        EXPECT_TRUE(QCoro::waitFor(calls.sendClient(QStringLiteral("10001"), QStringLiteral("f-1"),
                                                    QStringLiteral("driver_files")))) << "sendclient";

        MultipartUploadClient uploader(QStringLiteral(TAVIMO_CURL_MODULE));
        const Result<UploadedFileInfo> upload = QCoro::waitFor(uploader.uploadFile(
            at(sim->uploadUrl(), row.host), pdf, {{QStringLiteral("token"), QStringLiteral("tk-proxy")}}));
        ASSERT_TRUE(upload) << "the upload: " << upload.error.toStdString();
        EXPECT_TRUE(upload.value->fileId.has_value()) << "the upload";

        QStringList carried = proxy->connectTargets().mid(before);
        carried.removeDuplicates();
        carried.sort();
        QStringList expected = row.carried;
        expected.sort();
        EXPECT_EQ(carried, expected);
    }
}

// Settings that name only a proxy that cannot tunnel (it takes whole
// requests): every channel fails alike, and none goes around it (which here
// would end at 127.0.0.2, refused).
TEST_F(ProxyChannels, NoneGoesAroundAProxyThatCannotTunnel)
{
    test::LogCapture log;
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpCachingProxy, QStringLiteral("127.0.0.1"),
                                                     proxy->port()));
    const auto restore = qScopeGuard([] { QNetworkProxyFactory::setUseSystemConfiguration(true); });
    const QString refused = QStringLiteral("No suitable proxy found");

    SocketClient session({at(sim->wssUrl(), kProxied)});
    QStringList errors;
    QObject::connect(&session, &SocketClient::eventReceived, [&](const SocketEvent& event) {
        if (event.kind == SocketEvent::Kind::Error)
            errors << event.text;
    });
    session.open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !errors.isEmpty(); }, 10000)) << "the WebSocket session";
    EXPECT_EQ(errors.value(0), refused) << "the WebSocket session";
    EXPECT_GE(log.count(QStringLiteral("websocket encountered an error: ") + refused), 1);

    const QString api = at(sim->apiUrl(), kProxied);
    QNetworkAccessManager network;
    NetworkSetup::prepare(network);
    HttpApi calls(api, api, QStringLiteral("dev-proxy"), network);
    const auto version = QCoro::waitFor(calls.checkVersion(QStringLiteral("qorv.driver.macOS")));
    ASSERT_FALSE(version) << "check_version";
    EXPECT_EQ(version.error, refused);

    const QString pdf = dir->filePath(QStringLiteral("job-2.pdf"));
    ASSERT_TRUE(writeFile(pdf, "%PDF-1.4\n%%EOF\n"));
    MultipartUploadClient uploader(QStringLiteral(TAVIMO_CURL_MODULE));
    const auto upload = QCoro::waitFor(uploader.uploadFile(at(sim->uploadUrl(), kProxied), pdf, {}));
    ASSERT_FALSE(upload) << "the upload";
    EXPECT_EQ(upload.error, refused);
}

} // namespace
