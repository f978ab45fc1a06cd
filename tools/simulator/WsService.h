#pragma once

#include <QHash>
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
// client's device id from its pongs and bind echoes, and carries out the
// commands of the control endpoint. TLS is ours (QSslServer) and the
// WebSocket handshake QWebSocketServer's, so that the plain TLS socket stays
// at hand for the cuts a WebSocket API cannot make (drop, half-open).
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

    // Sends one text frame and records it; false when there is no such client.
    bool sendText(int client, const QString& text);

    // Carries out a socket command of the control endpoint (see ApiServer.h)
    // on the clients it names. Returns the clients it acted on, or an error text.
    QJsonObject command(const QJsonObject& cmd, QString* error);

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
