// The run's login on its own: the token it holds, what of it the account's
// configuration keeps by the remember-me switch, and a scan's request passed
// on. No network: nothing here asks the service.
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include "base/AppConfigs.h"
#include "base/WorkingRoot.h"
#include "http/HttpApi.h"
#include "session/LoginFlow.h"

#include <QFile>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class LoginFlowUnit : public ::testing::Test {
protected:
    std::unique_ptr<LoginFlow> makeLogin()
    {
        auto login = std::make_unique<LoginFlow>(account, api);
        QObject::connect(login.get(), &LoginFlow::uploadRequested,
                         [this](const UploadRequest& request) { requests.append(request); });
        return login;
    }
    void store(const QJsonObject& configs) { ASSERT_TRUE(AppConfigs::updateConfigs(account, configs)); }
    QJsonValue storedToken() const { return AppConfigs::getConfigs(account).value("logonToken"); }

    test::LogCapture log;
    QTemporaryDir root;
    AppConfigs::Account account{WorkingRoot::configsDirIn(root.path() + QStringLiteral("/data")), ::geteuid()};
    QNetworkAccessManager network;
    // Its addresses are never asked: nothing here looks a file server up.
    HttpApi api{QStringLiteral("https://127.0.0.1:1"), QStringLiteral("https://127.0.0.1:1"), QStringLiteral("DEV-1"),
                network};
    QList<UploadRequest> requests;
};

TEST_F(LoginFlowUnit, HoldsTheStoredTokenAndStoresByTheSwitch)
{
    store({{"logonToken", "SECRET-S"}});
    const QByteArray stored = readAll(AppConfigs::filePath(account));
    {
        const std::unique_ptr<LoginFlow> login = makeLogin();
        EXPECT_EQ(login->token(), "SECRET-S");
        EXPECT_TRUE(login->rememberMe());
        EXPECT_EQ(readAll(AppConfigs::filePath(account)), stored) << "reading the login writes nothing";

        // Every write of the switch stores the run's token, or the empty text.
        login->setRememberMe(false);
        EXPECT_EQ(storedToken(), QJsonValue(""));
        EXPECT_FALSE(login->rememberMe());
        login->setRememberMe(true);
        EXPECT_EQ(storedToken(), QJsonValue("SECRET-S"));
    }
    store({{"logonToken", 7}});
    const std::unique_ptr<LoginFlow> login = makeLogin();
    EXPECT_EQ(login->token(), QString()) << "a token that is no text is nobody's";
    EXPECT_FALSE(login->rememberMe());
    EXPECT_TRUE(requests.isEmpty()) << "reading the login starts nothing";
}

// A scan's token becomes the run's whatever the switch says; the switch
// decides what is stored, and a later write of it stores the scanned token,
// not the one the run started with.
TEST_F(LoginFlowUnit, ScanKeepsItsTokenAndStoresItByTheSwitch)
{
    const struct {
        const char* name;
        QJsonObject before;
        bool rememberMe;
        QString token;   // the scan's
        QString stored;  // afterwards
    } rows[] = {
        {"switch on, a token stored", {{"logonToken", "SECRET-OLD"}}, true, "SECRET-NEW", "SECRET-NEW"},
        {"switch off, a token stored: forgotten", {{"logonToken", "SECRET-OLD"}}, false, "SECRET-NEW", ""},
        {"switch on, none stored", {}, true, "SECRET-NEW", "SECRET-NEW"},
        {"switch off, none stored", {}, false, "SECRET-NEW", ""},
        {"switch on, an empty token", {{"logonToken", "SECRET-OLD"}}, true, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        store(row.before);
        requests.clear();
        const std::unique_ptr<LoginFlow> login = makeLogin();
        login->setRememberMe(row.rememberMe);

        const UploadRequest scan{.url = "https://files.example/Upload/index", .token = row.token, .serverId = "7"};
        login->takeScan(scan);
        EXPECT_EQ(login->token(), row.token);
        EXPECT_EQ(storedToken().toString(), row.stored);
        ASSERT_EQ(requests.size(), 1);
        EXPECT_TRUE(requests[0] == scan) << "passed on as it came";

        login->setRememberMe(true);
        EXPECT_EQ(storedToken().toString(), row.token) << "the switch stores the run's token";
    }
    const QString logged = log.text();
    EXPECT_FALSE(logged.contains("SECRET-")) << logged.toStdString();
}

} // namespace
