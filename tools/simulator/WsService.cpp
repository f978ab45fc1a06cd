/*
 * Carries a connection from the TLS server to the WebSocket server and then into m_clients under a
 * number. Signal handlers keep that number, not a reference, and look the client up again, since
 * onClosed may have erased it. Incoming texts reveal device ids, which fill m_clientOfDevice and
 * settle the callbacks parked in m_waiters by whenDevice. Outgoing calls go through find, which
 * gives null once the WebSocket is gone, and what happens is passed to record.
 */
#include "WsService.h"

#include "Recorder.h"

#include <QJsonDocument>
#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>

WsService::WsService(const QSslConfiguration& tls, Recorder& recorder, int pingMs, QObject* parent)
    : QObject(parent),
      m_recorder(recorder),
      m_pingMs(pingMs),
      // Non-secure mode: the sockets it gets are already TLS (ours).
      m_ws(QStringLiteral("tolvo-printsim"), QWebSocketServer::NonSecureMode)
{
    m_tls.setSslConfiguration(tls);
    // QSslServer offers a socket only once its handshake is done, through
    // pendingConnectionAvailable (newConnection comes before that).
    connect(&m_tls, &QTcpServer::pendingConnectionAvailable, this, &WsService::onTlsReady);
    connect(&m_ws, &QWebSocketServer::newConnection, this, &WsService::onWebSocket);
}

WsService::~WsService()
{
    // The sockets outlive the members below (they are children of this or of
    // the servers), and a socket being destroyed still signals its close:
    // cut their ties to this first, or that last signal reaches a freed map
    // (seen as a simulator spinning at 100 % after SIGTERM).
    for (const QObject* owner : {static_cast<const QObject*>(this), static_cast<const QObject*>(&m_tls),
                                 static_cast<const QObject*>(&m_ws)}) {
        // findChildren searches the whole tree below each owner, so sockets and timers nested
        // deeper are cut off as well.
        for (QObject* o : owner->findChildren<QObject*>())
            QObject::disconnect(o, nullptr, this, nullptr);
    }
    // These timers have no parent, so nothing else would delete them. The callbacks still waiting
    // are dropped without being called.
    for (auto& [id, w] : m_waiters)
        delete w.timer;
}

bool WsService::listen(quint16 port)
{
    return m_tls.listen(QHostAddress::LocalHost, port);
}

void WsService::setPingInterval(int ms)
{
    // Kept for clients still to come. Running timers are restarted with the new interval, and
    // half-open clients stay silent whatever the value.
    m_pingMs = ms;
    for (auto& [id, c] : m_clients) {
        if (ms > 0 && !c.halfOpen)
            c.pingTimer->start(ms);
        else
            c.pingTimer->stop();
    }
}

QJsonArray WsService::clients() const
{
    QJsonArray out;
    for (const auto& [id, c] : m_clients) {
        out.append(QJsonObject{
            {QStringLiteral("client"), id},
            {QStringLiteral("peer"), c.ws ? QStringLiteral("%1:%2").arg(c.ws->peerAddress().toString()).arg(c.ws->peerPort()) : QString()},
            {QStringLiteral("device_id"), c.deviceId},
            {QStringLiteral("pongs"), c.pongs},
            {QStringLiteral("halfOpen"), c.halfOpen},
            {QStringLiteral("lastPong"), c.lastPong},
        });
    }
    return out;
}

void WsService::onTlsReady()
{
    while (QTcpSocket* socket = m_tls.nextPendingConnection()) {
        auto* tls = qobject_cast<QSslSocket*>(socket);
        // Read now and captured below, since the socket no longer reports its peer once it has
        // disconnected.
        const quint16 peerPort = socket->peerPort();
        m_tlsByPeerPort.insert(peerPort, tls);
        // A handshake that never completes leaves no entry behind.
        connect(socket, &QObject::destroyed, this, [this, peerPort] {
            // The QPointer is already null when destroyed is signalled. If a newer connection has
            // taken over the same port, its entry is not null and stays.
            if (!m_tlsByPeerPort.value(peerPort))
                m_tlsByPeerPort.remove(peerPort);
        });
        m_ws.handleConnection(socket);
    }
}

void WsService::onWebSocket()
{
    while (QWebSocket* ws = m_ws.nextPendingConnection()) {
        // Numbers start at 1 and are not reused, which leaves 0 free to mean "no client" in
        // m_clientOfDevice and in the whenDevice callbacks.
        const int id = ++m_nextId;
        Client& c = m_clients[id];
        c.id = id;
        c.ws = ws;
        // The handshake ran on our TLS socket; the peer port pairs them up.
        c.tls = m_tlsByPeerPort.take(ws->peerPort());
        ws->setParent(this);
        // As a child of the WebSocket the timer goes with it. onClosed erases the entry before the
        // deferred deletion runs, so pingTimer does not outlive its object in the map.
        c.pingTimer = new QTimer(ws);
        connect(c.pingTimer, &QTimer::timeout, this, [this, id] {
            auto it = m_clients.find(id);
            if (it != m_clients.end())
                sendPing(it->second);
        });
        if (m_pingMs > 0)
            c.pingTimer->start(m_pingMs);
        connect(ws, &QWebSocket::textMessageReceived, this, [this, id](const QString& text) { onText(id, text); });
        connect(ws, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray& data) {
            if (const auto it = m_clients.find(id); it != m_clients.end())
                record(it->second, {{QStringLiteral("event"), QStringLiteral("frame")},
                                       {QStringLiteral("dir"), QStringLiteral("in")},
                                       {QStringLiteral("binary"), QString::fromLatin1(data.toBase64())}});
        });
        // This is the answer to a protocol ping. It is only recorded; the pongs count and lastPong
        // follow the JSON pong messages in onText.
        connect(ws, &QWebSocket::pong, this, [this, id](quint64 elapsed, const QByteArray& payload) {
            if (const auto it = m_clients.find(id); it != m_clients.end())
                record(it->second, {{QStringLiteral("event"), QStringLiteral("pong")},
                                       {QStringLiteral("elapsedMs"), qint64(elapsed)},
                                       {QStringLiteral("payload"), QString::fromUtf8(payload)}});
        });
        connect(ws, &QWebSocket::disconnected, this, [this, id] { onClosed(id); });
        record(c, {{QStringLiteral("event"), QStringLiteral("connect")},
                      {QStringLiteral("peer"), QStringLiteral("%1:%2").arg(ws->peerAddress().toString()).arg(ws->peerPort())},
                      {QStringLiteral("path"), ws->requestUrl().path()},
                      {QStringLiteral("query"), ws->requestUrl().query()}});
    }
}

void WsService::onText(int client, const QString& text)
{
    const auto it = m_clients.find(client);
    if (it == m_clients.end())
        return;
    Client& c = it->second;
    // Recorded before the device id is learned, so the line of the message that first names the
    // device has no device_id yet.
    record(c, {{QStringLiteral("event"), QStringLiteral("frame")},
                  {QStringLiteral("dir"), QStringLiteral("in")},
                  {QStringLiteral("text"), text}});
    // Text that is not a JSON object gives an empty object and so an empty type: it is recorded
    // and otherwise ignored.
    const QJsonObject msg = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString type = msg.value(QLatin1String("type")).toString();
    if (type == QLatin1String("pong")) {
        ++c.pongs;
        c.lastPong = msg;
        const QString device = msg.value(QLatin1String("device_id")).toString();
        // A pong names its device in device_id or, when that is missing or empty, in id.
        learnDevice(c, device.isEmpty() ? msg.value(QLatin1String("id")).toString() : device);
    } else if (type == QLatin1String("bind")) {
        learnDevice(c, msg.value(QLatin1String("uid")).toString());
    }
}

void WsService::learnDevice(Client& c, const QString& deviceId)
{
    if (deviceId.isEmpty())
        return;
    c.deviceId = deviceId;
    // The latest client to name a device wins: if client 3 had it and client 7 now names it,
    // commands for that device go to 7.
    m_clientOfDevice.insert(deviceId, c.id);
    for (auto it = m_waiters.begin(); it != m_waiters.end();) {
        if (it->second.deviceId != deviceId) {
            ++it;
            continue;
        }
        // The waiter leaves the map before its callback runs, because the callback may call
        // whenDevice and add another. Inserting into a std::map leaves the iterator valid.
        // Deleting the timer keeps the callback from running a second time with 0.
        Waiter w = std::move(it->second);
        it = m_waiters.erase(it);
        delete w.timer;
        w.then(c.id);
    }
}

void WsService::onClosed(int client)
{
    auto it = m_clients.find(client);
    if (it == m_clients.end())
        return;
    Client& c = it->second;
    QJsonObject line{{QStringLiteral("event"), QStringLiteral("disconnect")}};
    if (c.ws) {
        line.insert(QStringLiteral("code"), int(c.ws->closeCode()));
        line.insert(QStringLiteral("reason"), c.ws->closeReason());
        // The WebSocket owns the TLS socket, which may still be sending the
        // close frame and the TLS close_notify; deleting it now would cut
        // them off and leave the peer waiting.
        if (c.tls && c.tls->state() != QAbstractSocket::UnconnectedState) {
            // Whichever comes first, the end of the TLS connection or five seconds, deletes the
            // WebSocket. The timer has it as context, so it does nothing once the object is gone.
            connect(c.tls, &QAbstractSocket::disconnected, c.ws, &QObject::deleteLater);
            QTimer::singleShot(5000, c.ws, &QObject::deleteLater);
        } else {
            c.ws->deleteLater();
        }
    }
    record(c, line);
    // A device may have reconnected as client 7 before its old client 3 closes; the entry then
    // says 7 and must survive the end of 3.
    if (!c.deviceId.isEmpty() && m_clientOfDevice.value(c.deviceId) == client)
        m_clientOfDevice.remove(c.deviceId);
    // Comes last, since c refers into this entry and record still needs its number and device id.
    m_clients.erase(it);
}

void WsService::whenDevice(const QString& deviceId, int waitMs, std::function<void(int)> then)
{
    // For a device that is already known the callback runs before whenDevice returns; callers must
    // be ready for that.
    const int known = m_clientOfDevice.value(deviceId);
    if (known) {
        then(known);
        return;
    }
    for (auto& [id, c] : m_clients) {
        if (c.deviceId.isEmpty() && !c.halfOpen)
            sendPing(c);
    }
    const int key = ++m_nextWaiter;
    Waiter& w = m_waiters[key];
    w.deviceId = deviceId;
    w.then = std::move(then);
    w.timer = new QTimer;
    w.timer->setSingleShot(true);
    // The timer captures the key rather than the waiter, which learnDevice may have removed by
    // then.
    connect(w.timer, &QTimer::timeout, this, [this, key] {
        auto it = m_waiters.find(key);
        if (it == m_waiters.end())
            return;
        Waiter gone = std::move(it->second);
        m_waiters.erase(it);
        // This runs inside the timer's own timeout signal, so the timer must not be deleted on the
        // spot.
        gone.timer->deleteLater();
        gone.then(0);
    });
    // A negative wait counts as 0. Even then the timeout comes through the event loop, so then(0)
    // never runs inside whenDevice.
    w.timer->start(qMax(0, waitMs));
}

QList<int> WsService::clientIds() const
{
    QList<int> ids;
    for (const auto& [id, c] : m_clients)
        ids.append(id);
    return ids;
}

bool WsService::isOpen(int client) const
{
    const auto it = m_clients.find(client);
    return it != m_clients.end() && it->second.ws;
}

// The pointer holds until onClosed erases the client; adding other clients to the std::map does
// not move it.
WsService::Client* WsService::find(int client)
{
    const auto it = m_clients.find(client);
    return it == m_clients.end() || !it->second.ws ? nullptr : &it->second;
}

namespace {

// QWebSocket cuts a message into 512 KiB frames; a peer may send one frame of
// any size, which a client bounds apart.
template <typename Send>
void inFramesOf(QWebSocket& ws, qint64 frameSize, Send send)
{
    // The frame size belongs to the socket, so it is put back after the send or later messages
    // would be cut the same way. With a frameSize of 1000, a message of 2500 bytes goes out as
    // frames of 1000, 1000 and 500.
    const quint64 usual = ws.outgoingFrameSize();
    if (frameSize > 0)
        ws.setOutgoingFrameSize(quint64(frameSize));
    send();
    ws.setOutgoingFrameSize(usual);
}

} // namespace

bool WsService::sendText(int client, const QString& text, qint64 frameSize)
{
    Client* c = find(client);
    if (!c)
        return false;
    inFramesOf(*c->ws, frameSize, [&] { c->ws->sendTextMessage(text); });
    record(*c, {{QStringLiteral("event"), QStringLiteral("frame")},
                   {QStringLiteral("dir"), QStringLiteral("out")},
                   {QStringLiteral("text"), text}});
    return true;
}

void WsService::sendBinary(int client, const QByteArray& data, qint64 frameSize)
{
    Client* c = find(client);
    if (!c)
        return;
    inFramesOf(*c->ws, frameSize, [&] { c->ws->sendBinaryMessage(data); });
    record(*c, {{QStringLiteral("event"), QStringLiteral("frame")},
                   {QStringLiteral("dir"), QStringLiteral("out")},
                   {QStringLiteral("binary"), QString::fromLatin1(data.toBase64())}});
}

void WsService::close(int client, int code, const QString& reason)
{
    Client* c = find(client);
    if (!c)
        return;
    // This line marks the request to close; the disconnect line follows from onClosed when the
    // connection has really ended.
    record(*c, {{QStringLiteral("event"), QStringLiteral("close")},
                   {QStringLiteral("dir"), QStringLiteral("out")},
                   {QStringLiteral("code"), code},
                   {QStringLiteral("reason"), reason}});
    c->ws->close(QWebSocketProtocol::CloseCode(code), reason);
}

void WsService::ping(int client)
{
    if (Client* c = find(client))
        sendPing(*c);
}

void WsService::sendPing(Client& c)
{
    // Going through sendText means that pings, periodic ones too, are recorded like other outgoing
    // messages.
    sendText(c.id, QStringLiteral(R"({"type":"ping"})"));
}

void WsService::protocolPing(int client, const QByteArray& payload)
{
    Client* c = find(client);
    if (!c)
        return;
    c->ws->ping(payload);
    record(*c, {{QStringLiteral("event"), QStringLiteral("protocolPing")},
                   {QStringLiteral("dir"), QStringLiteral("out")}});
}

void WsService::drop(int client)
{
    Client* c = find(client);
    if (!c)
        return;
    // Must come before the abort, which can signal the disconnect at once; onClosed then erases
    // the client that c points to.
    record(*c, {{QStringLiteral("event"), QStringLiteral("drop")}});
    if (c->tls)
        c->tls->abort();
    else
        c->ws->abort();
}

void WsService::hang(int client)
{
    Client* c = find(client);
    if (!c)
        return;
    record(*c, {{QStringLiteral("event"), QStringLiteral("halfOpen")}});
    c->halfOpen = true;
    c->pingTimer->stop();
    // QWebSocket learns of new data through this signal. With it cut, nothing is read or answered,
    // while the TCP connection stays open and the peer sees no close.
    if (c->tls)
        QObject::disconnect(c->tls, &QIODevice::readyRead, nullptr, nullptr);
}

// The line is a copy, completed here with the fields all WebSocket events share; device_id is left
// out until the client has named itself.
void WsService::record(const Client& c, QJsonObject line)
{
    line.insert(QStringLiteral("kind"), QStringLiteral("ws"));
    line.insert(QStringLiteral("client"), c.id);
    if (!c.deviceId.isEmpty())
        line.insert(QStringLiteral("device_id"), c.deviceId);
    m_recorder.add(line);
}
