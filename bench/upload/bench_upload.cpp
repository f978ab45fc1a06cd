// Uploads one file to the same endpoint with curl and with the uploader's
// MultipartUploadClient, in turns, and prints throughput, the ratio and the
// client's peak RSS growth.
//
//   bench_upload --url https://127.0.0.1:PORT/Upload/index --ca ca.pem --file big.bin [--runs 3]

#include "base/Log.h"
#include "http/NetworkSetup.h"
#include "upload/MultipartUploadClient.h"
#include "upload/UploadWorkflow.h"
#include "viewlogic/ViewTexts.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Returns the first number after the key: "VmRSS:   5120 kB" gives 5120. The unit is dropped, so a
// line that holds a plain count, such as the context switches, works as well. Gives -1 when the
// file cannot be opened or no line starts with the key.
qint64 statusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // Matching at the line start keeps "voluntary_ctxt_switches:" from also hitting the
    // "nonvoluntary_ctxt_switches:" line.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Resets VmHWM to the current RSS, so the next peak is ours alone.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Takes its own copy, so sorting leaves the caller's run order alone. For 3 values it picks index
// 1; for 4 it picks index 2, the upper of the middle two, not their mean.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall time of one whole curl process, start-up and TLS handshake included, or -1 on failure.
double curlSeconds(const QString& url, const QString& ca, const QString& file)
{
    QProcess curl;
    QElapsedTimer t;
    t.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                         QStringLiteral("-F"), QStringLiteral("file=@") + file,
                                         QStringLiteral("--cacert"), ca, url});
    // Blocks the thread without a time limit; the event loop stands still meanwhile, so nothing of
    // ours competes with curl.
    curl.waitForFinished(-1);
    const double s = t.nsecsElapsed() / 1e9;
    if (curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return -1;
    }
    return s;
}

// The strings are taken by value because the coroutine suspends during an upload and must own what
// it uses afterwards. The result is the exit code of the program.
QCoro::Task<int> bench(QString url, QString ca, QString file, int runs)
{
    const double mib = QFileInfo(file).size() / 1048576.0;
    std::vector<double> ours, theirs;
    qint64 growthKb = 0;
    // Built once, outside the timed stretches, and reused by every run.
    MultipartUploadClient uploader(QStringLiteral(TAVIMO_CURL_MODULE));
    for (int i = 0; i < runs; ++i) {
        const double c = curlSeconds(url, ca, file);
        if (c < 0)
            co_return 1;
        theirs.push_back(c);

        resetPeak();
        // Read right after the reset, while peak and current RSS are about equal: a base of 40960
        // and a later peak of 47104 are 6144 kB of growth.
        const qint64 baseKb = statusKb("VmRSS:");
        const qint64 switchesBefore = statusKb("voluntary_ctxt_switches:");
        QElapsedTimer t;
        t.start();
        qint64 reports = 0;
        // The same work per progress report as the window's progress text.
        QJsonObject form;
        form.insert(QStringLiteral("name"), QStringLiteral("bench"));
        form.insert(QStringLiteral("is_double"), 0);
        // The reference to reports stays valid across the suspension, since the counter lives in
        // the coroutine frame.
        auto onProgress = [&reports](const ProgressReport& p) {
            ++reports;
            Log::d(ViewTexts::phaseText(Phase::uploading(QStringLiteral("bench"), p)));
        };
        const Result<UploadedFileInfo> r = co_await uploader.uploadFile(url, file, form, onProgress);
        const double s = t.nsecsElapsed() / 1e9;
        // An answer without a file id counts as a failed upload too.
        if (!r || !r.value->fileId) {
            std::fprintf(stderr, "upload failed: %s\n", qPrintable(r.error));
            co_return 1;
        }
        ours.push_back(s);
        // The largest growth of any run is kept, not the median.
        growthKb = std::max(growthKb, statusKb("VmHWM:") - baseKb);
        const qint64 switches = statusKb("voluntary_ctxt_switches:") - switchesBefore;
        std::printf("run %d: curl %.2f s (%.0f MiB/s), "
                    "tavimo %.2f s (%.0f MiB/s, %lld progress reports, %lld main-thread wake-ups)\n",
                    i + 1, c, mib / c, s, mib / s, static_cast<long long>(reports),
                    static_cast<long long>(switches));
        std::fflush(stdout);
    }
    const double mc = median(theirs), mo = median(ours);
    // The ratio divides curl's seconds by ours, so above 1 means we were faster: 2.0 s against 2.5
    // s prints 0.80.
    std::printf("median: curl %.0f MiB/s, tavimo %.0f MiB/s (%.2f x curl); "
                "tavimo peak RSS growth %.1f MiB\n",
                mib / mc, mib / mo, mc / mo, growthKb / 1024.0);
    co_return 0;
}

// Started from the event loop; its arguments live in its own frame.
QCoro::Task<> runAndQuit(QString url, QString ca, QString file, int runs, int* rc)
{
    *rc = co_await bench(std::move(url), std::move(ca), std::move(file), runs);
    // Comes after the result is stored, because main returns it as soon as the loop ends.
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
    // showHelp ends the process with code 2 and does not return.
    if (!cli.isSet(QStringLiteral("url")) || !cli.isSet(QStringLiteral("ca")) || !cli.isSet(QStringLiteral("file")))
        cli.showHelp(2);

    // Declared before logging is set up and removed when main returns, thus after Log::shutdown().
    QTemporaryDir logs;
    Log::Options options;
    options.logsDir = logs.path();
    options.processName = QStringLiteral("bench_upload");
    options.systemLog = false;
    Log::setUp(options);
    NetworkSetup::apply(cli.value(QStringLiteral("ca")));

    // Stays 1 if the loop ends before the benchmark has delivered a result.
    int rc = 1;
    // Deferred until the loop runs: a first curl failure finishes the coroutine without
    // suspending, and a quit() before exec() would have no effect, leaving the program hanging.
    QTimer::singleShot(0, &app, [&] {
        runAndQuit(cli.value(QStringLiteral("url")), cli.value(QStringLiteral("ca")), cli.value(QStringLiteral("file")),
                   cli.value(QStringLiteral("runs")).toInt(), &rc);
    });
    app.exec();
    Log::shutdown();
    return rc;
}
