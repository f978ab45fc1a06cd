#pragma once

#include "AnswerOverride.h"
#include "MultipartSink.h"
#include "RequestHead.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>

#include <memory>

class QSslSocket;
class FileServer;

// One client connection of the file server, parented to its socket, reading
// HTTP/1.1 itself: one request after the other (keep-alive), each answered
// before the next is read, with a read buffer that bounds the memory an
// upload of any size takes. The answer is the receipt (UploadReceipt.h) under
// what a test set for the path (AnswerOverride.h).
class UploadConnection final : public QObject {
public:
    UploadConnection(QSslSocket* socket, FileServer& server);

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
    FileServer& m_server;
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
