#pragma once

#include <QObject>
#include "LowDelayServer.h"
#include "UploadConnection.h"
#include <QString>

class Answers;
class Recorder;

// The file server: "/Upload/index" takes a multipart/form-data POST and
// streams its file part to disk while hashing it. QHttpServer 6.4 holds a
// whole request body in memory (4.3 GB resident for a 1 GiB upload), so this
// endpoint reads HTTP/1.1 itself, straight off the TLS socket, with a bounded
// read buffer (UploadConnection.h). Other paths get 404.
class FileServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileServer)

public:
    // What happens to a file part besides being counted. Both on by default;
    // a throughput benchmark turns them off, so that neither the disk nor
    // Qt's SHA-1 (about 370 MB/s here, slower than the TLS stream) is what it
    // measures.
    using Options = MultipartSink::Options;

    FileServer(const QSslConfiguration& tls, QString uploadDir, Options options, Recorder& recorder,
        Answers& answers, QObject* parent = nullptr);

    // Listens on 127.0.0.1; port 0 lets the OS pick. False on failure.
    bool listen(quint16 port);
    quint16 port() const { return m_tls.serverPort(); }
    QString errorString() const { return m_tls.errorString(); }

    const QString& uploadDir() const { return m_desk.uploadDir; }
    // Where a client sends its file: https://127.0.0.1:<port>/Upload/index
    QString uploadUrl() const;

private:
    void onTlsReady();

    LowDelayServer m_tls;
    UploadDesk m_desk;
};
