#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>

// The simulator's witness: every request, frame and connection event becomes
// one JSON line with a sequence number ("seq") and a UTC time ("time"). Each
// line is flushed as it is written so that a test can tail the file while the
// run goes on; the same lines stay readable through the control endpoint.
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
