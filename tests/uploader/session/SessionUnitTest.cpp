// The session's pure parts: the back-off schedule, frame decoding, the event
// descriptions and the message handler (message in, what should happen out).
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "session/MessageHandler.h"
#include "session/SocketClient.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include <climits>
#include <tuple>
#include <variant>

using namespace std::chrono_literals;

namespace {

const ReplyContext kContext{QStringLiteral("dev-1"), QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9))};

MessageOutcome handle(const QString& type, const char* members)
{
    return MessageHandler::handle(type, QJsonDocument::fromJson(QByteArray(members)).object(), kContext);
}

QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

TEST(ReconnectDelay, FirstAfterLossIsImmediateThenDoublesToFiveSeconds)
{
    const struct {
        int failed;
        std::chrono::milliseconds delay;
    } rows[] = {
        // a live connection was lost, or a count that makes no sense
        {INT_MIN, 0ms}, {-1, 0ms}, {0, 0ms},
        // attempts that failed in a row
        {1, 500ms}, {2, 1000ms}, {3, 2000ms}, {4, 4000ms},
        // the cap, also far out where a plain shift would overflow
        {5, 5000ms}, {6, 5000ms}, {31, 5000ms}, {INT_MAX, 5000ms},
    };
    for (const auto& row : rows)
        EXPECT_EQ(reconnectDelay(row.failed), row.delay) << "failed attempts " << row.failed;
}

TEST(SocketEvents, DescriptionsMaskTokensOfTextPayloads)
{
    using Kind = SocketEvent::Kind;
    const struct {
        SocketEvent event;
        QString description;
    } rows[] = {
        {{Kind::Connected, {}, 0, {}, 0}, QStringLiteral("connected")},
        {{Kind::Disconnected, QStringLiteral("going away"), 1001, {}, 0}, QStringLiteral("disconnected(going away, 1001)")},
        {{Kind::Text, QStringLiteral(R"({"type":"ping"})"), 0, {}, 0}, QStringLiteral(R"(text({"type":"ping"}))")},
        {{Kind::Binary, {}, 0, QByteArray(3, 'x'), 0}, QStringLiteral("binary(3 bytes)")},
        {{Kind::Pong, {}, 0, QByteArray("ab"), 12}, QStringLiteral("pong(12 ms, 2 bytes)")},
        {{Kind::Error, QStringLiteral("Connection refused"), 0, {}, 0}, QStringLiteral("error(Connection refused)")},
        {{Kind::Error, {}, 0, {}, 0}, QStringLiteral("error")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(describeEvent(row.event), row.description);

    const QString secret = QStringLiteral("tk-SECRET-1");
    const QString frame = QStringLiteral(R"({"type":"uploadInfo","result":{"token":"tk-SECRET-1","url":"u"}})");
    const QString text = describeEvent({Kind::Text, frame, 0, {}, 0});
    EXPECT_FALSE(text.contains(secret)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("uploadInfo")));
}

// Frames leave the client as (type, members) whatever they hold.
TEST(SocketClientDecoding, TypeByTextRuleMembersOnlyForObjects)
{
    const struct {
        const char* frame;
        QString type;
        const char* members;  // JSON object text
    } rows[] = {
        {R"({"type":"ping"})", QStringLiteral("ping"), R"({"type":"ping"})"},
        {R"({"type":5,"a":[1]})", QStringLiteral("5"), R"({"type":5,"a":[1]})"},
        {R"({"type":true})", QStringLiteral("true"), R"({"type":true})"},
        {R"({"type":{"x":1}})", QString(), R"({"type":{"x":1}})"},
        {R"({"id":"x"})", QString(), R"({"id":"x"})"},
        {"plain words, not JSON", QString(), "{}"},
        {R"(["type","ping"])", QString(), "{}"},
        {R"("ping")", QString(), "{}"},
        {"", QString(), "{}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.frame);
        const SessionMessage seen = decodeMessage(QString::fromUtf8(row.frame));
        EXPECT_EQ(seen.type, row.type);
        EXPECT_EQ(seen.members, object(row.members));
    }
}

// An address that cannot be opened fails each attempt as an error event,
// paced by the back-off, instead of spinning or stopping.
TEST(SocketClientDecoding, UnusableAddressIsAnErrorEachAttempt)
{
    test::LogCapture log;
    for (const QString& url : {QStringLiteral("not a url at all"), QStringLiteral("wss://"), QString()}) {
        QList<bool> reports;
        int attempts = 0;
        SocketClient client({url});
        QObject::connect(&client, &SocketClient::connectionChanged, [&](bool c) { reports << c; });
        QObject::connect(&client, &SocketClient::attemptStarted, [&] { ++attempts; });
        client.open();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !reports.isEmpty(); }, 5000)) << url.toStdString();
        EXPECT_EQ(reports, QList<bool>{false}) << url.toStdString();
        EXPECT_EQ(attempts, 1) << "the next attempt waits " << url.toStdString();
        EXPECT_FALSE(client.isConnected());
    }
    EXPECT_EQ(log.count(QStringLiteral("  websocket encountered an error: ")), 3);
    EXPECT_EQ(log.count(QStringLiteral("  SocketClient 重连等待 500 ms\n")), 3);
}

// Message in, what should happen out: a reply frame (wire-exact), an upload
// request, or nothing.
TEST(MessageHandler, EachMessageGivesWhatShouldHappen)
{
    test::LogCapture log;
    const auto reply = [](const char* text) { return MessageOutcome{Reply{QString::fromUtf8(text)}}; };
    const auto upload = [](QString url, QString token, QString serverId) {
        return MessageOutcome{UploadRequest{std::move(url), std::move(token), std::move(serverId)}};
    };
    const MessageOutcome nothing;
    const struct {
        const char* name;
        QString type;
        const char* members;
        MessageOutcome outcome;
    } rows[] = {
        // the pong names this device twice and reads nothing of the ping
        {"ping", QStringLiteral("ping"), R"({"type":"ping","id":"srv"})",
         reply(R"({"OS":"OSX","device_id":"dev-1","id":"dev-1","local_time":"2026-03-05 14:07:09","type":"pong"})")},
        // nested values keep their JSON form; the service's own uid is replaced
        {"bind, nested", QStringLiteral("bind"), R"({"type":"bind","uid":"phone","user":{"id":7,"tags":["a",true,null],"ratio":1.5}})",
         reply(R"({"type":"bind","uid":"dev-1","user":{"id":7,"ratio":1.5,"tags":["a",true,null]}})")},
        {"bind, bare", QStringLiteral("bind"), R"({"type":"bind"})", reply(R"({"type":"bind","uid":"dev-1"})")},
        {"bind, numeric uid", QStringLiteral("bind"), R"({"type":"bind","uid":12,"msg":"扫码成功"})",
         reply(R"({"msg":"扫码成功","type":"bind","uid":"dev-1"})")},
        // the scheme without its colon is mended; a number id gives its decimal text
        {"mended url, numeric id", QStringLiteral("uploadInfo"), R"({"type":"uploadInfo","result":{"url":"https//fs.example/Upload/index","token":"tk","server_id":7}})",
         upload(QStringLiteral("https://fs.example/Upload/index"), QStringLiteral("tk"), QStringLiteral("7"))},
        {"intact url, text id", QStringLiteral("uploadInfo"), R"({"type":"uploadInfo","result":{"url":"https://fs.example/u","token":"tk","server_id":"s9"}})",
         upload(QStringLiteral("https://fs.example/u"), QStringLiteral("tk"), QStringLiteral("s9"))},
        {"every occurrence mended", QStringLiteral("uploadInfo"), R"({"type":"uploadInfo","result":{"url":"https//a/?next=https//b","token":"t","server_id":1.5}})",
         upload(QStringLiteral("https://a/?next=https://b"), QStringLiteral("t"), QStringLiteral("1.5"))},
        // missing or odd members still ask for the run, which reports them
        {"no result", QStringLiteral("uploadInfo"), R"({"type":"uploadInfo"})", upload({}, {}, {})},
        {"result not an object", QStringLiteral("uploadInfo"), R"({"type":"uploadInfo","result":"x"})", upload({}, {}, {})},
        {"kinds other than text", QStringLiteral("uploadInfo"), R"({"type":"uploadInfo","result":{"url":null,"token":false,"server_id":[7]}})",
         upload({}, QStringLiteral("false"), {})},
        {"empty token", QStringLiteral("uploadInfo"), R"({"type":"uploadInfo","result":{"url":"https://x","token":"","server_id":"1"}})",
         upload(QStringLiteral("https://x"), {}, QStringLiteral("1"))},
        // types compare exactly; anything else asks for nothing
        {"Ping", QStringLiteral("Ping"), R"({"type":"Ping"})", nothing},
        {"pong", QStringLiteral("pong"), R"({"type":"pong"})", nothing},
        {"uploadinfo", QStringLiteral("uploadinfo"), R"({"type":"uploadinfo","result":{"url":"https://x"}})", nothing},
        {"BIND", QStringLiteral("BIND"), R"({"type":"BIND"})", nothing},
        {"no type", QString(), R"({"type":""})", nothing},
        {"number type", QStringLiteral("5"), R"({"type":5})", nothing},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const MessageOutcome seen = handle(row.type, row.members);
        EXPECT_EQ(seen.index(), row.outcome.index());
        if (const auto* text = std::get_if<Reply>(&seen)) {
            EXPECT_EQ(text->text, std::get<Reply>(row.outcome).text);
        }
        if (const auto* request = std::get_if<UploadRequest>(&seen)) {
            const auto& want = std::get<UploadRequest>(row.outcome);
            EXPECT_EQ(std::tie(request->url, request->token, request->serverId),
                      std::tie(want.url, want.token, want.serverId));
        }
    }
    EXPECT_EQ(log.count(QStringLiteral("MessageHandler 处理消息：Ping -- {\"type\":\"Ping\"}\n")), 1);
    EXPECT_EQ(log.count(QStringLiteral("MessageHandler 处理消息： -- {\"type\":\"\"}\n")), 1);
}

TEST(MessageHandler, DispatchLineMasksEveryToken)
{
    test::LogCapture log;
    handle(QStringLiteral("uploadInfo"),
           R"({"type":"uploadInfo","token":"tk-TOP-9","result":{"url":"https//h","token":"tk-NESTED-9","server_id":7}})");
    handle(QStringLiteral("bind"), R"({"type":"bind","token":"tk-BIND-9"})");
    const QString text = log.text();
    EXPECT_EQ(text.count(QStringLiteral("MessageHandler 处理消息：uploadInfo -- ")), 1);
    EXPECT_EQ(text.count(QStringLiteral("MessageHandler 处理消息：bind -- ")), 1);
    for (const char* secret : {"tk-TOP-9", "tk-NESTED-9", "tk-BIND-9"})
        EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret << " in\n" << text.toStdString();
}

// A plain ws:// peer on loopback. Answering: QWebSocketServer, which answers
// protocol pings itself. Quiet: a hand-made handshake, after which the peer
// reads nothing and says nothing, as a host that went to sleep.
class LoopbackPeer final : public QObject {
public:
    explicit LoopbackPeer(bool answering) : m_ws(QStringLiteral("peer"), QWebSocketServer::NonSecureMode)
    {
        if (answering) {
            QObject::connect(&m_ws, &QWebSocketServer::newConnection, this, [this] {
                while (QWebSocket* s = m_ws.nextPendingConnection())
                    s->setParent(this);
            });
            m_ws.listen(QHostAddress::LocalHost, 0);
            m_port = m_ws.serverPort();
            return;
        }
        QObject::connect(&m_tcp, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_tcp.nextPendingConnection()) {
                s->setParent(this);
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] { handshake(s); });
            }
        });
        m_tcp.listen(QHostAddress::LocalHost, 0);
        m_port = m_tcp.serverPort();
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(m_port); }

private:
    static void handshake(QTcpSocket* s)
    {
        const QByteArray head = s->peek(8192);
        if (!head.contains("\r\n\r\n"))
            return;
        s->read(head.indexOf("\r\n\r\n") + 4);
        QObject::disconnect(s, &QTcpSocket::readyRead, nullptr, nullptr);
        QByteArray key;
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("sec-websocket-key:"))
                key = line.mid(line.indexOf(':') + 1).trimmed();
        }
        const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                           QCryptographicHash::Sha1).toBase64();
        s->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
    }

    QWebSocketServer m_ws;
    QTcpServer m_tcp;
    quint16 m_port = 0;
};

// Our own pings keep a live connection and give up on one that went quiet:
// the loss is an error event like any other, reported false and mended at once.
TEST(SocketClientKeepAlive, QuietPeerIsLostAnsweringPeerIsKept)
{
    const struct {
        const char* peer;
        bool answering;
    } rows[] = {
        {"answers pings", true},
        {"went quiet", false},
    };
    for (const auto& row : rows) {
        test::LogCapture log;
        LoopbackPeer peer(row.answering);
        QList<bool> reports;
        int attempts = 0;
        int pongs = 0;
        SocketClient client({.url = peer.url(), .pingInterval = 60ms, .pongTimeout = 150ms});
        QObject::connect(&client, &SocketClient::connectionChanged, [&](bool c) { reports << c; });
        QObject::connect(&client, &SocketClient::attemptStarted, [&] { ++attempts; });
        QObject::connect(&client, &SocketClient::eventReceived, [&](const SocketEvent& event) {
            pongs += event.kind == SocketEvent::Kind::Pong;
        });
        client.open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return client.isConnected(); }, 10000)) << row.peer;
        if (row.answering) {
            // Several rounds of ping and pong, and still the first connection.
            ASSERT_TRUE(QTest::qWaitFor([&] { return pongs >= 4; }, 10000)) << row.peer;
            EXPECT_GE(log.count(QStringLiteral("接收到事件：pong(")), 4) << row.peer;
            EXPECT_EQ(reports, QList<bool>{true}) << row.peer;
            EXPECT_EQ(attempts, 1) << row.peer;
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() >= 3 && client.isConnected(); }, 10000)) << row.peer;
        EXPECT_EQ(reports.mid(0, 3), (QList<bool>{true, false, true})) << row.peer;
        EXPECT_GE(attempts, 2) << row.peer;
        EXPECT_GE(log.count(QStringLiteral("  websocket encountered an error: no answer to a ping within 150 ms\n")), 1);
        EXPECT_EQ(log.count(QStringLiteral("SocketClient 重连等待")), 0) << "a lost live connection is mended at once";
    }
}
