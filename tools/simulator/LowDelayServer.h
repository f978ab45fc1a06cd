#pragma once

#include <QHash>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// A TLS server whose connections send at once (TCP_NODELAY), as production
// web servers do. Without it, the second of two small records written back
// to back (TLS 1.3 sends two session tickets after the handshake; an answer
// follows them) waits for the client's delayed acknowledgement, some 40 ms
// on every new connection, which is the service's delay, not the client's.
// It also knows each open connection by the client's port, for a handler
// that is given no way to its socket (QtHttpServer 6.8).
class LowDelayServer final : public QSslServer {
public:
    using QSslServer::QSslServer;

    QSslSocket* connectionFrom(quint16 peerPort) const { return m_byPeerPort.value(peerPort); }

protected:
    void incomingConnection(qintptr socketDescriptor) override
    {
        const int on = 1;
        ::setsockopt(int(socketDescriptor), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        QSslServer::incomingConnection(socketDescriptor);
        // The socket QSslServer just made, a child of this server until
        // someone takes it.
        for (QSslSocket* socket : findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly)) {
            if (socket->socketDescriptor() != socketDescriptor)
                continue;
            const quint16 port = socket->peerPort();
            m_byPeerPort.insert(port, socket);
            connect(socket, &QObject::destroyed, this, [this, port] {
                if (!m_byPeerPort.value(port))
                    m_byPeerPort.remove(port);
            });
            break;
        }
    }

private:
    QHash<quint16, QPointer<QSslSocket>> m_byPeerPort;
};
