// The uploader put together (App) against the print-service simulator: the
// run's values and its remembered login, the start hook's remembered-login
// branches, the session's state in the window, a scan handed to the run; and the
// window's closing.
#include "support/NetTest.h"

#include "App/AppConfigs.h"
#include "App/DirFileHelper.h"
#include "App/entry/App.h"
#include "App/entry/WindowClosing.h"
#include "ui/state/MainState.h"
#include "ui/views/MainView.h"

#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace {

// Used both to script the simulator's answer and to count the requests for it, so the two cannot
// drift apart.
const QString kFileServerPath = QStringLiteral("/Index/Api/getFileServer");
const QString kUserStateText = QStringLiteral("用户状态异常，请重新扫码");

// A file that cannot be opened reads as empty, so a comparison with non-empty bytes also proves
// that the file is there.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT returns from this helper only; the calling test is marked as failed but runs on.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Each test gets its own data, spool and package folders and puts its App together itself, usually
// after storing the token the App is to start with.
class AppTest : public NetTest::SimulatorSuite {
protected:
    void SetUp() override
    {
        // Has to come first: the addresses below are read from sim.
        NetTest::SimulatorSuite::SetUp();
        // Starts from the built-in settings, then points the service addresses at the simulator
        // and the folders into root.
        settings = Settings::builtIn();
        settings.printUrl = settings.wxUrl = sim->apiUrl();
        settings.wssUrl = sim->wssUrl();
        settings.dataDir = root.path() + QStringLiteral("/data");
        settings.spoolDir = root.path() + QStringLiteral("/spool");
        settings.packageDir = root.path() + QStringLiteral("/package");
        // Built from the same data folder and user id that makeApp hands to App, so the tests and
        // the App work on the same settings file.
        account = {DirFileHelper::configsDirIn(settings.dataDir), ::geteuid()};
    }

    std::unique_ptr<App> makeApp(const QString& deviceId = QStringLiteral("DEV-1"))
    {
        // These are names only; no ticket or PDF is created for the App.
        const JobPaths job{settings.spoolDir + QStringLiteral("/alice/42.job"),
                           settings.spoolDir + QStringLiteral("/alice/42.pdf")};
        return std::make_unique<App>(App::Start{settings, job, deviceId, ::geteuid()});
    }

    // File-server requests the simulator saw since the test began.
    int lookups() const
    {
        int n = 0;
        // Each line adds 1 when both conditions hold and 0 otherwise. The simulator's record can
        // reach back before this test, so only sequence numbers above the mark in after count.
        for (const QJsonObject& line : sim->record())
            n += line.value("seq").toInteger() > after && line.value("path").toString() == kFileServerPath;
        return n;
    }

    QTemporaryDir root;
    Settings settings;
    AppConfigs::Account account;
};

TEST_F(AppTest, RunsOnWhatTheStartUpReadAndTheStoredLogin)
{
    ASSERT_TRUE(AppConfigs::updateConfigs(account, QJsonObject{{"logonToken", "SECRET-S"}}));
    // Kept as raw bytes, so that even a rewrite with equal values in another layout would be
    // noticed.
    const QByteArray stored = readAll(AppConfigs::filePath(account));
    {
        const std::unique_ptr<App> app = makeApp();
        EXPECT_EQ(app->jobFilePath(), root.path() + "/spool/alice/42.job");
        EXPECT_EQ(app->pdfFilePath(), root.path() + "/spool/alice/42.pdf");
        EXPECT_EQ(app->deviceId(), "DEV-1");
        EXPECT_EQ(app->logonToken(), "SECRET-S");
        // The switch starts on because a token was stored; the second App below finds none it can
        // use and starts with it off.
        EXPECT_TRUE(app->mainState().rememberMe());
        EXPECT_EQ(readAll(AppConfigs::filePath(account)), stored) << "putting the run together writes nothing";

        const MainViewConfig view = app->mainViewConfig();
        EXPECT_EQ(view.bindingUrl, sim->apiUrl() + "/weixin/miniprogram/?id=DEV-1&type=bind");
        EXPECT_EQ(view.images.logoPath, root.path() + "/package/images/ic_logo.png");

        // Every write of the switch stores the run's token, or the empty text.
        app->mainState().setRememberMe(false);
        // Switching off empties only the stored value. The run keeps its token in memory, which is
        // how switching on again can put SECRET-S back.
        EXPECT_EQ(AppConfigs::getConfigs(account).value("logonToken"), QJsonValue(""));
        app->mainState().setRememberMe(true);
        EXPECT_EQ(AppConfigs::getConfigs(account).value("logonToken"), QJsonValue("SECRET-S"));
    }
    // The first App was destroyed with the block above, so the new content is read by a fresh one.
    ASSERT_TRUE(AppConfigs::updateConfigs(account, QJsonObject{{"logonToken", 7}}));
    const std::unique_ptr<App> app = makeApp();
    EXPECT_EQ(app->logonToken(), QString()) << "a token that is no text is nobody's";
    EXPECT_FALSE(app->mainState().rememberMe());
}

// The waiting message while the session is down, the QR code (empty
// message) once it is up, always through the main queue.
TEST_F(AppTest, ConnectionStateLogsAndQueuesTheWaitingMessage)
{
    const std::unique_ptr<App> app = makeApp();
    MainState& state = app->mainState();
    const QString before = NetTest::logText();
    // The repeated false matters: a call that changes nothing is still logged and still queues its
    // message, which gives the three disconnected and two connected lines counted below.
    for (const bool connected : {false, true, false, false, true}) {
        // A marker neither outcome would produce, so an early write and a missing one both show.
        state.setMsg(QStringLiteral("stale"));
        app->connectionChanged(connected);
        EXPECT_EQ(state.msg(), QStringLiteral("stale")) << "written before the queue ran";
        QCoreApplication::processEvents();
        EXPECT_EQ(state.msg(), connected ? QString() : QStringLiteral("正在连接，请稍后..."));
    }
    // The log text also holds what was there before, so the part up to the start of this test is
    // cut off before counting.
    const QString logged = NetTest::logText().mid(before.size());
    EXPECT_EQ(logged.count(QStringLiteral("  SocketClient 已断开\n")), 3);
    EXPECT_EQ(logged.count(QStringLiteral("  SocketClient 已连接\n")), 2);
}

// A scan reaches the run through the session: its token becomes the run's,
// is stored or (remember-me off) any stored one forgotten, and the upload
// starts, here on an empty address that the workflow reports.
TEST_F(AppTest, ScanHandsItsTokenToTheRunAndStartsTheUpload)
{
    const QString token = QStringLiteral("SECRET-SCANNED");
    for (const bool remember : {true, false}) {
        SCOPED_TRACE(remember ? "rememberMe on" : "rememberMe off");
        ASSERT_TRUE(AppConfigs::updateConfigs(account, QJsonObject{{"logonToken", "SECRET-OLD"}}));
        // Each round has its own device id, the one sim->bind addresses, so the second scan is not
        // meant for the first round's device.
        const QString device = remember ? QStringLiteral("DEV-SCAN-1") : QStringLiteral("DEV-SCAN-0");
        const std::unique_ptr<App> app = makeApp(device);
        // Setting the switch already writes the file: on stores SECRET-OLD again, off stores the
        // empty text. In the second round the check after the scan therefore shows that the new
        // token was not written either.
        app->mainState().setRememberMe(remember);
        app->startHook();
        // The scan reaches the run over this session, so it must be up before bind is called.
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->socketClient().isConnected(); }, 10000));

        const Simulator::Reply reply = sim->bind(device, {{"url", ""}, {"token", token}, {"server_id", "7"}});
        ASSERT_TRUE(reply.ok()) << reply.error.toStdString();
        // The token arrives through the event loop. The settings file is checked only after this
        // wait, or it could still show the state before the scan.
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->logonToken() == token; }, 10000));
        EXPECT_EQ(AppConfigs::getConfigs(account).value("logonToken").toString(), remember ? token : QString());
        EXPECT_TRUE(QTest::qWaitFor([&] { return app->mainState().msg() == kUserStateText; }, 10000))
            << app->mainState().msg().toStdString();
    }
    // The whole log is searched, covering both rounds. The handler's line must be there, which
    // shows that the scan was logged and only its token left out.
    const QString logged = NetTest::logText();
    EXPECT_TRUE(logged.contains(QStringLiteral("MessageHandler 处理消息：uploadInfo -- ")));
    EXPECT_FALSE(logged.contains(token)) << "a token reached the log";
    EXPECT_FALSE(logged.contains(QStringLiteral("SECRET-OLD"))) << "a token reached the log";
}

TEST_F(AppTest, StoredTokenThatIsNoTextOrEmptyIsIgnored)
{
    const struct {
        const char* name;
        QJsonValue stored;  // undefined: no key at all
    } rows[] = {
        {"a number", 7},
        {"an object", QJsonObject{{"token", "SECRET-OBJ"}}},
        {"null", QJsonValue::Null},
        {"the empty text", QString()},
        {"no key", QJsonValue::Undefined},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The extra key keeps the object from being empty, so the last row tests a missing token
        // and not empty settings.
        QJsonObject configs{{"other", 1}};
        if (!row.stored.isUndefined())
            configs.insert(QStringLiteral("logonToken"), row.stored);
        EXPECT_TRUE(AppConfigs::updateConfigs(account, configs));
        const std::unique_ptr<App> app = makeApp();
        NetTest::await(app->resumeRememberedLogin());
        // Messages are set through the queue, so it is run once before their absence is checked.
        QCoreApplication::processEvents();
        // The count runs from the start of the test and is not reset between rows, so it must
        // still be 0 at the last one.
        EXPECT_EQ(lookups(), 0) << "nobody is remembered: no request";
        EXPECT_EQ(app->mainState().msg(), QString());
    }
}

TEST_F(AppTest, FailingFileServerLookupStaysSilent)
{
    const struct {
        const char* name;
        QJsonObject answer;
    } rows[] = {
        {"connection dropped", {{"drop", true}}},
        {"empty body", {{"status", 200}, {"body", ""}}},
        {"server error, empty body", {{"status", 500}, {"body", ""}}},
    };
    ASSERT_TRUE(AppConfigs::updateConfigs(account, QJsonObject{{"logonToken", "SECRET-REMEMBERED"}}));
    // One App serves all rows, so a failed lookup must also leave it able to try again.
    const std::unique_ptr<App> app = makeApp();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        [&] {
            ASSERT_TRUE(sim->setAnswer(kFileServerPath, row.answer));
            const qint64 before = after;
            // Moves the mark to the newest request, so that lookups counts this row alone; the old
            // mark is put back at the end. The ASSERT above comes before the move, so leaving
            // early there does not leave the mark changed.
            after = lastSeq();
            // Catches a message that is set and cleared again before msg() is read, which the last
            // comparison alone would miss.
            QSignalSpy changed(&app->mainState(), &MainState::changed);
            NetTest::await(app->resumeRememberedLogin());
            QCoreApplication::processEvents();
            // At least one, not exactly one: how often a failing lookup is tried is left open
            // here.
            EXPECT_GE(lookups(), 1) << "the stored token was tried";
            EXPECT_TRUE(changed.isEmpty()) << "no message, no countdown";
            EXPECT_EQ(app->mainState().msg(), QString());
            after = before;
        }();
    }
    EXPECT_FALSE(NetTest::logText().contains(QStringLiteral("SECRET-REMEMBERED")));
}

TEST_F(AppTest, AnswerWithoutDomainShowsTheUserStateMessage)
{
    ASSERT_TRUE(AppConfigs::updateConfigs(account, QJsonObject{{"logonToken", "SECRET-REMEMBERED"}}));
    // The lookup itself succeeds and names a server id, but the result has no domain, so there is
    // nowhere to upload to.
    ASSERT_TRUE(sim->setAnswer(kFileServerPath,
                               {{"body", QJsonObject{{"status", 1}, {"result", QJsonObject{{"server_id", "7"}}}}}}));
    const std::unique_ptr<App> app = makeApp();
    NetTest::await(app->resumeRememberedLogin());
    EXPECT_EQ(lookups(), 1);
    QStringList shown;
    // Called repeatedly while waiting; it notes each change of message once, so a failure prints
    // the sequence that was seen.
    const auto seen = [&] {
        if (shown.isEmpty() || shown.last() != app->mainState().msg())
            shown << app->mainState().msg();
        return shown.contains(kUserStateText);
    };
    EXPECT_TRUE(QTest::qWaitFor(seen, 10000)) << shown.join(u'|').toStdString();
    // Shown for a while, then the QR code returns; nothing is uploaded.
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->mainState().msg().isEmpty(); }, 10000));
    // Not limited by after: an upload anywhere in the simulator's record would fail this.
    for (const QJsonObject& line : sim->record())
        EXPECT_NE(line.value("path").toString(), QStringLiteral("/Upload/index"));
}

// Closing the window when the ticket is already gone: the failure is logged,
// and the PDF is left, as only a deleted ticket lets the PDF go.
TEST(WindowClosing, TicketAlreadyGoneLeavesThePdf)
{
    QTemporaryDir dir;
    const QString ticket = dir.filePath(QStringLiteral("42.job"));
    const QString pdf = dir.filePath(QStringLiteral("42.pdf"));
    // Only the PDF is written. The ticket is missing from the start, so deleting it must fail.
    write(pdf, "%PDF-1.4 kept");
    const QString before = NetTest::logText();

    EXPECT_FALSE(deleteJobFiles(ticket, pdf));
    EXPECT_EQ(readAll(pdf), "%PDF-1.4 kept");
    const QString logged = NetTest::logText().mid(before.size());
    const qsizetype at = logged.indexOf(QStringLiteral("清除Job文件失败："));
    // at is used as an offset below, so the test stops here if the line is missing.
    ASSERT_GE(at, 0) << logged.toStdString();
    // Takes the text from the prefix to the end of its line, then drops the prefix; what remains
    // is the reason alone, without any later log lines.
    const QString reason = logged.mid(at).section(u'\n', 0, 0).mid(QStringLiteral("清除Job文件失败：").size());
    EXPECT_FALSE(reason.trimmed().isEmpty()) << "the reason is given";

    // Both there: both go, ticket first.
    write(ticket, "dmCopies:1\nname:x\nOthers:");
    // The PDF is still the one the first call left behind, so only the ticket had to be written
    // for this case.
    EXPECT_TRUE(deleteJobFiles(ticket, pdf));
    EXPECT_FALSE(QFile::exists(ticket));
    EXPECT_FALSE(QFile::exists(pdf));
}

} // namespace
