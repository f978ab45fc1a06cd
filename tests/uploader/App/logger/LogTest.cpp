/*
 * Checks that texts handed to the logger arrive in its files unchanged, complete and in order,
 * apart from a cut for huge ones. Most tests log through Log::d() under a LogCapture, which sets
 * the logger up in a temporary folder and gives back the texts without stamps. Two tests call
 * setUp(), flush() and shutdown() themselves to look at the files directly. The logger is one per
 * process, so each test has to shut it down before the next sets it up.
 */
#include "App/logger/Log.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Log, TextsReachTheFileAsTheyStand)
{
    test::LogCapture log;
    // Format signs and braces must not be expanded. The text with a line feed must come back as
    // one entry, which works because messages() splits at the stamps and not at line ends.
    const QStringList texts{"", "%d %@ %s %n {} {0}", "第一行\n第二行", "UploadHelper uploadFile: /tmp/a b.pdf"};
    for (const QString& t : texts)
        Log::d(t);
    EXPECT_EQ(log.messages(), texts);
    EXPECT_TRUE(log.fileText().contains(QRegularExpression(QStringLiteral(
        R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d:\d{3}  \n)"))))
        << "the empty text leaves the stamp and two spaces";
}

TEST(Log, AHugeTextIsCutWithItsLengthNoted)
{
    // A text of exactly the limit is not cut; the note appears only above it.
    EXPECT_EQ(Log::boundedLine(QString(Log::kMaxLineChars, u'x')), QString(Log::kMaxLineChars, u'x'));

    const QString huge = QStringLiteral("SocketClient 接收到事件：") + QString(16 * 1024 * 1024, u'y');
    const QString line = Log::boundedLine(huge);
    EXPECT_TRUE(line.startsWith(huge.left(Log::kMaxLineChars)));
    // The length noted is that of the whole text, prefix included, not of the part removed.
    EXPECT_TRUE(line.endsWith(QStringLiteral(" …（已截断，原长 ") + QString::number(huge.size()) + QStringLiteral(" 字符）")));

    // Never half a character: a pair of surrogates at the cut stays whole or goes.
    QString pairs;
    // Goes past the limit by several characters, so that the cut really happens.
    while (pairs.size() < Log::kMaxLineChars + 8)
        pairs += QStringLiteral("😀");
    // The leading letter shifts the pairs by one. With a limit of 4, "a" and two pairs would be
    // cut after the first half of the second pair, so a plain cut at an even limit would fail
    // here.
    const QString cut = Log::boundedLine(u'a' + pairs);
    EXPECT_FALSE(cut.left(cut.indexOf(QStringLiteral(" …"))).back().isHighSurrogate());
}

TEST(Log, SetUpCreatesTheFolderAndNamesIt)
{
    QTemporaryDir dir;
    Log::Options options;
    options.logsDir = dir.path() + QStringLiteral("/a/b/logs");
    options.processName = QStringLiteral("tavimo");
    options.systemLog = false;
    Log::setUp(options);
    Log::flush();
    const QStringList files = QDir(options.logsDir).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].startsWith(QStringLiteral("tavimo "))) << files[0].toStdString();
    EXPECT_TRUE(test::readBytes(options.logsDir + u'/' + files[0]).endsWith(("  日志目录：" + options.logsDir + "\n").toUtf8()));
    Log::shutdown();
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
    for (auto& th : threads)
        th.join();
    const QStringList lines = log.messages();
    ASSERT_EQ(lines.size(), kThreads * kLines);
    std::vector<int> next(kThreads, 0);
    for (const QString& line : lines) {
        const QStringList parts = line.mid(1).split(u' ');
        const int t = parts[0].toInt();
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
    log.resume();
    Log::d(QStringLiteral("late"));
    EXPECT_EQ(log.messages(), (QStringList{"early one", "early two", "late"}));
}

TEST(Log, SystemLogOutputDoesNotDisturbTheFiles)
{
    // Where no syslog daemon listens the lines are dropped there; the files
    // must still get every one.
    QTemporaryDir dir;
    Log::Options options;
    options.logsDir = dir.path();
    options.processName = QStringLiteral("tavimo-test");
    // systemLog keeps its default here, whereas the other set-ups in these tests turn it off.
    Log::setUp(options);
    Log::d(QStringLiteral("to both"));
    Log::flush();
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(test::readBytes(dir.filePath(files[0])).contains("  to both\n"));
    Log::shutdown();
}

} // namespace
