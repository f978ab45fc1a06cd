#include "FileServer.h"

#include "Answers.h"
#include "FormFields.h"
#include "MultipartReader.h"
#include "Recorder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace {

constexpr qsizetype MaxHead = 64 * 1024;
// What the socket may hold decrypted before it stops reading from the kernel:
// the bound on the memory an upload of any size takes.
constexpr qint64 ReadBuffer = 256 * 1024;
// Text fields are short; a longer one is recorded cut to this length.
constexpr qsizetype MaxFieldValue = 1024 * 1024;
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
                const qsizetype end = m_head.indexOf("\r\n\r\n");
                if (end < 0) {
                    if (m_head.size() > MaxHead)
                        refuse(431, "request head longer than 64 KiB");
                    return;
                }
                QByteArray rest = m_head.mid(end + 4);
                m_head.truncate(end);
                if (!startRequest())
                    return;
                // What came with the head belongs to the body, and beyond its
                // length to the next request.
                const qsizetype take = qMin<qint64>(rest.size(), m_length);
                m_head = rest.mid(take);
                onBody(QByteArrayView(rest).first(take));
            } else {
                const qint64 want = qMin<qint64>(m_length - m_received, m_chunk.size());
                if (want > 0) {
                    // One buffer for the whole body: no allocation per read.
                    const qint64 got = m_socket->read(m_chunk.data(), want);
                    if (got <= 0)
                        return;
                    onBody(QByteArrayView(m_chunk).first(got));
                }
            }
            if (m_stage == Stage::Body && m_received >= m_length)
                finishRequest();
        }
    }

    bool startRequest()
    {
        const QList<QByteArray> lines = m_head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
            refuse(400, "bad request line");
            return false;
        }
        m_method = requestLine[0];
        m_target = requestLine[1];
        m_path = m_target.left(m_target.indexOf('?') < 0 ? m_target.size() : m_target.indexOf('?'));
        m_headers = QJsonObject();
        QByteArray connection, contentType, expect, transferEncoding;
        m_length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            m_headers.insert(QString::fromLatin1(name), QString::fromLatin1(value));
            if (name == "content-length")
                m_length = value.toLongLong();
            else if (name == "connection")
                connection = value.toLower();
            else if (name == "content-type")
                contentType = value;
            else if (name == "expect")
                expect = value.toLower();
            else if (name == "transfer-encoding")
                transferEncoding = value.toLower();
        }
        m_keepAlive = requestLine[2] == "HTTP/1.1" ? connection != "close" : connection == "keep-alive";
        if (!transferEncoding.isEmpty() && transferEncoding != "identity") {
            refuse(411, "only bodies with a Content-Length are taken");
            return false;
        }

        m_received = 0;
        m_form = QJsonObject();
        m_parts = QJsonArray();
        m_file = QJsonObject();
        m_otherBody.clear();
        m_answer = m_server.answers().take(QString::fromLatin1(m_path));
        const QByteArray boundary = headerBoundary(contentType);
        if (m_path == UploadPath && m_method == "POST" && !boundary.isEmpty())
            m_reader = std::make_unique<MultipartReader>(boundary, partHandlers());
        else
            m_reader.reset();
        m_stage = Stage::Body;
        if (expect == "100-continue" && m_length > 0)
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        cutIfDue();
        return m_stage == Stage::Body;
    }

    static QByteArray headerBoundary(const QByteArray& contentType)
    {
        if (!contentType.trimmed().toLower().startsWith("multipart/form-data"))
            return {};
        return headerParameter(contentType, "boundary");
    }

    MultipartReader::Handlers partHandlers()
    {
        MultipartReader::Handlers h;
        h.begin = [this](const MultipartReader::Part& part) {
            m_part = part;
            m_value.clear();
            m_partSize = 0;
            m_sha1.reset();
            m_saved.reset();
            if (!part.hasFileName)
                return;
            QString base = QFileInfo(QString::fromUtf8(part.fileName)).fileName();
            if (base.isEmpty() || base == QLatin1String("..") || base == QLatin1String("."))
                base = QStringLiteral("upload.bin");
            m_fileNumber = m_server.nextUploadNumber();
            m_saved = std::make_unique<QFile>(QDir(m_server.uploadDir())
                    .absoluteFilePath(QStringLiteral("%1-%2").arg(m_fileNumber).arg(base)));
            if (m_server.options().save && !m_saved->open(QIODevice::WriteOnly | QIODevice::Truncate))
                m_writeError = m_saved->errorString();
        };
        h.data = [this](QByteArrayView data) {
            m_partSize += data.size();
            if (m_saved) {
                if (m_server.options().hash)
                    m_sha1.addData(data);
                if (m_saved->isOpen() && m_saved->write(data.data(), data.size()) != data.size())
                    m_writeError = m_saved->errorString();
            } else if (m_value.size() < MaxFieldValue) {
                m_value.append(data.first(qMin<qsizetype>(data.size(), MaxFieldValue - m_value.size())));
            }
        };
        h.end = [this] {
            if (m_saved) {
                m_saved->close();
                m_file = QJsonObject{
                    {QStringLiteral("field"), QString::fromUtf8(m_part.name)},
                    {QStringLiteral("filename"), QString::fromUtf8(m_part.fileName)},
                    {QStringLiteral("contentType"), QString::fromUtf8(m_part.contentType)},
                    {QStringLiteral("size"), m_partSize},
                };
                if (m_server.options().hash)
                    m_file.insert(QStringLiteral("sha1"), QString::fromLatin1(m_sha1.result().toHex()));
                if (m_server.options().save)
                    m_file.insert(QStringLiteral("savedAs"), m_saved->fileName());
                m_parts.append(m_file);
                m_saved.reset();
            } else {
                const QString value = QString::fromUtf8(m_value);
                m_form.insert(QString::fromUtf8(m_part.name), value);
                QJsonObject field{{QStringLiteral("field"), QString::fromUtf8(m_part.name)},
                    {QStringLiteral("value"), value}};
                if (!m_part.contentType.isEmpty())
                    field.insert(QStringLiteral("contentType"), QString::fromUtf8(m_part.contentType));
                m_parts.append(field);
            }
        };
        return h;
    }

    void onBody(QByteArrayView data)
    {
        if (data.isEmpty())
            return;
        m_received += data.size();
        if (m_reader)
            m_reader->feed(data);
        else if (m_otherBody.size() < MaxFieldValue)
            m_otherBody.append(data.first(qMin<qsizetype>(data.size(), MaxFieldValue - m_otherBody.size())));
        cutIfDue();
    }

    void cutIfDue()
    {
        if (!m_answer || m_answer->cutAtPercent < 0 || m_stage != Stage::Body)
            return;
        if (m_received * 100 < m_length * m_answer->cutAtPercent)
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
            {QStringLiteral("method"), QString::fromLatin1(m_method)},
            {QStringLiteral("path"), QString::fromUtf8(m_path)},
            {QStringLiteral("target"), QString::fromUtf8(m_target)},
            {QStringLiteral("headers"), m_headers},
            {QStringLiteral("contentType"), m_headers.value(QLatin1String("content-type"))},
            {QStringLiteral("contentLength"), m_length},
            {QStringLiteral("bodyReceived"), m_received},
            {QStringLiteral("form"), m_form},
            {QStringLiteral("parts"), m_parts},
        };
        if (!m_file.isEmpty())
            line.insert(QStringLiteral("file"), m_file);
        if (m_reader && !m_reader->isComplete())
            line.insert(QStringLiteral("multipartError"),
                m_reader->hasFailed() ? m_reader->error() : QStringLiteral("body ended before the closing delimiter"));
        if (!m_writeError.isEmpty())
            line.insert(QStringLiteral("writeError"), m_writeError);
        if (!m_reader && !m_otherBody.isEmpty())
            line.insert(QStringLiteral("body"), QString::fromUtf8(m_otherBody));
        return line;
    }

    void finishRequest()
    {
        m_stage = Stage::Answering;
        int status = 200;
        QByteArray body;
        const QByteArray defaultType = "application/json; charset=utf-8";
        if (m_path != UploadPath) {
            status = 404;
            body = R"({"code":404,"error":true,"msg":"not found"})";
        } else if (m_file.isEmpty()) {
            body = R"({"code":1,"error":true,"msg":"no file part"})";
        } else {
            const int n = m_fileNumber;
            const QString name = m_file.value(QLatin1String("filename")).toString();
            body = QJsonDocument(QJsonObject{
                {QStringLiteral("FileId"), QStringLiteral("sim-file-%1").arg(n)},
                {QStringLiteral("Name"), name},
                {QStringLiteral("relativePath"), QStringLiteral("/uploads/%1-%2").arg(n).arg(QFileInfo(name).fileName())},
                {QStringLiteral("Pages"), 1},
                {QStringLiteral("code"), 0},
                {QStringLiteral("error"), false},
                {QStringLiteral("msg"), QStringLiteral("ok")},
                {QStringLiteral("sha1"), m_file.value(QLatin1String("sha1")).toString()},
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
    QByteArray m_method, m_target, m_path;
    QJsonObject m_headers;
    qint64 m_length = 0;
    qint64 m_received = 0;
    bool m_keepAlive = true;
    std::optional<Answer> m_answer;
    std::unique_ptr<MultipartReader> m_reader;
    QByteArray m_otherBody;
    QJsonObject m_form;
    QJsonArray m_parts;
    QJsonObject m_file;
    MultipartReader::Part m_part;
    QByteArray m_value;
    qint64 m_partSize = 0;
    int m_fileNumber = 0;
    QCryptographicHash m_sha1{QCryptographicHash::Sha1};
    std::unique_ptr<QFile> m_saved;
    QString m_writeError;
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
