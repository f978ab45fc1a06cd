#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

// One HTTP/1.x answer, read as its bytes arrive in pieces of any size: the
// status line, the headers (names compared without case) and the body,
// framed by Transfer-Encoding: chunked, by Content-Length or by the end of
// the connection. The request asks for the identity coding, so a body in
// any other Content-Encoding fails the answer rather than reach the caller
// as bytes it would misread. Interim 1xx answers are passed over.
// Everything it keeps is bounded by the limit.
class HttpAnswerReader final {
public:
    static constexpr qint64 kDefaultLimit = 16 * 1024 * 1024;
    // The header lines of one answer, in bytes. Each header is kept apart,
    // so millions of tiny lines within the answer limit would cost far more
    // memory than their bytes; real answers have a few hundred bytes of them.
    static constexpr qint64 kHeaderLimit = 256 * 1024;

    enum class State { Reading, Complete, Failed };

    // limit: at most this many bytes received for the answer.
    explicit HttpAnswerReader(qint64 limit = kDefaultLimit);
    HttpAnswerReader(const HttpAnswerReader&) = delete;
    HttpAnswerReader& operator=(const HttpAnswerReader&) = delete;

    // The next bytes from the connection. Bytes after a complete answer are
    // not looked at.
    State feed(QByteArrayView bytes);
    // The server closed the connection: that ends a body framed by the close,
    // and fails any other answer that is not complete yet.
    State closed();
    State state() const { return m_state; }

    // 0 until the final status line is in.
    int status() const { return m_status; }
    const QByteArray& reason() const { return m_reason; }
    const QList<QPair<QByteArray, QByteArray>>& headers() const { return m_headers; }
    // The value of the named header; several with the name are joined with
    // ", ". Empty when there is none.
    QByteArray header(QByteArrayView name) const;
    // The body (complete once state() is Complete).
    const QByteArray& body() const { return m_body; }
    // Why the answer failed, for a log line and the caller's error text.
    const QString& error() const { return m_error; }

private:
    enum class Stage { StatusLine, HeaderLines, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, UntilClose };

    void run();
    bool takeLine(QByteArray& line);
    void onLine(const QByteArray& line);
    void onStatusLine(const QByteArray& line);
    void onHeaderLine(const QByteArray& line);
    void startBody();
    void onChunkSize(const QByteArray& line);
    void expect(qint64 length, Stage stage);
    void takeBody(qint64 most);
    void complete();
    void fail(const QString& why);
    QString limitText() const;

    const qint64 m_limit;
    State m_state = State::Reading;
    Stage m_stage = Stage::StatusLine;
    QByteArray m_buffer;      // received, not yet taken from m_pos on
    qsizetype m_pos = 0;
    qsizetype m_scanned = 0;  // where the search for the next line end goes on
    qint64 m_received = 0;
    qint64 m_left = 0;        // of the Content-Length or the current chunk (meaningless until close)
    int m_status = 0;
    qint64 m_headerBytes = 0;  // of the header lines read for this answer
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_body;
    QString m_error;
};
