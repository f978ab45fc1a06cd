// The upload's HTTP client on real sockets: the request it sends against
// what Qt's network manager sent, answers the simulator does not give,
// redirects, the ways an exchange fails, a CONNECT tunnel, and the end of an
// exchange whose owner went away. Every peer listens on 127.0.0.1 and is stopped by its
// test.

#include "support/NetTest.h"
#include "support/ProxyVariables.h"
#include "UploadTestSupport.h"

#include "base/FileIo.h"
#include "base/JsonText.h"
#include "support/Simulator.h"
#include "upload/ExchangeModule.h"
#include "upload/UploadExchange.h"
#include "upload/MultipartUploadClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <memory>

using namespace std::chrono_literals;
using NetTest::await;
using UploadTestSupport::values;

namespace {

const QString kToken = QStringLiteral("tok-SECRET-42");

// The client on this build's HTTP client module, as the program has it on its own.
MultipartUploadClient uploader(std::chrono::milliseconds limit = MultipartUploadClient::kDefaultInactivityLimit)
{
    return MultipartUploadClient(QStringLiteral(TAVIMO_CURL_MODULE), limit);
}

QByteArray contentLengthOf(const QByteArray& head)
{
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            return line.mid(colon + 1).trimmed();
    }
    return "0";
}

// An HTTP peer for what the simulator does not play: it keeps every byte of
// each connection and answers as its script says.
class LoopbackPeer final : public QObject {
public:
    enum class AnswerAt { BodyEnd, HeadEnd, Never };
    struct Script {
        QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
        AnswerAt at = AnswerAt::BodyEnd;
        bool close = true;     // close once the answer is out
        bool readBody = true;  // false: nothing is read past the head, so the client stalls
    };

    explicit LoopbackPeer(bool tls, const QString& certDir = Simulator::sharedCertDir()) : m_tls(tls)
    {
        if (tls) {
            auto server = std::make_unique<QSslServer>();
            QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
            conf.setLocalCertificateChain(QSslCertificate::fromPath(certDir + QStringLiteral("/server.pem")));
            QFile key(certDir + QStringLiteral("/server.key"));
            if (key.open(QIODevice::ReadOnly))
                conf.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
            conf.setPeerVerifyMode(QSslSocket::VerifyNone);
            server->setSslConfiguration(conf);
            m_server = std::move(server);
        } else {
            m_server = std::make_unique<QTcpServer>();
        }
        connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection())
                serve(socket);
        });
    }

    bool listen() { return m_server->listen(QHostAddress::LocalHost, 0); }
    QString url(const QString& target) const
    {
        return (m_tls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:"))
               + QString::number(m_server->serverPort()) + target;
    }
    QList<QByteArray> received() const
    {
        QList<QByteArray> out;
        for (const Connection& c : m_connections)
            out.append(c.bytes);
        return out;
    }
    // Reads on after a script that stopped at the head.
    void resumeReading()
    {
        script.readBody = true;
        for (Connection& c : m_connections)
            onReadable(c);
    }

    Script script;
    // The answers of the first connections in turn; script.answer for the rest.
    QList<QByteArray> answers;
    int closed = 0;

private:
    struct Connection {
        QTcpSocket* socket;
        QByteArray bytes;
        qint64 expected = -1; // head and body, once the head is in
        bool answered = false;
    };

    void serve(QTcpSocket* socket)
    {
        socket->setParent(this);
        socket->setReadBufferSize(64 * 1024);
        Connection& c = m_connections.emplace_back(Connection{socket, {}});
        connect(socket, &QIODevice::readyRead, this, [this, &c] { onReadable(c); });
        connect(socket, &QAbstractSocket::disconnected, this, [this] { ++closed; });
        onReadable(c);
    }

    void onReadable(Connection& c)
    {
        if (c.expected >= 0 && !script.readBody)
            return;
        c.bytes += c.socket->readAll();
        if (c.expected < 0) {
            const qsizetype end = c.bytes.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            c.expected = end + 4 + contentLengthOf(c.bytes.left(end)).toLongLong();
            if (script.at == AnswerAt::HeadEnd)
                answer(c);
        }
        if (script.at == AnswerAt::BodyEnd && c.bytes.size() >= c.expected)
            answer(c);
    }

    void answer(Connection& c)
    {
        if (c.answered)
            return;
        c.answered = true;
        const qsizetype index = qsizetype(std::distance(m_connections.begin(),
                                                        std::find_if(m_connections.begin(), m_connections.end(),
                                                                     [&c](const Connection& o) { return &o == &c; })));
        c.socket->write(index < answers.size() ? answers[index] : script.answer);
        if (script.close)
            c.socket->disconnectFromHost();
    }

    bool m_tls;
    std::unique_ptr<QTcpServer> m_server;
    std::list<Connection> m_connections; // stable addresses for the handlers
};

// A user's HTTP proxy: each connection names its target in a CONNECT line,
// then its bytes pass to the target and back unchanged. Every name leads to
// this machine: Qt never sends a loopback address through a proxy, so the
// tests name their peers otherwise.
class TunnelProxy final : public QObject {
public:
    QStringList requestLines;

    TunnelProxy()
    {
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection())
                open(client);
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }

private:
    struct Tunnel {
        QTcpSocket* client;
        QTcpSocket* target;
        QByteArray pending; // from the client before the target is reached
        bool asked = false;
        bool through = false;
    };

    void open(QTcpSocket* client)
    {
        client->setParent(this);
        auto* target = new QTcpSocket(this);
        target->setProxy(QNetworkProxy::NoProxy); // the proxy itself goes direct
        Tunnel& t = m_tunnels.emplace_back(Tunnel{client, target, {}});
        connect(client, &QIODevice::readyRead, this, [this, &t] { fromClient(t); });
        connect(target, &QAbstractSocket::connected, this, [&t] {
            t.through = true;
            t.client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            t.target->write(std::exchange(t.pending, {}));
        });
        connect(target, &QIODevice::readyRead, this, [&t] { t.client->write(t.target->readAll()); });
        connect(client, &QAbstractSocket::disconnected, target, &QAbstractSocket::disconnectFromHost);
        connect(target, &QAbstractSocket::disconnected, client, &QAbstractSocket::disconnectFromHost);
    }

    void fromClient(Tunnel& t)
    {
        if (t.through) {
            t.target->write(t.client->readAll());
            return;
        }
        t.pending += t.client->readAll();
        const qsizetype end = t.pending.indexOf("\r\n\r\n");
        if (t.asked || end < 0)
            return;
        t.asked = true;
        const QByteArray line = t.pending.left(t.pending.indexOf("\r\n"));
        requestLines << QString::fromLatin1(line);
        t.pending.remove(0, end + 4);
        const QUrl target(QStringLiteral("tcp://") + QString::fromLatin1(line.split(' ').value(1)));
        t.target->connectToHost(QHostAddress::LocalHost, quint16(target.port()));
    }

    QTcpServer m_server;
    std::list<Tunnel> m_tunnels;
};

// The upload as Qt's network manager and QHttpMultiPart sent it before this
// client took over: the reference the new bytes are held against.
void postThroughNetworkManager(const QString& url, const QString& path, const QJsonObject& form)
{
    auto quoted = [](const QString& text) {
        QByteArray bytes = text.toUtf8();
        bytes.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
        return '"' + bytes + '"';
    };
    QNetworkAccessManager network;
    auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (auto it = form.constBegin(); it != form.constEnd(); ++it) {
        QHttpPart text;
        text.setRawHeader("Content-Disposition", "form-data; name=" + quoted(it.key()));
        text.setBody(jsonText(it.value()).toUtf8());
        multi->append(text);
    }
    auto* file = new QFile(path, multi);
    ASSERT_TRUE(file->open(QIODevice::ReadOnly));
    const QString name = QFileInfo(path).fileName();
    QHttpPart upload;
    upload.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=" + quoted(name));
    upload.setRawHeader("Content-Type", MultipartUploadClient::mimeTypeFor(name).toUtf8());
    upload.setBodyDevice(file);
    multi->append(upload);
    std::unique_ptr<QNetworkReply> reply(network.post(QNetworkRequest(QUrl(url)), multi));
    multi->setParent(reply.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 20000));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
}

// What a file server reads of an upload request: method, target, Host, the
// form's parts in order (their headers and bytes), and a Content-Length that
// is the body's. Header habits of one client or another are left out, so a
// newer Qt cannot fail the comparison while the request is right.
struct ServerView {
    QByteArray method, target, version, host;
    QList<UploadTestSupport::Part> parts;
    bool operator==(const ServerView&) const = default;
};

std::optional<ServerView> serverView(const QByteArray& bytes, std::string* why)
{
    const std::optional<UploadTestSupport::Request> request = UploadTestSupport::parseRequest(bytes);
    if (!request) {
        *why = "not an HTTP request";
        return std::nullopt;
    }
    const QList<QByteArray> host = values(request->headers, "host");
    const QList<QByteArray> type = values(request->headers, "content-type");
    const QList<QByteArray> length = values(request->headers, "content-length");
    if (host.size() != 1 || type.size() != 1 || length.size() != 1) {
        *why = "not one Host, Content-Type and Content-Length";
        return std::nullopt;
    }
    if (length[0] != QByteArray::number(request->body.size())) {
        *why = "Content-Length " + length[0].toStdString() + " for a body of " + std::to_string(request->body.size());
        return std::nullopt;
    }
    const std::optional<QList<UploadTestSupport::Part>> parts = UploadTestSupport::parseForm(type[0], request->body);
    if (!parts) {
        *why = "the body is not framed by the boundary of " + type[0].toStdString();
        return std::nullopt;
    }
    return ServerView{request->method, request->target, request->version, host[0], *parts};
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

// A file of size bytes that takes no room (all zeros).
QString sparseFile(const QTemporaryDir& dir, qint64 size)
{
    const QString path = dir.filePath(QStringLiteral("big.pdf"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.resize(size);
    return path;
}

class UploadExchangeIT : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString pdf = writeFile(dir, QStringLiteral("job-7.pdf"), QByteArray("%PDF-1.4\n") + QByteArray(3000, 'p') + "\n%%EOF\n");
};

// ---- the request

TEST_F(UploadExchangeIT, SendsTheRequestTheNetworkManagerSent)
{
    struct Row {
        const char* name;
        bool tls;
        QString target;
        QJsonObject form;
        QString fileName;
    };
    const Row rows[] = {
        {"https, the workflow's form", true, "/Upload/index",
         {{"name", "报告 1&2"}, {"token", kToken}, {"is_double", 1}, {"is_colour", 0}, {"domain", "https://x/?a=1"}},
         "job-7.pdf"},
        {"http, odd path, query and file name", false, "/x/./y/../Upload%20index?q=a b&z=%E4%B8%AD#top",
         {{"a\"b", "line\r\nbreak"}}, "名 \"q\".txt"},
    };
    for (const Row& row : rows) {
        LoopbackPeer peer(row.tls);
        ASSERT_TRUE(peer.listen());
        const QString path = writeFile(dir, row.fileName, QByteArray("%PDF-1.4\n") + QByteArray(5000, 'f'));
        postThroughNetworkManager(peer.url(row.target), path, row.form);
        const auto ours = await(uploader().uploadFile(peer.url(row.target), path, row.form));
        ASSERT_TRUE(ours) << row.name << ": " << ours.error.toStdString();

        const QList<QByteArray> seen = peer.received();
        ASSERT_EQ(seen.size(), 2) << row.name;
        std::string why;
        const std::optional<ServerView> qt = serverView(seen[0], &why);
        ASSERT_TRUE(qt) << row.name << ", Qt's: " << why;
        const std::optional<ServerView> mine = serverView(seen[1], &why);
        ASSERT_TRUE(mine) << row.name << ", ours: " << why;
        EXPECT_EQ(mine->method, "POST") << row.name;
        EXPECT_EQ(mine->version, "HTTP/1.1") << row.name;
        EXPECT_EQ(mine->parts.size(), row.form.size() + 1) << row.name;
        EXPECT_TRUE(*mine == *qt) << row.name << ":\n" << seen[1].left(1500).toStdString() << "\nQt's:\n"
                                  << seen[0].left(1500).toStdString();
    }
}

// What a server needs of the head, whatever else the library adds: one
// Host, the form's type with its boundary, the body's length (past 32 bits
// for a file past 4 GiB, which a sparse file gives without the room), an
// answer in no coding, the language, and no wait for a 100 Continue; the
// log line of the start leaves the address's query out. The
// peer answers at the head, so the body is never sent whole.
TEST_F(UploadExchangeIT, TheHeadSaysWhatTheServerNeedsForAFilePast4GiB)
{
    const qint64 size = 4831838208LL; // 4.5 GiB
    const QString big = sparseFile(dir, size);
    LoopbackPeer peer(true);
    peer.script = {"HTTP/1.1 413 Payload Too Large\r\nContent-Length: 2\r\n\r\n{}", LoopbackPeer::AnswerAt::HeadEnd,
                   true, false};
    ASSERT_TRUE(peer.listen());
    const auto got =
        await(uploader().uploadFile(peer.url("/Upload/index?sig=q-SECRET-7"), big, {{"a", "b"}}));
    ASSERT_TRUE(got) << got.error.toStdString();
    // The query may hold a credential: the log line names the address without it.
    EXPECT_TRUE(NetTest::logText().contains("UploadHelper uploadFile: " + big + " -> " + peer.url("/Upload/index")
                                            + R"( , {"a":"b"})"));
    EXPECT_FALSE(NetTest::logText().contains("q-SECRET-7"));
    ASSERT_EQ(peer.received().size(), 1);
    const QByteArray bytes = peer.received()[0];
    const std::optional<UploadTestSupport::Request> request =
        UploadTestSupport::parseRequest(bytes.left(bytes.indexOf("\r\n\r\n") + 4));
    ASSERT_TRUE(request) << bytes.left(600).constData();
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->target, "/Upload/index?sig=q-SECRET-7");
    EXPECT_EQ(request->version, "HTTP/1.1");
    EXPECT_EQ(values(request->headers, "host"), QList<QByteArray>{QUrl(peer.url("/")).authority().toUtf8()});
    const QList<QByteArray> type = values(request->headers, "content-type");
    ASSERT_EQ(type.size(), 1);
    EXPECT_TRUE(type[0].startsWith("multipart/form-data; boundary=")) << type[0].constData();
    const QList<QByteArray> length = values(request->headers, "content-length");
    ASSERT_EQ(length.size(), 1);
    const QByteArray boundary = type[0].mid(type[0].indexOf("boundary=") + 9);
    const QByteArray framing = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nb\r\n--" + boundary
                               + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.pdf\"\r\n"
                                 "Content-Type: application/pdf\r\n\r\n\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(length[0].toLongLong(), size + framing.size());
    EXPECT_EQ(values(request->headers, "accept-encoding"), QList<QByteArray>{"identity"});
    EXPECT_EQ(values(request->headers, "accept-language").size(), 1);
    EXPECT_TRUE(values(request->headers, "expect").isEmpty());
    EXPECT_TRUE(values(request->headers, "transfer-encoding").isEmpty());
}

// ---- the answer

TEST_F(UploadExchangeIT, ReadsAnswersTheSimulatorDoesNotGive)
{
    const QByteArray json = R"({"FileId":"f-1","msg":"好"})";
    struct Row {
        const char* name;
        QByteArray answer;
        bool close;
    };
    const Row rows[] = {
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(json.size(), 16)
                        + "\r\n" + json + "\r\n0\r\n\r\n",
         false},
        {"chunked, an extension, a trailer and identity said twice",
         "HTTP/1.1 200 OK\r\nContent-Encoding: identity, Identity\r\nTransfer-Encoding: chunked\r\n\r\n"
             + QByteArray::number(json.size(), 16) + ";ext=1\r\n" + json + "\r\n0\r\nX-Trailer: t\r\n\r\n",
         false},
        {"until the close", "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\n\r\n" + json, true},
        {"after 100 Continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: "
                                   + QByteArray::number(json.size()) + "\r\n\r\n" + json, false},
        // Qt's manager would have followed these as a GET without the file;
        // the upload reads them as the answer they are.
        {"a 302", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: "
                      + QByteArray::number(json.size()) + "\r\n\r\n" + json, false},
        {"a 303", "HTTP/1.1 303 See Other\r\nLocation: /elsewhere\r\nContent-Length: "
                      + QByteArray::number(json.size()) + "\r\n\r\n" + json, false},
        {"a 307 that says nowhere", "HTTP/1.1 307 Temporary Redirect\r\nContent-Length: "
                                        + QByteArray::number(json.size()) + "\r\n\r\n" + json, false},
    };
    for (const Row& row : rows) {
        LoopbackPeer peer(true);
        peer.script.answer = row.answer;
        peer.script.close = row.close;
        ASSERT_TRUE(peer.listen());
        const auto got = await(uploader().uploadFile(peer.url("/Upload/index"), pdf, {{"a", "b"}}));
        ASSERT_TRUE(got) << row.name << ": " << got.error.toStdString();
        EXPECT_EQ(got.value->fileId, "f-1") << row.name;
        EXPECT_EQ(got.value->msg, "好") << row.name;
        EXPECT_EQ(peer.received().size(), 1) << row.name;
        // one request a connection: the client closes it after the answer
        EXPECT_TRUE(QTest::qWaitFor([&] { return peer.closed == 1; }, 20000)) << row.name;
    }
}

// A server that refuses the body at its head (413) answers while the client
// is still sending: that answer is the result, with or without a close.
TEST_F(UploadExchangeIT, AnswerBeforeTheBodyEndsIsTheResult)
{
    const QString big = sparseFile(dir, 64 * 1024 * 1024);
    for (const bool close : {true, false}) {
        LoopbackPeer peer(true);
        peer.script = {"HTTP/1.1 413 Payload Too Large\r\nContent-Length: 30\r\n\r\n"
                       R"({"code":413,"msg":"too large"})",
                       LoopbackPeer::AnswerAt::HeadEnd, close, false};
        ASSERT_TRUE(peer.listen());
        QList<ProgressReport> reports;
        const auto got = await(uploader().uploadFile(peer.url("/Upload/index"), big, {{"a", "b"}},
                                                         [&](const ProgressReport& r) { reports.append(r); }));
        ASSERT_TRUE(got) << "close " << close << ": " << got.error.toStdString();
        EXPECT_EQ(got.value->code, 413);
        EXPECT_EQ(got.value->msg, "too large");
        EXPECT_FALSE(got.value->fileId);
        EXPECT_TRUE(reports.isEmpty() || reports.last().completed < reports.last().total) << "the body was not all sent";
    }
}

// ---- redirects

// As Qt's manager did for a POST: 307 and 308 send the whole request again
// where they say, the file read from its start; a few hops at most. The form
// holds the login token, so a redirect is followed only on the origin it
// came from: another port, another name of the same address, or http is the
// end of the run, and nothing goes there.
TEST_F(UploadExchangeIT, FollowsRedirectsOnTheSameOriginOnlyWithTheBody)
{
    const QByteArray json = R"({"FileId":"f-2","msg":"ok"})";
    const QByteArray done = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(json.size()) + "\r\n\r\n" + json;
    auto redirect = [](int status, const QString& to) {
        return "HTTP/1.1 " + QByteArray::number(status) + " Moved\r\nLocation: " + to.toUtf8()
               + "\r\nContent-Length: 0\r\n\r\n";
    };
    // The first peer's address of "/" under another name of 127.0.0.1.
    auto renamed = [](const QString& first) {
        QUrl url(first);
        url.setHost(QStringLiteral("localhost"));
        return url.toString();
    };
    auto origin = [](const QString& url) {
        return QUrl(url).toDisplayString(QUrl::RemovePath | QUrl::RemoveQuery);
    };
    struct Row {
        const char* name;
        bool secondTls;
        // the first peer's answers before its last, given both peers' addresses of "/"
        std::function<QList<QByteArray>(const QString& first, const QString& second)> answers;
        // empty: the upload ends with the first peer's last answer
        std::function<QString(const QString& first, const QString& second)> error;
        qsizetype firstRequests;
        QByteArray lastTarget = "/next/in?x=1";
    };
    const auto none = [](const QString&, const QString&) { return QString(); };
    const Row rows[] = {
        {"307 to the same origin", true, [&](const QString& first, const QString&) {
             return QList<QByteArray>{redirect(307, first + "next/in?x=1")};
         }, none, 2},
        {"308 relative, then 307 to the same origin", true, [&](const QString& first, const QString&) {
             return QList<QByteArray>{redirect(308, "/again"), redirect(307, first + "next/in?x=1")};
         }, none, 3},
        {"307 to another port", true, [&](const QString&, const QString& second) {
             return QList<QByteArray>{redirect(307, second + "next/in?x=1")};
         }, [&](const QString&, const QString& second) {
             return "The upload was redirected to another origin (" + origin(second) + "); the file is not sent there";
         }, 1},
        {"307 to another name of the same address and port", true, [&](const QString& first, const QString&) {
             return QList<QByteArray>{redirect(307, renamed(first) + "next/in?x=1")};
         }, [&](const QString& first, const QString&) {
             return "The upload was redirected to another origin (" + origin(renamed(first))
                    + "); the file is not sent there";
         }, 1},
        {"308 relative, then 307 to another port", true, [&](const QString&, const QString& second) {
             return QList<QByteArray>{redirect(308, "/again"), redirect(307, second + "next/in?x=1")};
         }, [&](const QString&, const QString& second) {
             return "The upload was redirected to another origin (" + origin(second) + "); the file is not sent there";
         }, 2},
        {"https to http", false, [&](const QString&, const QString& second) {
             return QList<QByteArray>{redirect(307, second + "next/in?x=1")};
         }, [](const QString&, const QString&) {
             return QStringLiteral("The upload was redirected from https to http; the file is not sent unencrypted");
         }, 1},
        {"more hops than allowed", true, [&](const QString&, const QString&) {
             return QList<QByteArray>(MultipartUploadClient::kMaxRedirects + 1, redirect(307, "/again"));
         }, [](const QString&, const QString&) {
             return QStringLiteral("The upload was redirected more than 5 times");
         }, MultipartUploadClient::kMaxRedirects + 1},
        {"as many hops as allowed", true, [&](const QString& first, const QString&) {
             QList<QByteArray> out(MultipartUploadClient::kMaxRedirects - 1, redirect(308, "/again"));
             out.append(redirect(307, first + "next/in?x=1"));
             return out;
         }, none, MultipartUploadClient::kMaxRedirects + 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackPeer first(true), second(row.secondTls);
        ASSERT_TRUE(first.listen());
        ASSERT_TRUE(second.listen());
        first.answers = row.answers(first.url("/"), second.url("/"));
        first.script.answer = done;
        second.script.answer = done;
        const QString error = row.error(first.url("/"), second.url("/"));
        const auto got = await(uploader().uploadFile(first.url("/Upload/index"), pdf, {{"token", kToken}}));
        if (error.isEmpty()) {
            ASSERT_TRUE(got) << got.error.toStdString();
            EXPECT_EQ(got.value->fileId, "f-2");
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error, error);
            EXPECT_TRUE(NetTest::logText().contains("UploadHelper  上传失败 " + pdf + " -> " + error));
        }
        ASSERT_EQ(first.received().size(), row.firstRequests);
        EXPECT_EQ(second.received().size(), 0) << "nothing is sent to another origin";

        const QList<QByteArray> requests = first.received();
        std::string why;
        const std::optional<ServerView> firstView = serverView(requests[0], &why);
        ASSERT_TRUE(firstView) << why;
        EXPECT_EQ(firstView->parts.last().bytes, QByteArray("%PDF-1.4\n") + QByteArray(3000, 'p') + "\n%%EOF\n");
        for (qsizetype i = 1; i < requests.size(); ++i) {
            const std::optional<ServerView> view = serverView(requests[i], &why);
            ASSERT_TRUE(view) << "request " << i << ": " << why;
            EXPECT_EQ(view->method, "POST") << i;
            EXPECT_EQ(view->parts, firstView->parts) << "request " << i << " sends the form again whole";
            const bool last = error.isEmpty() && i == requests.size() - 1;
            EXPECT_EQ(view->target, last ? row.lastTarget : QByteArray("/again")) << i;
            EXPECT_EQ(view->host, QUrl(first.url("/")).authority().toUtf8()) << i;
        }
    }
    EXPECT_FALSE(NetTest::logText().contains(kToken));
    EXPECT_FALSE(NetTest::logText().contains(QStringLiteral("?x=1"))) << "no redirect's query in a log line";
}

// The file checked when it was opened is the file sent, to the last hop:
// the path is never opened again, so a file put in its place meanwhile (by
// whoever may write the folder) is not what goes up.
TEST_F(UploadExchangeIT, TheFileGoesUpThroughTheDescriptorItWasCheckedOn)
{
    Result<std::unique_ptr<QFile>> opened = FileIo::openOwnFile(pdf);
    ASSERT_TRUE(opened) << opened.error.toStdString();
    const QString swapped = pdf + QStringLiteral(".new");
    {
        QFile f(swapped);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(QFileInfo(pdf).size(), 'S')); // the same size: only the bytes tell
    }
    ASSERT_EQ(::rename(QFile::encodeName(swapped), QFile::encodeName(pdf)), 0);

    LoopbackPeer peer(true);
    ASSERT_TRUE(peer.listen());
    peer.answers = {"HTTP/1.1 307 Moved\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n"};
    const auto got = await(uploader().uploadOpenFile(peer.url("/Upload/index"), pdf, std::move(*opened.value),
                                                         {{"a", "b"}}));
    ASSERT_TRUE(got) << got.error.toStdString();
    ASSERT_EQ(peer.received().size(), 2);
    for (const QByteArray& request : peer.received()) {
        std::string why;
        const std::optional<ServerView> view = serverView(request, &why);
        ASSERT_TRUE(view) << why;
        EXPECT_EQ(view->parts.last().bytes, QByteArray("%PDF-1.4\n") + QByteArray(3000, 'p') + "\n%%EOF\n");
    }
}

// ---- failures

TEST_F(UploadExchangeIT, FailuresBelowHttpCarryTheirReason)
{
    QTemporaryDir strangerDir;
    QString error;
    ASSERT_TRUE(Simulator::makeCertificates(strangerDir.path(), &error)) << error.toStdString();
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
    const QString refused = QStringLiteral("https://127.0.0.1:%1/Upload/index").arg(gone.serverPort());
    gone.close();

    struct Row {
        const char* name;
        std::optional<QByteArray> answer; // a peer that answers this; none: the url alone
        QString certDir;
        QString url;
        QString error;
    };
    const QString ours = Simulator::sharedCertDir();
    QByteArray chunks;
    for (int i = 0; i < 17 * 16; ++i)
        chunks += "10000\r\n" + QByteArray(64 * 1024, 'c') + "\r\n";
    chunks += "0\r\n\r\n";
    const Row rows[] = {
        {"nothing listens", std::nullopt, {}, refused, "Failed to connect to 127.0.0.1 port"},
        {"not an upload address", std::nullopt, {}, "ftp://127.0.0.1/Upload/index", "Protocol \"ftp\" is unknown"},
        {"certificate of another authority", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", strangerDir.path(), {},
         "SSL certificate problem: unable to get local issuer certificate"},
        {"answer cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"FileId\":", ours, {},
         // curl 7.88: "transfer closed with 90 bytes remaining to read",
         // 8.x: "end of response with 90 bytes missing"
         "90 bytes"},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", ours, {}, "Received HTTP/0.9 when not allowed"},
        {"answer said too large", "HTTP/1.1 200 OK\r\nContent-Length: 99999999\r\n\r\n", ours, {},
         "The answer is larger than 16 MiB"},
        {"answer too large in chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, ours, {},
         "The answer is larger than 16 MiB"},
        {"answer too large until the close", "HTTP/1.1 200 OK\r\n\r\n" + QByteArray(17 * 1024 * 1024, 'x'), ours,
         {}, "The answer is larger than 16 MiB"},
        {"answer in a coding not asked for", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\n\x1f\x8b\x08", ours, {},
         "The answer's body is in a coding that was not asked for (Content-Encoding: gzip)"},
        {"a coding not asked for in a list", "HTTP/1.1 200 OK\r\nContent-Encoding: identity, zstd\r\nContent-Length: 2\r\n\r\n{}",
         ours, {}, "The answer's body is in a coding that was not asked for (Content-Encoding: identity, zstd)"},
    };
    for (const Row& row : rows) {
        std::unique_ptr<LoopbackPeer> peer;
        QString url = row.url;
        if (row.answer) {
            peer = std::make_unique<LoopbackPeer>(true, row.certDir);
            peer->script.answer = *row.answer;
            ASSERT_TRUE(peer->listen());
            url = peer->url("/Upload/index");
        }
        const auto got = await(uploader().uploadFile(url, pdf, {{"token", kToken}}));
        ASSERT_FALSE(got) << row.name;
        EXPECT_TRUE(got.error.contains(row.error)) << row.name << ": " << got.error.toStdString();
        EXPECT_TRUE(NetTest::logText().contains("UploadHelper  上传失败 " + pdf + " -> " + got.error)) << row.name;
    }
    EXPECT_FALSE(NetTest::logText().contains(kToken));
}

// Nothing written and nothing read for the limit: the exchange gives up with
// the text Qt's manager used for its transfer time-out, and says why.
TEST_F(UploadExchangeIT, SilentServerEndsAtTheInactivityLimit)
{
    LoopbackPeer peer(true);
    peer.script.at = LoopbackPeer::AnswerAt::Never;
    ASSERT_TRUE(peer.listen());
    const auto got = await(uploader(250ms).uploadFile(peer.url("/Upload/index"), pdf, {{"a", "b"}}));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error, "Operation canceled: nothing was sent or received for 0.25 s");
    ASSERT_EQ(peer.received().size(), 1);
    EXPECT_EQ(peer.received()[0].size(), peer.received()[0].indexOf("\r\n\r\n") + 4
                                             + contentLengthOf(peer.received()[0]).toLongLong())
        << "the whole request went out before the wait";
}

// The window closed mid-upload destroys the exchange with its coroutine
// frame: the file is let go at once and the server sees the connection end.
TEST_F(UploadExchangeIT, DestroyedMidBodyLetsGoOfFileAndConnection)
{
    LoopbackPeer peer(true);
    peer.script = {{}, LoopbackPeer::AnswerAt::Never, false, false};
    ASSERT_TRUE(peer.listen());
    const QString big = sparseFile(dir, 64 * 1024 * 1024);
    auto file = std::make_unique<QFile>(big);
    ASSERT_TRUE(file->open(QIODevice::ReadOnly));
    bool fileGone = false;
    QObject::connect(file.get(), &QObject::destroyed, [&] { fileGone = true; });

    UploadExchange::Request request;
    request.url = QUrl(peer.url("/Upload/index"));
    request.fileName = QStringLiteral("big.pdf");
    request.mimeType = QStringLiteral("application/pdf");
    request.fileSize = file->size();
    request.filePath = big;
    request.acceptLanguage = "en,*";
    const qint64 whole = request.fileSize;
    std::unique_ptr<UploadExchange> exchange = ExchangeModule::make(QStringLiteral(TAVIMO_CURL_MODULE), request,
                                                                    std::move(file), 60s, UploadExchange::Progress{});
    exchange->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !peer.received().isEmpty() && peer.received()[0].size() > 0; }, 20000));

    exchange.reset();
    EXPECT_TRUE(fileGone);
    peer.resumeReading();
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.closed == 1; }, 20000));
    EXPECT_LT(peer.received()[0].size(), whole);
}

// ---- the proxy

// A user behind a proxy: the upload goes through a CONNECT tunnel, whole.
TEST_F(UploadExchangeIT, GoesThroughTheSystemProxy)
{
    LoopbackPeer peer(false);
    ASSERT_TRUE(peer.listen());
    TunnelProxy proxy;
    ASSERT_TRUE(proxy.listen());
    const ProxyVariables variables("http://127.0.0.1:" + QByteArray::number(proxy.port()));

    const QString port = QString::number(QUrl(peer.url("/")).port());
    const auto got = await(uploader().uploadFile("http://upload.test:" + port + "/Upload/index", pdf, {{"a", "b"}}));
    ASSERT_TRUE(got) << got.error.toStdString();
    EXPECT_EQ(proxy.requestLines, QStringList{"CONNECT upload.test:" + port + " HTTP/1.1"});
    ASSERT_EQ(peer.received().size(), 1);
    EXPECT_TRUE(peer.received()[0].startsWith("POST /Upload/index HTTP/1.1\r\nHost: upload.test:" + port.toLatin1()));
    EXPECT_TRUE(peer.received()[0].contains(QByteArray("%PDF-1.4\n") + QByteArray(3000, 'p') + "\n%%EOF\n\r\n--"));

    // A loopback address goes direct by the channels' rule, with the same
    // variables set: the HTTP library's own reading of them has no say.
    const auto direct = await(uploader().uploadFile(peer.url("/Upload/index"), pdf, {{"a", "b"}}));
    ASSERT_TRUE(direct) << direct.error.toStdString();
    EXPECT_EQ(proxy.requestLines.size(), 1) << proxy.requestLines.join(" | ").toStdString();
    EXPECT_EQ(peer.received().size(), 2);
}

} // namespace
