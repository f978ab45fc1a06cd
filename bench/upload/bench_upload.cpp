// Uploads one file to the same endpoint with curl, with a plain QSslSocket
// writer and with UploadHelper, in turns, and prints throughput, the ratios
// and UploadHelper's peak RSS growth.
//
//   bench_upload --url https://127.0.0.1:PORT/Upload/index --ca ca.pem --file big.bin [--runs 3]

#include "App/logger/Log.h"
#include "link/http/HttpApi.h"
#include "link/http/NetworkSetup.h"
#include "upload/UploadHelper.h"
#include "upload/UploadPrintFileHelper.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QSslSocket>
#include <QUrl>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

qint64 statusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The same multipart body written straight onto a QSslSocket on this thread in
// 256 KiB pieces, up to 4 MiB queued: what Qt's TLS socket can do without the
// network manager's HTTP thread in between. Diagnosis only; the answer is
// read just far enough to see its status line.
double directSeconds(const QString& url, const QString& file)
{
    const QUrl u(url);
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray boundary = "----bench" + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    const QByteArray head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\""
                            + QFileInfo(file).fileName().toUtf8() + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    const QByteArray tail = "\r\n--" + boundary + "--\r\n";
    const qint64 length = head.size() + in.size() + tail.size();

    QSslSocket socket;
    QEventLoop loop;
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    QByteArray answer;
    bool headSent = false, tailSent = false;
    // The handshake's own writes signal too; nothing goes before the head.
    auto pump = [&] {
        if (!headSent)
            return;
        while (socket.bytesToWrite() + socket.encryptedBytesToWrite() < 4 * 1024 * 1024 && !in.atEnd()) {
            const qint64 n = in.read(chunk.data(), chunk.size());
            if (n <= 0)
                break;
            socket.write(chunk.constData(), n);
        }
        if (in.atEnd() && !tailSent) {
            socket.write(tail);
            tailSent = true;
        }
    };
    QObject::connect(&socket, &QSslSocket::encrypted, [&] {
        socket.write("POST " + u.path().toUtf8() + " HTTP/1.1\r\nHost: " + u.authority().toUtf8()
                     + "\r\nContent-Type: multipart/form-data; boundary=" + boundary
                     + "\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n" + head);
        headSent = true;
        pump();
    });
    QObject::connect(&socket, &QSslSocket::encryptedBytesWritten, pump);
    QObject::connect(&socket, &QSslSocket::readyRead, [&] {
        answer += socket.readAll();
        if (answer.contains("\r\n"))
            loop.quit();
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, [&] {
        answer += socket.readAll();
        loop.quit();
    });

    QElapsedTimer t;
    t.start();
    socket.connectToHostEncrypted(u.host(), quint16(u.port(443)));
    loop.exec();
    const double s = t.nsecsElapsed() / 1e9;
    if (!answer.startsWith("HTTP/1.1 200")) {
        std::fprintf(stderr, "direct: %s %s\n", qPrintable(socket.errorString()), answer.left(40).constData());
        return -1;
    }
    return s;
}

// Resets VmHWM to the current RSS, so the next peak is ours alone.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double curlSeconds(const QString& url, const QString& ca, const QString& file)
{
    QProcess curl;
    QElapsedTimer t;
    t.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                         QStringLiteral("-F"), QStringLiteral("file=@") + file,
                                         QStringLiteral("--cacert"), ca, url});
    curl.waitForFinished(-1);
    const double s = t.nsecsElapsed() / 1e9;
    if (curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return -1;
    }
    return s;
}

QCoro::Task<int> bench(QString url, QString ca, QString file, int runs)
{
    const double mib = QFileInfo(file).size() / 1048576.0;
    std::vector<double> ours, theirs, direct;
    qint64 growthKb = 0;
    for (int i = 0; i < runs; ++i) {
        const double c = curlSeconds(url, ca, file);
        if (c < 0)
            co_return 1;
        theirs.push_back(c);

        const double d = directSeconds(url, file);
        if (d < 0)
            co_return 1;
        direct.push_back(d);

        resetPeak();
        const qint64 baseKb = statusKb("VmRSS:");
        const qint64 switchesBefore = statusKb("voluntary_ctxt_switches:");
        QElapsedTimer t;
        t.start();
        qint64 reports = 0;
        // The same work per progress report as the window's progress text.
        QJsonObject form;
        form.insert(QStringLiteral("name"), QStringLiteral("bench"));
        form.insert(QStringLiteral("is_double"), 0);
        auto onProgress = [&reports](const ProgressReport& p) {
            ++reports;
            Log::d(UploadWorkflow::progressText(p, QStringLiteral("bench")));
        };
        const Result<UploadedFileInfo> r = co_await UploadHelper::shared().uploadFile(url, file, form, onProgress);
        const double s = t.nsecsElapsed() / 1e9;
        if (!r || !r.value->fileId) {
            std::fprintf(stderr, "upload failed: %s\n", qPrintable(r.error));
            co_return 1;
        }
        ours.push_back(s);
        growthKb = std::max(growthKb, statusKb("VmHWM:") - baseKb);
        const qint64 switches = statusKb("voluntary_ctxt_switches:") - switchesBefore;
        std::printf("run %d: curl %.2f s (%.0f MiB/s), direct QSslSocket %.2f s (%.0f MiB/s), "
                    "UploadHelper %.2f s (%.0f MiB/s, %lld progress reports, %lld main-thread wake-ups)\n",
                    i + 1, c, mib / c, d, mib / d, s, mib / s, static_cast<long long>(reports),
                    static_cast<long long>(switches));
        std::fflush(stdout);
    }
    const double mc = median(theirs), mo = median(ours), md = median(direct);
    std::printf("median: curl %.0f MiB/s, direct %.0f MiB/s (%.2f x curl), UploadHelper %.0f MiB/s (%.2f x curl); "
                "UploadHelper peak RSS growth %.1f MiB\n",
                mib / mc, mib / md, mc / md, mib / mo, mc / mo, growthKb / 1024.0);
    co_return 0;
}

// Started from the event loop; its arguments live in its own frame.
QCoro::Task<> runAndQuit(QString url, QString ca, QString file, int runs, int* rc)
{
    *rc = co_await bench(std::move(url), std::move(ca), std::move(file), runs);
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.addOption({QStringLiteral("url"), QStringLiteral("upload endpoint"), QStringLiteral("url")});
    cli.addOption({QStringLiteral("ca"), QStringLiteral("CA file of the endpoint"), QStringLiteral("pem")});
    cli.addOption({QStringLiteral("file"), QStringLiteral("file to upload"), QStringLiteral("path")});
    cli.addOption({QStringLiteral("runs"), QStringLiteral("runs of each"), QStringLiteral("n"), QStringLiteral("3")});
    cli.process(app);
    if (!cli.isSet(QStringLiteral("url")) || !cli.isSet(QStringLiteral("ca")) || !cli.isSet(QStringLiteral("file")))
        cli.showHelp(2);

    QTemporaryDir logs;
    Log::Options options;
    options.logsDir = logs.path();
    options.processName = QStringLiteral("bench_upload");
    options.systemLog = false;
    Log::setUp(options);
    NetworkSetup::apply(cli.value(QStringLiteral("ca")));

    int rc = 1;
    QTimer::singleShot(0, &app, [&] {
        runAndQuit(cli.value(QStringLiteral("url")), cli.value(QStringLiteral("ca")), cli.value(QStringLiteral("file")),
                   cli.value(QStringLiteral("runs")).toInt(), &rc);
    });
    app.exec();
    Log::shutdown();
    return rc;
}
