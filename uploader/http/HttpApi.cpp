/*
 * Sends each service call as a form-encoded POST and turns the answer into a typed record. The
 * HttpApi methods only pick a base URL, a path and the parameters; call() awaits sendRequest() for
 * the body text and builds the record from its JSON. While a request runs, handlers on the reply
 * can stop it for a redirect or an oversized answer, leaving their reason in a string shared with
 * the coroutine. A failure from sendRequest() reaches the caller unchanged, without any parsing.
 */
#include "http/HttpApi.h"

#include "base/JsonText.h"
#include "base/Log.h"
#include "base/Masking.h"
#include "http/Origin.h"
#include "http/Transport.h"
#include "records/ReadRules.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QCoroNetworkReply>

#include <memory>

namespace {

// Text for the log only. The object holds one value per key, so a repeated key shows its last
// value here while the form still sends both.
QString parametersText(const FormParameters& parameters)
{
    if (parameters.isEmpty())
        return {};
    QJsonObject object;
    for (const auto& [key, value] : parameters)
        object.insert(key, value);
    return jsonText(maskTokens(QJsonValue(object)));
}

// Text that is not JSON is no failure here: ReadRules::parse gives null and fromJson makes the
// record from that. The url and parameters are taken by value because the coroutine outlives the
// caller's full expression; the manager is a reference and must outlive the task.
template <class T>
QCoro::Task<Result<RespData<T>>> call(QNetworkAccessManager& network, QString url, FormParameters parameters)
{
    const Result<QString> body = co_await sendRequest(network, url, std::move(parameters));
    if (!body)
        co_return Result<RespData<T>>::failure(body.error);
    const QJsonValue json = ReadRules::parse(body.value->toUtf8());
    co_return Result<RespData<T>>::ok(RespData<T>::fromJson(json));
}

} // namespace

QCoro::Task<Result<QString>> sendRequest(QNetworkAccessManager& network, QString url, FormParameters parameters)
{
    Log::d(QStringLiteral("开始请求：") + url + QStringLiteral(" , 参数：") + parametersText(parameters));

    const QUrl origin(url);
    QNetworkRequest request{origin};
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8"));
    // Each redirect is judged here before anything goes to where it points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxApiRedirects);
    ReplyPtr reply{network.post(request, FormEncoding::encode(parameters))};

    // Why the reply was stopped, if it was. Shared with the reply's handlers,
    // which may outlive this call when its caller drops it.
    auto refused = std::make_shared<QString>();
    // The handlers take the plain pointer, as ReplyPtr cannot be copied; with the reply as their
    // context, they are disconnected when it is destroyed.
    QNetworkReply* const r = reply.get();
    const auto refuse = [r, refused](QString why) {
        // The first reason wins. It is stored before abort(), which emits finished() and so can
        // resume the coroutine that reads it.
        if (!refused->isEmpty())
            return;
        *refused = std::move(why);
        r->abort();
    };
    // The form holds the login token and the device id: only the origin the
    // service was named by gets them, as with the upload.
    QObject::connect(r, &QNetworkReply::redirected, r, [r, origin, refuse](const QUrl& target) {
        // Compared with the address first asked for, not the previous hop, so a chain cannot drift
        // away step by step.
        if (Origin::same(origin, target)) {
            emit r->redirectAllowed();
            return;
        }
        refuse(QStringLiteral("The request was redirected to another origin (%1); nothing is sent there")
                   .arg(Origin::text(target)));
    });
    // An answer is a small envelope: one past the limit is refused when it
    // says so, else once that much has come.
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, [r, refuse] {
        // A chunked answer declares no length and passes here; the readyRead check then bounds it.
        // A declared 1048576 is accepted, 1048577 refused.
        const QVariant declared = r->header(QNetworkRequest::ContentLengthHeader);
        if (declared.isValid() && declared.toLongLong() > kMaxAnswerBytes)
            refuse(QStringLiteral("The answer is larger than %1 bytes (it declares %2); it is not read")
                       .arg(kMaxAnswerBytes)
                       .arg(declared.toLongLong()));
    });
    QObject::connect(r, &QNetworkReply::readyRead, r, [r, refuse] {
        // Nothing reads the reply before it finishes, so bytesAvailable() is the total received so
        // far. Reading earlier would defeat this limit.
        if (r->bytesAvailable() > kMaxAnswerBytes)
            refuse(QStringLiteral("The answer is larger than %1 bytes; the rest is not read").arg(kMaxAnswerBytes));
    });
    co_await r;

    QString error;
    QString text;
    // Checked first, because an aborted reply also carries a cancel error, whose text would hide
    // the real reason.
    if (!refused->isEmpty()) {
        error = *refused;
    } else if (isTransportError(*reply)) {
        error = reply->errorString();
    } else {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray bytes = reply->readAll();
        // A 200 without a body fails as "empty answer body (HTTP 200)"; a 204 succeeds with empty
        // text, which call() then parses to null.
        if (bytes.isEmpty() && status != 204 && status != 205)
            error = QStringLiteral("empty answer body (HTTP ") + QString::number(status) + QLatin1Char(')');
        else
            text = FormEncoding::decodeBody(bytes, reply->header(QNetworkRequest::ContentTypeHeader).toByteArray());
    }

    if (!error.isEmpty()) {
        Log::d(QStringLiteral("请求失败：") + url + QStringLiteral(" , 错误：") + error);
        co_return Result<QString>::failure(error);
    }
    Log::d(QStringLiteral("请求成功：") + url + QStringLiteral(" , 结果：") + maskTokens(text));
    co_return Result<QString>::ok(text);
}

HttpApi::HttpApi(QString printUrl, QString wxUrl, QString deviceId, QNetworkAccessManager& network)
    : m_printUrl(std::move(printUrl)), m_wxUrl(std::move(wxUrl)), m_deviceId(std::move(deviceId)), m_network(network)
{
}

QCoro::Task<Result<RespData<QJsonValue>>> HttpApi::sendClient(QString userId, QString message, QString type)
{
    // Not a coroutine itself: call() keeps its own copies of the strings, so the returned task
    // needs the manager but not this object.
    return call<QJsonValue>(m_network, m_printUrl + QStringLiteral("/miniprogram/Minapi/sendclient"),
                            {{QStringLiteral("user_id"), userId},
                             {QStringLiteral("message"), message},
                             {QStringLiteral("type"), type}});
}

QCoro::Task<Result<RespData<FileServer>>> HttpApi::getFileServer(QString token)
{
    return call<FileServer>(m_network, m_wxUrl + QStringLiteral("/Index/Api/getFileServer"),
                            {{QStringLiteral("level"), QStringLiteral("1")},
                             {QStringLiteral("token"), token},
                             {QStringLiteral("device_id"), m_deviceId}});
}

QCoro::Task<Result<RespData<PlatformVersion>>> HttpApi::checkVersion(QString platform)
{
    return call<PlatformVersion>(m_network, m_printUrl + QStringLiteral("/Index/Api/check_version"),
                                 {{QStringLiteral("platform"), platform}});
}

QCoro::Task<Result<RespData<UserInfo>>> HttpApi::getUserInfo(QString token)
{
    return call<UserInfo>(m_network, m_printUrl + QStringLiteral("/index/api/get_user_info"),
                          {{QStringLiteral("token"), token}});
}
