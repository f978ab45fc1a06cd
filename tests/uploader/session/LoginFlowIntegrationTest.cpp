// The run's login against the print-service simulator: a scan through the
// real session, and the remembered login's branches. Nothing of the window or
// the upload: what either road asks for is the request it passes on.
#include "support/NetTest.h"

#include "base/AppConfigs.h"
#include "base/WorkingRoot.h"
#include "http/HttpApi.h"
#include "session/LoginFlow.h"
#include "session/SocketClient.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

// A request that differed, readable (the tokens here are the test's own).
inline void PrintTo(const UploadRequest& r, std::ostream* os)
{
    *os << "{url \"" << r.url.toStdString() << "\", token \"" << r.token.toStdString() << "\", serverId \""
        << r.serverId.toStdString() << "\"}";
}

namespace {

const QString kFileServerPath = QStringLiteral("/Index/Api/getFileServer");

class LoginFlowTest : public NetTest::SimulatorSuite {
protected:
    void SetUp() override
    {
        NetTest::SimulatorSuite::SetUp();
        api = std::make_unique<HttpApi>(sim->apiUrl(), sim->apiUrl(), QStringLiteral("DEV-1"), network);
    }

    // A login over this test's account; the requests it passes on collect in
    // `requests`.
    std::unique_ptr<LoginFlow> makeLogin()
    {
        auto login = std::make_unique<LoginFlow>(account, *api);
        QObject::connect(login.get(), &LoginFlow::uploadRequested,
                         [this](const UploadRequest& request) { requests.append(request); });
        return login;
    }

    void store(const QJsonObject& configs) { ASSERT_TRUE(AppConfigs::updateConfigs(account, configs)); }
    QJsonValue storedToken() const { return AppConfigs::getConfigs(account).value("logonToken"); }

    // File-server requests the simulator saw since the test began.
    int lookups() const
    {
        int n = 0;
        for (const QJsonObject& line : sim->record())
            n += line.value("seq").toInteger() > after && line.value("path").toString() == kFileServerPath;
        return n;
    }

    QTemporaryDir root;
    AppConfigs::Account account{WorkingRoot::configsDirIn(root.path() + QStringLiteral("/data")), ::geteuid()};
    QNetworkAccessManager network;
    std::unique_ptr<HttpApi> api;
    QList<UploadRequest> requests;
};

// A scan reaches the login through the real session: its token becomes the
// run's and is stored (remember-me on), and the request goes on as it came,
// an empty address included (the upload reports that one).
TEST_F(LoginFlowTest, ScanThroughTheSessionKeepsItsTokenAndPassesTheRequestOn)
{
    const QString token = QStringLiteral("SECRET-SCANNED");
    const QString device = QStringLiteral("DEV-SCAN-1");
    store({{"logonToken", "SECRET-OLD"}});
    const std::unique_ptr<LoginFlow> login = makeLogin();
    SocketClient session({.url = sim->wssUrl(), .deviceId = device});
    QObject::connect(&session, &SocketClient::uploadRequested, login.get(), &LoginFlow::takeScan);
    session.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.isConnected(); }, 10000));

    const Simulator::Reply reply = sim->bind(device, {{"url", ""}, {"token", token}, {"server_id", "7"}});
    ASSERT_TRUE(reply.ok()) << reply.error.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !requests.isEmpty(); }, 10000));
    EXPECT_EQ(requests, (QList<UploadRequest>{{.url = "", .token = token, .serverId = "7"}}));
    EXPECT_EQ(login->token(), token);
    EXPECT_EQ(storedToken().toString(), token);

    const QString logged = NetTest::logText();
    EXPECT_TRUE(logged.contains(QStringLiteral("MessageHandler 处理消息：uploadInfo -- ")));
    EXPECT_FALSE(logged.contains(token)) << "a token reached the log";
    EXPECT_FALSE(logged.contains(QStringLiteral("SECRET-OLD"))) << "a token reached the log";
}

TEST_F(LoginFlowTest, StoredTokenThatIsNoTextOrEmptyIsIgnored)
{
    const struct {
        const char* name;
        QJsonValue stored;  // undefined: no key at all
    } rows[] = {
        {"a number", 7},
        {"an object", QJsonObject{{"token", "SECRET-OBJ"}}},
        {"null", QJsonValue::Null},
        {"the empty text", QString()},
        {"no key", QJsonValue::Undefined},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QJsonObject configs{{"other", 1}};
        if (!row.stored.isUndefined())
            configs.insert(QStringLiteral("logonToken"), row.stored);
        store(configs);
        const std::unique_ptr<LoginFlow> login = makeLogin();
        NetTest::await(login->resumeRemembered());
        EXPECT_EQ(lookups(), 0) << "nobody is remembered: no request";
        EXPECT_TRUE(requests.isEmpty());
    }
}

TEST_F(LoginFlowTest, FailingFileServerLookupStaysSilent)
{
    const struct {
        const char* name;
        QJsonObject answer;
    } rows[] = {
        {"connection dropped", {{"drop", true}}},
        {"empty body", {{"status", 200}, {"body", ""}}},
        {"server error, empty body", {{"status", 500}, {"body", ""}}},
    };
    store({{"logonToken", "SECRET-REMEMBERED"}});
    const std::unique_ptr<LoginFlow> login = makeLogin();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        [&] {
            ASSERT_TRUE(sim->setAnswer(kFileServerPath, row.answer));
            const qint64 before = after;
            after = lastSeq();
            NetTest::await(login->resumeRemembered());
            EXPECT_GE(lookups(), 1) << "the stored token was tried";
            EXPECT_TRUE(requests.isEmpty()) << "no upload, so no message and no countdown";
            after = before;
        }();
    }
    EXPECT_FALSE(NetTest::logText().contains(QStringLiteral("SECRET-REMEMBERED")));
}

// The answer's record names what it has; what it lacks goes on empty, for
// the upload to report ("用户状态异常，请重新扫码"), and nothing is uploaded here.
TEST_F(LoginFlowTest, RememberedLoginPassesOnWhatTheFileServerNamed)
{
    const struct {
        const char* name;
        QJsonObject result;
        UploadRequest request;
    } rows[] = {
        {"no domain", {{"server_id", "7"}}, {.url = "", .token = "SECRET-REMEMBERED", .serverId = "7"}},
        {"no server id", {{"domain", "//files.example"}},
         {.url = "https://files.example/Upload/index", .token = "SECRET-REMEMBERED", .serverId = ""}},
    };
    store({{"logonToken", "SECRET-REMEMBERED"}});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        requests.clear();
        const qint64 before = lastSeq();
        ASSERT_TRUE(sim->setAnswer(kFileServerPath, {{"body", QJsonObject{{"status", 1}, {"result", row.result}}}}));
        const std::unique_ptr<LoginFlow> login = makeLogin();
        NetTest::await(login->resumeRemembered());
        EXPECT_EQ(requests, QList<UploadRequest>{row.request});
        int seen = 0;
        for (const QJsonObject& line : sim->record()) {
            if (line.value("seq").toInteger() <= before)
                continue;
            seen += line.value("path").toString() == kFileServerPath;
            EXPECT_NE(line.value("path").toString(), QStringLiteral("/Upload/index"));
        }
        EXPECT_EQ(seen, 1);
    }
}

} // namespace
