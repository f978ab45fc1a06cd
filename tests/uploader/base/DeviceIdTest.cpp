/*
 * Checks how DeviceId::load finds, makes and stores an account's id, and which id it gives when
 * the folder or file cannot be used. The fixture lays out paths in a temporary folder and captures
 * the log; a case puts something at one of those paths, calls load once or more, then compares the
 * returned id, the bytes on disk and the logged lines. The fixture only names the paths, so a case
 * that writes the id file itself makes the account's folder first. The cases run load as the
 * process's own user, except the one with two accounts, which forks children under other uids and
 * needs root.
 */
#include "base/DeviceId.h"
#include "base/WorkingRoot.h"

#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Upper-case hex only, in groups of 8-4-4-4-12. The anchors keep a UUID inside a longer text from
// matching.
const QRegularExpression kUuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

// Members are built in the order they stand here, and root, configs, account and idFile each use
// earlier ones, so they cannot be reordered freely. The capture is last and so is destroyed first,
// before the temporary folder is removed.
class DeviceIdTest : public ::testing::Test {
protected:
    // Each call stands for one start of the program: two calls in a case are a first and a second
    // run on the same disk state.
    QString load() { return DeviceId::load(configs, uid); }

    QTemporaryDir dir;
    QString root = dir.path() + QStringLiteral("/data/QORVPrint");
    QString configs = root + QStringLiteral("/configs");
    uid_t uid = ::geteuid();
    QString account = configs + u'/' + QString::number(uid);
    QString idFile = account + QStringLiteral("/.deviceId");
    test::LogCapture log;
};

// Starts with an empty temporary folder, so load has to make every folder down to the account's
// own.
TEST_F(DeviceIdTest, FirstRunMakesAndStoresAnIdThatTheSecondRunReads)
{
    const QString first = load();
    EXPECT_TRUE(kUuid.match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(test::readBytes(idFile), first.toUtf8()) << "stored verbatim, no line feed";
    EXPECT_EQ(test::modeOf(idFile), 0600) << "the id is the account's QR code";
    EXPECT_EQ(test::modeOf(account), 0700);
    EXPECT_EQ(test::modeOf(configs), 0775);
    EXPECT_EQ(test::modeOf(dir.path() + QStringLiteral("/data")), 0775) << "missing parents get the same mode";

    const QString second = load();
    EXPECT_EQ(second, first);
    // The whole list is compared, so an extra or missing line fails. The first run gives four
    // lines (not there, empty, made, current), the second three (there, existing, current).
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

// Content is not checked for looking like a UUID and not trimmed: whatever the file holds is the
// id, unless it holds nothing.
TEST_F(DeviceIdTest, StoredContentIsTakenVerbatimAndAnEmptyFileIsRefilled)
{
    ASSERT_TRUE(WorkingRoot::makeAccountDir(configs, uid));
    test::writeBytes(idFile, "my-id\n");
    EXPECT_EQ(load(), "my-id\n");

    // An empty file counts as no id at all: a new one is made and, unlike in the unreadable cases,
    // written to the file.
    test::writeBytes(idFile, "");
    const QString refilled = load();
    EXPECT_TRUE(kUuid.match(refilled).hasMatch());
    EXPECT_EQ(test::readBytes(idFile), refilled.toUtf8());
    EXPECT_TRUE(log.messages().contains(QStringLiteral("设备ID：空，开始重新生成")));
}

// A file that exists and cannot be read gives an id of this run only, and
// the file stays for the next run to try again.
TEST_F(DeviceIdTest, UnreadableFileGivesATemporaryIdEachRun)
{
    // Each prepare puts something else at idFile. The expected content only matters for the row
    // that leaves a regular file; the folder and the FIFO have none to compare.
    const struct {
        const char* name;
        std::function<void()> prepare;
        QByteArray expectedContent;
    } rows[] = {
        {"not UTF-8", [&] { test::writeBytes(idFile, "\xff\xfe\xfd"); }, "\xff\xfe\xfd"},
        {"a folder", [&] { QDir().mkpath(idFile); }, ""},
        {"a FIFO (not opened to be read here)", [&] { ::mkfifo(QFile::encodeName(idFile).constData(), 0600); }, ""},
    };
    for (const auto& row : rows) {
        // Each row needs idFile to be free: the file left by the first row would keep the second
        // from making a folder of that name.
        QDir(root).removeRecursively();
        ASSERT_TRUE(WorkingRoot::makeAccountDir(configs, uid));
        row.prepare();
        const QString a = load();
        // A second run giving another id shows that the first one was not stored anywhere.
        const QString b = load();
        EXPECT_TRUE(kUuid.match(a).hasMatch()) << row.name;
        EXPECT_NE(a, b) << row.name;
        struct stat st {};
        // lstat looks at the entry without opening it, so the check cannot hang on the FIFO, and
        // only a regular file is read back.
        if (::lstat(QFile::encodeName(idFile).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(test::readBytes(idFile), row.expectedContent) << row.name;
        }
        const QStringList lines = log.messages();
        EXPECT_TRUE(lines.contains("设备ID：获取 DeviceId 失败，为确保程序正常运行，生成动态UUID：" + b)) << row.name;
        // The text after this prefix is the reason, which may differ from row to row, so only the
        // start is compared.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [](const QString& l) { return l.startsWith(QStringLiteral("设备ID：获取ID发生异常，")); }))
            << row.name;
        // This line belongs to the path that stores a new id. Taking an unreadable file for an
        // empty one would overwrite it.
        EXPECT_FALSE(lines.contains(QStringLiteral("设备ID：空，开始重新生成"))) << row.name;
    }
}

// A link at .deviceId must not make us send another file's content as our
// id, nor write through.
TEST_F(DeviceIdTest, PlantedLinkIsNeitherReadNorWrittenThrough)
{
    const QString secret = dir.path() + QStringLiteral("/private.txt");
    {
        // The inner scope closes the file, so its content is on disk before load runs.
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("PRIVATE");
    }
    ASSERT_TRUE(WorkingRoot::makeAccountDir(configs, uid));
    ASSERT_TRUE(QFile::link(secret, idFile));

    const QString id = load();
    EXPECT_TRUE(kUuid.match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(test::readBytes(secret), "PRIVATE");
    EXPECT_FALSE(log.text().contains(QStringLiteral("PRIVATE")));

    QFile::remove(idFile);
    // Now the link's target does not exist. Opening the link to create a file would make the
    // target, so its absence afterwards shows that the link was not followed.
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/dangling"), idFile));
    load();
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/dangling"))) << "nothing written through the link";
}

// A failed store must not cost the run its id. The order matters: pause the capture, set the
// limit, load, lift the limit at the end of the scope, resume.
TEST_F(DeviceIdTest, IdThatCannotBeStoredIsUsedForThisRun)
{
    ASSERT_TRUE(WorkingRoot::makeAccountDir(configs, uid));
    log.pause();
    QString id;
    {
        // A UUID text has 36 characters, so a file limit of 8 bytes makes storing it fail.
        const test::FileSizeLimit limit(8);
        id = load();
    }
    log.resume();
    EXPECT_TRUE(kUuid.match(id).hasMatch());
    // No part of the id may stay behind: stored content is taken verbatim, so a file cut off at 8
    // bytes would be the id of the next run.
    EXPECT_FALSE(QFileInfo::exists(idFile));
    const QStringList lines = log.messages();
    // Guards the index two from the end below.
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].startsWith(QStringLiteral("设备ID：获取ID发生异常，"))) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.last(), "设备ID：当前ID -> " + id);
}

// The id of the machine's working root (an earlier install made one, or
// someone planted one there) is nobody's id any more: every account that
// can read it could show its QR code.
TEST_F(DeviceIdTest, AMachineWideIdIsNotTheAccountsId)
{
    // Makes only the root; configs and the account's folder are left for load to make.
    WorkingRoot::makePath(root);
    test::writeBytes(root + QStringLiteral("/.deviceId"), "8C1D3E0A-0000-4000-8000-00000000CAFE");
    const QString id = load();
    EXPECT_TRUE(kUuid.match(id).hasMatch());
    EXPECT_NE(id, "8C1D3E0A-0000-4000-8000-00000000CAFE");
    EXPECT_EQ(test::readBytes(idFile), id.toUtf8());
    EXPECT_EQ(test::readBytes(root + QStringLiteral("/.deviceId")), "8C1D3E0A-0000-4000-8000-00000000CAFE");
}

// Something in the place of the account's folder that is not its own: the
// id is one of this run only and nothing is read or written there.
TEST_F(DeviceIdTest, AFolderThatIsNotTheAccountsGivesATemporaryId)
{
    const QString elsewhere = dir.path() + QStringLiteral("/elsewhere");
    // Both rows occupy the path of the account's folder itself, one level above the id file.
    const struct {
        const char* name;
        std::function<void()> plant;
    } rows[] = {
        {"a link to a folder with an id", [&] {
             QDir().mkpath(elsewhere);
             test::writeBytes(elsewhere + QStringLiteral("/.deviceId"), "PLANTED");
             ASSERT_TRUE(QFile::link(elsewhere, account));
         }},
        {"a file", [&] { test::writeBytes(account, "x"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(root).removeRecursively();
        QDir(elsewhere).removeRecursively();
        // Only the parent is made, as plant needs the account's own name to be free.
        WorkingRoot::makePath(configs);
        row.plant();
        const QString a = load();
        const QString b = load();
        EXPECT_TRUE(kUuid.match(a).hasMatch());
        EXPECT_NE(a, b);
        EXPECT_FALSE(log.text().contains(QStringLiteral("PLANTED")));
        EXPECT_TRUE(log.messages().contains("设备ID：获取 DeviceId 失败，为确保程序正常运行，生成动态UUID：" + b));
        // Hidden is needed to list a name that starts with a dot. In the link row .deviceId must
        // be the only file, so nothing was left beside it; in the file row elsewhere does not
        // exist and the list is empty.
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden),
                  QFileInfo::exists(elsewhere) ? QStringList{".deviceId"} : QStringList{});
        EXPECT_TRUE(!QFileInfo::exists(elsewhere) || test::readBytes(elsewhere + "/.deviceId") == "PLANTED");
    }
}

// Two accounts on one computer, each in a process of its own as the backend
// would start them: each keeps its own id, the same on every run, in a file
// only it can read.
TEST_F(DeviceIdTest, EachAccountKeepsItsOwnId)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as two throwaway accounts";
    std::vector<uid_t> uids;
    // Takes uids without a passwd entry, so no real account's files are involved. If 61000 were in
    // use, the pair would be 61001 and 61002.
    for (uid_t candidate = 61000; uids.size() < 2 && candidate < 62000; ++candidate)
        if (!::getpwuid(candidate))
            uids.push_back(candidate);
    ASSERT_EQ(uids.size(), 2u);

    // Reachable by the accounts; configs root's and 0755, each account's
    // folder made for it, as on an installed system.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()), 0755), 0);
    ASSERT_TRUE(WorkingRoot::makePath(configs));
    // With 0755 the accounts can enter configs but not create anything in it, which is why their
    // folders are made for them below.
    ASSERT_EQ(::chmod(QFile::encodeName(configs), 0755), 0);
    test::writeBytes(root + QStringLiteral("/.deviceId"), "8C1D3E0A-0000-4000-8000-00000000CAFE");
    for (uid_t u : uids) {
        const QByteArray folder = QFile::encodeName(WorkingRoot::accountDirIn(configs, u));
        // Made by root, then handed over: load in the child runs without root's rights and can
        // only use a folder its uid owns.
        ASSERT_EQ(::mkdir(folder, 0700), 0);
        ASSERT_EQ(::chown(folder, u, u), 0);
    }

    // DeviceId::load in a child process as uid; what it returned.
    log.pause(); // no logger thread across the fork
    // Returns an empty string when the pipe fails or the child does not exit with 0, and the UUID
    // checks below then fail.
    const auto loadAs = [&](uid_t u) -> QString {
        int out[2];
        if (::pipe(out) != 0)
            return {};
        const pid_t pid = ::fork();
        // The child leaves by _exit on every path. A normal return would run the rest of the test
        // a second time and destroy its copy of the fixture, removing the temporary folder the
        // parent still uses.
        if (pid == 0) {
            ::close(out[0]);
            // The uid goes last: after setuid the process is no longer root and could not change
            // its groups any more.
            if (::setgroups(0, nullptr) != 0 || ::setgid(u) != 0 || ::setuid(u) != 0)
                ::_exit(3);
            const QByteArray id = DeviceId::load(configs, u).toUtf8();
            ::_exit(::write(out[1], id.constData(), size_t(id.size())) == id.size() ? 0 : 4);
        }
        ::close(out[1]);
        // The parent has closed its write end by now; with it open, read would never see the end
        // of the data and the loop would not finish.
        QByteArray id;
        char buffer[256];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            id.append(buffer, n);
        ::close(out[0]);
        // Waited for only after the pipe is drained, so the child is never stuck on a full pipe
        // while the parent waits.
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? QString::fromUtf8(id) : QString();
    };
    // The runs alternate, so each account's second run comes after the other account has stored
    // its id. A shared file would show up as equal ids.
    const QString a1 = loadAs(uids[0]), b1 = loadAs(uids[1]), a2 = loadAs(uids[0]), b2 = loadAs(uids[1]);
    log.resume();
    EXPECT_TRUE(kUuid.match(a1).hasMatch()) << a1.toStdString();
    EXPECT_TRUE(kUuid.match(b1).hasMatch()) << b1.toStdString();
    EXPECT_NE(a1, b1);
    EXPECT_EQ(a2, a1) << "the same on every run";
    EXPECT_EQ(b2, b1);
    EXPECT_NE(a1, "8C1D3E0A-0000-4000-8000-00000000CAFE");
    for (uid_t u : uids) {
        const QString file = WorkingRoot::accountDirIn(configs, u) + QStringLiteral("/.deviceId");
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(file), &st), 0);
        EXPECT_EQ(st.st_uid, u);
        // The mask drops the file type bits and keeps the special bits, so a setuid or sticky bit
        // would fail the check too.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(test::readBytes(file), (u == uids[0] ? a1 : b1).toUtf8());
    }
}

// Compares path texts only: logs and configs are both folders directly below the root folder.
TEST(WorkingRootPaths, FoldersUnderTheDataFolder)
{
    EXPECT_EQ(WorkingRoot::rootDirIn("/var/lib"), "/var/lib/QORVPrint");
    EXPECT_EQ(WorkingRoot::logsDirIn("/var/lib"), "/var/lib/QORVPrint/logs");
    EXPECT_EQ(WorkingRoot::configsDirIn("/var/lib"), "/var/lib/QORVPrint/configs");
}

} // namespace
