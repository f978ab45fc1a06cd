#pragma once

#include "upload/ProgressChoke.h"
#include "upload/UploadExchange.h"

#include <QElapsedTimer>
#include <QTimer>

#include <curl/curl.h>

#include <map>

class QSocketNotifier;

// The upload's exchange on libcurl, driven from the event loop of the thread
// that makes it (curl's multi interface: a socket notifier per socket curl
// watches, a timer for its time-outs). curl frames the request, streams the
// file from its descriptor and reads the answer; what stays here is the
// uploader's own rules around it: one origin's proxy and trust as the other
// channels have them, no redirect followed by curl (the caller judges each
// one), the inactivity limit, the answer's size bound and Qt's cadence of
// progress reports.
//
// Built into the module libtavimo-curl.so, never into the program: the
// program makes it through the module's one export (upload/UploadExchange.h).
class CurlExchange final : public UploadExchange {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CurlExchange)

public:
    // As MakeUploadExchange's arguments.
    CurlExchange(Request request, std::unique_ptr<QFile> file, std::chrono::milliseconds inactivityLimit,
                 Progress progress, qint64 answerLimit = kDefaultAnswerLimit);
    ~CurlExchange() override;

    void start() override;
    // Once ended: the complete answer, or why there is none: curl's error
    // text, the file's, the answer bound's or the inactivity limit's.
    Result<Answer> outcome() const override;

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
    bool m_complete = false;
    QString m_error;
    char m_curlError[CURL_ERROR_SIZE] = {};
    QTimer m_idleTimer;
    QElapsedTimer m_idle;
    QElapsedTimer m_clock;
    ProgressChoke m_choke;
};
