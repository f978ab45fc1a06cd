#include "FileServer.h"

#include "Answers.h"
#include "Recorder.h"
#include "RequestHead.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace {

// What the socket may hold decrypted before it stops reading from the kernel:
// the bound on the memory an upload of any size takes.
constexpr qint64 ReadBuffer = 256 * 1024;
constexpr const char* UploadPath = "/Upload/index";

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// One client connection, parented to its socket, reading one request after
// the other (keep-alive) and answering each before reading the next.
class UploadConnection final : public QObject {
public:
    UploadConnection(QSslSocket* socket, FileServer& server)
        : QObject(socket), m_socket(socket), m_server(server)
    {
        m_socket->setReadBufferSize(ReadBuffer);
        connect(m_socket, &QIODevice::readyRead, this, [this] { onReadyRead(); });
        connect(m_socket, &QAbstractSocket::disconnected, this, [this] { onDisconnected(); });
        if (m_socket->bytesAvailable() > 0)
            onReadyRead();
    }

private:
    enum class Stage { Head, Body, Answering, Done };

    void onReadyRead()
    {
        while (m_stage == Stage::Head || m_stage == Stage::Body) {
            if (m_stage == Stage::Head) {
                if (!m_socket->bytesAvailable() && !m_head.contains("\r\n\r\n"))
                    return;
                m_head += m_socket->readAll();
                HeadResult result = parseRequestHead(m_head);
                if (std::holds_alternative<HeadIncomplete>(result))
                    return;
                if (const auto* refusal = std::get_if<HeadRefusal>(&result)) {
                    refuse(refusal->status, refusal->why);
                    return;
                }
                RequestHead& head = std::get<RequestHead>(result);
                const QByteArray rest = m_head.mid(head.size);
                if (!startRequest(std::move(head)))
                    return;
                // What came with the head belongs to the body, and beyond its
                // length to the next request.
                const qsizetype take = qMin<qint64>(rest.size(), m_request.contentLength);
                m_head = rest.mid(take);
                onBody(QByteArrayView(rest).first(take));
            } else {
                const qint64 want = qMin<qint64>(m_request.contentLength - m_received, m_chunk.size());
                if (want > 0) {
                    // One buffer for the whole body: no allocation per read.
                    const qint64 got = m_socket->read(m_chunk.data(), want);
                    if (got <= 0)
                        return;
                    onBody(QByteArrayView(m_chunk).first(got));
                }
            }
            if (m_stage == Stage::Body && m_received >= m_request.contentLength)
                finishRequest();
        }
    }

    bool startRequest(RequestHead head)
    {
        m_request = std::move(head);
        m_keepAlive = m_request.keepAlive;
        m_received = 0;
        m_otherBody.clear();
        m_answer = m_server.answers().take(QString::fromLatin1(m_request.path));
        if (m_request.path == UploadPath && m_request.method == "POST" && !m_request.boundary.isEmpty()) {
            m_sink = std::make_unique<MultipartSink>(m_request.boundary, QDir(m_server.uploadDir()),
                m_server.options(), [this] { return m_server.nextUploadNumber(); });
        } else {
            m_sink.reset();
        }
        m_stage = Stage::Body;
        if (m_request.expectContinue && m_request.contentLength > 0)
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        cutIfDue();
        return m_stage == Stage::Body;
    }

    void onBody(QByteArrayView data)
    {
        if (data.isEmpty())
            return;
        m_received += data.size();
        if (m_sink)
            m_sink->feed(data);
        else if (m_otherBody.size() < MaxFieldValue)
            m_otherBody.append(data.first(qMin<qsizetype>(data.size(), MaxFieldValue - m_otherBody.size())));
        cutIfDue();
    }

    void cutIfDue()
    {
        if (!m_answer || m_answer->cutAtPercent < 0 || m_stage != Stage::Body)
            return;
        if (m_received * 100 < m_request.contentLength * m_answer->cutAtPercent)
            return;
        QJsonObject line = requestLine();
        line.insert(QStringLiteral("answer"), QJsonObject{{QStringLiteral("cut"), true},
                                                  {QStringLiteral("cutAtPercent"), m_answer->cutAtPercent}});
        m_server.recorder().add(line);
        m_stage = Stage::Done;
        m_socket->abort();
    }

    QJsonObject requestLine() const
    {
        QJsonObject line{
            {QStringLiteral("kind"), QStringLiteral("http")},
            {QStringLiteral("server"), QStringLiteral("files")},
            {QStringLiteral("method"), QString::fromLatin1(m_request.method)},
            {QStringLiteral("path"), QString::fromUtf8(m_request.path)},
            {QStringLiteral("target"), QString::fromUtf8(m_request.target)},
            {QStringLiteral("headers"), m_request.headers},
            {QStringLiteral("contentType"), m_request.headers.value(QLatin1String("content-type"))},
            {QStringLiteral("contentLength"), m_request.contentLength},
            {QStringLiteral("bodyReceived"), m_received},
        };
        if (m_sink) {
            m_sink->describe(line);
        } else {
            line.insert(QStringLiteral("form"), QJsonObject());
            line.insert(QStringLiteral("parts"), QJsonArray());
            if (!m_otherBody.isEmpty())
                line.insert(QStringLiteral("body"), QString::fromUtf8(m_otherBody));
        }
        return line;
    }

    void finishRequest()
    {
        m_stage = Stage::Answering;
        int status = 200;
        QByteArray body;
        const QByteArray defaultType = "application/json; charset=utf-8";
        const QJsonObject file = m_sink ? m_sink->file() : QJsonObject();
        if (m_request.path != UploadPath) {
            status = 404;
            body = R"({"code":404,"error":true,"msg":"not found"})";
        } else if (file.isEmpty()) {
            body = R"({"code":1,"error":true,"msg":"no file part"})";
        } else {
            const int n = m_sink->fileNumber();
            const QString name = file.value(QLatin1String("filename")).toString();
            body = QJsonDocument(QJsonObject{
                {QStringLiteral("FileId"), QStringLiteral("sim-file-%1").arg(n)},
                {QStringLiteral("Name"), name},
                {QStringLiteral("relativePath"), QStringLiteral("/uploads/%1-%2").arg(n).arg(QFileInfo(name).fileName())},
                {QStringLiteral("Pages"), 1},
                {QStringLiteral("code"), 0},
                {QStringLiteral("error"), false},
                {QStringLiteral("msg"), QStringLiteral("ok")},
                {QStringLiteral("sha1"), file.value(QLatin1String("sha1")).toString()},
                {QStringLiteral("id"), n},
                {QStringLiteral("price"), QStringLiteral("0.00")},
            }).toJson(QJsonDocument::Compact);
        }
        QByteArray type = defaultType;
        int delayMs = 0;
        bool drop = false;
        if (m_answer) {
            status = m_answer->status;
            body = m_answer->body.value_or(body);
            type = m_answer->contentTypeHeader(defaultType);
            delayMs = m_answer->delayMs;
            drop = m_answer->drop;
        }
        QJsonObject line = requestLine();
        line.insert(QStringLiteral("answer"), drop ? QJsonObject{{QStringLiteral("drop"), true}, {QStringLiteral("delayMs"), delayMs}}
                                                   : QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("delayMs"), delayMs}});
        m_server.recorder().add(line);

        auto send = [this, status, type, body, drop] {
            if (drop) {
                m_stage = Stage::Done;
                m_socket->abort();
                return;
            }
            respond(status, type, body);
        };
        if (delayMs > 0)
            QTimer::singleShot(delayMs, this, send);
        else
            send();
    }

    void respond(int status, const QByteArray& type, QByteArray body)
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        if (!type.isEmpty())
            out += "Content-Type: " + type + "\r\n";
        if (status == 204 || status == 304 || status < 200)
            body.clear();
        else
            out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        out += m_keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        m_socket->write(out + body);
        if (!m_keepAlive) {
            m_stage = Stage::Done;
            m_socket->disconnectFromHost();
            return;
        }
        m_stage = Stage::Head;
        onReadyRead();
    }

    void refuse(int status, const QByteArray& why)
    {
        m_server.recorder().add({{QStringLiteral("kind"), QStringLiteral("http")},
            {QStringLiteral("server"), QStringLiteral("files")},
            {QStringLiteral("refused"), status},
            {QStringLiteral("why"), QString::fromLatin1(why)}});
        m_keepAlive = false;
        respond(status, "text/plain", why);
    }

    void onDisconnected()
    {
        if (m_stage == Stage::Body) {
            QJsonObject line = requestLine();
            line.insert(QStringLiteral("answer"), QJsonObject{{QStringLiteral("clientGone"), true}});
            m_server.recorder().add(line);
        }
        m_stage = Stage::Done;
        m_socket->deleteLater();
    }

    QSslSocket* m_socket;
    FileServer& m_server;
    Stage m_stage = Stage::Head;
    QByteArray m_head;
    QByteArray m_chunk{ReadBuffer, Qt::Uninitialized};
    RequestHead m_request;
    qint64 m_received = 0;
    bool m_keepAlive = true;
    std::optional<Answer> m_answer;
    std::unique_ptr<MultipartSink> m_sink;
    QByteArray m_otherBody;
};

} // namespace

FileServer::FileServer(const QSslConfiguration& tls, QString uploadDir, Options options, Recorder& recorder,
    Answers& answers, QObject* parent)
    : QObject(parent), m_uploadDir(std::move(uploadDir)), m_options(options), m_recorder(recorder), m_answers(answers)
{
    m_tls.setSslConfiguration(tls);
    connect(&m_tls, &QTcpServer::pendingConnectionAvailable, this, &FileServer::onTlsReady);
}

bool FileServer::listen(quint16 port)
{
    return m_tls.listen(QHostAddress::LocalHost, port);
}

void FileServer::onTlsReady()
{
    while (QTcpSocket* socket = m_tls.nextPendingConnection())
        new UploadConnection(qobject_cast<QSslSocket*>(socket), *this);
}
