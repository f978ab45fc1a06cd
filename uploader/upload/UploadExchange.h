#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <utility>

class QFile;

// One multipart POST and its answer, driven from the event loop of the
// thread that makes it. Its HTTP client (libcurl's, curl/CurlExchange.h)
// lives in a module of its own that the program loads at its first upload
// (upload/ExchangeModule.h), so that libcurl and everything it links stay off
// the start-up; this class is what the program knows of it.
//
// One request, one connection (closed after the answer), HTTP/1.1. The
// object lives in the coroutine frame that awaits it: destroying it closes
// the connection and the file at once.
//
// All of it is in this header and it has no meta-object of its own: the
// module's class derives from it, and the module finds nothing of the
// program's when it is loaded, so nothing here may live in the program only.
class UploadExchange : public QObject {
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

    ~UploadExchange() override = default;

    // Connects and sends; the end comes through ended(), which may already be
    // true when this returns.
    virtual void start() = 0;

    // co_await exchange.finished(): resumes the awaiting coroutine from the
    // event loop once the exchange has ended, never from inside the HTTP
    // client's callbacks, so the coroutine may destroy the exchange then.
    struct Awaiter {
        UploadExchange& exchange;
        bool await_ready() const noexcept { return exchange.m_ended; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { exchange.m_waiter = waiter; }
        void await_resume() const noexcept {}
    };
    Awaiter finished() { return Awaiter{*this}; }

    bool ended() const { return m_ended; }
    // Once ended: the complete answer, or why there is none.
    virtual Result<Answer> outcome() const = 0;

protected:
    UploadExchange() = default;

    // The exchange has ended: from now on ended(), and the awaiting coroutine
    // resumes from the event loop, out of the caller's stack; a waiter whose
    // frame (and so this object) went meanwhile does not.
    void finish()
    {
        m_ended = true;
        if (!m_waiter)
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [waiter = std::exchange(m_waiter, {}), self = QPointer<UploadExchange>(this)] {
                if (self)
                    waiter.resume();
            },
            Qt::QueuedConnection);
    }

private:
    bool m_ended = false;
    std::coroutine_handle<> m_waiter;
};

// The module's one export, an extern "C" function of this type by the name
// below. file: open for reading, at least request.fileSize bytes long; read
// by its descriptor from offset 0, never by a path. inactivityLimit: the
// exchange fails when nothing was written or read for this long (0: never).
// The caller owns what it returns.
//
// The name carries the number of this interface: whoever changes anything
// in this header counts it up, so that a module of another build is refused
// when it is loaded instead of being called with the wrong layout.
using MakeUploadExchange = UploadExchange* (*)(UploadExchange::Request request, std::unique_ptr<QFile> file,
                                               std::chrono::milliseconds inactivityLimit,
                                               UploadExchange::Progress progress, qint64 answerLimit);
#define TAVIMO_MAKE_UPLOAD_EXCHANGE tavimo_make_upload_exchange_v1
