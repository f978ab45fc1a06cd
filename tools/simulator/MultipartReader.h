#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

// Reads a multipart/form-data body (RFC 7578, RFC 2046 section 5.1) as it
// arrives, in pieces of any size, and hands each part's content on in slices.
// It keeps back only what might be the start of a delimiter, so a body of any
// length passes through a buffer the size of one piece.
class MultipartReader final {
public:
    struct Part {
        QByteArray name;        // Content-Disposition name
        QByteArray fileName;    // Content-Disposition filename
        bool hasFileName = false;
        QByteArray contentType; // empty when the part has none
    };
    struct Handlers {
        std::function<void(const Part&)> begin;
        std::function<void(QByteArrayView)> data; // may be called with any slice size
        std::function<void()> end;
    };

    // boundary: the Content-Type's boundary parameter (without the leading "--").
    MultipartReader(const QByteArray& boundary, Handlers handlers);

    // Feeds the next piece of the body. Returns false once the body is found
    // malformed (error() says how); later pieces are then ignored.
    bool feed(QByteArrayView piece);

    // True once the closing delimiter has been read.
    bool isComplete() const { return m_state == State::Epilogue; }
    bool hasFailed() const { return m_state == State::Failed; }
    QString error() const { return m_error; }

private:
    enum class State { Preamble, AfterDelimiter, Headers, Body, Epilogue, Failed };

    void run();
    bool readHeaders(QByteArrayView block);
    void fail(const QString& why);

    QByteArray m_delimiter; // CRLF "--" boundary
    Handlers m_handlers;
    QByteArray m_pending;
    State m_state = State::Preamble;
    QString m_error;
};
