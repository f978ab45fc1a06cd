// The session through faults of the service, against the simulator over real
// TLS: a connection that goes quiet without closing, and a service that goes
// away and comes back on the same port. Long runs with figures are in
// bench/faults/; these are the short forms.
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "RecordingSession.h"
#include "session/MessageHandler.h"
#include "session/SocketClient.h"
#include "support/Simulator.h"

#include <QJsonDocument>
#include <QUrl>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QString str(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

qint64 lastSeq(Simulator& sim)
{
    const QList<QJsonObject> lines = sim.record();
    return lines.isEmpty() ? 0 : lines.last().value(QLatin1String("seq")).toInteger();
}

// A pong frame of ours (the answer to the service's "ping" message).
bool isPongFrame(const QJsonObject& line)
{
    return str(line, "event") == QLatin1String("frame") && str(line, "dir") == QLatin1String("in")
           && QJsonDocument::fromJson(str(line, "text").toUtf8()).object().value("type") == QLatin1String("pong");
}

} // namespace

// The service stops reading and writing but keeps the connection: our pings
// go unanswered, the session gives the connection up and opens a new one, on
// which the service's own pings (message and protocol level) are answered.
TEST(SessionFaults, HalfOpenConnectionIsNoticedByOurPingsAndMended)
{
    test::LogCapture log;
    Simulator sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    Session s({.url = sim.wssUrl(), .pingInterval = 200ms, .pongTimeout = 600ms}, QStringLiteral("faults-dev-halfopen"));
    s.client.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.client.isConnected(); }, 10000));

    // Our pings do not get in the way of the service's.
    ASSERT_TRUE(sim.socket({{"action", "ping"}}).ok());
    ASSERT_TRUE(sim.waitForRecord(isPongFrame));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.count(QStringLiteral("接收到事件：pong(")) >= 2; }, 10000));

    const qint64 before = lastSeq(sim);
    ASSERT_TRUE(sim.socket({{"action", "halfOpen"}}).ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.reports.size() >= 3 && s.client.isConnected(); }, 15000));
    EXPECT_EQ(s.reports, (QList<bool>{true, false, true}));
    EXPECT_EQ(s.attemptAt.size(), 2);
    EXPECT_EQ(log.count(QStringLiteral("  websocket encountered an error: no answer to a ping within 600 ms\n")), 1);

    // The new connection is a client of its own, and it answers as before.
    const auto connected = sim.waitForRecord(
        [](const QJsonObject& l) { return str(l, "event") == QLatin1String("connect"); }, 10000, before);
    ASSERT_TRUE(connected);
    const int client = connected->value("client").toInt();
    ASSERT_TRUE(sim.socket({{"client", client}, {"action", "ping"}}).ok());
    const auto pong = sim.waitForRecord(isPongFrame, 10000, connected->value("seq").toInteger());
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->value("client").toInt(), client);
    ASSERT_TRUE(sim.socket({{"client", client}, {"action", "protocolPing"}, {"text", "p2"}}).ok());
    EXPECT_TRUE(sim.waitForRecord([](const QJsonObject& l) { return str(l, "event") == QLatin1String("pong"); },
                                  10000, pong->value("seq").toInteger()));
}

// The service goes away and comes back on the same port, three times: the
// session waits out its back-off while it is down and is connected again
// after each return, with the back-off reset by each connection.
TEST(SessionFaults, ServiceRestartedThreeTimesIsFoundEachTime)
{
    test::LogCapture log;
    auto sim = std::make_unique<Simulator>();
    ASSERT_TRUE(sim->start()) << sim->error().toStdString();
    const QString wssPort = QString::number(QUrl(sim->wssUrl()).port());
    Session s({sim->wssUrl()}, QStringLiteral("faults-dev-restart"));
    s.client.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.client.isConnected(); }, 10000));

    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE(cycle);
        const qsizetype attempts = s.attemptAt.size();
        sim.reset();
        // Down for the attempt at once and the first paced one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return s.attemptAt.size() >= attempts + 2 && !s.client.isConnected(); }, 15000));
        sim = std::make_unique<Simulator>(Simulator::Options{0, {}, {QStringLiteral("--ws-port"), wssPort}});
        ASSERT_TRUE(sim->start()) << sim->error().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return s.client.isConnected(); }, 15000));
        ASSERT_TRUE(sim->socket({{"action", "ping"}}).ok());
        EXPECT_TRUE(sim->waitForRecord(isPongFrame));
    }
    EXPECT_EQ(s.reports.count(true), 4);
    EXPECT_EQ(log.count(QStringLiteral("  SocketClient 重连等待 500 ms\n")), 3) << "each connection resets the back-off";
}
