#pragma once

#include "AnswerOverride.h"
#include "MultipartSink.h"
#include "RequestHead.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

class Answers;
class QSslSocket;
class Recorder;

// What a connection uses of the file server that accepted it: where the files
// go and what happens to them, the record, the answers a test set, and the
// count of saved files. The server holds it and outlives its connections.
struct UploadDesk {
    QString uploadDir;
    MultipartSink::Options options;
    Recorder& recorder;
    Answers& answers;
    int uploads = 0;

    // Numbers the saved files and the FileIds.
    int nextUploadNumber() { return ++uploads; }
};

// One client connection of the file server, parented to its socket, reading
// HTTP/1.1 itself: one request after the other (keep-alive), each answered
// before the next is read, with a read buffer that bounds the memory an
// upload of any size takes. The answer is the receipt (UploadReceipt.h) under
// what a test set for the path (AnswerOverride.h).
class UploadConnection final : public QObject {
public:
    UploadConnection(QSslSocket* socket, UploadDesk& desk);

private:
    enum class Stage { Head, Body, Answering, Done };

    void onReadyRead();
    bool startRequest(RequestHead head);
    void onBody(QByteArrayView data);
    void cutIfDue();
    QJsonObject requestLine() const;
    void finishRequest();
    void respond(const ServiceReply& reply);
    void refuse(int status, const QByteArray& why);
    void onDisconnected();

    QSslSocket* m_socket;
    UploadDesk& m_desk;
    Stage m_stage = Stage::Head;
    QByteArray m_head;
    QByteArray m_chunk;
    RequestHead m_request;
    qint64 m_received = 0;
    bool m_keepAlive = true;
    AnswerOverride m_answer;
    std::unique_ptr<MultipartSink> m_sink;
    QByteArray m_otherBody;
};
