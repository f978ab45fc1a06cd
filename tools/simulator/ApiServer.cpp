#include "ApiServer.h"

#include "Answers.h"
#include "FileServer.h"
#include "FormFields.h"
#include "HttpCompat.h"
#include "Recorder.h"
#include "WsService.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

namespace {

const QStringList ApiPaths{
    QStringLiteral("/miniprogram/Minapi/sendclient"),
    QStringLiteral("/Index/Api/getFileServer"),
    QStringLiteral("/Index/Api/check_version"),
    QStringLiteral("/index/api/get_user_info"),
};

QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

using HttpCompat::ResponderArg;

void writeJson(QHttpServerResponder& responder, int status, const QJsonObject& body)
{
    HttpCompat::write(responder, status, "application/json; charset=utf-8", compact(body));
}

void writeError(QHttpServerResponder& responder, int status, const QString& why)
{
    writeJson(responder, status, {{QStringLiteral("error"), why}});
}

QString methodName(const QHttpServerRequest& request)
{
    return QString::fromLatin1(QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(int(request.method())))
        .toUpper();
}

// A responder kept past its handler (delays, long polls, waits for a device).
// The socket may be gone by then: the client gave up. A responder is then
// released unused, as the server would have dropped it anyway.
struct Held {
    Held(QHttpServerResponder&& r, QTcpSocket* connection) : responder(std::move(r)), socket(connection) {}
    QHttpServerResponder responder;
    QPointer<QTcpSocket> socket;
    bool alive() const { return socket && socket->state() == QAbstractSocket::ConnectedState; }
};

} // namespace

ApiServer::ApiServer(const QSslConfiguration& tls, Recorder& recorder, Answers& answers, WsService& ws,
    FileServer& files, Defaults defaults, QObject* parent)
    : QObject(parent), m_recorder(recorder), m_answers(answers), m_ws(ws), m_files(files),
      m_defaults(std::move(defaults))
{
    m_tls = new LowDelayServer(&m_http);
    m_tls->setSslConfiguration(tls);

    for (const QString& path : ApiPaths) {
        m_http.route(path, [this](const QHttpServerRequest& request, ResponderArg responder) {
            serveApi(request, std::move(responder));
        });
    }
    HttpCompat::setMissingHandler(m_http, this, [this](const QHttpServerRequest& request, ResponderArg responder) {
        serveApi(request, std::move(responder));
    });

    auto jsonBody = [](const QHttpServerRequest& request, QHttpServerResponder& responder, QJsonObject* out) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(request.body(), &error);
        if (!request.body().trimmed().isEmpty() && !doc.isObject()) {
            writeError(responder, 400, QStringLiteral("body is not a JSON object: ") + error.errorString());
            return false;
        }
        *out = doc.object();
        return true;
    };

    m_http.route(QStringLiteral("/_control/bind"),
        [this, jsonBody](const QHttpServerRequest& request, ResponderArg responder) {
            QJsonObject body;
            if (jsonBody(request, responder, &body))
                controlBind(body, connectionOf(request, responder), std::move(responder));
        });
    m_http.route(QStringLiteral("/_control/answer"),
        [this, jsonBody](const QHttpServerRequest& request, ResponderArg responder) {
            QJsonObject body;
            if (!jsonBody(request, responder, &body))
                return;
            const QString path = body.value(QLatin1String("path")).toString();
            if (path.isEmpty())
                return writeError(responder, 400, QStringLiteral("\"path\" missing"));
            if (body.value(QLatin1String("reset")).toBool()) {
                m_answers.reset(path);
            } else {
                QString error;
                const std::optional<Answer> answer = Answer::fromJson(body, &error);
                if (!answer)
                    return writeError(responder, 400, error);
                m_answers.set(path, *answer);
            }
            writeJson(responder, 200, {{QStringLiteral("ok"), true}});
        });
    m_http.route(QStringLiteral("/_control/reset"), [this](const QHttpServerRequest&, ResponderArg responder) {
        m_answers.resetAll();
        writeJson(responder, 200, {{QStringLiteral("ok"), true}});
    });
    m_http.route(QStringLiteral("/_control/socket"),
        [this, jsonBody](const QHttpServerRequest& request, ResponderArg responder) {
            QJsonObject body;
            if (!jsonBody(request, responder, &body))
                return;
            QString error;
            const QJsonObject done = m_ws.command(body, &error);
            if (!error.isEmpty())
                return writeError(responder, error == QLatin1String("no such client") ? 404 : 400, error);
            writeJson(responder, 200, done);
        });
    m_http.route(QStringLiteral("/_control/config"),
        [this, jsonBody](const QHttpServerRequest& request, ResponderArg responder) {
            QJsonObject body;
            if (!jsonBody(request, responder, &body))
                return;
            if (body.contains(QLatin1String("pingMs")))
                m_ws.setPingInterval(body.value(QLatin1String("pingMs")).toInt());
            writeJson(responder, 200, {{QStringLiteral("ok"), true}});
        });
    m_http.route(QStringLiteral("/_control/devices"), [this](const QHttpServerRequest&, ResponderArg responder) {
        writeJson(responder, 200, {{QStringLiteral("clients"), m_ws.clients()}});
    });
    m_http.route(QStringLiteral("/_control/record"),
        [this](const QHttpServerRequest& request, ResponderArg responder) {
            controlRecord(request, std::move(responder));
        });
    m_http.route(QStringLiteral("/_control/info"), [this](const QHttpServerRequest&, ResponderArg responder) {
        writeJson(responder, 200,
            {{QStringLiteral("api"), m_port}, {QStringLiteral("files"), m_files.port()},
                {QStringLiteral("wss"), m_ws.port()}, {QStringLiteral("uploadUrl"), uploadUrl()},
                {QStringLiteral("uploadDir"), m_files.uploadDir()}});
    });
}

quint16 ApiServer::listen(quint16 port)
{
    if (!m_tls->listen(QHostAddress::LocalHost, port))
        return 0;
    m_http.bind(m_tls);
    m_port = m_tls->serverPort();
    return m_port;
}

QTcpSocket* ApiServer::connectionOf(const QHttpServerRequest& request, QHttpServerResponder& responder) const
{
    return HttpCompat::connectionOf(request, responder, *m_tls);
}

QString ApiServer::uploadUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1/Upload/index").arg(m_files.port());
}

void ApiServer::serveApi(const QHttpServerRequest& request, QHttpServerResponder&& responder)
{
    const QString path = request.url().path();
    const QByteArray contentType = request.value("Content-Type");
    const QJsonObject form = contentType.toLower().startsWith("application/x-www-form-urlencoded")
        ? decodeFormBody(request.body())
        : QJsonObject();

    QJsonObject headers;
    for (const auto& [name, value] : HttpCompat::headers(request))
        headers.insert(QString::fromLatin1(name.toLower()), QString::fromLatin1(value));

    int status = 200;
    QByteArray type = "application/json; charset=utf-8";
    QByteArray body;
    int delayMs = 0;
    bool drop = false;
    if (ApiPaths.contains(path)) {
        body = defaultBody(path, form);
    } else {
        status = 404;
        body = compact({{QStringLiteral("status"), 0}, {QStringLiteral("msg"), QStringLiteral("not found")}});
    }
    if (const std::optional<Answer> answer = m_answers.take(path)) {
        status = answer->status;
        body = answer->body.value_or(body);
        type = answer->contentTypeHeader(type);
        delayMs = answer->delayMs;
        drop = answer->drop;
    }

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
        {QStringLiteral("answer"), drop ? QJsonObject{{QStringLiteral("drop"), true}, {QStringLiteral("delayMs"), delayMs}}
                                        : QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("delayMs"), delayMs}}},
    };
    m_recorder.add(line);

    QTcpSocket* connection = connectionOf(request, responder);
    auto held = std::make_shared<Held>(std::move(responder), connection);
    auto send = [held, status, type, body, drop] {
        if (!held->alive())
            return;
        if (drop)
            held->socket->abort();
        else
            HttpCompat::write(held->responder, status, type, body);
    };
    if (delayMs > 0)
        QTimer::singleShot(delayMs, this, send);
    else
        send();
}

QByteArray ApiServer::defaultBody(const QString& path, const QJsonObject& form) const
{
    QJsonObject result;
    if (path == ApiPaths[1]) {
        result = {{QStringLiteral("server_id"), m_defaults.serverId},
            {QStringLiteral("domain"), QStringLiteral("//127.0.0.1:%1").arg(m_files.port())},
            {QStringLiteral("level"), QStringLiteral("1")}, {QStringLiteral("server_number"), QStringLiteral("1")}};
    } else if (path == ApiPaths[2]) {
        result = {{QStringLiteral("platform"), form.value(QLatin1String("platform"))},
            {QStringLiteral("version_code"), QStringLiteral("1.0.3")},
            {QStringLiteral("version_name"), QStringLiteral("1.0.3")},
            {QStringLiteral("update_content"), QString()},
            {QStringLiteral("package_url"), QStringLiteral("https://127.0.0.1:%1/download/pagewell.deb").arg(m_port)},
            {QStringLiteral("size"), 0}, {QStringLiteral("forceUpdate"), 0}, {QStringLiteral("md5"), QString()}};
    } else if (path == ApiPaths[3]) {
        result = {{QStringLiteral("user_id"), m_defaults.userId},
            {QStringLiteral("user_name"), QStringLiteral("printsim")},
            {QStringLiteral("nickname"), QStringLiteral("模拟用户")}};
    }
    return compact({{QStringLiteral("status"), 1}, {QStringLiteral("msg"), QStringLiteral("ok")},
        {QStringLiteral("result"), path == ApiPaths[0] ? QJsonValue(QJsonValue::Null) : QJsonValue(result)}});
}

void ApiServer::controlBind(const QJsonObject& body, QTcpSocket* connection, QHttpServerResponder&& responder)
{
    QString device = body.value(QLatin1String("device_id")).toString();
    const QString qr = body.value(QLatin1String("qr")).toString();
    if (device.isEmpty() && !qr.isEmpty()) {
        // The QR text carries the id between "?id=" and "&type=bind".
        const qsizetype from = qr.indexOf(QLatin1String("?id="));
        const qsizetype to = qr.indexOf(QLatin1String("&type=bind"));
        if (from >= 0 && to > from)
            device = qr.mid(from + 4, to - from - 4);
    }
    if (device.isEmpty())
        return writeError(responder, 400, QStringLiteral("give \"device_id\" or a \"qr\" text with ?id=...&type=bind"));

    QJsonObject bind = body.value(QLatin1String("bind")).toObject(
        {{QStringLiteral("uid"), QStringLiteral("sim-phone")},
            {QStringLiteral("user"), QJsonObject{{QStringLiteral("user_id"), m_defaults.userId},
                                         {QStringLiteral("nickname"), QStringLiteral("模拟用户")}}}});
    bind.insert(QStringLiteral("type"), QStringLiteral("bind"));

    const QJsonValue info = body.value(QLatin1String("uploadInfo"));
    QJsonObject result{{QStringLiteral("url"), uploadUrl()}, {QStringLiteral("token"), m_defaults.token},
        {QStringLiteral("server_id"), m_defaults.serverId}};
    const QJsonObject given = info.toObject();
    for (auto it = given.begin(); it != given.end(); ++it)
        result.insert(it.key(), it.value());
    const bool sendInfo = !(info.isBool() && !info.toBool());

    auto held = std::make_shared<Held>(std::move(responder), connection);
    m_ws.whenDevice(device, body.value(QLatin1String("waitMs")).toInt(5000), [this, held, device, bind, result, sendInfo](int client) {
        if (!held->alive())
            return;
        if (!client)
            return writeError(held->responder, 404, QStringLiteral("device \"%1\" has no connection").arg(device));
        QJsonArray sent{QString::fromUtf8(compact(bind))};
        m_ws.sendText(client, sent[0].toString());
        if (sendInfo) {
            sent.append(QString::fromUtf8(compact({{QStringLiteral("type"), QStringLiteral("uploadInfo")},
                {QStringLiteral("result"), result}})));
            m_ws.sendText(client, sent[1].toString());
        }
        writeJson(held->responder, 200,
            {{QStringLiteral("client"), client}, {QStringLiteral("device_id"), device}, {QStringLiteral("sent"), sent}});
    });
}

void ApiServer::controlRecord(const QHttpServerRequest& request, QHttpServerResponder&& responder)
{
    const QUrlQuery query = request.query();
    const qint64 since = query.queryItemValue(QStringLiteral("since")).toLongLong();
    const int waitMs = query.queryItemValue(QStringLiteral("waitMs")).toInt();
    auto answer = [this, since](QHttpServerResponder& r) {
        writeJson(r, 200, {{QStringLiteral("lines"), m_recorder.linesAfter(since)}, {QStringLiteral("last"), m_recorder.lastSeq()}});
    };
    if (waitMs <= 0 || m_recorder.lastSeq() > since)
        return answer(responder);

    // Long poll: answer at the first new line or when the wait is over.
    QTcpSocket* connection = connectionOf(request, responder);
    auto held = std::make_shared<Held>(std::move(responder), connection);
    auto done = std::make_shared<bool>(false);
    auto finish = [held, done, answer] {
        if (*done)
            return;
        *done = true;
        if (held->alive())
            answer(held->responder);
    };
    auto* context = new QObject(this);
    connect(&m_recorder, &Recorder::added, context, [finish, context] {
        finish();
        context->deleteLater();
    });
    QTimer::singleShot(waitMs, context, [finish, context] {
        finish();
        context->deleteLater();
    });
}
