/*
 * Checks how a device id is loaded from, or made and stored in, a file under a working root, and
 * how folders on that way are created. Each fixture test prepares the id file in some state, calls
 * DeviceId::load() on the root, and compares the returned id, the bytes left on disk and the
 * captured log lines. A stored id wins over a new one; where storing or reading fails, a fresh id
 * is still returned for the run. The log capture is shared by all steps of a test, so its messages
 * add up.
 */
#include "App/DeviceId.h"
#include "App/DirFileHelper.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

// Upper-case digits without braces, unlike QUuid's default text, so a change in formatting the id
// shows up here.
const QRegularExpression kUuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

class DeviceIdTest : public ::testing::Test {
protected:
    // Declared first because root and idFile are built from its path, and members are initialised
    // in order of declaration.
    QTemporaryDir dir;
    QString root = dir.path() + QStringLiteral("/data/QORVPrint");
    QString idFile = root + QStringLiteral("/.deviceId");
    test::LogCapture log;
};

TEST_F(DeviceIdTest, FirstRunMakesAndStoresAnIdThatTheSecondRunReads)
{
    const QString first = DeviceId::load(root);
    EXPECT_TRUE(kUuid.match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(test::readBytes(idFile), first.toUtf8()) << "stored verbatim, no line feed";
    EXPECT_EQ(test::modeOf(root), 0775);
    EXPECT_EQ(test::modeOf(dir.path() + QStringLiteral("/data")), 0775) << "missing parents get the same mode";

    const QString second = DeviceId::load(root);
    EXPECT_EQ(second, first);
    // Four lines belong to the first load and three to the second. The second has no "generated"
    // line, which shows that it only read the file.
    EXPECT_EQ(log.messages(), (QStringList{
                                  "设备ID：" + idFile + " 不存在",
                                  "设备ID：空，开始重新生成",
                                  "设备ID：生成的ID " + first,
                                  "设备ID：当前ID -> " + first,
                                  "设备ID：" + idFile + " 存在",
                                  "设备ID：已存在的ID -> " + first,
                                  "设备ID：当前ID -> " + first,
                              }));
}

TEST_F(DeviceIdTest, StoredContentIsTakenVerbatimAndAnEmptyFileIsRefilled)
{
    DirFileHelper::makePath(root);
    test::writeBytes(idFile, "my-id\n");
    // The line feed is part of the id: load() does not trim, so an edited file gives a different
    // id from the same text without it.
    EXPECT_EQ(DeviceId::load(root), "my-id\n");

    test::writeBytes(idFile, "");
    const QString refilled = DeviceId::load(root);
    EXPECT_TRUE(kUuid.match(refilled).hasMatch());
    EXPECT_EQ(test::readBytes(idFile), refilled.toUtf8());
    EXPECT_TRUE(log.messages().contains(QStringLiteral("设备ID：空，开始重新生成")));
}

// A file that exists and cannot be read gives an id of this run only, and
// the file stays for the next run to try again.
TEST_F(DeviceIdTest, UnreadableFileGivesATemporaryIdEachRun)
{
    const struct {
        const char* name;
        std::function<void()> prepare;
        QByteArray expectedContent;
    } rows[] = {
        {"not UTF-8", [&] { test::writeBytes(idFile, "\xff\xfe\xfd"); }, "\xff\xfe\xfd"},
        {"a folder", [&] { QDir().mkpath(idFile); }, ""},
    };
    // Each row starts from an emptied root, as the previous one leaves a file or a folder under
    // the same name.
    for (const auto& row : rows) {
        QDir(root).removeRecursively();
        DirFileHelper::makePath(root);
        row.prepare();
        const QString a = DeviceId::load(root);
        const QString b = DeviceId::load(root);
        EXPECT_TRUE(kUuid.match(a).hasMatch()) << row.name;
        // Two loads must differ: had the first stored its id, the second would have returned it
        // again.
        EXPECT_NE(a, b) << row.name;
        // For the folder row, readBytes() cannot open the path and gives empty bytes, which is
        // what the row expects.
        EXPECT_EQ(test::readBytes(idFile), row.expectedContent) << row.name;
        const QStringList lines = log.messages();
        EXPECT_TRUE(lines.contains("设备ID：获取 DeviceId 失败，为确保程序正常运行，生成动态UUID：" + b)) << row.name;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [](const QString& l) { return l.startsWith(QStringLiteral("设备ID：获取ID发生异常，")); }))
            << row.name;
        // Unreadable is kept apart from empty: taking the refill path would overwrite content that
        // a later run might still read.
        EXPECT_FALSE(lines.contains(QStringLiteral("设备ID：空，开始重新生成"))) << row.name;
    }
}

// The working root is writable by every user; a link planted as .deviceId
// must not make us send another file's content as our id, nor write through.
TEST_F(DeviceIdTest, PlantedLinkIsNeitherReadNorWrittenThrough)
{
    // An ordinary file that this test can read, so only the link itself can be the reason for not
    // using it.
    const QString secret = dir.path() + QStringLiteral("/private.txt");
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("PRIVATE");
    }
    QDir().mkpath(root);
    ASSERT_TRUE(QFile::link(secret, idFile));

    const QString id = DeviceId::load(root);
    EXPECT_TRUE(kUuid.match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(test::readBytes(secret), "PRIVATE");
    EXPECT_FALSE(log.fileText().contains(QStringLiteral("PRIVATE")));

    QFile::remove(idFile);
    // A link with no target is the write case: opening it for writing without a check would create
    // the file it names.
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/dangling"), idFile));
    DeviceId::load(root);
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/dangling"))) << "nothing written through the link";
}

TEST_F(DeviceIdTest, IdThatCannotBeStoredIsUsedForThisRun)
{
    DirFileHelper::makePath(root);
    // The size limit holds for the whole process, so the logger is stopped first and its lines
    // wait in memory until resume().
    log.pause();
    QString id;
    {
        // The id takes 36 bytes, so a limit of 8 makes the write fail partway.
        const test::FileSizeLimit limit(8);
        id = DeviceId::load(root);
    }
    log.resume();
    EXPECT_TRUE(kUuid.match(id).hasMatch());
    // No shortened id may stay behind, as the next run would take it verbatim.
    EXPECT_FALSE(QFileInfo::exists(idFile));
    const QStringList lines = log.messages();
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].startsWith(QStringLiteral("设备ID：获取ID发生异常，"))) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.last(), "设备ID：当前ID -> " + id);
}

TEST_F(DeviceIdTest, CreateDirectoryLeavesWhatStandsAndLogsAFailure)
{
    const QString file = dir.path() + QStringLiteral("/logs");
    test::writeBytes(file, "x");
    DirFileHelper::createDirectory(file);
    EXPECT_EQ(test::readBytes(file), "x");
    EXPECT_TRUE(log.messages().isEmpty());

    // The parent is a plain file, so the folder cannot be made and the system's reason goes into
    // the log line.
    const QString below = file + QStringLiteral("/inner");
    DirFileHelper::createDirectory(below);
    EXPECT_EQ(log.messages(), QStringList{"DirHelper 创建文件夹失败：" + below + " , Not a directory"});
}

TEST(DirFileHelperPaths, FoldersUnderTheDataFolder)
{
    EXPECT_EQ(DirFileHelper::rootDirIn("/var/lib"), "/var/lib/QORVPrint");
    EXPECT_EQ(DirFileHelper::logsDirIn("/var/lib"), "/var/lib/QORVPrint/logs");
    EXPECT_EQ(DirFileHelper::configsDirIn("/var/lib"), "/var/lib/QORVPrint/configs");
}

} // namespace
