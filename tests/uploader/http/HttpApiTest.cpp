#include "support/NetTest.h"

#include "http/HttpApi.h"
#include "http/NetworkSetup.h"
#include "support/Simulator.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using NetTest::await;

namespace {

const QString kDevice = QStringLiteral("dev-0001");

class HttpApiTest : public NetTest::SimulatorSuite {
protected:
    void SetUp() override
    {
        SimulatorSuite::SetUp();
        api = std::make_unique<HttpApi>(sim->apiUrl(), sim->apiUrl(), kDevice, network);
    }

    // The request the simulator saw on path after this test began.
    QJsonObject seen(const QString& path)
    {
        auto line = sim->waitForRecord([&](const QJsonObject& l) { return l.value("path") == path; }, 10000, after);
        return line.value_or(QJsonObject{});
    }

    QNetworkAccessManager network;
    std::unique_ptr<HttpApi> api;
};

TEST_F(HttpApiTest, EachCallPostsItsFormToItsPath)
{
    struct Row {
        QString path;
        std::function<bool(HttpApi&)> call;
        QJsonObject form;
    };
    const Row rows[] = {
        {"/miniprogram/Minapi/sendclient",
         [](HttpApi& a) { return bool(await(a.sendClient("10001", "sim-file-1", "driver_files"))); },
         {{"user_id", "10001"}, {"message", "sim-file-1"}, {"type", "driver_files"}}},
        // "level" and the device id go also with an empty token
        {"/Index/Api/getFileServer", [](HttpApi& a) { return bool(await(a.getFileServer(""))); },
         {{"level", "1"}, {"token", ""}, {"device_id", kDevice}}},
        {"/Index/Api/check_version", [](HttpApi& a) { return bool(await(a.checkVersion("qorv.driver.macOS"))); },
         {{"platform", "qorv.driver.macOS"}}},
        {"/index/api/get_user_info", [](HttpApi& a) { return bool(await(a.getUserInfo("t"))); }, {{"token", "t"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        // An ASSERT ends this row only.
        [&] {
            after = lastSeq();
            ASSERT_TRUE(row.call(*api)) << row.path.toStdString();
            const QJsonObject line = seen(row.path);
            EXPECT_EQ(line.value("method").toString(), "POST") << row.path.toStdString();
            EXPECT_EQ(line.value("form").toObject(), row.form) << row.path.toStdString();
            EXPECT_TRUE(line.value("contentType").toString().startsWith("application/x-www-form-urlencoded"));
        }();
    }
}

TEST_F(HttpApiTest, DecodesTheEnvelopeOfEachPayload)
{
    const auto server = await(api->getFileServer("tok"));
    ASSERT_TRUE(server) << server.error.toStdString();
    EXPECT_EQ(server.value->status, 1);
    ASSERT_TRUE(server.value->result);
    EXPECT_EQ(server.value->result->uploadEndpoint(), sim->uploadUrl());

    const auto user = await(api->getUserInfo("tok"));
    ASSERT_TRUE(user && user.value->result);
    EXPECT_EQ(user.value->result->userId, QString("10001"));
}

TEST_F(HttpApiTest, PercentEncodingKeepsEveryCharacter)
{
    const QString userId = QStringLiteral("a&b=c");
    const QString message = QStringLiteral("1+1 = 2");
    const QString type = QStringLiteral("驱动 文件%");
    ASSERT_TRUE(await(api->sendClient(userId, message, type)));
    const QJsonObject line = seen("/miniprogram/Minapi/sendclient");
    EXPECT_EQ(line.value("form").toObject(),
              (QJsonObject{{"user_id", userId}, {"message", message}, {"type", type}}));
    // "+" must not travel bare, or a form decoder reads a space
    EXPECT_TRUE(line.value("body").toString().contains("message=1%2B1%20%3D%202")) << line.value("body").toString().toStdString();
}

TEST_F(HttpApiTest, StatusIsNotExaminedButAnEmptyBodyFails)
{
    struct Row {
        const char* name;
        QJsonObject answer;
        bool ok;
        std::optional<qint64> status;
        std::optional<QString> msg;
    };
    const Row rows[] = {
        {"500 with a body", {{"status", 500}, {"body", QJsonObject{{"status", 0}, {"msg", "x"}}}}, true, 0, "x"},
        {"404 with a body", {{"status", 404}, {"body", "not json"}}, true, std::nullopt, std::nullopt},
        {"204", {{"status", 204}, {"body", ""}}, true, std::nullopt, std::nullopt},
        {"205", {{"status", 205}, {"body", ""}}, true, std::nullopt, std::nullopt},
        {"200 empty", {{"status", 200}, {"body", ""}}, false, std::nullopt, std::nullopt},
        {"500 empty", {{"status", 500}, {"body", ""}}, false, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An ASSERT ends this row only.
        [&] {
            ASSERT_TRUE(sim->setAnswer("/Index/Api/check_version", row.answer)) << row.name;
            const auto got = await(api->checkVersion("p"));
            ASSERT_EQ(bool(got), row.ok) << row.name << ": " << got.error.toStdString();
            if (!row.ok) {
                EXPECT_FALSE(got.error.isEmpty()) << row.name;
                return;
            }
            EXPECT_EQ(got.value->status, row.status) << row.name;
            EXPECT_EQ(got.value->msg, row.msg) << row.name;
        }();
    }
    const QString url = sim->apiUrl() + "/Index/Api/check_version";
    EXPECT_TRUE(NetTest::logText().contains("请求失败：" + url + " , 错误：empty answer body (HTTP 200)"));
}

TEST_F(HttpApiTest, BodyDecodedByDeclaredCharsetElseUtf8)
{
    const QString chinese = QStringLiteral("上传成功");
    struct Row {
        const char* name;
        QJsonObject answer;
        QString msg;
    };
    const Row rows[] = {
        {"no charset", {{"contentType", "application/json"}, {"body", R"({"status":1,"msg":"上传成功"})"}}, chinese},
        {"no content type", {{"contentType", ""}, {"body", R"({"status":1,"msg":"上传成功"})"}}, chinese},
        {"gbk declared", {{"charset", "gbk"}, {"body", R"({"status":1,"msg":"上传成功"})"}}, chinese},
        {"latin1 declared", {{"charset", "iso-8859-1"}, {"body", R"({"status":1,"msg":"café"})"}}, "café"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An ASSERT ends this row only.
        [&] {
            ASSERT_TRUE(sim->setAnswer("/index/api/get_user_info", row.answer)) << row.name;
            const auto got = await(api->getUserInfo("t"));
            ASSERT_TRUE(got) << row.name << ": " << got.error.toStdString();
            EXPECT_EQ(got.value->msg, row.msg) << row.name;
        }();
    }
}

TEST_F(HttpApiTest, TransportErrorsFailOnceAndAreLogged)
{
    ASSERT_TRUE(sim->setAnswer("/index/api/get_user_info", {{"drop", true}}));
    const auto dropped = await(api->getUserInfo("t"));
    EXPECT_FALSE(dropped);
    EXPECT_FALSE(dropped.error.isEmpty());

    // a port nobody listens on
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QString closed = QStringLiteral("https://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    HttpApi nowhere(closed, closed, kDevice, network);
    const auto refused = await(nowhere.checkVersion("p"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(NetTest::logText().contains("请求失败：" + closed + "/Index/Api/check_version , 错误：" + refused.error));
}

TEST_F(HttpApiTest, TokenNeverReachesTheLog)
{
    const QString token = QStringLiteral("secret-token-7f3a");
    ASSERT_TRUE(sim->setAnswer("/Index/Api/getFileServer",
                               {{"body", QJsonObject{{"status", 1}, {"result", QJsonObject{{"token", token}}}}}}));
    ASSERT_TRUE(await(api->getFileServer(token)));
    const QString log = NetTest::logText();
    EXPECT_FALSE(log.contains(token));
    EXPECT_TRUE(log.contains("开始请求：" + sim->apiUrl() + "/Index/Api/getFileServer , 参数："
                             R"({"device_id":"dev-0001","level":"1","token":"******"})"));
}

// The form holds the token and the device id: a redirect is followed only on
// the origin of the call's own address. The other places are real listeners
// (the simulator's file server, a plain TCP one) whose records say whether
// anything reached them.
TEST_F(HttpApiTest, RedirectsAreFollowedOnTheSameOriginOnly)
{
    const QString token = QStringLiteral("redirect-token-51c2");
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    int reached = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = listener.nextPendingConnection()) {
            ++reached;
            s->abort();
            s->deleteLater();
        }
    });
    const QString base = sim->apiUrl();
    const QString elsewhere = QStringLiteral("127.0.0.1:%1").arg(listener.serverPort());
    QString localhost = base;
    localhost.replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    struct Row {
        const char* name;
        int status;
        QString location;
        QString refusedOrigin; // empty: followed
        QString targetPath;    // where a followed or wrongly followed request lands on the simulator
    };
    const Row rows[] = {
        {"same origin, absolute", 307, base + "/Index/Api/check_version?x=1", {}, "/Index/Api/check_version"},
        {"same origin, relative", 308, "/Index/Api/check_version", {}, "/Index/Api/check_version"},
        {"another host", 307, localhost + "/elsewhere?x=1", localhost, "/elsewhere"},
        {"another port (the file server)", 307, sim->filesUrl() + "/Upload/index?x=1", sim->filesUrl(), "/Upload/index"},
        {"another port", 308, "https://" + elsewhere + "/x", "https://" + elsewhere, {}},
        {"http on another port", 307, "http://" + elsewhere + "/x", "http://" + elsewhere, {}},
        {"http on the same host and port", 307, "http" + base.mid(5) + "/x", "http" + base.mid(5), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        [&] {
            after = lastSeq();
            reached = 0;
            ASSERT_TRUE(sim->setAnswer("/index/api/get_user_info",
                                       {{"status", row.status},
                                        {"headers", QJsonObject{{"Location", row.location}}},
                                        {"body", ""},
                                        {"times", 1}}));
            const auto got = await(api->getUserInfo(token));
            const bool followed = row.refusedOrigin.isEmpty();
            if (followed) {
                ASSERT_TRUE(got) << got.error.toStdString();
                const QJsonObject line = seen(row.targetPath);
                EXPECT_EQ(line.value("form").toObject().value("token").toString(), token)
                    << "a 307/308 keeps the method and the form";
                return;
            }
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error, "The request was redirected to another origin (" + row.refusedOrigin
                                     + "); nothing is sent there");
            EXPECT_EQ(reached, 0) << "a connection reached " << elsewhere.toStdString();
            for (const QJsonObject& line : sim->record()) {
                if (line.value("seq").toInteger() <= after)
                    continue;
                EXPECT_NE(line.value("path").toString(), row.targetPath) << "the redirect was followed";
                if (line.value("path") != "/index/api/get_user_info") {
                    EXPECT_FALSE(QJsonDocument(line).toJson().contains(token.toUtf8())) << "the token went on";
                }
            }
            const QString failed = "请求失败：" + base + "/index/api/get_user_info , 错误：" + got.error;
            EXPECT_EQ(NetTest::logText().count(failed), 1) << "one log line per refusal";
        }();
        // Let a wrongly followed connection come in before the next row.
        QCoreApplication::processEvents();
    }
}

// An answer larger than the limit is refused before it is all read: at its
// declared length, or, when it declares none, once that much has come.
TEST_F(HttpApiTest, AnswerPastTheLimitIsRefused)
{
    const QJsonObject envelope{{"status", 1}, {"msg", "ok"}};
    const int over = int(kMaxAnswerBytes) * 2;
    struct Row {
        const char* name;
        QJsonObject answer;
        QString error; // empty: the answer is read
    };
    const Row rows[] = {
        {"declared length past the limit", {{"body", envelope}, {"padTo", over}},
         QStringLiteral("The answer is larger than 1048576 bytes (it declares %1); it is not read").arg(over)},
        {"chunked, no length", {{"body", envelope}, {"padTo", over}, {"chunked", true}},
         QStringLiteral("The answer is larger than 1048576 bytes; the rest is not read")},
        {"exactly the limit, declared", {{"body", envelope}, {"padTo", int(kMaxAnswerBytes)}}, {}},
        {"exactly the limit, chunked", {{"body", envelope}, {"padTo", int(kMaxAnswerBytes)}, {"chunked", true}}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        [&] {
            ASSERT_TRUE(sim->setAnswer("/Index/Api/check_version", row.answer));
            const auto got = await(api->checkVersion("p"));
            if (row.error.isEmpty()) {
                ASSERT_TRUE(got) << got.error.toStdString();
                EXPECT_EQ(got.value->msg, QString("ok"));
                return;
            }
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error, row.error);
            EXPECT_TRUE(NetTest::logText().contains("请求失败：" + sim->apiUrl() + "/Index/Api/check_version , 错误："
                                                    + row.error));
        }();
    }
}

// A server whose certificate comes from a CA this process never trusted.
TEST(HttpTrust, UnknownCaIsRefused)
{
    QTemporaryDir otherCa;
    QString error;
    ASSERT_TRUE(Simulator::makeCertificates(otherCa.path(), &error)) << error.toStdString();
    Simulator stranger(Simulator::Options{0, otherCa.path(), {}});
    ASSERT_TRUE(stranger.start()) << stranger.error().toStdString();

    QNetworkAccessManager network;
    HttpApi api(stranger.apiUrl(), stranger.apiUrl(), kDevice, network);
    const auto got = await(api.checkVersion("p"));
    ASSERT_FALSE(got);
    EXPECT_TRUE(stranger.record().isEmpty() || std::none_of(stranger.record().begin(), stranger.record().end(),
                                                            [](const QJsonObject& l) {
                                                                return l.value("path") == "/Index/Api/check_version";
                                                            }));
}

TEST(HttpTrust, AFileWithoutCertificatesIsReported)
{
    QTemporaryDir dir;
    QFile junk(dir.filePath("junk.pem"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a certificate\n");
    junk.close();
    EXPECT_FALSE(NetworkSetup::apply(junk.fileName()));
    EXPECT_FALSE(NetworkSetup::apply(dir.filePath("missing.pem")));
    EXPECT_TRUE(NetworkSetup::apply(QString()));
}

} // namespace
