#pragma once

#include "base/Result.h"
#include "upload/HttpAnswerReader.h"
#include "upload/MultipartRequest.h"
#include "upload/ProgressChoke.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

class QFile;
class QSslSocket;

// The upload POST on a socket of its own, on the thread that makes it:
// the head, then the body streamed from the open file in large pieces with
// a few MiB kept queued in the socket, then the answer read as it comes.
// Qt's network manager fed request bodies to its HTTP thread 16 KiB per
// round trip, which held a large upload to about 0.7 of what the link does.
//
// One request, one connection (closed after the answer), HTTP/1.1 only
// (https offers just http/1.1 by ALPN); a redirect is the caller's to follow
// with an exchange of its own. The object lives in the coroutine frame that
// awaits it: destroying it closes the connection and the file at once.
class UploadExchange final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadExchange)

public:
    struct Request {
        QUrl url;
        QByteArray head;              // request line and headers
        MultipartRequest::Body body;
        // What the error texts call the file; a QFile opened on a descriptor
        // has no name of its own. Empty: the QFile's name.
        QString filePath;
    };
    // Body bytes handed to the connection so far, of the body's length;
    // already choked to Qt's cadence.
    using Progress = std::function<void(qint64 sent, qint64 total)>;

    // file: open for reading, at least body.fileSize bytes long.
    // inactivityLimit: the exchange fails when nothing was written or read
    // for this long (0: never).
    UploadExchange(Request request, std::unique_ptr<QFile> file, std::chrono::milliseconds inactivityLimit,
                   Progress progress, qint64 answerLimit = HttpAnswerReader::kDefaultLimit);
    ~UploadExchange() override;

    // Connects and sends; the end comes through ended(), which may already be
    // true when this returns.
    void start();

    // co_await exchange.finished(): resumes the awaiting coroutine from the
    // event loop once the exchange has ended, never from inside its own
    // socket's signals, so the coroutine may destroy the exchange then.
    struct Awaiter {
        UploadExchange& exchange;
        bool await_ready() const noexcept { return exchange.m_ended; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { exchange.m_waiter = waiter; }
        void await_resume() const noexcept {}
    };
    Awaiter finished() { return Awaiter{*this}; }

    bool ended() const { return m_ended; }
    // Once ended: the complete answer (owned by the exchange), or why it
    // failed below HTTP: the socket's error text (TLS reasons folded in),
    // the answer reader's, the file's, or the inactivity limit's.
    Result<const HttpAnswerReader*> outcome() const;

private:
    void sendHead();
    void pump();
    void onBytesWritten(qint64 bytes);
    void onReadyRead();
    void onClosed(bool cleanly);
    void onIdleCheck();
    void touch() { m_idle.restart(); }
    void fail(const QString& error);
    void failFromEventLoop(const QString& error);
    void end();
    QString socketErrorText() const;

    Request m_request;
    std::unique_ptr<QFile> m_file;
    std::chrono::milliseconds m_inactivityLimit;
    Progress m_progress;
    HttpAnswerReader m_reader;
    QSslSocket* m_socket = nullptr; // a child
    QByteArray m_piece;
    qint64 m_fileLeft = 0;
    qint64 m_written = 0;           // all bytes the socket took, head included
    qint64 m_reported = 0;
    bool m_headSent = false;
    bool m_firstPieceWritten = false;
    bool m_tailSent = false;
    bool m_bodyFailed = false;
    bool m_ended = false;
    QStringList m_sslErrors;
    QString m_error;
    QTimer m_idleTimer;
    QElapsedTimer m_idle;
    QElapsedTimer m_clock;
    ProgressChoke m_choke;
    std::coroutine_handle<> m_waiter;
};
