#pragma once

// Public surface of the WebSocket session (the implementation is this
// module's); the start-up wiring uses only what is declared here.
#include "session/MessageHandler.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWebSocketProtocol>
#include <chrono>

class QWebSocket;
class QSslError;

// What the WebSocket reported, in the session's own terms. One value per
// event; the fields a kind does not use stay empty.
struct SocketEvent {
    enum class Kind { Connected, Disconnected, Text, Binary, Pong, Error };
    Kind kind = Kind::Error;
    QString text;          // Text: the frame; Disconnected: the reason; Error: the message ("" = none)
    quint16 closeCode = 0; // Disconnected
    QByteArray bytes;      // Binary: the frame; Pong: the payload
    quint64 elapsedMs = 0; // Pong: round trip of our own ping
};

Q_DECLARE_METATYPE(SocketEvent)

// The event's kind and payload for the "接收到事件" log line, with the value of
// any token member of a text payload masked.
QString describeEvent(const SocketEvent& event);

// Wait before the next connection attempt, given how many attempts in a row
// have failed since the last successful connection: none after a loss of a
// live connection, then 0.5 s doubling up to 5 s. Negative counts act as 0.
std::chrono::milliseconds reconnectDelay(int failedAttempts);

// A text frame as the session reads it: "type" by the text rule ("" when the
// frame is no object or has none) and the top-level members (none unless the
// frame is a JSON object).
struct SessionMessage {
    QString type;
    QJsonObject members;
};
SessionMessage decodeMessage(const QString& text);

// The one long-lived WebSocket connection to the print service. Each attempt
// uses a fresh QWebSocket and is bounded by the attempt timeout; every loss
// starts the next attempt after reconnectDelay(). All of it runs on the main
// thread. Each message is answered here, by what MessageHandler says of it;
// what else happens leaves through the signals.
class SocketClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SocketClient)

public:
    static constexpr std::chrono::milliseconds kAttemptTimeout{5000};
    // A connection that went quiet without closing (a laptop woke up, the
    // network changed, the peer hangs) is found by pings of our own: one every
    // kPingInterval while connected, and a connection from which nothing (pong
    // or frame) has come kPongTimeout after a ping counts as lost. A silence
    // that starts just after an answer is noticed within interval + timeout.
    static constexpr std::chrono::milliseconds kPingInterval{15000};
    static constexpr std::chrono::milliseconds kPongTimeout{10000};
    // Every message of the protocol is a few hundred bytes, yet QWebSocket
    // takes frames and messages of up to 2 GiB and holds each several times
    // over (raw, as text, parsed, logged): three 16 MiB frames took the
    // uploader to some 500 MiB. A frame or a message past this bound closes
    // the connection with 1009 before it is whole, and the next one opens
    // after the back-off: each such cut in a row counts as a failed attempt,
    // so a service that keeps sending them cannot make the session spin.
    static constexpr quint64 kMaxIncomingSize = 1024 * 1024;

    struct Options {
        QString url;
        // Named in the replies to "ping" and "bind"; none in tests of the
        // connection alone.
        QString deviceId = QString();
        // Bounds each attempt, handshake included.
        std::chrono::milliseconds attemptTimeout = kAttemptTimeout;
        std::chrono::milliseconds pingInterval = kPingInterval;
        std::chrono::milliseconds pongTimeout = kPongTimeout;
        // How the replies name this client.
        ClientIdentity identity = {};
    };

    // Opens nothing.
    explicit SocketClient(Options options, QObject* parent = nullptr);
    ~SocketClient() override;

    bool isConnected() const { return m_isConnected; }

    // Starts one attempt on a fresh socket (dropping any attempt under way);
    // the outcome arrives later as an event.
    void open();
    // One text frame; dropped by the socket when no connection is open.
    void writeText(const QString& text);
    // Closes a live connection with 1000 (reporting false), then starts the next
    // attempt after the back-off delay.
    void reconnect();

signals:
    // A new attempt has been started (the socket is opening).
    void attemptStarted();
    // Each event, once logged and before the client acts on it.
    void eventReceived(const SocketEvent& event);
    void connectionChanged(bool connected);
    // An "uploadInfo" message, read.
    void uploadRequested(const UploadRequest& request);

private:
    // Logs an error event; an empty message stands for "no error object".
    void handleError(const QString& message);
    // Logs the event, then acts on it.
    void didReceive(const SocketEvent& event);
    void setConnected(bool connected);
    void onFrame(qint64 size, bool isLastFrame);
    // An oversized message ended the connection: the next attempt waits as
    // after this many failed ones.
    void countOversizedCut();
    // Our own close of the live connection, reported as its loss.
    void closeLive(QWebSocketProtocol::CloseCode code, const QString& reason);
    void wire(QWebSocket* socket);
    void endAttempt();
    void retire(QWebSocket* socket);
    void onAttemptTimedOut();
    void sendKeepAlivePing();
    void onPongTimedOut();
    void heardFromPeer();
    void stopKeepAlive();

    const Options m_options;
    bool m_isConnected = false;
    QWebSocket* m_socket = nullptr;  // this attempt's; earlier ones are retired

    QTimer m_attemptTimer;
    QTimer m_retryTimer;
    QTimer m_pingTimer;  // repeats while connected
    QTimer m_pongTimer;  // runs from our ping until the peer is heard from
    int m_failedAttempts = 0;
    int m_oversizedCuts = 0;  // in a row, until a message within the bound comes whole
    bool m_attemptConnected = false;
    qint64 m_incoming = 0;  // of the message coming in, as QWebSocket counts it
    QStringList m_sslErrors;  // of this attempt, folded into its error event
};
