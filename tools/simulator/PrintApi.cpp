/*
 * Answers every request on the API port, with or without a route, through one function. That
 * function decodes the form, builds the service's default answer, lets an answer set by a test
 * alter it, records the request and then sends, at once or after a delay. The responder moves into
 * a shared holder, so it can outlast the handler call that delivered it. The default bodies depend
 * on the form, the service defaults, the version table and the servers' ports.
 */
#include "PrintApi.h"

#include "AnswerOverride.h"
#include "ApiServer.h"
#include "FileServer.h"
#include "FormFields.h"
#include "HeldResponder.h"
#include "HttpCompat.h"
#include "JsonReply.h"
#include "PlatformVersions.h"
#include "Recorder.h"

#include <QHttpServerRequest>
#include <QMetaEnum>
#include <QTimer>

#include <memory>

namespace {

// The order matters: defaultBody() picks an answer by index into this list, so a new path goes at
// the end or the indexes there change too.
const QStringList kApiPaths{
    QStringLiteral("/miniprogram/Minapi/sendclient"),
    QStringLiteral("/Index/Api/getFileServer"),
    QStringLiteral("/Index/Api/check_version"),
    QStringLiteral("/index/api/get_user_info"),
};

// Takes the enum key and raises it, so Post is recorded as "POST".
QString methodName(const QHttpServerRequest& request)
{
    return QString::fromLatin1(QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(int(request.method())))
        .toUpper();
}

} // namespace

// The server, recorder, answers, versions and files are kept as references and must outlive this
// object; the defaults are its own copy.
PrintApi::PrintApi(QHttpServer& http, const ApiServer& server, Recorder& recorder, Answers& answers,
    const PlatformVersions& versions, const FileServer& files, ServiceDefaults defaults, QObject* parent)
    : QObject(parent), m_server(server), m_recorder(recorder), m_answers(answers), m_versions(versions), m_files(files),
      m_defaults(std::move(defaults))
{
    using HttpCompat::ResponderArg;
    for (const QString& path : kApiPaths) {
        // The route holds a bare this, so the object must exist for as long as http may call the
        // handler.
        http.route(path, [this](const QHttpServerRequest& request, ResponderArg responder) {
            serve(request, std::move(responder));
        });
    }
    HttpCompat::setMissingHandler(http, this, [this](const QHttpServerRequest& request, ResponderArg responder) {
        serve(request, std::move(responder));
    });
}

void PrintApi::serve(const QHttpServerRequest& request, QHttpServerResponder&& responder)
{
    const QString path = request.url().path();
    const QByteArray contentType = request.value("Content-Type");
    // Lower-casing and matching only the start accepts "Application/X-WWW-Form-Urlencoded;
    // charset=UTF-8" too. Any other type gives an empty form, while the raw text still reaches the
    // record as "body".
    const QJsonObject form = contentType.toLower().startsWith("application/x-www-form-urlencoded")
        ? decodeFormBody(request.body())
        : QJsonObject();

    QJsonObject headers;
    // A header sent twice keeps its last value, as insert() replaces an existing key.
    for (const auto& [name, value] : HttpCompat::headers(request))
        headers.insert(QString::fromLatin1(name.toLower()), QString::fromLatin1(value));

    ServiceReply own{200, "application/json; charset=utf-8", {}, {}, false};
    if (kApiPaths.contains(path)) {
        own.body = defaultBody(path, form);
    } else {
        own.status = 404;
        own.body = JsonReply::compact({{QStringLiteral("status"), 0}, {QStringLiteral("msg"), QStringLiteral("not found")}});
    }
    // Taken once per request, also for paths that end in 404, so a test can set an answer for an
    // unknown path.
    const AnswerOverride set(m_answers.take(path));
    const ServiceReply reply = set.apply(own);

    QJsonObject line{
        {QStringLiteral("kind"), QStringLiteral("http")},
        {QStringLiteral("server"), QStringLiteral("api")},
        {QStringLiteral("method"), methodName(request)},
        {QStringLiteral("path"), path},
        {QStringLiteral("query"), request.url().query()},
        {QStringLiteral("headers"), headers},
        {QStringLiteral("contentType"), QString::fromLatin1(contentType)},
        {QStringLiteral("form"), form},
        {QStringLiteral("body"), QString::fromUtf8(request.body())},
        {QStringLiteral("answer"), set.recorded(reply.status)},
    };
    // Recorded before sending, so a delayed or dropped answer has its line already while the
    // client still waits.
    m_recorder.add(line);

    // Must come before the next line, which moves the responder away.
    QTcpSocket* connection = m_server.connectionOf(request, responder);
    // A responder can only be moved; the shared pointer makes the lambda below copyable and keeps
    // the responder until the answer is out.
    auto held = std::make_shared<HeldResponder>(std::move(responder), connection);
    auto send = [held, reply, drop = set.drops()] {
        // The client may have left during the delay.
        if (!held->alive())
            return;
        if (drop) {
            held->socket->abort();
        } else if (reply.needsOwnWire()) {
            HttpCompat::writeFull(held->responder, *held->socket, reply);
        } else {
            HttpCompat::write(held->responder, reply.status, reply.type, reply.body);
        }
    };
    // With this as context, the timer does not fire once this object is destroyed.
    if (set.delayMs() > 0)
        QTimer::singleShot(set.delayMs(), this, send);
    else
        send();
}

QByteArray PrintApi::defaultBody(const QString& path, const QJsonObject& form) const
{
    QJsonObject result;
    if (path == kApiPaths[1]) {
        result = {{QStringLiteral("server_id"), m_defaults.serverId},
            {QStringLiteral("domain"), QStringLiteral("//127.0.0.1:%1").arg(m_files.port())},
            {QStringLiteral("level"), QStringLiteral("1")}, {QStringLiteral("server_number"), QStringLiteral("1")}};
    } else if (path == kApiPaths[2]) {
        const std::optional<QString> newest = m_versions.newest(form.value(QLatin1String("platform")).toString());
        if (!newest) {
            // An unknown package is told by status 0 in the envelope; the HTTP status set by the
            // caller stays 200.
            return JsonReply::compact({{QStringLiteral("status"), 0}, {QStringLiteral("msg"), QStringLiteral("unknown platform")},
                {QStringLiteral("result"), QJsonValue(QJsonValue::Null)}});
        }
        result = {{QStringLiteral("platform"), form.value(QLatin1String("platform"))},
            {QStringLiteral("version_code"), *newest},
            {QStringLiteral("version_name"), *newest},
            {QStringLiteral("update_content"), QString()},
            {QStringLiteral("package_url"), QStringLiteral("https://127.0.0.1:%1/download/pagewell.deb").arg(m_server.port())},
            {QStringLiteral("size"), 0}, {QStringLiteral("forceUpdate"), 0}, {QStringLiteral("md5"), QString()}};
    } else if (path == kApiPaths[3]) {
        result = {{QStringLiteral("user_id"), m_defaults.userId},
            {QStringLiteral("user_name"), QStringLiteral("printsim")},
            {QStringLiteral("nickname"), QStringLiteral("模拟用户")}};
    }
    // The first path needs an explicit null, since its untouched result object would be written as
    // {}.
    return JsonReply::compact({{QStringLiteral("status"), 1}, {QStringLiteral("msg"), QStringLiteral("ok")},
        {QStringLiteral("result"), path == kApiPaths[0] ? QJsonValue(QJsonValue::Null) : QJsonValue(result)}});
}
