/*
 * Tests the log sink that picks, rolls and prunes files in one folder. Each test sets limits, may
 * leave older files behind with oldFile, then sends messages with chosen times through write and
 * compares the folder's listing and contents. Because both file names and ages follow the message
 * times, nothing has to wait for a real clock. The tests cover naming, rolling by size and age,
 * continuing a file of an earlier run, refusing planted files, and retention.
 */
#include "base/RollingFileSink.h"

#include "support/QtPrinters.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::system_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// 2024-03-05 14:07:09.123 UTC. The sink takes its time from each message,
// which makes the message time the clock seam of these tests.
const Clock::time_point kT0{milliseconds(1709647629123LL)};

// Gives each test a fresh temporary folder. "logs" below it is not created here, so a test starts
// without it unless oldFile makes it.
class RollingFileSinkTest : public ::testing::Test {
protected:
    // Must be declared before folder, whose initialiser asks it for its path.
    QTemporaryDir tmp;
    QString folder = tmp.path() + QStringLiteral("/logs");

    static void write(RollingFileSink& sink, Clock::time_point time, std::string_view text)
    {
        spdlog::details::log_msg msg(spdlog::source_loc{}, "tavimo", spdlog::level::debug, text);
        msg.time = time;
        sink.log(msg);
    }

    // The stamp in a name runs from year to millisecond, so for one process name order is also age
    // order.
    QStringList files() const { return QDir(folder).entryList(QDir::Files, QDir::Name); }

    // An older file of this process, as an earlier run would have left it.
    void oldFile(Clock::time_point created, qint64 size)
    {
        // An empty file system is the starting point, and writing a file does not by itself create
        // its folder.
        QDir().mkpath(folder);
        const QString path = folder + u'/' + RollingFileSink::fileName("tavimo", created);
        test::writeBytes(path, QByteArray(size, 'x'));
        ::chmod(QFile::encodeName(path).constData(), 0600);
    }
};

TEST_F(RollingFileSinkTest, NameAndLinesInAMissingFolder)
{
    // Two levels are missing here. The empty braces take the default limits.
    RollingFileSink sink(folder + QStringLiteral("/deeper"), "tavimo", {});
    write(sink, kT0, "one");
    write(sink, kT0 + milliseconds(5), "two\nlines");
    // The name keeps the time of the first message; the second, 5 ms later, goes into the same
    // file.
    EXPECT_EQ(QFileInfo(sink.currentPath()).fileName(), "tavimo 2024-03-05--14-07-09-123.log");
    EXPECT_EQ(test::readBytes(sink.currentPath()),
              "2024/03/05 14:07:09:123  one\n2024/03/05 14:07:09:128  two\nlines\n");
    EXPECT_EQ(test::modeOf(sink.currentPath()), 0600) << "a log names the user's print jobs";
}

TEST_F(RollingFileSinkTest, FileNamesReadBack)
{
    // createdAt is the inverse of fileName down to the millisecond.
    EXPECT_EQ(RollingFileSink::createdAt("tavimo", RollingFileSink::fileName("tavimo", kT0)), kT0);
    // In turn: no stamp, a date without a time, another process, a wrong suffix, and month 13.
    for (const char* name : {"tavimo.log", "tavimo 2024-03-05.log", "other 2024-03-05--14-07-09-123.log",
                             "tavimo 2024-03-05--14-07-09-123.txt", "tavimo 2024-13-05--14-07-09-123.log"})
        EXPECT_FALSE(RollingFileSink::createdAt("tavimo", name)) << name;
}

TEST_F(RollingFileSinkTest, RollsBySizeWithoutLosingALine)
{
    RollingFileSink::Limits limits;
    // Two lines make 82 bytes, so a third still goes in and brings the file to 123; the fourth
    // finds it full. Seven lines thus split into 3, 3 and 1.
    limits.maxFileSize = 100;
    RollingFileSink sink(folder, "tavimo", limits);
    // Each line is 25 + 15 + 1 = 41 bytes: three fill a file past 100 bytes.
    for (int i = 0; i < 7; ++i)
        write(sink, kT0, "line-" + std::to_string(i) + "-xxxxxxxx");
    const QStringList names = files();
    ASSERT_EQ(names.size(), 3) << names.join(", ").toStdString();
    EXPECT_EQ(names[0], "tavimo 2024-03-05--14-07-09-123.log");
    EXPECT_EQ(names[1], "tavimo 2024-03-05--14-07-09-124.log") << "a roll within one millisecond takes the next";
    QByteArray all;
    for (const QString& n : names) {
        const QByteArray bytes = test::readBytes(folder + u'/' + n);
        // A line is never split to meet the limit, so a file may exceed it by part of its last
        // line.
        EXPECT_LE(bytes.size(), 123) << n.toStdString();
        all += bytes;
    }
    // Together with the search for each number below, this shows that no line is lost or written
    // twice.
    EXPECT_EQ(all.count('\n'), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(all.contains(QByteArray("line-") + QByteArray::number(i) + '-')) << i;
}

TEST_F(RollingFileSinkTest, RollsByAge)
{
    RollingFileSink::Limits limits;
    limits.rollSeconds = 60;
    RollingFileSink sink(folder, "tavimo", limits);
    write(sink, kT0, "a");
    write(sink, kT0 + seconds(59), "b");
    // The age limit is inclusive: at 59 seconds the file goes on, at exactly 60 a new one starts,
    // named after the message that caused the roll.
    write(sink, kT0 + seconds(60), "c");
    EXPECT_EQ(files(), (QStringList{"tavimo 2024-03-05--14-07-09-123.log", "tavimo 2024-03-05--14-08-09-123.log"}));
}

TEST_F(RollingFileSinkTest, ANewRunContinuesAYoungSmallFileOnly)
{
    const struct {
        const char* name;
        // Subtracted from kT0, so the negative age of the last row gives a file created ten
        // seconds after the message.
        Clock::duration age;
        qint64 size;
        bool continued;
    } rows[] = {
        {"young and small", seconds(10), 10, true},
        {"a day old", seconds(86400), 10, false},
        {"full", seconds(10), 1000, false},
        {"from the future", -seconds(10), 10, false},
    };
    for (const auto& row : rows) {
        QDir(folder).removeRecursively();
        // Must be in place before the sink exists, as it stands for what an earlier run left.
        oldFile(kT0 - row.age, row.size);
        RollingFileSink::Limits limits;
        // The "full" row has exactly 1000 bytes, so reaching the limit is enough to rule a file
        // out. The age limit stays at its default, which a day-old file no longer meets.
        limits.maxFileSize = 1000;
        RollingFileSink sink(folder, "tavimo", limits);
        write(sink, kT0, "next run");
        // One file means that the old one was continued; two mean that a new one was started
        // beside it.
        EXPECT_EQ(files().size(), row.continued ? 1 : 2) << row.name;
        EXPECT_EQ(sink.currentPath() == folder + u'/' + RollingFileSink::fileName("tavimo", kT0 - row.age),
                  row.continued)
            << row.name;
    }
}

// What stands under the newest name is continued only when it is a file of
// this user's that only it can read: anything another account could have
// planted there (its own file, a wider mode, a link, a FIFO) would catch the
// run's lines. A new file starts instead, and the planted one is not touched.
TEST_F(RollingFileSinkTest, APlantedNewestFileIsNeverWrittenInto)
{
    const QString outside = tmp.path() + QStringLiteral("/outside.log");
    const QString newest = folder + u'/' + RollingFileSink::fileName("tavimo", kT0 - seconds(10));
    const struct {
        const char* name;
        bool needsRoot;
        // Runs after oldFile has put a regular file of 8 bytes under the newest name, and then
        // changes or replaces it.
        std::function<void()> plant;
        bool continued;
    } rows[] = {
        {"the user's own, 0600", false, [&] { ::chmod(QFile::encodeName(newest), 0600); }, true},
        {"the user's own, 0644", false, [&] { ::chmod(QFile::encodeName(newest), 0644); }, false},
        {"another account's, 0600", true, [&] {
             ::chmod(QFile::encodeName(newest), 0600);
             ASSERT_EQ(::chown(QFile::encodeName(newest), 65534, 65534), 0);
         }, false},
        {"a link to a file of the user's", false, [&] {
             // Neither a link nor a FIFO can be created under a name that is taken, so the regular
             // file goes first.
             QFile::remove(newest);
             test::writeBytes(outside, "planted\n");
             ::chmod(QFile::encodeName(outside), 0600);
             ASSERT_TRUE(QFile::link(outside, newest));
         }, false},
        {"a FIFO", false, [&] {
             QFile::remove(newest);
             // Opening a FIFO for writing normally blocks until someone reads it, so a sink that
             // simply opened this name could hang.
             ASSERT_EQ(::mkfifo(QFile::encodeName(newest), 0600), 0);
         }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) {
            std::cout << "skipped row (needs root to give a file to another account): " << row.name << "\n";
            continue;
        }
        QDir(folder).removeRecursively();
        QFile::remove(outside);
        oldFile(kT0 - seconds(10), 8);
        row.plant();
        {
            // The inner scope destroys the sink before the planted file is read back.
            RollingFileSink sink(folder, "tavimo", {});
            write(sink, kT0, "the user's line");
            EXPECT_EQ(sink.currentPath() == newest, row.continued);
            if (!row.continued) {
                // The replacement takes its name from the message, not from the refused file.
                EXPECT_EQ(QFileInfo(sink.currentPath()).fileName(), RollingFileSink::fileName("tavimo", kT0));
                EXPECT_EQ(test::modeOf(sink.currentPath()), 0600);
            }
        }
        if (!row.continued) {
            struct stat st {};
            // lstat looks at the entry itself, so a link does not count as a regular file. Reading
            // the FIFO here could block the test.
            if (::lstat(QFile::encodeName(newest), &st) == 0 && S_ISREG(st.st_mode)) {
                EXPECT_EQ(test::readBytes(newest), QByteArray(8, 'x'));
            }
            // This matters for the link row: the line must not have gone through the link into its
            // target.
            EXPECT_FALSE(test::readBytes(outside).contains("the user's line"));
        }
    }
}

TEST_F(RollingFileSinkTest, RetentionKeepsTheNewestWithinCountAndQuota)
{
    const struct {
        const char* name;
        int maxFiles;
        qint64 quota;
        // Sizes are added up from the newest on. With a quota of 120, 50 + 50 fits and the third
        // 50 does not; with a quota of 100, 50 fits, 60 does not, and the last 10 goes too
        // although 50 + 10 would fit.
        std::vector<qint64> oldSizes; // newest first
        // The running file counts towards maxFiles, so a limit of 3 leaves room for two old ones.
        int oldKept;
    } rows[] = {
        {"within both", 30, 1000, {10, 10, 10}, 3},
        {"count: the 31st goes", 3, 1000, {10, 10, 10, 10, 10}, 2},
        {"quota: older ones go", 30, 120, {50, 50, 50, 10}, 2},
        {"once one does not fit, older small ones go too", 30, 100, {50, 60, 10}, 1},
        {"older files over the quota all go", 30, 5, {10, 10}, 0},
    };
    for (const auto& row : rows) {
        QDir(folder).removeRecursively();
        QStringList expected;
        for (size_t i = 0; i < row.oldSizes.size(); ++i) {
            // Days old, so the new run does not continue any of them.
            const Clock::time_point created = kT0 - seconds(86400) * static_cast<int>(i + 1);
            oldFile(created, row.oldSizes[i]);
            if (static_cast<int>(i) < row.oldKept)
                expected << RollingFileSink::fileName("tavimo", created);
        }
        // Neither this file nor that of another process may be counted or removed. The latter is
        // ten days old, older than the old files in any row, so pruning by age alone would hit it
        // first.
        test::writeBytes(folder + QStringLiteral("/notes.txt"), "x");
        test::writeBytes(folder + u'/' + RollingFileSink::fileName("other", kT0 - seconds(864000)), "x");
        expected << RollingFileSink::fileName("tavimo", kT0) << "notes.txt"
                 << RollingFileSink::fileName("other", kT0 - seconds(864000));
        // files() lists by name, so the expected names are put in the same order.
        expected.sort();

        RollingFileSink::Limits limits;
        limits.maxFiles = row.maxFiles;
        limits.quota = row.quota;
        RollingFileSink sink(folder, "tavimo", limits);
        write(sink, kT0, "now");
        EXPECT_EQ(files(), expected) << row.name;
    }
}

TEST_F(RollingFileSinkTest, TheCurrentFileStaysEvenOverTheQuota)
{
    // Ten seconds old and small, so the sink continues it and it becomes the current file, already
    // over the quota of 20 with its 50 bytes.
    oldFile(kT0 - seconds(10), 50);
    oldFile(kT0 - seconds(86400 * 2), 5);
    RollingFileSink::Limits limits;
    limits.quota = 20;
    RollingFileSink sink(folder, "tavimo", limits);
    write(sink, kT0, "now");
    // The older file goes although its 5 bytes alone would fit, because the current one counts
    // against the quota.
    EXPECT_EQ(files(), QStringList{RollingFileSink::fileName("tavimo", kT0 - seconds(10))});
}

TEST_F(RollingFileSinkTest, WritesAgainAfterTheFolderVanished)
{
    RollingFileSink::Limits limits;
    // The first line takes 25 + 26 + 1 = 52 bytes, so the second write has to open a new file.
    limits.maxFileSize = 30;
    RollingFileSink sink(folder, "tavimo", limits);
    write(sink, kT0, "first line, fills the file");
    // Removes the folder together with the file that the sink was writing, so the roll must create
    // the folder again.
    QDir(folder).removeRecursively();
    write(sink, kT0 + seconds(1), "second");
    EXPECT_EQ(test::readBytes(sink.currentPath()), "2024/03/05 14:07:10:123  second\n");
}

} // namespace
