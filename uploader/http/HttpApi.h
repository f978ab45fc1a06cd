#pragma once

#include "base/Result.h"
#include "http/FormEncoding.h"
#include "records/Records.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QString>

class QNetworkAccessManager;

// An answer of the service is a small envelope; a larger one is refused
// before it is all read, so a hostile service cannot fill the memory.
inline constexpr qint64 kMaxAnswerBytes = 1024 * 1024;
// Redirects are followed only on the origin of the request's own address.
inline constexpr int kMaxApiRedirects = 5;

// Form-encoded POST; yields the answer body as text (decoded by its declared
// charset) or the transport error. The status code is not examined; an empty
// body fails unless the status is 204 or 205. A redirect to another origin
// (scheme, host or port) or an answer past kMaxAnswerBytes is a transport
// error, with nothing sent to that origin and the rest of the answer unread.
QCoro::Task<Result<QString>> sendRequest(QNetworkAccessManager& network, QString url, FormParameters parameters);

// The four service calls. The answer is decoded whatever its status; judging
// it is the caller's business. The manager is set up by NetworkSetup::prepare
// and outlives the client.
class HttpApi final {
public:
    HttpApi(QString printUrl, QString wxUrl, QString deviceId, QNetworkAccessManager& network);

    QCoro::Task<Result<RespData<QJsonValue>>> sendClient(QString userId, QString message, QString type);
    QCoro::Task<Result<RespData<FileServer>>> getFileServer(QString token);
    QCoro::Task<Result<RespData<PlatformVersion>>> checkVersion(QString platform);
    QCoro::Task<Result<RespData<UserInfo>>> getUserInfo(QString token);

private:
    QString m_printUrl;
    QString m_wxUrl;
    QString m_deviceId;
    QNetworkAccessManager& m_network;
};
