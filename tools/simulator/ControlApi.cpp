/*
 * Registers the routes through which a test steers the simulator, and answers them with JSON.
 * Handlers that read a JSON body go through one wrapper that parses it and refuses anything but an
 * object. Bind and the waiting form of record move the responder into a shared HeldResponder and
 * reply from a later callback, after checking that the connection is still there; the other
 * handlers reply before they return. Answers, versions and sockets are held by reference, so a
 * change made here acts on the simulator's shared state.
 */
#include "ControlApi.h"

#include "Answers.h"
#include "ApiServer.h"
#include "FileServer.h"
#include "HeldResponder.h"
#include "HttpCompat.h"
#include "JsonReply.h"
#include "PlatformVersions.h"
#include "Recorder.h"
#include "WsService.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

namespace {

// Hands handler(body, request, responder) the request's body as a JSON
// object, an empty body as {}; anything else is answered 400 here.
template <typename Handler>
auto withJsonBody(Handler handler)
{
    return [handler](const QHttpServerRequest& request, HttpCompat::ResponderArg responder) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(request.body(), &error);
        // A blank body passes and reaches the handler as {}, because object() of a null document
        // is empty; an array such as [1] parses but is refused.
        if (!request.body().trimmed().isEmpty() && !doc.isObject())
            return JsonReply::error(responder, 400, QStringLiteral("body is not a JSON object: ") + error.errorString());
        handler(doc.object(), request, responder);
    };
}

} // namespace

ControlApi::ControlApi(QHttpServer& http, const ApiServer& server, Recorder& recorder, Answers& answers,
    PlatformVersions& versions, WsService& ws, const FileServer& files, ServiceDefaults defaults, QObject* parent)
    : QObject(parent), m_server(server), m_recorder(recorder), m_answers(answers), m_versions(versions), m_ws(ws), m_socketCommands(ws),
      m_files(files), m_defaults(std::move(defaults))
{
    using HttpCompat::ResponderArg;
    http.route(QStringLiteral("/_control/bind"),
        withJsonBody([this](const QJsonObject& body, const QHttpServerRequest& request, QHttpServerResponder& responder) {
            // std::move only casts here: the responder is emptied inside bind(), so connectionOf()
            // still sees it intact whichever argument is evaluated first.
            bind(body, m_server.connectionOf(request, responder), std::move(responder));
        }));
    http.route(QStringLiteral("/_control/answer"),
        withJsonBody([this](const QJsonObject& body, const QHttpServerRequest&, QHttpServerResponder& responder) {
            answer(body, responder);
        }));
    http.route(QStringLiteral("/_control/reset"), [this](const QHttpServerRequest&, ResponderArg responder) {
        // Covers answers and versions only; a ping interval set through config stays as it is.
        m_answers.resetAll();
        m_versions.reset();
        JsonReply::write(responder, 200, {{QStringLiteral("ok"), true}});
    });
    http.route(QStringLiteral("/_control/socket"),
        withJsonBody([this](const QJsonObject& body, const QHttpServerRequest&, QHttpServerResponder& responder) {
            QString error;
            const QJsonObject done = m_socketCommands.run(body, &error);
            // The status hangs on the exact error text from run(), so a change of that wording
            // there turns the 404 into a 400.
            if (!error.isEmpty())
                return JsonReply::error(responder, error == QLatin1String("no such client") ? 404 : 400, error);
            JsonReply::write(responder, 200, done);
        }));
    http.route(QStringLiteral("/_control/config"),
        withJsonBody([this](const QJsonObject& body, const QHttpServerRequest&, QHttpServerResponder& responder) {
            const QJsonValue given = body.value(QLatin1String("versions"));
            if (!given.isUndefined() && !given.isObject())
                return JsonReply::error(responder, 400, QStringLiteral("\"versions\" is not an object"));
            QString error;
            // Versions come first, so a refused change leaves the ping interval alone. Without
            // "versions" the object passed is empty.
            if (!m_versions.change(given.toObject(), &error))
                return JsonReply::error(responder, 400, error);
            if (body.contains(QLatin1String("pingMs")))
                m_ws.setPingInterval(body.value(QLatin1String("pingMs")).toInt());
            JsonReply::write(responder, 200, {{QStringLiteral("ok"), true}});
        }));
    http.route(QStringLiteral("/_control/devices"), [this](const QHttpServerRequest&, ResponderArg responder) {
        JsonReply::write(responder, 200, {{QStringLiteral("clients"), m_ws.clients()}});
    });
    http.route(QStringLiteral("/_control/record"), [this](const QHttpServerRequest& request, ResponderArg responder) {
        record(request, std::move(responder));
    });
    http.route(QStringLiteral("/_control/info"), [this](const QHttpServerRequest&, ResponderArg responder) {
        JsonReply::write(responder, 200,
            {{QStringLiteral("api"), m_server.port()}, {QStringLiteral("files"), m_files.port()},
                {QStringLiteral("wss"), m_ws.port()}, {QStringLiteral("uploadUrl"), m_files.uploadUrl()},
                {QStringLiteral("uploadDir"), m_files.uploadDir()}});
    });
}

void ControlApi::answer(const QJsonObject& body, QHttpServerResponder& responder)
{
    const QString path = body.value(QLatin1String("path")).toString();
    if (path.isEmpty())
        return JsonReply::error(responder, 400, QStringLiteral("\"path\" missing"));
    if (body.value(QLatin1String("reset")).toBool()) {
        m_answers.reset(path);
    } else {
        QString error;
        const std::optional<Answer> answer = Answer::fromJson(body, &error);
        // A refused answer leaves the one already set for the path in place.
        if (!answer)
            return JsonReply::error(responder, 400, error);
        m_answers.set(path, *answer);
    }
    JsonReply::write(responder, 200, {{QStringLiteral("ok"), true}});
}

void ControlApi::bind(const QJsonObject& body, QTcpSocket* connection, QHttpServerResponder&& responder)
{
    QString device = body.value(QLatin1String("device_id")).toString();
    const QString qr = body.value(QLatin1String("qr")).toString();
    if (device.isEmpty() && !qr.isEmpty()) {
        // The QR text carries the id between "?id=" and "&type=bind".
        const qsizetype from = qr.indexOf(QLatin1String("?id="));
        const qsizetype to = qr.indexOf(QLatin1String("&type=bind"));
        // For "x?id=AB12&type=bind" from is 1 and to is 9, so mid() takes 9 - 1 - 4 = 4
        // characters: "AB12". Missing or reversed markers leave device empty, which is answered
        // 400 below.
        if (from >= 0 && to > from)
            device = qr.mid(from + 4, to - from - 4);
    }
    if (device.isEmpty())
        return JsonReply::error(responder, 400, QStringLiteral("give \"device_id\" or a \"qr\" text with ?id=...&type=bind"));

    // A given "bind" object replaces these defaults whole, unlike uploadInfo, whose members are
    // laid over the defaults one by one.
    QJsonObject bind = body.value(QLatin1String("bind")).toObject(
        {{QStringLiteral("uid"), QStringLiteral("sim-phone")},
            {QStringLiteral("user"), QJsonObject{{QStringLiteral("user_id"), m_defaults.userId},
                                         {QStringLiteral("nickname"), QStringLiteral("模拟用户")}}}});
    // Set last, so a "type" in the test's own object cannot change the message kind.
    bind.insert(QStringLiteral("type"), QStringLiteral("bind"));

    const QJsonValue info = body.value(QLatin1String("uploadInfo"));
    QJsonObject result{{QStringLiteral("url"), m_files.uploadUrl()}, {QStringLiteral("token"), m_defaults.token},
        {QStringLiteral("server_id"), m_defaults.serverId}};
    const QJsonObject given = info.toObject();
    // With {"token": "t"} only the token changes; url and server_id keep their defaults, and
    // unknown names are added.
    for (auto it = given.begin(); it != given.end(); ++it)
        result.insert(it.key(), it.value());
    // Only a literal false holds the message back; a missing member or true sends the defaults.
    const bool sendInfo = !(info.isBool() && !info.toBool());

    auto held = std::make_shared<HeldResponder>(std::move(responder), connection);
    m_ws.whenDevice(device, body.value(QLatin1String("waitMs")).toInt(5000), [this, held, device, bind, result, sendInfo](int client) {
        // When the caller has gone, the device gets nothing either.
        if (!held->alive())
            return;
        if (!client)
            return JsonReply::error(held->responder, 404, QStringLiteral("device \"%1\" has no connection").arg(device));
        QJsonArray sent{QString::fromUtf8(JsonReply::compact(bind))};
        // The texts are sent from the array that is reported, so "sent" shows exactly what was
        // passed on, bind before uploadInfo.
        m_ws.sendText(client, sent[0].toString());
        if (sendInfo) {
            sent.append(QString::fromUtf8(JsonReply::compact({{QStringLiteral("type"), QStringLiteral("uploadInfo")},
                {QStringLiteral("result"), result}})));
            m_ws.sendText(client, sent[1].toString());
        }
        JsonReply::write(held->responder, 200,
            {{QStringLiteral("client"), client}, {QStringLiteral("device_id"), device}, {QStringLiteral("sent"), sent}});
    });
}

void ControlApi::record(const QHttpServerRequest& request, QHttpServerResponder&& responder)
{
    const QUrlQuery query = request.query();
    // A missing number reads as 0: no since asks from the start, and no waitMs answers at once.
    const qint64 since = query.queryItemValue(QStringLiteral("since")).toLongLong();
    const int waitMs = query.queryItemValue(QStringLiteral("waitMs")).toInt();
    // Reads the recorder when it runs, so after a wait the reply holds lines added meanwhile, and
    // a timeout still gives a normal 200.
    auto answer = [this, since](QHttpServerResponder& r) {
        JsonReply::write(r, 200, {{QStringLiteral("lines"), m_recorder.linesAfter(since)}, {QStringLiteral("last"), m_recorder.lastSeq()}});
    };
    if (waitMs <= 0 || m_recorder.lastSeq() > since)
        return answer(responder);

    // Long poll: answer at the first new line or when the wait is over.
    QTcpSocket* connection = m_server.connectionOf(request, responder);
    auto held = std::make_shared<HeldResponder>(std::move(responder), connection);
    // deleteLater() takes effect only once control is back in the event loop, so a second added
    // signal can still call finish before context goes; the shared flag keeps the reply to one.
    auto done = std::make_shared<bool>(false);
    auto finish = [held, done, answer] {
        if (*done)
            return;
        *done = true;
        if (held->alive())
            answer(held->responder);
    };
    // Both the signal and the timer hang on this object: whichever fires first deletes it, which
    // ends the other and frees the held responder with the lambdas.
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
