#pragma once

#include <QHash>
#include <QList>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include "LowDelayServer.h"
#include <QWebSocketServer>

#include <functional>
#include <map>
#include <memory>

class QSslSocket;
class QTimer;
class QWebSocket;
class Recorder;

// The service's WebSocket side (wss): pings every client, learns each
// client's device id from its pongs and bind echoes, and does to a client
// what the control endpoint asks (SocketCommands.h). TLS is ours (QSslServer)
// and the WebSocket handshake QWebSocketServer's, so that the plain TLS
// socket stays at hand for the cuts a WebSocket API cannot make (drop,
// half-open).
class WsService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WsService)

public:
    WsService(const QSslConfiguration& tls, Recorder& recorder, int pingMs, QObject* parent = nullptr);
    ~WsService() override;

    // Listens on 127.0.0.1; port 0 lets the OS pick. False on failure.
    bool listen(quint16 port);
    quint16 port() const { return m_tls.serverPort(); }
    QString errorString() const { return m_tls.errorString(); }

    // 0 stops the periodic pings; applies to connected clients at once.
    void setPingInterval(int ms);

    // [{"client", "peer", "device_id", "pongs", "halfOpen", "lastPong"}]
    QJsonArray clients() const;

    // Calls then(client) once the device has a connected client, or then(0)
    // after waitMs. An unknown device makes every client that has not yet
    // named itself receive a ping, so it need not wait for the next one.
    void whenDevice(const QString& deviceId, int waitMs, std::function<void(int client)> then);

    // The connected clients, by number, and the one that named itself as
    // the device (0: none).
    QList<int> clientIds() const;
    int clientOfDevice(const QString& deviceId) const { return m_clientOfDevice.value(deviceId); }
    // False once the client's WebSocket is gone (it is closing).
    bool isOpen(int client) const;

    // What a client is sent and what is done to its connection; each is
    // recorded, and does nothing when there is no such client. A frameSize
    // above 0 sends the message in frames of that many bytes instead of
    // QWebSocket's 512 KiB.
    bool sendText(int client, const QString& text, qint64 frameSize = 0);
    void sendBinary(int client, const QByteArray& data, qint64 frameSize = 0);
    void close(int client, int code, const QString& reason);
    // The service's {"type":"ping"} message, and a WebSocket ping frame.
    void ping(int client);
    void protocolPing(int client, const QByteArray& payload);
    // Gone without a close frame, as a crashed server or a cut cable.
    void drop(int client);
    // A peer that hangs: the connection stays up, nothing is read (so
    // protocol pings go unanswered) and nothing more is sent.
    void hang(int client);

private:
    struct Client {
        int id = 0;
        QPointer<QWebSocket> ws;
        QPointer<QSslSocket> tls;
        QTimer* pingTimer = nullptr;
        QString deviceId;
        int pongs = 0;
        bool halfOpen = false;
        QJsonObject lastPong;
    };
    struct Waiter {
        QString deviceId;
        std::function<void(int)> then;
        QTimer* timer = nullptr;
    };

    void onTlsReady();
    void onWebSocket();
    void onText(int client, const QString& text);
    void onClosed(int client);
    void learnDevice(Client& c, const QString& deviceId);
    void record(const Client& c, QJsonObject line);
    void sendPing(Client& c);
    Client* find(int client);

    Recorder& m_recorder;
    int m_pingMs;
    LowDelayServer m_tls;
    QWebSocketServer m_ws;
    QHash<quint16, QPointer<QSslSocket>> m_tlsByPeerPort;
    std::map<int, Client> m_clients;
    QHash<QString, int> m_clientOfDevice;
    std::map<int, Waiter> m_waiters;
    int m_nextId = 0;
    int m_nextWaiter = 0;
};
