#include "upload/UploadExchange.h"

#include "http/ProxyChoice.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>

namespace {

// The file is read in pieces of this size, and written on while less than
// kQueued bytes wait in the socket (plain and encrypted): enough to keep a
// fast link busy between two wake-ups, little enough to keep the memory of
// an upload of any size flat. TLS encrypts what waits unencrypted in one go,
// holding it up to three times over meanwhile, so that part stays smaller.
constexpr qint64 kPiece = 256 * 1024;
// The first piece is small and goes out alone, as the network manager's
// did: its report is the first progress the window shows, which a file of a
// few pieces should show too, not only its end.
constexpr qint64 kFirstPiece = 16 * 1024;
constexpr qint64 kQueued = 4 * 1024 * 1024;
constexpr qint64 kQueuedUnencrypted = 1024 * 1024;

} // namespace

UploadExchange::UploadExchange(Request request, std::unique_ptr<QFile> file, std::chrono::milliseconds inactivityLimit,
                               Progress progress, qint64 answerLimit)
    : m_request(std::move(request)),
      m_file(std::move(file)),
      m_inactivityLimit(inactivityLimit),
      m_progress(std::move(progress)),
      m_reader(answerLimit),
      m_fileLeft(m_request.body.fileSize)
{
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &UploadExchange::onIdleCheck);
}

UploadExchange::~UploadExchange()
{
    // The socket goes first and without a word to this half-destroyed
    // object; its destructor drops the connection without waiting.
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        delete m_socket;
    }
}

Result<const HttpAnswerReader*> UploadExchange::outcome() const
{
    using Outcome = Result<const HttpAnswerReader*>;
    return m_reader.state() == HttpAnswerReader::State::Complete ? Outcome::ok(&m_reader) : Outcome::failure(m_error);
}

void UploadExchange::start()
{
    const QUrl& url = m_request.url;
    const QString scheme = url.scheme();
    const bool tls = scheme == QLatin1String("https");
    if (!tls && scheme != QLatin1String("http")) {
        fail(QStringLiteral("Protocol \"%1\" is unknown").arg(scheme));
        return;
    }
    if (url.host().isEmpty()) {
        fail(QStringLiteral("The upload address has no host"));
        return;
    }
    const std::optional<QNetworkProxy> proxy = proxyFor(url);
    if (!proxy) {
        fail(QStringLiteral("No suitable proxy found"));
        return;
    }

    m_socket = new QSslSocket(this);
    m_socket->setProxy(*proxy);
    m_piece.resize(kPiece);
    connect(m_socket, &QAbstractSocket::connected, this, [this, tls] {
        touch();
        if (!tls)
            sendHead();
    });
    connect(m_socket, &QSslSocket::encrypted, this, [this] {
        touch();
        sendHead();
    });
    connect(m_socket, &QIODevice::bytesWritten, this, &UploadExchange::onBytesWritten);
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, [this] {
        touch();
        pump();
    });
    connect(m_socket, &QIODevice::readyRead, this, &UploadExchange::onReadyRead);
    // The TLS reasons come first on their own signal; the error that ends the
    // handshake follows and carries them.
    connect(m_socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        for (const QSslError& e : errors)
            m_sslErrors << e.errorString();
    });
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        onClosed(error == QAbstractSocket::RemoteHostClosedError);
    });
    connect(m_socket, &QAbstractSocket::disconnected, this, [this] { onClosed(true); });

    m_clock.start();
    touch();
    if (m_inactivityLimit.count() > 0)
        m_idleTimer.start(m_inactivityLimit);

    const quint16 port = quint16(url.port(tls ? 443 : 80));
    if (tls) {
        QSslConfiguration conf = m_socket->sslConfiguration();
        conf.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
        m_socket->setSslConfiguration(conf);
        m_socket->connectToHostEncrypted(url.host(), port);
    } else {
        m_socket->connectToHost(url.host(), port);
    }
}

void UploadExchange::sendHead()
{
    if (m_ended || m_headSent)
        return;
    m_headSent = true;
    m_socket->write(m_request.head + m_request.body.beforeFile);
    pump();
}

void UploadExchange::pump()
{
    if (m_ended || !m_headSent || m_bodyFailed)
        return;
    if (m_firstPieceWritten && m_reported == 0)
        return;
    while (m_fileLeft > 0 && m_socket->bytesToWrite() < kQueuedUnencrypted
           && m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() < kQueued) {
        const qint64 got = m_file->read(m_piece.data(), qMin(m_fileLeft, m_firstPieceWritten ? kPiece : kFirstPiece));
        if (got <= 0) {
            // Sending less than Content-Length would leave the server waiting.
            failFromEventLoop(got < 0 ? m_file->errorString()
                                      : QStringLiteral("The file %1 became shorter during the upload")
                                            .arg(m_request.filePath.isEmpty() ? m_file->fileName()
                                                                              : m_request.filePath));
            return;
        }
        m_fileLeft -= got;
        m_socket->write(m_piece.constData(), got);
        if (!m_firstPieceWritten) {
            m_firstPieceWritten = true;
            if (m_fileLeft > 0)
                return;
        }
    }
    if (m_fileLeft == 0 && !m_tailSent) {
        m_tailSent = true;
        m_socket->write(m_request.body.afterFile);
        m_file->close();
        m_piece = QByteArray();
    }
}

void UploadExchange::onBytesWritten(qint64 bytes)
{
    touch();
    m_written += bytes;
    const qint64 total = m_request.body.length();
    const qint64 sent = qBound<qint64>(0, m_written - m_request.head.size(), total);
    if (sent > m_reported) {
        m_reported = sent;
        if (m_progress && m_choke.admit(sent, total, m_clock.elapsed()))
            m_progress(sent, total);
    }
    pump();
}

void UploadExchange::onReadyRead()
{
    touch();
    if (m_ended)
        return;
    switch (m_reader.feed(m_socket->readAll())) {
    case HttpAnswerReader::State::Reading:
        return;
    case HttpAnswerReader::State::Complete:
        // Also an answer that came before the whole body was sent (413 and
        // the like): it is the server's last word on this request.
        end();
        return;
    case HttpAnswerReader::State::Failed:
        fail(m_reader.error());
        return;
    }
}

void UploadExchange::onClosed(bool cleanly)
{
    if (m_ended)
        return;
    // What arrived before the close is still to be read.
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
    if (m_ended)
        return;
    if (cleanly && m_reader.closed() == HttpAnswerReader::State::Complete) {
        end();
        return;
    }
    fail(socketErrorText());
}

void UploadExchange::onIdleCheck()
{
    if (m_ended)
        return;
    const qint64 left = m_inactivityLimit.count() - m_idle.elapsed();
    if (left > 0) {
        m_idleTimer.start(int(left));
        return;
    }
    // Qt's network manager said "Operation canceled" when its transfer
    // time-out struck; the rest says what happened.
    fail(QStringLiteral("Operation canceled: nothing was sent or received for %1 s")
             .arg(double(m_inactivityLimit.count()) / 1000.0));
}

void UploadExchange::failFromEventLoop(const QString& error)
{
    // Each write on a TLS socket posts a flush of what it took; an abort in
    // the same turn frees the TLS state that the flush, still to come, then
    // uses (a crash in the TLS backend). The body stops at once, and the
    // failure, posted after that flush, ends the exchange from the event
    // loop: the connection drops before the promised length is met.
    m_bodyFailed = true;
    QMetaObject::invokeMethod(this, [this, error] { fail(error); }, Qt::QueuedConnection);
}

void UploadExchange::fail(const QString& error)
{
    if (m_ended)
        return;
    m_error = error;
    end();
}

void UploadExchange::end()
{
    m_ended = true;
    m_idleTimer.stop();
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        // After a complete exchange the connection closes in order; anything
        // else (an early answer, a failure) drops what is still queued.
        if (m_error.isEmpty() && m_tailSent && m_socket->bytesToWrite() == 0)
            m_socket->disconnectFromHost();
        else
            m_socket->abort();
    }
    if (m_file)
        m_file->close();
    if (m_waiter) {
        // Resumed from the event loop, out of this object's call stack; a
        // waiter whose frame (and so this object) went meanwhile is not.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [waiter = std::exchange(m_waiter, {}), self = QPointer<UploadExchange>(this)] {
                if (self)
                    waiter.resume();
            },
            Qt::QueuedConnection);
    }
}

QString UploadExchange::socketErrorText() const
{
    QString message = m_socket->errorString();
    QStringList reasons = m_sslErrors;
    reasons.removeAll(message);
    if (!reasons.isEmpty())
        message += QStringLiteral(" (") + reasons.join(QStringLiteral("; ")) + QLatin1Char(')');
    return message;
}
