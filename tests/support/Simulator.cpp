/*
 * Runs the simulator as a child process and drives it over its HTTPS control endpoint. start()
 * finds certificates, launches the program and learns its three ports from the ready line; the
 * URLs and every control request are built from those ports, so start() must succeed first. All
 * requests pass through call(), which blocks its caller on a local event loop. waitForRecord()
 * builds on the same call to follow the simulator's record by sequence number.
 */
#include "support/Simulator.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>

Simulator::Simulator() : Simulator(Options{}) {}

Simulator::Simulator(Options options) : m_options(std::move(options)) {}

Simulator::~Simulator()
{
    stop();
}

// Runs the script through bash and waits up to 60 seconds. error must not be null; it is written
// only on failure, with the script's output and errors together, as the channels are merged.
bool Simulator::makeCertificates(const QString& dir, QString* error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), {QStringLiteral(TOLVO_MAKE_CA), dir});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("make-ca.sh failed: ") + QString::fromLocal8Bit(p.readAll()) + p.errorString();
        return false;
    }
    return true;
}

// Made once per process, at the first call, and shared by all simulators that name no certDir. A
// failure is remembered as well: later calls return an empty string without another try. The
// folder lasts until the process exits.
QString Simulator::sharedCertDir()
{
    // Must stay a static declared ahead of kMade, whose initializer already writes into it.
    static QTemporaryDir dir;
    static const bool kMade = [] {
        QString error;
        const bool ok = dir.isValid() && makeCertificates(dir.path(), &error);
        if (!ok)
            qWarning("Simulator: %s", qPrintable(error));
        return ok;
    }();
    return kMade ? dir.path() : QString();
}

// Can be called again to restart: the old process is stopped first, and new ports are read.
// Uploads and the record keep their paths, since m_dir belongs to the object, not to the process.
bool Simulator::start()
{
    stop();
    m_certDir = m_options.certDir.isEmpty() ? sharedCertDir() : m_options.certDir;
    if (m_certDir.isEmpty() || !m_dir.isValid()) {
        m_error = QStringLiteral("no certificates or no scratch folder");
        return false;
    }
    QStringList args{
        QStringLiteral("--cert"), m_certDir + QStringLiteral("/server.pem"),
        QStringLiteral("--key"), m_certDir + QStringLiteral("/server.key"),
        QStringLiteral("--upload-dir"), uploadDir(),
        QStringLiteral("--record"), recordFile(),
        QStringLiteral("--ping-ms"), QString::number(m_options.pingMs),
    };
    args += m_options.arguments;

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test that crashes or is killed never reaches stop(); the simulator
    // then goes with it instead of lingering with the test's pipes open.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // The death signal set above is tied to the thread that starts the child, not to the whole
    // process, so the thread calling start() has to live as long as the simulator is needed.
    m_process->start(QStringLiteral(TOLVO_PRINTSIM), args);
    static const QRegularExpression kReady(QStringLiteral(R"(^tolvo-printsim ready api=(\d+) files=(\d+) wss=(\d+)$)"));
    // One limit of 20 seconds for the whole start; each wait below gets only what remains of it.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // Takes every complete line already buffered before looking at the process state. Lines
        // that don't match are dropped; "tolvo-printsim ready api=4001 files=4002 wss=4003" would
        // set the ports to 4001, 4002 and 4003.
        while (m_process->canReadLine()) {
            const QRegularExpressionMatch m = kReady.match(QString::fromUtf8(m_process->readLine()).trimmed());
            if (m.hasMatch()) {
                m_apiPort = m.captured(1).toInt();
                m_filesPort = m.captured(2).toInt();
                m_wssPort = m.captured(3).toInt();
                m_error.clear();
                return true;
            }
        }
        if (m_process->state() == QProcess::NotRunning)
            break;
        m_process->waitForReadyRead(int(deadline.remainingTime()));
    }
    // The message is built before stop(), which destroys m_process and its error text with it.
    m_error = QStringLiteral("tolvo-printsim did not get ready: ") + m_process->errorString();
    stop();
    return false;
}

// Harmless when nothing runs. Asks with SIGTERM and waits up to 5 seconds, then kills. The ports
// keep their last values, so the URLs still look usable afterwards.
void Simulator::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

QString Simulator::apiUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_apiPort); }
QString Simulator::wssUrl() const { return QStringLiteral("wss://127.0.0.1:%1").arg(m_wssPort); }
QString Simulator::filesUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_filesPort); }
QString Simulator::uploadUrl() const { return filesUrl() + QStringLiteral("/Upload/index"); }
QString Simulator::caFile() const { return m_certDir + QStringLiteral("/ca.pem"); }
QString Simulator::uploadDir() const { return m_dir.filePath(QStringLiteral("uploads")); }
QString Simulator::recordFile() const { return m_dir.filePath(QStringLiteral("record.jsonl")); }
qint64 Simulator::processId() const { return m_process ? m_process->processId() : 0; }

// Sends one request and waits for its end. The local event loop also delivers the thread's other
// events, so timers and sockets of the code under test keep working, and their handlers may run
// before this returns.
Simulator::Reply Simulator::call(const QByteArray& verb, const QString& path, const QJsonObject& body, int timeoutMs)
{
    if (!m_network) {
        m_network = std::make_unique<QNetworkAccessManager>();
        // Code under test may turn on the system's proxies; the control
        // endpoint is on loopback and must never go through one.
        m_network->setProxy(QNetworkProxy::NoProxy);
    }
    QNetworkRequest request(QUrl(apiUrl() + path));
    // A copy of the default with the CA added, used for this request alone: control calls work
    // whether or not the program trusts the test CA, and don't change what it trusts.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(caFile());
    request.setSslConfiguration(tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = m_network->sendCustomRequest(request, verb,
        verb == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact));

    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // abort() makes the reply emit finished, which ends the loop. With loop as its context the
    // timer dies when this function returns, so it can't fire later on a deleted reply.
    QTimer::singleShot(timeoutMs, &loop, [reply] { reply->abort(); });
    // A reply that has already finished won't signal again, and exec() would then wait for nothing
    // until the timeout.
    if (!reply->isFinished())
        loop.exec();

    Reply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A body that isn't a JSON object gives an empty one rather than an error.
    out.json = QJsonDocument::fromJson(reply->readAll()).object();
    // error is filled only when no HTTP status came. A 404 leaves status 404 and error empty; a
    // refused connection leaves status 0 and the reason in error.
    if (reply->error() != QNetworkReply::NoError && out.status == 0)
        out.error = reply->errorString();
    reply->deleteLater();
    return out;
}

Simulator::Reply Simulator::post(const QString& path, const QJsonObject& body)
{
    return call("POST", path, body, 30000);
}

Simulator::Reply Simulator::get(const QString& path)
{
    return call("GET", path, {}, 30000);
}

// The path is inserted last, so it replaces any "path" already in answer.
bool Simulator::setAnswer(const QString& apiPath, const QJsonObject& answer)
{
    QJsonObject body = answer;
    body.insert(QStringLiteral("path"), apiPath);
    return post(QStringLiteral("/_control/answer"), body).ok();
}

bool Simulator::resetAnswers()
{
    return post(QStringLiteral("/_control/reset")).ok();
}

// Text containing "?id=" is sent as "qr", anything else as "device_id". Both this and a non-empty
// uploadInfo override the same keys in extra; an empty uploadInfo is not sent, so one given in
// extra stays.
Simulator::Reply Simulator::bind(const QString& qrOrDeviceId, const QJsonObject& uploadInfo, const QJsonObject& extra)
{
    QJsonObject body = extra;
    body.insert(qrOrDeviceId.contains(QLatin1String("?id=")) ? QStringLiteral("qr") : QStringLiteral("device_id"),
        qrOrDeviceId);
    if (!uploadInfo.isEmpty())
        body.insert(QStringLiteral("uploadInfo"), uploadInfo);
    return post(QStringLiteral("/_control/bind"), body);
}

Simulator::Reply Simulator::socket(const QJsonObject& command)
{
    return post(QStringLiteral("/_control/socket"), command);
}

QJsonArray Simulator::devices()
{
    return get(QStringLiteral("/_control/devices")).json.value(QLatin1String("clients")).toArray();
}

// Fetches from the beginning every time. A failed request also gives an empty list, just like a
// record without lines.
QList<QJsonObject> Simulator::record()
{
    QList<QJsonObject> out;
    for (const QJsonValue& v : get(QStringLiteral("/_control/record?since=0")).json.value(QLatin1String("lines")).toArray())
        out.append(v.toObject());
    return out;
}

// Returns the first matching line, or nullopt on timeout or as soon as a request fails. Later
// lines of the same answer are not kept: to go on from a match, pass its seq as after.
std::optional<QJsonObject> Simulator::waitForRecord(const std::function<bool(const QJsonObject&)>& match,
    int timeoutMs, qint64 after)
{
    const QDeadlineTimer deadline(timeoutMs);
    qint64 seen = after;
    // A do loop, so even a zero timeout polls once, with waitMs raised to 1. The client waits 5
    // seconds longer than the simulator was asked to, so a quiet poll ends with an answer and not
    // an abort.
    do {
        // Long poll: the simulator answers at the first line after `seen`.
        const Reply r = call("GET",
            QStringLiteral("/_control/record?since=%1&waitMs=%2").arg(seen).arg(qMax<qint64>(1, deadline.remainingTime())),
            {}, int(deadline.remainingTime()) + 5000);
        if (!r.ok())
            return std::nullopt;
        for (const QJsonValue& v : r.json.value(QLatin1String("lines")).toArray()) {
            const QJsonObject line = v.toObject();
            seen = qMax(seen, qint64(line.value(QLatin1String("seq")).toDouble()));
            if (match(line))
                return line;
        }
    } while (!deadline.hasExpired());
    return std::nullopt;
}
