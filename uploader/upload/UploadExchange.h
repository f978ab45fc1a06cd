#pragma once

#include "base/Result.h"
#include "upload/ProgressChoke.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <curl/curl.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>

class QFile;
class QSocketNotifier;

// One multipart POST and its answer on libcurl, driven from the event loop
// of the thread that makes it (curl's multi interface: a socket notifier per
// socket curl watches, a timer for its time-outs). curl frames the request,
// streams the file from its descriptor and reads the answer; what stays here
// is the uploader's own rules around it: one origin's proxy and trust as the
// other channels have them, no redirect followed by curl (the caller judges
// each one), the inactivity limit, the answer's size bound and Qt's cadence
// of progress reports.
//
// One request, one connection (closed after the answer), HTTP/1.1. The
// object lives in the coroutine frame that awaits it: destroying it closes
// the connection and the file at once.
class UploadExchange final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadExchange)

public:
    static constexpr qint64 kDefaultAnswerLimit = 16 * 1024 * 1024;

    struct TextField {
        QString name;
        QString value;
    };
    struct Request {
        QUrl url;
        QList<TextField> fields;  // in this order, before the file
        QString fileName;         // the file part's filename
        QString mimeType;         // its Content-Type
        qint64 fileSize = 0;      // the bytes of the file part, read from the descriptor's start
        QString filePath;         // what the error texts call the file
        QByteArray acceptLanguage;
    };
    // The final answer: its status, its Location (as sent, empty for none)
    // and its body.
    struct Answer {
        int status = 0;
        QByteArray location;
        QByteArray body;
    };
    // Body bytes handed to the connection so far, of the body's length;
    // already choked to Qt's cadence.
    using Progress = std::function<void(qint64 sent, qint64 total)>;

    // file: open for reading, at least request.fileSize bytes long; read by
    // its descriptor from offset 0, never by a path.
    // inactivityLimit: the exchange fails when nothing was written or read
    // for this long (0: never).
    UploadExchange(Request request, std::unique_ptr<QFile> file, std::chrono::milliseconds inactivityLimit,
                   Progress progress, qint64 answerLimit = kDefaultAnswerLimit);
    ~UploadExchange() override;

    // Connects and sends; the end comes through ended(), which may already be
    // true when this returns.
    void start();

    // co_await exchange.finished(): resumes the awaiting coroutine from the
    // event loop once the exchange has ended, never from inside curl's
    // callbacks, so the coroutine may destroy the exchange then.
    struct Awaiter {
        UploadExchange& exchange;
        bool await_ready() const noexcept { return exchange.m_ended; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { exchange.m_waiter = waiter; }
        void await_resume() const noexcept {}
    };
    Awaiter finished() { return Awaiter{*this}; }

    bool ended() const { return m_ended; }
    // Once ended: the complete answer, or why there is none: curl's error
    // text, the file's, the answer bound's or the inactivity limit's.
    Result<Answer> outcome() const;

private:
    struct Watch;
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* self);
    static size_t readFile(char* buffer, size_t size, size_t count, void* self);
    static int seekFile(void* self, curl_off_t offset, int origin);
    static size_t takeBody(char* bytes, size_t size, size_t count, void* self);
    static int onTransfer(void* self, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal, curl_off_t upNow);
    static CURLcode onTlsContext(CURL* easy, void* sslContext, void* self);

    bool configure();
    void drive(curl_socket_t socket, int events);
    void checkDone();
    void onIdleCheck();
    void touch() { m_idle.restart(); }
    void fail(const QString& error);
    void end();

    Request m_request;
    std::unique_ptr<QFile> m_file;
    std::chrono::milliseconds m_inactivityLimit;
    Progress m_progress;
    qint64 m_answerLimit;
    CURLM* m_multi = nullptr;
    CURL* m_easy = nullptr;
    curl_mime* m_mime = nullptr;
    curl_slist* m_headers = nullptr;
    QByteArray m_extraCas;    // PEM of the authorities trusted besides the system store
    std::map<curl_socket_t, std::unique_ptr<Watch>> m_watches;
    QTimer m_curlTimer;
    qint64 m_fileOffset = 0;
    qint64 m_reported = 0;
    qint64 m_moved = 0;       // sent and received, to know the transfer moves
    QByteArray m_body;
    Answer m_answer;
    bool m_ended = false;
    bool m_complete = false;
    QString m_error;
    char m_curlError[CURL_ERROR_SIZE] = {};
    QTimer m_idleTimer;
    QElapsedTimer m_idle;
    QElapsedTimer m_clock;
    ProgressChoke m_choke;
    std::coroutine_handle<> m_waiter;
};
