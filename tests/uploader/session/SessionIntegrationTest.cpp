// The session against the print-service simulator over real TLS: what goes
// over the wire for each message, how losses are reported and mended, and
// which peers are refused.
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "RecordingSession.h"
#include "session/MessageHandler.h"
#include "session/SocketClient.h"
#include "support/Simulator.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include <optional>

namespace {

QJsonObject parseObject(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

QString str(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

// A frame the uploader sent, as the simulator saw it.
bool isFrameIn(const QJsonObject& line)
{
    return str(line, "kind") == QLatin1String("ws") && str(line, "event") == QLatin1String("frame")
           && str(line, "dir") == QLatin1String("in");
}

std::function<bool(const QJsonObject&)> frameInOfType(const QString& type)
{
    return [type](const QJsonObject& line) {
        return isFrameIn(line) && str(parseObject(str(line, "text")), "type") == type;
    };
}

qint64 seqOf(const QJsonObject& line)
{
    return line.value(QLatin1String("seq")).toInteger();
}

class SessionIT : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    }

    Simulator sim;
    test::LogCapture log;
};

} // namespace

TEST_F(SessionIT, PingGetsExactlyOnePongWithFiveMembers)
{
    Session s({sim.wssUrl()}, QStringLiteral("it-dev-ping"));
    ASSERT_TRUE(s.connectAndWait());

    ASSERT_TRUE(sim.socket({{"action", "ping"}}).ok());
    const auto pong = sim.waitForRecord(frameInOfType(QStringLiteral("pong")));
    ASSERT_TRUE(pong);
    const QJsonObject members = parseObject(str(*pong, "text"));
    EXPECT_EQ(members.keys(), (QStringList{"OS", "device_id", "id", "local_time", "type"}));
    EXPECT_EQ(str(members, "id"), s.deviceId);
    EXPECT_EQ(str(members, "device_id"), s.deviceId);
    EXPECT_EQ(str(members, "OS"), QStringLiteral("OSX"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)"))
                    .match(str(members, "local_time")).hasMatch()) << str(members, "local_time").toStdString();
    // Compact, sorted: the text is exactly what jsonText makes of the members.
    EXPECT_EQ(str(*pong, "text"), QString::fromUtf8(QJsonDocument(members).toJson(QJsonDocument::Compact)));

    // Frames keep their order on the socket: a marker answered after the pong
    // shows that no second pong came for the one ping.
    ASSERT_TRUE(sim.socket({{"action", "send"}, {"text", R"({"type":"bind","marker":1})"}}).ok());
    const auto marker = sim.waitForRecord(frameInOfType(QStringLiteral("bind")), 10000, seqOf(*pong));
    ASSERT_TRUE(marker);
    int pongs = 0;
    for (const QJsonObject& line : sim.record())
        pongs += frameInOfType(QStringLiteral("pong"))(line) && seqOf(line) <= seqOf(*marker);
    EXPECT_EQ(pongs, 1);

    // A protocol-level ping is answered by the socket itself; nothing is dispatched.
    ASSERT_TRUE(sim.socket({{"action", "protocolPing"}, {"text", "p1"}}).ok());
    EXPECT_TRUE(sim.waitForRecord([](const QJsonObject& l) { return str(l, "event") == QLatin1String("pong"); }));
    EXPECT_EQ(log.count(QStringLiteral("MessageHandler 处理消息：")), 2);
}

TEST_F(SessionIT, BindEchoesEveryMemberWithOurUid)
{
    Session s({sim.wssUrl()}, QStringLiteral("it-dev-bind"));
    ASSERT_TRUE(s.connectAndWait());

    const QJsonObject bind{
        {"uid", "phone-9"},
        {"user", QJsonObject{{"user_id", 10001}, {"tags", QJsonArray{"a", true, QJsonValue()}}, {"name", "扫码用户"}}},
        {"ratio", 1.5},
    };
    const Simulator::Reply reply = sim.bind(s.deviceId, {}, {{"bind", bind}, {"uploadInfo", false}});
    ASSERT_TRUE(reply.ok()) << reply.error.toStdString();
    const auto echo = sim.waitForRecord(frameInOfType(QStringLiteral("bind")));
    ASSERT_TRUE(echo);

    QJsonObject expected = bind;
    expected.insert("type", "bind");
    expected.insert("uid", s.deviceId);
    EXPECT_EQ(parseObject(str(*echo, "text")), expected);
    EXPECT_EQ(s.uploads, 0);
}

// Keeping and storing the token is the run's business (the root's tests).
TEST_F(SessionIT, UploadInfoHandsOverTheRequestAndAnswersNothing)
{
    const QString token = QStringLiteral("tk-IT-SECRET-7f3a");
    Session s({sim.wssUrl()}, QStringLiteral("it-dev-up"));
    ASSERT_TRUE(s.connectAndWait());

    QUrl files(sim.filesUrl());
    const QString broken = QStringLiteral("https//127.0.0.1:%1/Upload/index").arg(files.port());
    const Simulator::Reply reply = sim.bind(s.deviceId, {{"url", broken}, {"token", token}, {"server_id", 7}});
    ASSERT_TRUE(reply.ok()) << reply.error.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.uploads == 1; }, 10000));
    EXPECT_EQ(s.upload->url, sim.uploadUrl());
    EXPECT_EQ(s.upload->token, token);
    EXPECT_EQ(s.upload->serverId, QStringLiteral("7"));

    // Nothing answers uploadInfo: between it and the pong to a ping sent
    // behind it, the only frame of ours is the echo of the bind before it.
    const auto sent = sim.waitForRecord([](const QJsonObject& l) {
        return str(l, "dir") == QLatin1String("out") && str(l, "text").contains(QLatin1String("uploadInfo"));
    });
    ASSERT_TRUE(sent);
    ASSERT_TRUE(sim.socket({{"device_id", s.deviceId}, {"action", "ping"}}).ok());
    const auto pong = sim.waitForRecord(frameInOfType(QStringLiteral("pong")), 10000, seqOf(*sent));
    ASSERT_TRUE(pong);
    QStringList between;
    for (const QJsonObject& line : sim.record()) {
        if (isFrameIn(line) && seqOf(line) > seqOf(*sent) && seqOf(line) < seqOf(*pong))
            between << str(parseObject(str(line, "text")), "type");
    }
    between.removeAll(QStringLiteral("bind"));
    EXPECT_EQ(between, QStringList());
    EXPECT_EQ(s.uploads, 1);

    const QString text = log.text();
    EXPECT_TRUE(text.contains(QStringLiteral("MessageHandler 处理消息：uploadInfo -- ")));
    EXPECT_FALSE(text.contains(token)) << "a token reached the log";
}

TEST_F(SessionIT, ServerCloseIsLoggedReportedAndMendedAtOnce)
{
    Session s({sim.wssUrl()}, QStringLiteral("it-dev-close"));
    ASSERT_TRUE(s.connectAndWait());

    ASSERT_TRUE(sim.socket({{"action", "close"}, {"code", 1001}, {"reason", "service restart"}}).ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.reports.size() >= 3 && s.client.isConnected(); }, 10000));
    EXPECT_EQ(s.reports, (QList<bool>{true, false, true}));
    EXPECT_EQ(s.attemptAt.size(), 2);
    EXPECT_EQ(log.count(QStringLiteral("  SocketClient 断开：service restart -- 1001\n")), 1);
    EXPECT_EQ(log.count(QStringLiteral("SocketClient 重连等待")), 0) << "the first attempt after a loss waits for nothing";

    // Our own reconnect of a live session closes it with 1000 first.
    const qint64 before = sim.record().isEmpty() ? 0 : seqOf(sim.record().last());
    s.client.reconnect();
    const auto closed = sim.waitForRecord([](const QJsonObject& l) {
        return str(l, "event") == QLatin1String("disconnect");
    }, 10000, before);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->value("code").toInt(), 1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.reports.size() >= 5 && s.client.isConnected(); }, 10000));
    EXPECT_EQ(s.reports, (QList<bool>{true, false, true, false, true}));
    EXPECT_EQ(s.attemptAt.size(), 3);
}

// The service goes away: the live connection's loss, then refusals. Each is
// one error event reported as false; after the first immediate attempt the
// waits grow; once the service is back a connection resets them.
TEST_F(SessionIT, ServiceDownErrorsInARowAndBackOff)
{
    Session s({sim.wssUrl()}, QStringLiteral("it-dev-down"));
    ASSERT_TRUE(s.connectAndWait());
    const int wssPort = QUrl(sim.wssUrl()).port();

    sim.stop();
    // initial attempt, the one at once after the loss, then after 0.5 s and 1 s
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.attemptAt.size() >= 4 && s.reports.size() >= 4; }, 15000));
    EXPECT_EQ(s.reports.mid(0, 4), (QList<bool>{true, false, false, false}));
    EXPECT_FALSE(s.client.isConnected());
    EXPECT_GE(log.count(QStringLiteral("  websocket encountered an error: ")), 3);
    EXPECT_EQ(log.count(QStringLiteral("  SocketClient 重连等待 500 ms\n")), 1);
    EXPECT_EQ(log.count(QStringLiteral("  SocketClient 重连等待 1000 ms\n")), 1);
    EXPECT_GE(s.attemptAt[2] - s.attemptAt[1], 500);
    EXPECT_GE(s.attemptAt[3] - s.attemptAt[2], 1000);

    // Back on the same port: the session finds it without help.
    Simulator again(Simulator::Options{0, {}, {QStringLiteral("--ws-port"), QString::number(wssPort)}});
    ASSERT_TRUE(again.start()) << again.error().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.client.isConnected(); }, 15000));

    // A connection reset the back-off: the next loss is mended at once.
    const qlonglong waitsSoFar = log.count(QStringLiteral("SocketClient 重连等待"));
    const int attemptsSoFar = s.attemptAt.size();
    ASSERT_TRUE(again.socket({{"action", "drop"}}).ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.attemptAt.size() > attemptsSoFar && s.client.isConnected(); }, 10000));
    EXPECT_EQ(log.count(QStringLiteral("SocketClient 重连等待")), waitsSoFar);
}

// Nothing the service sends is held past kMaxIncomingSize: a message or a
// single frame past it closes the connection with 1009 before it is whole
// (one log line says so), and the next connection opens after the first
// step of the back-off and answers a ping as before (a whole message, which
// ends the run of cuts). A message at the bound is read like any other.
TEST_F(SessionIT, OversizedInputClosesWith1009AndTheSessionReopens)
{
    const qint64 bound = qint64(SocketClient::kMaxIncomingSize);
    const QString cutHere = QStringLiteral("  SocketClient 消息过大，已丢弃并断开重连：已收到 ");
    const QString cutByQt = QStringLiteral("  SocketClient 断开：Maximum framesize exceeded. -- 1009\n");
    struct Row {
        const char* name;
        bool binary;
        qint64 size;       // of the whole message
        qint64 frameSize;  // 0: the simulator's 512 KiB frames
        QString logged;    // the line of the cut; empty: read whole
    };
    const Row rows[] = {
        {"text at the bound, in frames", false, bound, 0, {}},
        {"text one past the bound, in frames", false, bound + 1, 0, cutHere},
        {"binary past the bound, in frames", true, 3 * bound, 0, cutHere},
        {"text past the bound in one frame", false, bound + 1, bound + 1, cutByQt},
        {"binary past the bound in one frame", true, 3 * bound, 3 * bound, cutByQt},
    };

    Session s({sim.wssUrl()}, QStringLiteral("it-dev-huge"));
    ASSERT_TRUE(s.connectAndWait());
    auto isConnect = [](const QJsonObject& l) { return str(l, "event") == QLatin1String("connect"); };
    auto connected = sim.waitForRecord(isConnect);
    ASSERT_TRUE(connected);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int client = connected->value("client").toInt();
        const qint64 before = seqOf(sim.record().last());
        const int linesBefore = row.logged.isEmpty() ? 0 : log.count(row.logged);

        // A ping padded to the size: read whole, it would be answered.
        QJsonObject send{{"client", client}, {"frameSize", row.frameSize}};
        if (row.binary) {
            send.insert("action", "sendBinary");
            send.insert("base64", QString::fromLatin1(QByteArray(row.size, 'b').toBase64()));
        } else {
            const QString head = QStringLiteral(R"({"type":"ping","pad":")");
            send.insert("action", "send");
            send.insert("text", head + QString(row.size - head.size() - 2, QLatin1Char('x')) + QStringLiteral("\"}"));
        }
        ASSERT_TRUE(sim.socket(send).ok());

        if (row.logged.isEmpty()) {
            const auto pong = sim.waitForRecord(frameInOfType(QStringLiteral("pong")), 10000, before);
            ASSERT_TRUE(pong);
            EXPECT_EQ(pong->value("client").toInt(), client);
        } else {
            const auto closed = sim.waitForRecord([client](const QJsonObject& l) {
                return str(l, "event") == QLatin1String("disconnect") && l.value("client").toInt() == client;
            }, 10000, before);
            // (The 1009 frame goes out, but the unread rest of the input
            // makes the close a TCP reset, which may overtake it.)
            ASSERT_TRUE(closed);
            connected = sim.waitForRecord(isConnect, 10000, seqOf(*closed));
            ASSERT_TRUE(connected);
            ASSERT_TRUE(QTest::qWaitFor([&] { return s.client.isConnected(); }, 10000));
            EXPECT_EQ(log.count(row.logged), linesBefore + 1);
            // The cut message was never read: no pong from the closed connection.
            for (const QJsonObject& line : sim.record())
                EXPECT_FALSE(seqOf(line) > before && frameInOfType(QStringLiteral("pong"))(line)
                             && line.value("client").toInt() == client);
        }

        const qint64 beforePing = seqOf(sim.record().last());
        ASSERT_TRUE(sim.socket({{"action", "ping"}}).ok());
        const auto pong = sim.waitForRecord(frameInOfType(QStringLiteral("pong")), 10000, beforePing);
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->value("client").toInt(), connected->value("client").toInt());
    }
    EXPECT_EQ(s.reports.count(true), 5);
    EXPECT_FALSE(log.text().contains(QStringLiteral("nothing to continue"))) << "Qt's follow-up error stood in for 1009";
}

// A service that sends an oversized message on every connection cannot make
// the session spin: each cut in a row counts as a failed attempt, so the
// attempts follow the back-off (0.5 s, 1 s, 2 s) as for a service that is
// down, whichever side of the bound cut it.
TEST_F(SessionIT, OversizedInputOnEveryConnectionIsMetWithTheBackOff)
{
    const qint64 bound = qint64(SocketClient::kMaxIncomingSize);
    const struct {
        const char* name;
        qint64 frameSize;  // 0: the simulator's 512 KiB frames, cut here; else Qt cuts the one frame
    } rows[] = {
        {"a message past the bound, in frames", 0},
        {"one frame past the bound", bound + 1},
    };
    auto isConnect = [](const QJsonObject& l) { return str(l, "event") == QLatin1String("connect"); };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const qlonglong waitsBefore = log.count(QStringLiteral("SocketClient 重连等待"));
        const QList<QJsonObject> before = sim.record();
        qint64 after = before.isEmpty() ? 0 : seqOf(before.last());
        Session s({sim.wssUrl()}, QStringLiteral("it-dev-flood"));
        s.client.open();
        constexpr int kCuts = 3;
        for (int cut = 0; cut < kCuts; ++cut) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return s.reports.count(true) == cut + 1; }, 15000)) << "cut " << cut;
            const auto connected = sim.waitForRecord(isConnect, 10000, after);
            ASSERT_TRUE(connected) << "cut " << cut;
            after = seqOf(*connected);
            ASSERT_TRUE(sim.socket({{"client", connected->value("client").toInt()}, {"action", "send"},
                                    {"frameSize", row.frameSize}, {"text", QString(bound + 1, QLatin1Char('x'))}})
                            .ok());
            ASSERT_TRUE(QTest::qWaitFor([&] { return s.reports.count(false) == cut + 1; }, 15000)) << "cut " << cut;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return s.attemptAt.size() > kCuts; }, 15000));
        // The first attempt, then one after each cut.
        EXPECT_GE(s.attemptAt[1] - s.attemptAt[0], 500);
        EXPECT_GE(s.attemptAt[2] - s.attemptAt[1], 1000);
        EXPECT_GE(s.attemptAt[3] - s.attemptAt[2], 2000);
        EXPECT_EQ(log.count(QStringLiteral("SocketClient 重连等待")) - waitsBefore, kCuts);
        for (const char* line : {"  SocketClient 重连等待 500 ms\n", "  SocketClient 重连等待 1000 ms\n",
                                 "  SocketClient 重连等待 2000 ms\n"})
            EXPECT_GE(log.count(QString::fromUtf8(line)), 1) << line;
    }
}

TEST_F(SessionIT, UntrustedAuthorityIsRefused)
{
    QTemporaryDir strangerDir;
    QString error;
    ASSERT_TRUE(Simulator::makeCertificates(strangerDir.path(), &error)) << error.toStdString();
    Simulator stranger(Simulator::Options{0, strangerDir.path(), {}});
    ASSERT_TRUE(stranger.start()) << stranger.error().toStdString();

    Session s({stranger.wssUrl()}, QStringLiteral("it-dev-stranger"));
    s.client.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.attemptAt.size() >= 2 && s.reports.size() >= 2; }, 10000));
    EXPECT_FALSE(s.reports.contains(true));
    EXPECT_GE(log.count(QStringLiteral("  websocket encountered an error: ")), 2);
    EXPECT_TRUE(log.text().contains(QStringLiteral("certificate"))) << "the log names the TLS failure";
    for (const QJsonObject& line : stranger.record())
        EXPECT_NE(str(line, "event"), QStringLiteral("connect")) << "a WebSocket was opened past the TLS check";
}

// A peer that takes the TCP connection and never answers the handshake: each
// attempt ends at its bound, on a socket of its own.
TEST(SessionTimeout, SilentPeerEndsEachAttemptAtItsBound)
{
    test::LogCapture log;
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    int accepted = 0;
    int givenUp = 0;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* c = silent.nextPendingConnection()) {
            ++accepted;
            QObject::connect(c, &QTcpSocket::disconnected, [&givenUp] { ++givenUp; });
        }
    });

    Session s({.url = QStringLiteral("wss://127.0.0.1:%1").arg(silent.serverPort()),
               .attemptTimeout = std::chrono::milliseconds(300)},
              QStringLiteral("it-dev-silent"));
    s.client.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.attemptAt.size() >= 2 && accepted >= 2; }, 10000));
    EXPECT_EQ(s.reports.value(0, true), false);
    EXPECT_EQ(log.count(QStringLiteral("  websocket encountered an error: the connection was not established within 300 ms\n")), 1);
    EXPECT_GE(s.attemptAt[1] - s.attemptAt[0], 300);
    // The timed-out attempt's connection was given up, not left open.
    EXPECT_TRUE(QTest::qWaitFor([&] { return givenUp >= 1; }, 10000));
}
