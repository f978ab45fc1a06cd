#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>

// The simulator's witness: every request, frame and connection event becomes
// one JSON line with a sequence number ("seq", from 1, one up per line) and a
// UTC time ("time", ISO 8601 with milliseconds). Each line is written whole
// and at once, so a test can tail the file while the run goes on; the same
// lines stay readable through GET /_control/record. Control calls are not
// recorded. The lines by "kind":
//
// "http", one per request once its body is in (or cut), on either server:
//   "server" "api" | "files", "method", "path", "query" (api) or "target"
//   (files), "headers" {lower-case name: value}, "contentType",
//   "form" {name: value} (form-encoded bodies and multipart text parts),
//   "body" (the text of a non-multipart body, up to 1 MiB),
//   "answer" {"status", "delayMs"} | {"drop": true} | {"cut": true,
//   "cutAtPercent"} | {"clientGone": true}.
//   Files server only: "contentLength", "bodyReceived",
//   "parts" [{"field", "value"[, "contentType"]} | file part], in body order,
//   "file" (the last file part) {"field", "filename", "contentType", "size",
//   "sha1" (hex), "savedAs" (absolute path)}, "multipartError" when the body
//   was not a complete multipart body, "writeError" when saving failed.
//   A request refused before its body: {"refused": status, "why"}.
//
// "ws", with "client" (a number per connection) and "device_id" once known:
//   "event" "connect" {"peer", "path", "query"}
//         | "frame" {"dir": "in" | "out", "text" | "binary" (base64)}
//         | "pong" {"elapsedMs", "payload"} (answer to a protocol ping)
//         | "protocolPing" | "close" {"dir": "out", "code", "reason"}
//         | "drop" | "halfOpen"
//         | "disconnect" {"code", "reason"} (the connection is gone).
class Recorder final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Recorder)

public:
    // path: the JSON-lines file, or empty to keep the lines in memory only.
    explicit Recorder(const QString& path, QObject* parent = nullptr);

    // False when the file could not be opened; errorString() says why.
    bool isOpen() const;
    QString errorString() const;

    void add(QJsonObject line);

    // Lines whose seq is greater than after, oldest first.
    QJsonArray linesAfter(qint64 after) const;
    qint64 lastSeq() const { return m_seq; }

signals:
    void added(qint64 seq);

private:
    QFile m_file;
    bool m_toFile = false;
    QList<QJsonObject> m_lines;
    qint64 m_seq = 0;
};
