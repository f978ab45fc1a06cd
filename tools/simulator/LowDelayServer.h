#pragma once

#include <QSslServer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// A TLS server whose connections send at once (TCP_NODELAY), as production
// web servers do. Without it, the second of two small records written back
// to back (TLS 1.3 sends two session tickets after the handshake; an answer
// follows them) waits for the client's delayed acknowledgement, some 40 ms
// on every new connection, which is the service's delay, not the client's.
class LowDelayServer final : public QSslServer {
public:
    using QSslServer::QSslServer;

protected:
    void incomingConnection(qintptr socketDescriptor) override
    {
        const int on = 1;
        ::setsockopt(int(socketDescriptor), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        QSslServer::incomingConnection(socketDescriptor);
    }
};
