/*
 * Drives the process-wide Log from set-up to shutdown and reads back what reached the disk. Some
 * tests go through test::LogCapture, while those about folders call Log::setUp with their own
 * options, log, flush and then inspect the folder. Since Log is used without an instance, its
 * state is shared between tests, so a test that sets it up by hand also shuts it down at its end.
 */
#include "base/Log.h"

#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(Log, TextsReachTheFileAsTheyStand)
{
    test::LogCapture log;
    // Percent signs and braces mean something to spdlog patterns and to fmt, so they must pass
    // through as data. The text with a line feed has to come back as one message, not two.
    const QStringList texts{"", "%d %@ %s %n {} {0}", "第一行\n第二行", "UploadHelper uploadFile: /tmp/a b.pdf"};
    for (const QString& t : texts)
        Log::d(t);
    EXPECT_EQ(log.messages(), texts);
    EXPECT_TRUE(log.text().contains(QRegularExpression(QStringLiteral(
        R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d:\d{3}  \n)"))))
        << "the empty text leaves the stamp and two spaces";
}

TEST(Log, AHugeTextIsCutWithItsLengthNoted)
{
    // The limit is inclusive: a text of exactly kMaxLineChars comes back unchanged, without a
    // note.
    EXPECT_EQ(Log::boundedLine(QString(Log::kMaxLineChars, u'x')), QString(Log::kMaxLineChars, u'x'));

    // The note must give the length of the whole original, prefix included, so the expected number
    // is taken from huge.size().
    const QString huge = QStringLiteral("SocketClient 接收到事件：") + QString(16 * 1024 * 1024, u'y');
    const QString line = Log::boundedLine(huge);
    EXPECT_TRUE(line.startsWith(huge.left(Log::kMaxLineChars)));
    EXPECT_TRUE(line.endsWith(QStringLiteral(" …（已截断，原长 ") + QString::number(huge.size()) + QStringLiteral(" 字符）")));

    // Never half a character: a pair of surrogates at the cut stays whole or goes.
    QString pairs;
    // Each emoji takes two UTF-16 units. The extra 8 units make sure that the text is over the
    // limit and really gets cut.
    while (pairs.size() < Log::kMaxLineChars + 8)
        pairs += QStringLiteral("😀");
    // The leading "a" moves the high surrogates to odd indexes. With an even limit of, say, 10, a
    // plain cut would end on index 9, the first half of a pair.
    const QString cut = Log::boundedLine(u'a' + pairs);
    // Only the part before the note is of interest; its last unit must not be a high surrogate
    // waiting for its other half.
    EXPECT_FALSE(cut.left(cut.indexOf(QStringLiteral(" …"))).back().isHighSurrogate());
}

TEST(Log, SetUpCreatesTheFolderAndNamesIt)
{
    QTemporaryDir dir;
    Log::Options options;
    // None of these three levels exists yet, so set-up has to create the parents as well.
    options.logsDir = dir.path() + QStringLiteral("/a/b/logs");
    options.processName = QStringLiteral("tavimo");
    options.systemLog = false;
    Log::setUp(options);
    // The file is read while logging is still up, so pending lines must be pushed out first.
    Log::flush();
    const QStringList files = QDir(options.logsDir).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].startsWith(QStringLiteral("tavimo "))) << files[0].toStdString();
    // endsWith also shows that nothing follows the folder line when no other text was logged.
    EXPECT_TRUE(test::readBytes(options.logsDir + u'/' + files[0]).endsWith(("  日志目录：" + options.logsDir + "\n").toUtf8()));
    // Ends logging before the temporary folder is removed on leaving the test.
    Log::shutdown();
}

// Each account logs into a folder of its own below the shared logs folder,
// made owner-only when missing (an uploader run by hand; on an installed
// system the backend makes it).
TEST(Log, AnAccountLogsIntoItsOwnFolder)
{
    QTemporaryDir dir;
    Log::Options options;
    options.logsDir = dir.path() + QStringLiteral("/QORVPrint/logs");
    // Setting the account is what adds the level named after the uid; without it, files land
    // directly in logsDir, as in the test above.
    options.account = ::geteuid();
    options.processName = QStringLiteral("tavimo");
    options.systemLog = false;
    Log::setUp(options);
    Log::d(QStringLiteral("a line"));
    Log::flush();
    const QString own = options.logsDir + u'/' + QString::number(::geteuid());
    const QStringList files = QDir(own).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    // The modes are compared exactly, so a wider and a narrower one both fail.
    EXPECT_EQ(test::modeOf(own), 0700);
    EXPECT_EQ(test::modeOf(own + u'/' + files[0]), 0600);
    const QByteArray text = test::readBytes(own + u'/' + files[0]);
    EXPECT_TRUE(text.contains(("  日志目录：" + own + "\n").toUtf8())) << text.toStdString();
    EXPECT_TRUE(text.contains("  a line\n"));
    Log::shutdown();
}

// Whatever else stands in the place of the account's folder (planted by
// another account, or left by a reused uid) is never followed nor written
// into: no log file, and standard error says why.
TEST(Log, AFolderThatIsNotTheAccountsGetsNoLines)
{
    QTemporaryDir dir;
    const QString logs = dir.path() + QStringLiteral("/logs");
    const QString own = logs + u'/' + QString::number(::geteuid());
    const QString elsewhere = dir.path() + QStringLiteral("/elsewhere");
    const struct {
        const char* name;
        // Giving a folder to another account is reserved to root; for other users the row is
        // skipped with a message and not counted as a failure.
        bool needsRoot;
        std::function<void()> plant;
        QString reason;
    } rows[] = {
        {"a link to a folder", false, [&] { ASSERT_TRUE(QFile::link(elsewhere, own)); }, "拒绝使用符号链接：" + own},
        {"a file", false, [&] { test::writeBytes(own, "x"); }, "不是文件夹：" + own},
        {"another account's folder", true, [&] {
             ASSERT_TRUE(QDir().mkpath(own));
             ASSERT_EQ(::chown(QFile::encodeName(own).constData(), 65534, 65534), 0);
         }, "文件夹不属于当前用户：" + own},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) {
            std::cout << "skipped row (needs root to give a folder to another account): " << row.name << "\n";
            continue;
        }
        // The rows share their paths, so what the previous row planted has to go before the next
        // one can be set up.
        QDir(logs).removeRecursively();
        QDir(elsewhere).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(logs));
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        // A failed ASSERT inside the lambda leaves only the lambda, so the row's later checks
        // still run.
        row.plant();
        Log::Options options;
        options.logsDir = logs;
        options.account = ::geteuid();
        options.systemLog = false;
        ::testing::internal::CaptureStderr();
        // Set-up, one line and shutdown all run inside the capture, so the reason is caught
        // whichever of them prints it.
        Log::setUp(options);
        Log::d(QStringLiteral("the user's line"));
        Log::shutdown();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(("日志目录不可用，不写入日志文件：" + row.reason + "\n").toStdString()), std::string::npos) << err;
        // A log file in here would mean that the link had been followed.
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
        QFileInfo standing(own);
        // isDir() follows links, so the link row is excluded explicitly; its target has been
        // checked just above. The plain file is no folder and is left out too.
        if (standing.isDir() && !standing.isSymLink()) {
            EXPECT_TRUE(QDir(own).isEmpty());
        }
    }
}

TEST(Log, LinesFromManyThreadsKeepTheirOrder)
{
    test::LogCapture log;
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                Log::d(QStringLiteral("t%1 %2").arg(t).arg(i));
        });
    // Joining first makes sure that all 2000 calls have returned before the messages are read.
    for (auto& th : threads)
        th.join();
    const QStringList lines = log.messages();
    ASSERT_EQ(lines.size(), kThreads * kLines);
    // next[t] is the number that the next line of thread t must carry. Threads may interleave
    // freely; only the order within one thread is fixed.
    std::vector<int> next(kThreads, 0);
    for (const QString& line : lines) {
        const QStringList parts = line.mid(1).split(u' ');
        const int t = parts[0].toInt();
        // A lost, doubled or swapped line breaks the count at once. The assertion stops the test
        // there, since later comparisons for that thread would fail as well.
        ASSERT_EQ(parts[1].toInt(), next[t]) << line.toStdString();
        ++next[t];
    }
}

TEST(Log, LinesBeforeSetUpAreWrittenOnceItRuns)
{
    test::LogCapture log;
    log.pause();
    Log::d(QStringLiteral("early one"));
    Log::d(QStringLiteral("early two"));
    // The two lines logged during the pause must come out once each and ahead of "late".
    log.resume();
    Log::d(QStringLiteral("late"));
    EXPECT_EQ(log.messages(), (QStringList{"early one", "early two", "late"}));
}

TEST(Log, SystemLogOutputDoesNotDisturbTheFiles)
{
    // Where no syslog daemon listens the lines are dropped there; the files
    // must still get every one.
    QTemporaryDir dir;
    // systemLog is left at its default here, while the other tests that fill in Options turn it
    // off.
    Log::Options options;
    options.logsDir = dir.path();
    options.processName = QStringLiteral("tavimo-test");
    Log::setUp(options);
    Log::d(QStringLiteral("to both"));
    Log::flush();
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(test::readBytes(dir.filePath(files[0])).contains("  to both\n"));
    Log::shutdown();
}

} // namespace
