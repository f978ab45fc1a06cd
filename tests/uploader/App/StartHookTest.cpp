// The start hook's remembered login and the window's closing, run with the
// uploader's own process-wide objects against the print-service simulator:
// this binary points the settings at it before anything reads them.
#include "NetTest.h"

#include "App/App.h"
#include "App/AppConfigs.h"
#include "App/entry/StartupWiring.h"
#include "App/entry/WindowClosing.h"
#include "ui/state/MainState.h"

#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kFileServerPath = QStringLiteral("/Index/Api/getFileServer");
const QString kUserStateText = QStringLiteral("用户状态异常，请重新扫码");

// Gives empty bytes for a file that cannot be opened, so a missing file and an empty one look the
// same to the caller.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, and
// the calling test goes on.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Adds a temporary data and spool folder to the simulator suite. Both are made once for the suite,
// not per test, because the process reads its settings a single time and keeps using those paths.
class StartHookTest : public NetTest::SimulatorSuite {
protected:
    static void SetUpTestSuite()
    {
        NetTest::SimulatorSuite::SetUpTestSuite();
        // Without a simulator there is no address to write into the settings, so root stays null;
        // deleting it later is then harmless.
        if (!sim)
            return;
        root = new QTemporaryDir;
        const QByteArray dir = root->path().toUtf8();
        const QString ini = root->filePath(QStringLiteral("pagewell.conf"));
        // Both service addresses lead to the simulator, so requests the hook makes to them end up
        // in its record.
        write(ini, "[service]\nprint_url=" + sim->apiUrl().toUtf8() + "\nwx_url=" + sim->apiUrl().toUtf8()
                       + "\n[paths]\ndata_dir=" + dir + "/data\nspool_dir=" + dir + "/spool\n");
        // Set before App::setup(), which builds its file paths from the spool folder named in
        // these settings.
        qputenv("TOLVO_SETTINGS", ini.toUtf8());
        QDir().mkpath(root->path() + QStringLiteral("/spool/alice"));
        ASSERT_TRUE(App::setup({QStringLiteral("tavimo"), QStringLiteral("42"), QStringLiteral("alice")}));
    }
    static void TearDownTestSuite()
    {
        delete root;
        root = nullptr;
        NetTest::SimulatorSuite::TearDownTestSuite();
    }

    // File-server requests the simulator saw since the test began.
    int lookups() const
    {
        int n = 0;
        // Adds one for each record line that is newer than the marker "after" and has the
        // file-server path; a true comparison counts as 1.
        for (const QJsonObject& line : sim->record())
            n += line.value("seq").toInteger() > after && line.value("path").toString() == kFileServerPath;
        return n;
    }

    static inline QTemporaryDir* root = nullptr;
};

TEST_F(StartHookTest, StoredTokenThatIsNoTextOrEmptyIsIgnored)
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
        // The extra key keeps the configuration from being empty, so the token alone decides the
        // outcome.
        QJsonObject configs{{"other", 1}};
        if (!row.stored.isUndefined())
            configs.insert(QStringLiteral("logonToken"), row.stored);
        EXPECT_TRUE(AppConfigs::updateConfigs(configs));
        App::mainState().setMsg(QString());
        NetTest::await(StartupWiring::resumeRememberedLogin());
        // Lets work already queued in the event loop run, so that a late request or message would
        // show in the checks.
        QCoreApplication::processEvents();
        // The marker is not moved between rows, so the count covers the earlier rows too and has
        // to stay 0 throughout.
        EXPECT_EQ(lookups(), 0) << "nobody is remembered: no request";
        EXPECT_EQ(App::mainState().msg(), QString());
    }
}

TEST_F(StartHookTest, FailingFileServerLookupStaysSilent)
{
    const struct {
        const char* name;
        QJsonObject answer;
    } rows[] = {
        {"connection dropped", {{"drop", true}}},
        {"empty body", {{"status", 200}, {"body", ""}}},
        {"server error, empty body", {{"status", 500}, {"body", ""}}},
    };
    ASSERT_TRUE(AppConfigs::updateConfigs(QJsonObject{{"logonToken", "SECRET-REMEMBERED"}}));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The lambda keeps a failed ASSERT from ending the whole test. The only ASSERT comes
        // before the marker is changed, so leaving there cannot skip its restoring.
        [&] {
            ASSERT_TRUE(sim->setAnswer(kFileServerPath, row.answer));
            const qint64 before = after;
            // Moves the marker to the newest record, so each row counts its own requests.
            // Otherwise the request of the first row would satisfy the check of the second.
            after = lastSeq();
            App::mainState().setMsg(QString());
            QSignalSpy changed(&App::mainState(), &MainState::changed);
            NetTest::await(StartupWiring::resumeRememberedLogin());
            QCoreApplication::processEvents();
            // At least one, not exactly one: a dropped connection may be tried again.
            EXPECT_GE(lookups(), 1) << "the stored token was tried";
            // The spy catches a message that was set and cleared again, which the final look at
            // msg() alone would miss.
            EXPECT_TRUE(changed.isEmpty()) << "no message, no countdown";
            EXPECT_EQ(App::mainState().msg(), QString());
            after = before;
        }();
    }
    EXPECT_FALSE(NetTest::logText().contains(QStringLiteral("SECRET-REMEMBERED")));
}

TEST_F(StartHookTest, AnswerWithoutDomainShowsTheUserStateMessage)
{
    ASSERT_TRUE(AppConfigs::updateConfigs(QJsonObject{{"logonToken", "SECRET-REMEMBERED"}}));
    // A successful answer that does carry a result, but only a server_id. The missing domain is
    // thus the one thing that sets it apart from a usable answer.
    ASSERT_TRUE(sim->setAnswer(kFileServerPath,
                               {{"body", QJsonObject{{"status", 1}, {"result", QJsonObject{{"server_id", "7"}}}}}}));
    App::mainState().setMsg(QString());
    QSignalSpy changed(&App::mainState(), &MainState::changed);
    NetTest::await(StartupWiring::resumeRememberedLogin());
    EXPECT_EQ(lookups(), 1);
    QStringList shown;
    // Runs at each poll of qWaitFor and notes the message when it differs from the last one noted.
    // The list therefore gives the sequence of texts seen, which is printed if the expected one
    // does not come.
    const auto seen = [&] {
        if (shown.isEmpty() || shown.last() != App::mainState().msg())
            shown << App::mainState().msg();
        return shown.contains(kUserStateText);
    };
    EXPECT_TRUE(QTest::qWaitFor(seen, 10000)) << shown.join(u'|').toStdString();
    // Shown for a while, then the QR code returns; nothing is uploaded.
    EXPECT_TRUE(QTest::qWaitFor([&] { return App::mainState().msg().isEmpty(); }, 10000));
    // Goes through the whole record of the simulator, without regard to the marker, so an upload
    // from any earlier test would fail here as well.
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
    write(pdf, "%PDF-1.4 kept");
    // The log is shared by the process; its length at this point marks where the lines of this
    // test begin.
    const QString before = NetTest::logText();

    // The ticket was never created, so its deletion fails and the PDF must not be touched.
    EXPECT_FALSE(deleteJobFiles(ticket, pdf));
    EXPECT_EQ(readAll(pdf), "%PDF-1.4 kept");
    const QString logged = NetTest::logText().mid(before.size());
    const qsizetype at = logged.indexOf(QStringLiteral("清除Job文件失败："));
    ASSERT_GE(at, 0) << logged.toStdString();
    // Takes the rest of that one line after the fixed prefix: from "prefix + reason, line feed,
    // more" only the reason is left.
    const QString reason = logged.mid(at).section(u'\n', 0, 0).mid(QStringLiteral("清除Job文件失败：").size());
    EXPECT_FALSE(reason.trimmed().isEmpty()) << "the reason is given";

    // Both there: both go, ticket first.
    write(ticket, "dmCopies:1\nname:x\nOthers:");
    EXPECT_TRUE(deleteJobFiles(ticket, pdf));
    EXPECT_FALSE(QFile::exists(ticket));
    EXPECT_FALSE(QFile::exists(pdf));
}

} // namespace
