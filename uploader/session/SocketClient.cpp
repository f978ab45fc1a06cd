#include "session/SocketClient.h"

#include "base/Log.h"
#include "base/Masking.h"
#include "http/ProxyChoice.h"
#include "records/ReadRules.h"

#include <QDateTime>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslError>
#include <QUrl>
#include <QWebSocket>
#include <algorithm>
#include <utility>
#include <variant>

// How QWebSocket's signals become the session's events (wire()):
//   connected              -> Connected
//   disconnected           -> Disconnected(closeReason, closeCode), once the
//                             attempt had connected; before that, QWebSocket
//                             sends disconnected ahead of the error that says
//                             why, so the pair becomes one Error
//   textMessageReceived    -> Text (whole messages; fragments reassembled)
//   text/binaryFrameReceived  counted against kMaxIncomingSize; past it, our
//                             close with 1009 (logged), then the next attempt
//                             after the back-off (so after Qt's own 1009)
//   binaryMessageReceived  -> Binary (logged, dropped)
//   pong                   -> Pong (answers to pings of our own; logged only)
//   error, sslErrors       -> Error(errorString, with the TLS reasons)
//   our 5 s attempt timer  -> Error (QWebSocket bounds no handshake)
//   no answer to our ping  -> Error (a connection gone quiet without closing)
// Protocol pings from the peer are answered inside QWebSocket and never
// surface. QWebSocket reports no viability or reconnect suggestion; a peer's
// close arrives as disconnected (close frame) or error (connection dropped);
// and our own close of a live connection is reconnect(), which reports false
// and starts the next attempt itself, so the old socket's later signals are
// not listened to.

QString describeEvent(const SocketEvent& event)
{
    using Kind = SocketEvent::Kind;
    switch (event.kind) {
    case Kind::Connected:
        return QStringLiteral("connected");
    case Kind::Disconnected:
        return QStringLiteral("disconnected(") + event.text + QStringLiteral(", ")
               + QString::number(event.closeCode) + QLatin1Char(')');
    case Kind::Text:
        return QStringLiteral("text(") + maskTokens(event.text) + QLatin1Char(')');
    case Kind::Binary:
        return QStringLiteral("binary(") + QString::number(event.bytes.size()) + QStringLiteral(" bytes)");
    case Kind::Pong:
        return QStringLiteral("pong(") + QString::number(event.elapsedMs) + QStringLiteral(" ms, ")
               + QString::number(event.bytes.size()) + QStringLiteral(" bytes)");
    case Kind::Error:
        return event.text.isEmpty() ? QStringLiteral("error")
                                    : QStringLiteral("error(") + event.text + QLatin1Char(')');
    }
    return {};
}

std::chrono::milliseconds reconnectDelay(int failedAttempts)
{
    using namespace std::chrono_literals;
    constexpr auto kFirst = 500ms;
    constexpr auto kCap = 5000ms;
    if (failedAttempts <= 0)
        return 0ms;
    // 500 ms << 4 already passes the cap; stopping there keeps the shift small.
    const int doublings = std::min(failedAttempts - 1, 4);
    return std::min(kFirst * (1 << doublings), kCap);
}

SessionMessage decodeMessage(const QString& text)
{
    const QJsonValue message = ReadRules::parse(text.toUtf8());
    return {ReadRules::textOrEmpty(ReadRules::member(message, QStringLiteral("type"))),
            message.isObject() ? message.toObject() : QJsonObject()};
}

SocketClient::SocketClient(Options options, QObject* parent) : QObject(parent), m_options(std::move(options))
{
    m_attemptTimer.setSingleShot(true);
    m_retryTimer.setSingleShot(true);
    // A coarse timer may fire 5 % early; the waits are meant as lower bounds.
    m_attemptTimer.setTimerType(Qt::PreciseTimer);
    m_retryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_attemptTimer, &QTimer::timeout, this, &SocketClient::onAttemptTimedOut);
    connect(&m_retryTimer, &QTimer::timeout, this, &SocketClient::open);
    m_pongTimer.setSingleShot(true);
    connect(&m_pingTimer, &QTimer::timeout, this, &SocketClient::sendKeepAlivePing);
    connect(&m_pongTimer, &QTimer::timeout, this, &SocketClient::onPongTimedOut);
}

SocketClient::~SocketClient()
{
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }
}

void SocketClient::open()
{
    m_retryTimer.stop();
    m_attemptTimer.stop();
    stopKeepAlive();
    if (m_socket) {
        retire(std::exchange(m_socket, nullptr));
        if (m_isConnected)
            setConnected(false);
    }

    Log::d(QStringLiteral("SocketClient 开始连接 ") + m_options.url);
    const QUrl url(m_options.url);
    // A fresh socket per attempt: a reused QWebSocket has been seen to carry
    // state over from the failed attempt before it.
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // A frame past the bound: QWebSocket closes with 1009 and "Maximum
    // framesize exceeded." as soon as the frame's header is in.
    m_socket->setMaxAllowedIncomingFrameSize(kMaxIncomingSize);
    // A message past it is cut here (onFrame), not by QWebSocket: Qt 6.4 reads
    // on after its own message limit, takes the rest of the cut message for a
    // protocol error, and then reports that error's 1002 and "Received
    // Continuation frame, while there is nothing to continue." instead of the
    // 1009 it sent. Its limit stays as a backstop that the frame bound keeps
    // out of reach (at most one bound held plus one frame).
    m_socket->setMaxAllowedIncomingMessageSize(2 * kMaxIncomingSize);
    m_incoming = 0;
    m_attemptConnected = false;
    m_sslErrors.clear();
    wire(m_socket);
    // QWebSocket has no handshake time-out of its own: without this an attempt
    // to a host that accepts TCP and then stays silent would hang for good.
    m_attemptTimer.start(m_options.attemptTimeout);
    emit attemptStarted();
    const std::optional<QNetworkProxy> proxy = proxyFor(url);
    if (!proxy) {
        endAttempt();
        didReceive({SocketEvent::Kind::Error, QStringLiteral("No suitable proxy found"), 0, {}, 0});
        return;
    }
    m_socket->setProxy(*proxy);
    m_socket->open(QNetworkRequest(url));
}

void SocketClient::wire(QWebSocket* socket)
{
    using Kind = SocketEvent::Kind;
    // Signals of a retired socket are cut in retire(), so every handler
    // here speaks for the current attempt.
    connect(socket, &QWebSocket::connected, this, [this] {
        m_attemptTimer.stop();
        m_attemptConnected = true;
        m_failedAttempts = 0;
        m_pingTimer.start(m_options.pingInterval);
        didReceive({Kind::Connected, {}, 0, {}, 0});
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (!m_attemptConnected) {
            // A failed opening (refused, TLS, handshake) reports disconnected
            // before the error that says why; let the error speak for it.
            QMetaObject::invokeMethod(this, [this, pending = QPointer<QWebSocket>(socket)] {
                if (!pending || pending != m_socket)
                    return;
                const QString message = pending->errorString();
                endAttempt();
                didReceive({Kind::Error, message, 0, {}, 0});
            }, Qt::QueuedConnection);
            return;
        }
        SocketEvent event{Kind::Disconnected, socket->closeReason(), quint16(socket->closeCode()), {}, 0};
        endAttempt();
        didReceive(event);
    });
    connect(socket, &QWebSocket::textFrameReceived, this, [this](const QString& frame, bool isLastFrame) {
        onFrame(frame.size(), isLastFrame);
    });
    connect(socket, &QWebSocket::binaryFrameReceived, this, [this](const QByteArray& frame, bool isLastFrame) {
        onFrame(frame.size(), isLastFrame);
    });
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        heardFromPeer();
        m_oversizedCuts = 0;
        didReceive({Kind::Text, text, 0, {}, 0});
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& bytes) {
        heardFromPeer();
        m_oversizedCuts = 0;
        didReceive({Kind::Binary, {}, 0, bytes, 0});
    });
    connect(socket, &QWebSocket::pong, this, [this](quint64 elapsed, const QByteArray& payload) {
        heardFromPeer();
        didReceive({Kind::Pong, {}, 0, payload, elapsed});
    });
    // The TLS reasons come first on their own signal; the error that ends the
    // handshake follows and carries them.
    connect(socket, &QWebSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        for (const QSslError& e : errors)
            m_sslErrors << e.errorString();
    });
    // Qt 6.5 renamed the signal (Debian 12 has 6.4) and deprecated the old name.
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const auto errorSignal = &QWebSocket::errorOccurred;
#else
    const auto errorSignal = qOverload<QAbstractSocket::SocketError>(&QWebSocket::error);
#endif
    connect(socket, errorSignal, this, [this, socket](QAbstractSocket::SocketError) {
        QString message = socket->errorString();
        m_sslErrors.removeAll(message);
        if (!m_sslErrors.isEmpty())
            message += QStringLiteral(" (") + m_sslErrors.join(QStringLiteral("; ")) + QLatin1Char(')');
        endAttempt();
        didReceive({Kind::Error, message, 0, {}, 0});
    });
}

void SocketClient::endAttempt()
{
    m_attemptTimer.stop();
    stopKeepAlive();
    if (!m_attemptConnected)
        ++m_failedAttempts;
    m_attemptConnected = false;
    if (m_socket)
        retire(std::exchange(m_socket, nullptr));
}

void SocketClient::retire(QWebSocket* socket)
{
    // The first of error/disconnected ends the attempt; the other one, which
    // QWebSocket sends as well, must not start a second new attempt.
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void SocketClient::onAttemptTimedOut()
{
    const QString message = QStringLiteral("the connection was not established within ")
                            + QString::number(m_options.attemptTimeout.count()) + QStringLiteral(" ms");
    endAttempt();
    didReceive({SocketEvent::Kind::Error, message, 0, {}, 0});
}

void SocketClient::onFrame(qint64 size, bool isLastFrame)
{
    heardFromPeer();
    // Counted as QWebSocket counts its own limit: UTF-16 units of a text
    // message, bytes of a binary one.
    m_incoming += size;
    if (m_incoming <= qint64(kMaxIncomingSize)) {
        if (isLastFrame)
            m_incoming = 0;
        return;
    }
    Log::d(QStringLiteral("SocketClient 消息过大，已丢弃并断开重连：已收到 ") + QString::number(m_incoming)
           + QStringLiteral("，上限 ") + QString::number(kMaxIncomingSize));
    // What QWebSocket has of the message goes with the socket; the rest of it
    // never reaches this session.
    closeLive(QWebSocketProtocol::CloseCodeTooMuchData, QStringLiteral("Received message is too big."));
    countOversizedCut();
    reconnect();
}

void SocketClient::countOversizedCut()
{
    // The connection itself worked, which reset the count of failed
    // attempts; without this the next one would open at once, every time.
    ++m_oversizedCuts;
    m_failedAttempts = std::max(m_failedAttempts, m_oversizedCuts);
}

void SocketClient::sendKeepAlivePing()
{
    if (!m_socket)
        return;
    m_socket->ping();
    // The deadline runs from the first ping left unanswered, not the latest.
    if (!m_pongTimer.isActive())
        m_pongTimer.start(m_options.pongTimeout);
}

void SocketClient::heardFromPeer()
{
    m_pongTimer.stop();
}

void SocketClient::onPongTimedOut()
{
    // TCP alone would take many minutes to give up on a peer that vanished
    // without a FIN or RST; until then the window would show a QR code that
    // no scan can reach.
    const QString message = QStringLiteral("no answer to a ping within ")
                            + QString::number(m_options.pongTimeout.count()) + QStringLiteral(" ms");
    endAttempt();
    didReceive({SocketEvent::Kind::Error, message, 0, {}, 0});
}

void SocketClient::stopKeepAlive()
{
    m_pingTimer.stop();
    m_pongTimer.stop();
}

void SocketClient::writeText(const QString& text)
{
    Log::d(QStringLiteral("writeText : ") + maskTokens(text));
    if (m_socket)
        m_socket->sendTextMessage(text);
}

void SocketClient::closeLive(QWebSocketProtocol::CloseCode code, const QString& reason)
{
    if (!m_isConnected || !m_socket)
        return;
    // The retired socket finishes the close handshake by itself and is gone
    // once it is done.
    QWebSocket* socket = std::exchange(m_socket, nullptr);
    disconnect(socket, nullptr, this, nullptr);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(m_options.attemptTimeout, socket, &QObject::deleteLater);
    socket->close(code, reason);
    stopKeepAlive();
    m_attemptConnected = false;
    setConnected(false);
}

void SocketClient::reconnect()
{
    closeLive(QWebSocketProtocol::CloseCodeNormal, QString());
    const auto delay = reconnectDelay(m_failedAttempts);
    if (delay.count() == 0) {
        open();
        return;
    }
    // An unreachable service refuses at once: without a pause the loop would
    // burn a core and roll the log files away.
    Log::d(QStringLiteral("SocketClient 重连等待 ") + QString::number(delay.count()) + QStringLiteral(" ms"));
    m_retryTimer.start(delay);
}

void SocketClient::handleError(const QString& message)
{
    if (message.isEmpty())
        Log::d(QStringLiteral("websocket encountered an error"));
    else
        Log::d(QStringLiteral("websocket encountered an error: ") + message);
}

void SocketClient::setConnected(bool connected)
{
    m_isConnected = connected;
    emit connectionChanged(connected);
}

void SocketClient::didReceive(const SocketEvent& event)
{
    using Kind = SocketEvent::Kind;
    Log::d(QStringLiteral("SocketClient 接收到事件：") + describeEvent(event));
    emit eventReceived(event);
    switch (event.kind) {
    case Kind::Connected:
        setConnected(true);
        break;
    case Kind::Disconnected:
        Log::d(QStringLiteral("SocketClient 断开：") + event.text + QStringLiteral(" -- ")
               + QString::number(event.closeCode));
        setConnected(false);
        // 1009: mostly a frame past the bound, which QWebSocket cut itself.
        if (event.closeCode == QWebSocketProtocol::CloseCodeTooMuchData)
            countOversizedCut();
        reconnect();
        break;
    case Kind::Text: {
        const SessionMessage message = decodeMessage(event.text);
        const MessageOutcome outcome =
            MessageHandler::handle(message.type, message.members, {m_options.deviceId, QDateTime::currentDateTime(), m_options.identity.sessionOs});
        if (const auto* reply = std::get_if<Reply>(&outcome))
            writeText(reply->text);
        else if (const auto* request = std::get_if<UploadRequest>(&outcome))
            emit uploadRequested(*request);
        break;
    }
    case Kind::Error:
        setConnected(false);
        handleError(event.text);
        reconnect();
        break;
    case Kind::Binary:
    case Kind::Pong:
        break;
    }
}
