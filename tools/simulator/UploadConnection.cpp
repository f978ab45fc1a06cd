/*
 * Serves the requests of one TLS connection, one after another, as a state machine driven by the
 * socket's signals. It gathers a head, passes the body on as it arrives, records the request and
 * answers, then either starts on the next head or closes. Multipart uploads stream into a sink; of
 * other bodies only a limited start is kept. The stage decides what each event may do, so it is
 * set before calls that can lead back into this object.
 */
#include "UploadConnection.h"

#include "Answers.h"
#include "Recorder.h"
#include "UploadReceipt.h"

#include <QJsonArray>
#include <QSslSocket>
#include <QTimer>

namespace {

// What the socket may hold decrypted before it stops reading from the kernel:
// the bound on the memory an upload of any size takes.
constexpr qint64 kReadBuffer = 256 * 1024;

} // namespace

// The socket is the parent, so this object is destroyed with it.
UploadConnection::UploadConnection(QSslSocket* socket, UploadDesk& desk)
    : QObject(socket), m_socket(socket), m_desk(desk), m_chunk(kReadBuffer, Qt::Uninitialized)
{
    m_socket->setReadBufferSize(kReadBuffer);
    connect(m_socket, &QIODevice::readyRead, this, [this] { onReadyRead(); });
    connect(m_socket, &QAbstractSocket::disconnected, this, [this] { onDisconnected(); });
    // Bytes that came before the connect above raise no new readyRead, so they are read here.
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
}

void UploadConnection::onReadyRead()
{
    while (m_stage == Stage::Head || m_stage == Stage::Body) {
        if (m_stage == Stage::Head) {
            // A whole head may already wait in m_head, left over from the previous request, so
            // having no new bytes is not reason enough to stop.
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
            // With a length of 100 and 130 bytes after the head, 100 go to the body and 30 stay
            // here as the start of the next head.
            m_head = rest.mid(take);
            onBody(QByteArrayView(rest).first(take));
        } else {
            // Never reads past this body, so bytes of a following request stay in the socket.
            const qint64 want = qMin<qint64>(m_request.contentLength - m_received, m_chunk.size());
            if (want > 0) {
                // One buffer for the whole body: no allocation per read.
                const qint64 got = m_socket->read(m_chunk.data(), want);
                if (got <= 0)
                    return;
                onBody(QByteArrayView(m_chunk).first(got));
            }
        }
        // The stage is checked again because onBody() may have cut the connection. A request
        // without a body finishes here straight after its head.
        if (m_stage == Stage::Body && m_received >= m_request.contentLength)
            finishRequest();
    }
}

// Returns false when the answer cuts the connection before any body is taken. The answer is
// fetched now, not at the end, because a cut has to be known while the body arrives.
bool UploadConnection::startRequest(RequestHead head)
{
    m_request = std::move(head);
    m_keepAlive = m_request.keepAlive;
    m_received = 0;
    m_otherBody.clear();
    m_answer = AnswerOverride(m_desk.answers.take(QString::fromLatin1(m_request.path)));
    if (m_request.path == kUploadPath && m_request.method == "POST" && !m_request.boundary.isEmpty()) {
        m_sink = std::make_unique<MultipartSink>(m_request.boundary, QDir(m_desk.uploadDir),
            m_desk.options, [this] { return m_desk.nextUploadNumber(); });
    } else {
        m_sink.reset();
    }
    // Has to precede cutIfDue(), which does nothing in any other stage.
    m_stage = Stage::Body;
    if (m_request.expectContinue && m_request.contentLength > 0)
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    cutIfDue();
    return m_stage == Stage::Body;
}

void UploadConnection::onBody(QByteArrayView data)
{
    if (data.isEmpty())
        return;
    // Counts all bytes, kept or not: of a 3 MiB body without a sink, the first 1 MiB is stored but
    // 3 MiB are counted, which the end of the body and the cut depend on.
    m_received += data.size();
    if (m_sink)
        m_sink->feed(data);
    else if (m_otherBody.size() < kMaxFieldValue)
        m_otherBody.append(data.first(qMin<qsizetype>(data.size(), kMaxFieldValue - m_otherBody.size())));
    cutIfDue();
}

void UploadConnection::cutIfDue()
{
    if (m_stage != Stage::Body || !m_answer.cutDue(m_received, m_request.contentLength))
        return;
    QJsonObject line = requestLine();
    line.insert(QStringLiteral("answer"), QJsonObject{{QStringLiteral("cut"), true},
                                              {QStringLiteral("cutAtPercent"), m_answer.cutAtPercent()}});
    m_desk.recorder.add(line);
    // Set before abort(), which emits disconnected at once; in stage Body, onDisconnected() would
    // record the same request again as "clientGone".
    m_stage = Stage::Done;
    m_socket->abort();
}

// Describes the request as far as it has been received, so it serves whole, cut and abandoned ones
// alike; the caller adds "answer".
QJsonObject UploadConnection::requestLine() const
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

void UploadConnection::finishRequest()
{
    // Leaving Body stops the read loop, so a next request waits until this answer is out and
    // answers keep their order.
    m_stage = Stage::Answering;
    const ServiceReply reply = m_answer.apply(uploadReceipt(m_request.path, m_sink.get()));
    QJsonObject line = requestLine();
    line.insert(QStringLiteral("answer"), m_answer.recorded(reply.status));
    m_desk.recorder.add(line);

    auto send = [this, reply, drop = m_answer.drops()] {
        if (drop) {
            m_stage = Stage::Done;
            m_socket->abort();
            return;
        }
        respond(reply);
    };
    // If the socket goes during the delay, this object goes with it and the timer never fires.
    if (m_answer.delayMs() > 0)
        QTimer::singleShot(m_answer.delayMs(), this, send);
    else
        send();
}

void UploadConnection::respond(const ServiceReply& reply)
{
    m_socket->write(reply.wire(m_keepAlive));
    if (!m_keepAlive) {
        m_stage = Stage::Done;
        m_socket->disconnectFromHost();
        return;
    }
    m_stage = Stage::Head;
    // The next request may have arrived in full already, with no further readyRead to come, so
    // reading resumes by hand.
    onReadyRead();
}

void UploadConnection::refuse(int status, const QByteArray& why)
{
    m_desk.recorder.add({{QStringLiteral("kind"), QStringLiteral("http")},
        {QStringLiteral("server"), QStringLiteral("files")},
        {QStringLiteral("refused"), status},
        {QStringLiteral("why"), QString::fromLatin1(why)}});
    // Without a usable head there is no telling where the next request begins, so the connection
    // cannot be kept.
    m_keepAlive = false;
    respond({status, "text/plain", why, {}, false});
}

void UploadConnection::onDisconnected()
{
    // Only a body broken off midway needs a line here: in Head there is no request yet, and from
    // Answering on it is already recorded.
    if (m_stage == Stage::Body) {
        QJsonObject line = requestLine();
        line.insert(QStringLiteral("answer"), QJsonObject{{QStringLiteral("clientGone"), true}});
        m_desk.recorder.add(line);
    }
    m_stage = Stage::Done;
    m_socket->deleteLater();
}

