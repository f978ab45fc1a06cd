#include "support/NetTest.h"
#include "UploadTestSupport.h"

#include "http/HttpApi.h"
#include "support/PhasePrinter.h"
#include "support/Simulator.h"
#include "state/MainState.h"
#include "state/Shutdown.h"
#include "upload/ExchangeModule.h"
#include "upload/MultipartUploadClient.h"
#include "upload/UploadWorkflow.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using NetTest::await;

namespace {

const QString kToken = QStringLiteral("tok-SECRET-42");
const Phase kFailedReport = Phase::failed(FailReason::NotSent, QStringLiteral("Report"));
const Phase kWaiting = Phase::waiting();
const Phase kSucceeded = Phase::succeeded();

Phase starting(const QString& name)
{
    return Phase::starting(name);
}
Phase delivered(const QString& name)
{
    return Phase::delivered(name);
}

void drain()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

class UploadTest : public NetTest::SimulatorSuite {
protected:
    void SetUp() override
    {
        SimulatorSuite::SetUp();
        pdfPath = spool.filePath("job-7.pdf");
        ticketPath = spool.filePath("job-7.job");
        // Big enough for several 16 KiB writes, so progress reports come.
        QByteArray pdf("%PDF-1.4\n");
        for (int i = 0; i < 96 * 1024; ++i)
            pdf.append(char(QRandomGenerator::global()->bounded(256)));
        writeFile(pdfPath, pdf);
        writeFile(ticketPath, "dmCopies:1\nname:Report\nOthers:sides=two-sided-long-edge "
                              "com.apple.print.JobInfo.PMJobName=Report");
        pdfSha1 = QCryptographicHash::hash(pdf, QCryptographicHash::Sha1).toHex();

        api = std::make_unique<HttpApi>(sim->apiUrl(), sim->apiUrl(), "dev-0001", network);
        uploader = std::make_unique<MultipartUploadClient>(QStringLiteral(TAVIMO_CURL_MODULE));
        QObject::connect(&state, &MainState::phaseChanged, [this] { phases.append(state.phase()); });
        QObject::connect(&state, &MainState::closeCountdownChanged,
                         [this] { countdown.append(state.closeCountdown().value_or(-1)); });
        workflow = workflowWith(*uploader);
    }

    // The run's workflow on the given client, the rest of it this fixture's.
    std::unique_ptr<UploadWorkflow> workflowWith(MultipartUploadClient& client)
    {
        return std::make_unique<UploadWorkflow>(UploadWorkflow::Dependencies{
            *api, client, state, ticketPath, pdfPath,
            [this](qint64 seconds) { shutdown.startCloseCountdown(seconds); },
            // records each wait asked for; returns at once
            [this](std::chrono::milliseconds d) {
                waits.push_back(d);
                return QCoro::sleepFor(1ms);
            },
            // what would be logged: each phase as it is shown, at once
            [this](const Phase& phase) { narrated.append(phase); }});
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Requests the simulator saw on path since the test began.
    QList<QJsonObject> seen(const QString& path) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject& l : sim->record())
            if (l.value("seq").toInteger() > after && l.value("path") == path && l.value("kind") == "http")
                out.append(l);
        return out;
    }

    void runWorkflow(const QString& url, const QString& token, const QString& serverId)
    {
        await(workflow->run({url, token, serverId}));
        drain();
    }
    QList<Phase> nonProgress() const
    {
        QList<Phase> out;
        for (const Phase& p : phases)
            if (p.step != Phase::Step::Uploading)
                out.append(p);
        return out;
    }
    QList<Phase> progress() const
    {
        QList<Phase> out;
        for (const Phase& p : phases)
            if (p.step == Phase::Step::Uploading)
                out.append(p);
        return out;
    }

    QTemporaryDir spool;
    QString pdfPath, ticketPath;
    QByteArray pdfSha1;
    QNetworkAccessManager network;
    std::unique_ptr<HttpApi> api;
    std::unique_ptr<MultipartUploadClient> uploader;
    MainState state{false};
    int quits = 0;
    Shutdown shutdown{{.state = state, .quit = [this] { ++quits; }, .tick = 10ms}};
    std::unique_ptr<UploadWorkflow> workflow;
    QList<Phase> phases;
    QList<Phase> narrated;
    QList<qint64> countdown;
    std::vector<std::chrono::milliseconds> waits;
};

// ---- MultipartUploadClient on its own

TEST_F(UploadTest, MultipartCarriesFieldsThenTheFile)
{
    QList<ProgressReport> reports;
    const QJsonObject form{{"name", "报告 1&2"}, {"token", kToken}, {"is_double", 1}, {"is_colour", 0}};
    const auto got = await(uploader->uploadFile(sim->uploadUrl(), pdfPath, form,
                                                [&](const ProgressReport& r) { reports.append(r); }));
    ASSERT_TRUE(got) << got.error.toStdString();
    EXPECT_EQ(got.value->fileId.value_or("").startsWith("sim-file-"), true);
    EXPECT_EQ(got.value->sha1, QString::fromLatin1(pdfSha1));

    const QList<QJsonObject> lines = seen("/Upload/index");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].value("form").toObject(),
              (QJsonObject{{"name", "报告 1&2"}, {"token", kToken}, {"is_double", "1"}, {"is_colour", "0"}}));
    const QJsonArray parts = lines[0].value("parts").toArray();
    ASSERT_EQ(parts.size(), 5);
    const QJsonObject file = parts.last().toObject();
    EXPECT_EQ(file.value("field"), "file");
    EXPECT_EQ(file.value("filename"), "job-7.pdf");
    EXPECT_EQ(file.value("contentType"), "application/pdf");
    EXPECT_EQ(file.value("sha1").toString().toLatin1(), pdfSha1);
    EXPECT_EQ(file.value("size").toInteger(), QFileInfo(pdfPath).size());

    // progress: on this thread, rising, 64-bit totals of the whole body
    ASSERT_FALSE(reports.isEmpty());
    // The first report comes before the end, so the window shows progress
    // for a file of a few pieces too.
    EXPECT_LT(reports.first().completed, reports.first().total);
    for (qsizetype i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i].completed, reports[i - 1].completed);
    EXPECT_GT(reports.last().total, QFileInfo(pdfPath).size());
    // the last report completes the body the server was told of
    EXPECT_EQ(reports.last().total, lines[0].value("contentLength").toInteger());
    EXPECT_EQ(reports.last().completed, reports.last().total);

    const QString log = NetTest::logText();
    EXPECT_FALSE(log.contains(kToken));
    EXPECT_TRUE(log.contains("UploadHelper uploadFile: " + pdfPath + " -> " + sim->uploadUrl()
                             + R"( , {"is_colour":0,"is_double":1,"name":"报告 1&2","token":"******"})"));
    EXPECT_TRUE(log.contains("UploadHelper progress -> "));
    EXPECT_TRUE(log.contains("UploadHelper 上传成功 " + pdfPath + " -> {"));
}

TEST_F(UploadTest, AnyReplyIsReadFailuresAreTransportOnly)
{
    struct Row {
        const char* name;
        QJsonObject answer;       // on /Upload/index; empty: none set
        bool missingFile;
        bool ok;
        QString logTail;          // after "<path> -> "
        std::optional<QString> fileId;
    };
    const Row rows[] = {
        {"500 with JSON", {{"status", 500}, {"body", QJsonObject{{"FileId", "f-500"}}}}, false, true, "{\"FileId\":\"f-500\"}", "f-500"},
        {"no body", {{"status", 200}, {"body", ""}}, false, true, "noData", std::nullopt},
        {"body not UTF-8", {{"bodyBase64", "/w=="}}, false, true, "noData", std::nullopt},
        {"not JSON", {{"body", "<html>busy</html>"}}, false, true, "<html>busy</html>", std::nullopt},
        {"missing file", {}, true, false, "", std::nullopt},
        {"connection cut", {{"cutAtPercent", 50}}, false, false, "", std::nullopt},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(sim->resetAnswers());
        if (!row.answer.isEmpty()) {
            ASSERT_TRUE(sim->setAnswer("/Upload/index", row.answer)) << row.name;
        }
        const QString path = row.missingFile ? spool.filePath("gone.pdf") : pdfPath;
        const auto got = await(uploader->uploadFile(sim->uploadUrl(), path, {{"a", "b"}}));
        ASSERT_EQ(bool(got), row.ok) << row.name << ": " << got.error.toStdString();
        const QString log = NetTest::logText();
        if (row.ok) {
            EXPECT_EQ(got.value->fileId, row.fileId) << row.name;
            EXPECT_TRUE(log.contains("UploadHelper 上传成功 " + path + " -> " + row.logTail)) << row.name;
        } else {
            EXPECT_TRUE(log.contains("UploadHelper  上传失败 " + path + " -> " + got.error)) << row.name;
        }
    }
}

// ---- The workflow

TEST_F(UploadTest, DeliversNotifiesAndCountsDown)
{
    runWorkflow(sim->uploadUrl(), kToken, "7");

    const QList<QJsonObject> uploads = seen("/Upload/index");
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads[0].value("form").toObject(), (QJsonObject{
                                                       {"order_type", "0"},
                                                       {"source", "macOS"},
                                                       {"domain", sim->uploadUrl()},
                                                       {"name", "Report"},
                                                       {"token", kToken},
                                                       {"server_id", "7"},
                                                       {"is_double", "1"},
                                                       {"is_colour", "0"},
                                                   }));
    const QJsonObject file = uploads[0].value("parts").toArray().last().toObject();
    EXPECT_EQ(file.value("filename"), "job-7.pdf");
    EXPECT_EQ(file.value("contentType"), "application/pdf");
    EXPECT_EQ(file.value("sha1").toString().toLatin1(), pdfSha1);

    const QList<QJsonObject> users = seen("/index/api/get_user_info");
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(users[0].value("form").toObject(), (QJsonObject{{"token", kToken}}));
    const QList<QJsonObject> notes = seen("/miniprogram/Minapi/sendclient");
    ASSERT_EQ(notes.size(), 1);
    const QJsonObject noteForm = notes[0].value("form").toObject();
    EXPECT_EQ(noteForm.value("user_id"), "10001");
    EXPECT_TRUE(noteForm.value("message").toString().startsWith("sim-file-"));
    EXPECT_EQ(noteForm.value("type"), "driver_files");

    EXPECT_EQ(nonProgress(), (QList<Phase>{starting("Report"), delivered("Report"), kSucceeded}));
    // every phase shown is narrated, in the order shown
    EXPECT_EQ(narrated, phases);
    // the progress: of this job, rising, never the complete report
    const QList<Phase> sent = progress();
    ASSERT_FALSE(sent.isEmpty());
    for (qsizetype i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].subject, "Report");
        EXPECT_LT(sent[i].progress.completed, sent[i].progress.total);
        EXPECT_GT(sent[i].progress.total, QFileInfo(pdfPath).size());
        if (i > 0) {
            EXPECT_GE(sent[i].progress.completed, sent[i - 1].progress.completed);
        }
    }
    EXPECT_TRUE(waits.empty());

    // the 30-second countdown, on a 10 ms tick here
    ASSERT_TRUE(QTest::qWaitFor([&] { return quits > 0; }, 20000));
    QList<qint64> expected;
    for (qint64 s = 30; s >= 1; --s)
        expected.append(s);
    EXPECT_EQ(countdown, expected);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(QFile::exists(pdfPath) && QFile::exists(ticketPath));
}

TEST_F(UploadTest, EmptyInputNeverTouchesTheNetwork)
{
    const QStringList inputs[] = {{"", kToken, "7"}, {"https://x", "", "7"}, {"https://x", kToken, ""}};
    for (const QStringList& in : inputs) {
        phases.clear();
        waits.clear();
        runWorkflow(in[0], in[1], in[2]);
        EXPECT_EQ(phases, (QList<Phase>{Phase::failed(FailReason::NoLogin), kWaiting})) << in.join('|').toStdString();
        EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{2000ms});
    }
    EXPECT_EQ(lastSeq(), after);
}

TEST_F(UploadTest, MissingPdfLeavesItsPathOnScreen)
{
    QFile::remove(pdfPath);
    runWorkflow(sim->uploadUrl(), kToken, "7");
    EXPECT_EQ(phases, QList<Phase>{Phase::failed(FailReason::PdfMissing, pdfPath)});
    EXPECT_TRUE(waits.empty());
    EXPECT_TRUE(seen("/Upload/index").isEmpty());
}

// The spool folder may have been another account's, who could swap the PDF
// or the ticket for a link to one of the user's own files, or leave one of
// its own there. Neither is read nor sent: a PDF like that is as if missing
// (its path on screen), a ticket as if missing (the job named by the PDF),
// and a line says why.
TEST_F(UploadTest, APdfOrTicketThatIsNotTheUsersOwnFileIsNeitherReadNorSent)
{
    const QString secret = spool.filePath("bashrc");
    writeFile(secret, "PRIVATE name:Stolen\n");
    const uid_t other = 65534;
    struct Row {
        const char* name;
        bool pdf;  // false: the ticket
        bool needsRoot;
        std::function<void(const QString& path)> plant;
        QString why;
    };
    const auto link = [&](const QString& path) {
        QFile::remove(path);
        ASSERT_TRUE(QFile::link(secret, path));
    };
    const auto othersFile = [&](const QString& path) { ASSERT_EQ(::chown(QFile::encodeName(path), other, other), 0); };
    const auto fifo = [&](const QString& path) {
        QFile::remove(path);
        ASSERT_EQ(::mkfifo(QFile::encodeName(path), 0600), 0);
    };
    const Row rows[] = {
        {"the PDF a link to the user's file", true, false, link, "拒绝读取符号链接："},
        {"the PDF another account's file", true, true, othersFile, "文件不属于当前用户："},
        {"the PDF a FIFO", true, false, fifo, "不是普通文件："},
        {"the ticket a link to the user's file", false, false, link, "拒绝读取符号链接："},
        {"the ticket another account's file", false, true, othersFile, "文件不属于当前用户："},
    };
    const QByteArray pdf = [&] {
        QFile f(pdfPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QByteArray ticket("dmCopies:1\nname:Report\nOthers:sides=one-sided");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) {
            std::cout << "skipped row (needs root to give a file to another account): " << row.name << "\n";
            continue;
        }
        QFile::remove(pdfPath);
        QFile::remove(ticketPath);
        writeFile(pdfPath, pdf);
        writeFile(ticketPath, ticket);
        const QString path = row.pdf ? pdfPath : ticketPath;
        row.plant(path);
        after = lastSeq();
        phases.clear();
        runWorkflow(sim->uploadUrl(), kToken, "7");
        if (row.pdf) {
            EXPECT_EQ(phases, QList<Phase>{Phase::failed(FailReason::PdfMissing, pdfPath)});
            EXPECT_TRUE(seen("/Upload/index").isEmpty());
            EXPECT_TRUE(NetTest::logText().contains("UploadPrintFileHelper 无法读取PDF文件：" + row.why + pdfPath));
        } else {
            ASSERT_EQ(seen("/Upload/index").size(), 1);
            EXPECT_EQ(seen("/Upload/index")[0].value("form").toObject().value("name"), "job-7.pdf");
            EXPECT_EQ(nonProgress().value(0), starting("job-7.pdf"));
            const QJsonArray parts = seen("/Upload/index")[0].value("parts").toArray();
            EXPECT_EQ(parts.last().toObject().value("sha1").toString().toLatin1(), pdfSha1);
            EXPECT_TRUE(NetTest::logText().contains("PrintJobParser 解析Job信息 异常：" + row.why + ticketPath));
        }
        EXPECT_FALSE(NetTest::logText().contains(QStringLiteral("Stolen")));
    }
}

// The name every text and the "name" field carry: the ticket's PMJobName, else
// its "name" line (the job's title on Linux), else the PDF's file name.
TEST_F(UploadTest, TheTicketNamesTheJobElseThePdfDoes)
{
    const struct {
        const char* name;
        QByteArray ticket;
        QString shown;
    } rows[] = {
        {"Linux title in the name line", "dmCopies:1\nname:Quarterly Report\nOthers:job-uuid=urn:uuid:1 sides=one-sided",
         "Quarterly Report"},
        {"PMJobName over the name line", "dmCopies:1\nname:quarterly\nOthers:com.apple.print.JobInfo.PMJobName=Q3\\ Report",
         "Q3 Report"},
        {"empty name line", "dmCopies:1\nname:\nOthers:sides=one-sided", "job-7.pdf"},
        {"no name line", "dmCopies:1\nOthers:sides=one-sided", "job-7.pdf"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(ticketPath, row.ticket);
        after = lastSeq();
        phases.clear();
        runWorkflow(sim->uploadUrl(), kToken, "7");
        ASSERT_EQ(seen("/Upload/index").size(), 1);
        EXPECT_EQ(seen("/Upload/index")[0].value("form").toObject().value("name"), row.shown);
        EXPECT_EQ(nonProgress(), (QList<Phase>{starting(row.shown), delivered(row.shown), kSucceeded}));
        EXPECT_FALSE(progress().isEmpty());
        for (const Phase& p : progress())
            EXPECT_EQ(p.subject, row.shown);
    }
}

// Each way a run can fail after the start: its reason, its wait, then the
// waiting that brings the QR code back. The spool files stay.
TEST_F(UploadTest, FailuresShowWaitAndClear)
{
    const Phase notFound = Phase::failed(FailReason::UnknownUser, "Report");
    const Phase accepted = delivered("Report");
    struct Row {
        const char* name;
        QString path;
        QJsonObject answer;
        QList<Phase> phases;  // after the start, progress left out
        std::chrono::milliseconds wait;
    };
    const Row rows[] = {
        {"no FileId", "/Upload/index", {{"body", QJsonObject{{"code", 1}, {"msg", "full"}}}}, {kFailedReport, kWaiting}, 5000ms},
        {"upload reply not JSON", "/Upload/index", {{"body", "<html>"}}, {kFailedReport, kWaiting}, 5000ms},
        {"upload cut", "/Upload/index", {{"cutAtPercent", 50}}, {kFailedReport, kWaiting}, 5000ms},
        {"numeric user id", "/index/api/get_user_info",
         {{"body", QJsonObject{{"status", 1}, {"result", QJsonObject{{"user_id", 10086}}}}}}, {accepted, notFound, kWaiting}, 2000ms},
        {"no user", "/index/api/get_user_info", {{"body", QJsonObject{{"status", 0}, {"msg", "no"}}}},
         {accepted, notFound, kWaiting}, 2000ms},
        {"user lookup dropped", "/index/api/get_user_info", {{"drop", true}}, {accepted, kFailedReport, kWaiting}, 5000ms},
        {"notification dropped", "/miniprogram/Minapi/sendclient", {{"drop", true}}, {accepted, kFailedReport, kWaiting}, 5000ms},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(sim->resetAnswers());
        ASSERT_TRUE(sim->setAnswer(row.path, row.answer)) << row.name;
        phases.clear();
        waits.clear();
        runWorkflow(sim->uploadUrl(), kToken, "7");
        QList<Phase> expected{starting("Report")};
        expected += row.phases;
        EXPECT_EQ(nonProgress(), expected) << row.name;
        EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{row.wait}) << row.name;
        EXPECT_TRUE(QFile::exists(pdfPath) && QFile::exists(ticketPath)) << row.name;
    }
    EXPECT_TRUE(NetTest::logText().contains(R"(上传文件异常：{"Pages":0,"code":1,"error":false,"id":0,"msg":"full","price":""})"));
    EXPECT_EQ(quits, 0);
}

// The login token goes only over TLS: an upload address of the service that
// is not https fails the run as a transport error would (its text, its wait,
// then the QR code back), with a log line naming the address and no
// connection to it at all. The listener on its port stands for the plain
// server: a connection of our own is the only one it ever sees.
TEST_F(UploadTest, UploadAddressNotHttpsIsRefusedBeforeAnyConnection)
{
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    QList<quint16> accepted;  // peer ports, in order
    QObject::connect(&plain, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* c = plain.nextPendingConnection())
            accepted << c->peerPort();
    });
    const QString at = QStringLiteral("127.0.0.1:%1").arg(plain.serverPort());
    const struct {
        const char* name;
        QString url;
    } rows[] = {
        {"http", "http://" + at + "/Upload/index"},
        {"http in capitals, a token in the query", "HTTP://" + at + "/Upload/index?token=" + kToken},
        {"ws", "ws://" + at + "/Upload/index"},
        {"scheme-relative", "//" + at + "/Upload/index"},
        {"the colon still missing", "https//" + at + "/Upload/index"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        phases.clear();
        waits.clear();
        runWorkflow(row.url, kToken, "7");
        EXPECT_EQ(phases, (QList<Phase>{kFailedReport, kWaiting}));
        EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{5000ms});
        const QString masked = QString(row.url).replace(kToken, QStringLiteral("******"));
        EXPECT_TRUE(NetTest::logText().contains("UploadPrintFileHelper 拒绝非https上传地址：" + masked + "\n"));
    }

    QTcpSocket sentinel;
    sentinel.connectToHost(QHostAddress::LocalHost, plain.serverPort());
    ASSERT_TRUE(sentinel.waitForConnected(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !accepted.isEmpty(); }, 20000));
    EXPECT_EQ(accepted, QList<quint16>{sentinel.localPort()}) << "a connection came before our own";
    const QString log = NetTest::logText();
    EXPECT_FALSE(log.contains(kToken));
    EXPECT_FALSE(log.contains("UploadHelper uploadFile: " + pdfPath + " -> " + "http://" + at));
}

TEST_F(UploadTest, NotificationWithoutStatusIsSentThreeTimes)
{
    struct Row {
        const char* name;
        QJsonObject body;
        int sends;
    };
    const Row rows[] = {
        {"never a status", {{"msg", "queued"}}, 3},
        {"status 0 at once", {{"status", 0}}, 1},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(sim->setAnswer("/miniprogram/Minapi/sendclient", {{"body", row.body}})) << row.name;
        after = lastSeq();
        phases.clear();
        waits.clear();
        runWorkflow(sim->uploadUrl(), kToken, "7");
        EXPECT_EQ(seen("/miniprogram/Minapi/sendclient").size(), row.sends) << row.name;
        EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(row.sends == 3 ? 3 : 0, 1000ms)) << row.name;
        EXPECT_EQ(nonProgress().last(), kSucceeded) << row.name;
    }
}

// The owner may change its own PDF in place while it goes out. Shorter than
// the Content-Length promised: the upload ends at once with a text that says
// so, the server never gets a whole form and nobody waits for bytes that
// cannot come. Longer: the promised length goes out, the file as it was when
// the upload began.
TEST_F(UploadTest, APdfChangedInPlaceDuringTheUploadEndsAtOnce)
{
    QByteArray pdf("%PDF-1.4\n");
    pdf.resize(4 * 1024 * 1024, 'x');
    const qint64 size = pdf.size();
    const QString shorter = "The file " + pdfPath + " became shorter during the upload";
    const struct {
        const char* name;
        qint64 newSize;  // at the first progress report
        QString error;   // empty: delivered
    } rows[] = {
        {"shorter than what was read", 1024, shorter},
        {"shorter than promised, longer than what was read", size / 2, shorter},
        {"emptied", 0, shorter},
        {"longer", size + 100, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(pdfPath, pdf);
        after = lastSeq();
        bool changed = false;
        std::optional<Result<UploadedFileInfo>> got;
        auto task = uploader->uploadFile(sim->uploadUrl(), pdfPath, {{"a", "b"}}, [&](const ProgressReport&) {
            if (!std::exchange(changed, true)) {
                EXPECT_EQ(::truncate(QFile::encodeName(pdfPath), row.newSize), 0);
            }
        });
        auto done = task.then([&](Result<UploadedFileInfo> r) { got = std::move(r); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 20000)) << "the upload did not end";
        EXPECT_TRUE(changed);
        const QList<QJsonObject> lines = seen("/Upload/index");
        if (row.error.isEmpty()) {
            ASSERT_TRUE(*got) << got->error.toStdString();
            ASSERT_EQ(lines.size(), 1);
            const QJsonObject file = lines[0].value("parts").toArray().last().toObject();
            EXPECT_EQ(file.value("sha1").toString().toLatin1(),
                      QCryptographicHash::hash(pdf, QCryptographicHash::Sha1).toHex());
            continue;
        }
        ASSERT_FALSE(*got);
        EXPECT_EQ(got->error, row.error);
        EXPECT_TRUE(NetTest::logText().contains("UploadHelper  上传失败 " + pdfPath + " -> " + row.error));
        for (const QJsonObject& l : lines)
            EXPECT_NE(l.value("answer").toObject().value("status").toInt(), 200) << QJsonDocument(l).toJson().toStdString();
    }
}

// The same in the workflow: the window says what it says for any failed
// upload, then the QR code comes back; the spool files stay for the next try.
TEST_F(UploadTest, APdfShortenedDuringTheWorkflowFailsLikeATransportError)
{
    // Large enough that the window's first progress text, which comes
    // through the main queue, lands long before the last piece is read:
    // the upload reads ahead of the server by a few MiB at most.
    QByteArray pdf("%PDF-1.4\n");
    pdf.resize(16 * 1024 * 1024, 'x');
    writeFile(pdfPath, pdf);
    bool changed = false;
    QObject::connect(&state, &MainState::phaseChanged, [&] {
        if (state.phase().step == Phase::Step::Uploading && !std::exchange(changed, true)) {
            ASSERT_EQ(::truncate(QFile::encodeName(pdfPath), 0), 0);
        }
    });
    runWorkflow(sim->uploadUrl(), kToken, "7");
    EXPECT_TRUE(changed);
    EXPECT_EQ(nonProgress(), (QList<Phase>{starting("Report"), kFailedReport, kWaiting}));
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{5000ms});
    EXPECT_TRUE(NetTest::logText().contains("UploadHelper  上传失败 " + pdfPath + " -> The file " + pdfPath
                                            + " became shorter during the upload"));
    EXPECT_TRUE(QFile::exists(pdfPath) && QFile::exists(ticketPath));
    EXPECT_TRUE(seen("/index/api/get_user_info").isEmpty());
}

// The HTTP client's module missing or unfit: the run fails as a transport
// error would (its text, its wait, then the QR code back) with the loader's
// reason in the log, nothing reaches the server, the spool files stay and
// the next run with the module delivers them whole.
TEST_F(UploadTest, AnUnloadableHttpClientFailsTheRunAndLosesNothing)
{
    QTemporaryDir modules;
    ASSERT_TRUE(modules.isValid());
    const QString missing = modules.filePath(QStringLiteral("gone/libtavimo-curl.so"));
    const QString notElf = modules.filePath(QStringLiteral("libtavimo-curl.so"));
    // Longer than an ELF header, so that the loader reads one and refuses it.
    writeFile(notElf, QByteArray("not a shared object\n").repeated(16));
    const QString otherLibrary = QStringLiteral(TAVIMO_TEST_OTHER_LIBRARY);
    struct Row {
        const char* name;
        QString module;
        QString reason;  // after "could not be loaded: "
    };
    const Row rows[] = {
        {"missing", missing, missing + ": cannot open shared object file: No such file or directory"},
        {"not a shared object", notElf, notElf + ": invalid ELF header"},
        // The loader names it as it was loaded first.
        {"without the export", otherLibrary, ": undefined symbol: tavimo_make_upload_exchange_v1"},
        // A name alone would have the loader search its paths.
        {"relative", QStringLiteral("libtavimo-curl.so"), R"(its path "libtavimo-curl.so" is not absolute)"},
    };
    for (const Row& row : rows) {
        MultipartUploadClient unloadable(row.module);
        const std::unique_ptr<UploadWorkflow> run = workflowWith(unloadable);
        phases.clear();
        waits.clear();
        await(run->run({sim->uploadUrl(), kToken, "7"}));
        drain();
        EXPECT_EQ(nonProgress(), (QList<Phase>{starting("Report"), kFailedReport, kWaiting})) << row.name;
        EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{5000ms}) << row.name;
        const QString head = "UploadHelper  上传失败 " + pdfPath + " -> The upload's HTTP client could not be loaded: ";
        const QStringList lines = NetTest::logText().split(QLatin1Char('\n'));
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
            const qsizetype at = line.indexOf(head);
            return at >= 0 && line.mid(at + head.size()).contains(row.reason);
        })) << row.name << ": no line " << (head + row.reason).toStdString();
        EXPECT_TRUE(QFile::exists(pdfPath) && QFile::exists(ticketPath)) << row.name;
        EXPECT_TRUE(seen("/Upload/index").isEmpty()) << row.name;
    }

    phases.clear();
    runWorkflow(sim->uploadUrl(), kToken, "7");
    EXPECT_EQ(nonProgress().value(0), starting("Report"));
    EXPECT_TRUE(nonProgress().contains(delivered("Report")));
    const QList<QJsonObject> sent = seen("/Upload/index");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value("parts").toArray().last().toObject().value("sha1").toString().toLatin1(), pdfSha1);
}

// A package upgrade replaces the module (a new file renamed over the old)
// while a window waits for its scan: the running program still loads the
// module it started with, not whatever now stands at the name.
TEST_F(UploadTest, TheModuleAsItWasAtStartIsLoadedAfterAnUpgradeReplacedIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString module = folder.filePath(QStringLiteral("libtavimo-curl.so"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAVIMO_CURL_MODULE), module));
    const QString pinned = ExchangeModule::pin(module);

    const QString replacement = folder.filePath(QStringLiteral("new.so"));
    writeFile(replacement, QByteArray("another build's module\n").repeated(16));
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(module).constData()), 0);

    MultipartUploadClient client(pinned);
    const std::unique_ptr<UploadWorkflow> run = workflowWith(client);
    phases.clear();
    await(run->run({sim->uploadUrl(), kToken, "7"}));
    drain();
    EXPECT_TRUE(nonProgress().contains(delivered("Report")));
    const QList<QJsonObject> sent = seen("/Upload/index");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value("parts").toArray().last().toObject().value("sha1").toString().toLatin1(), pdfSha1);
}

} // namespace
