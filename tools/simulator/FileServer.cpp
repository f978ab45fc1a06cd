/*
 * Accepts TLS connections on a local port and gives each its own UploadConnection; they all share
 * one desk with the upload directory, options, recorder and answers.
 */
#include "FileServer.h"

#include "UploadConnection.h"
#include "UploadReceipt.h"

#include <QSslSocket>

FileServer::FileServer(const QSslConfiguration& tls, QString uploadDir, Options options, Recorder& recorder,
    Answers& answers, QObject* parent)
    : QObject(parent), m_desk{std::move(uploadDir), options, recorder, answers}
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
    // Several connections may be waiting by now, so the queue is drained until it gives null.
    while (QTcpSocket* socket = m_tls.nextPendingConnection())
        new UploadConnection(qobject_cast<QSslSocket*>(socket), m_desk);
}

QString FileServer::uploadUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(port()) + QLatin1String(kUploadPath);
}
