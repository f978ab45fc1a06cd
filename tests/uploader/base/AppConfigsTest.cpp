/*
 * Checks the store behind AppConfigs against real files in a temporary folder: what it reads, what
 * it writes, which file modes it leaves and which lines it logs. One fixture hands getConfigs,
 * updateConfigs and setLogonToken a file path directly; the other goes through accountFilePath,
 * which picks, makes or refuses a folder per uid before the store uses the file in it. Tests put
 * something at the path, call the store, then compare the bytes on disk and the captured log. A
 * login token must not show up in that log, and refused input must stay on disk unchanged.
 */
#include "base/AppConfigs.h"
#include "base/WorkingRoot.h"

#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

// Gives each test a fresh folder tree and log capture, so no file or log line of one test reaches
// the next. Members are initialised in declaration order, and `path` is built from `dir`, so `dir`
// has to stay first.
class AppConfigsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // A folder that does not exist yet: the store creates it.
    QString path = dir.path() + QStringLiteral("/QORVPrint/configs/app_configs.json");
    test::LogCapture log;

    // The configs folder is made up front because most tests plant a file at `path` before the
    // store runs, and writeBytes reports nothing when it cannot open its target. Tests about a
    // missing folder remove it again.
    void SetUp() override { QDir().mkpath(QFileInfo(path).absolutePath()); }

    QByteArray file() const { return test::readBytes(path); }
    void noLineShows(const char* secret) const
    {
        // The whole log is printed on failure, since the line that leaked the value may come from
        // any earlier call of the test.
        EXPECT_FALSE(log.text().contains(QLatin1String(secret))) << log.text().toStdString();
    }
};

TEST_F(AppConfigsTest, FirstStartCreatesAnEmptyOwnerOnlyFile)
{
    // Undoes SetUp, so getConfigs has to make both folder levels as well as the file.
    QDir(dir.path() + QStringLiteral("/QORVPrint")).removeRecursively();
    EXPECT_TRUE(AppConfigs::getConfigs(path).isEmpty());
    EXPECT_EQ(file(), "{}");
    EXPECT_EQ(test::modeOf(path), 0600);
    // Compared as a whole list, so a second line would fail it. It has to come before the next
    // statement, whose own getConfigs call may log again.
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("AppConfigs getConfigs ：{}")});
    EXPECT_EQ(AppConfigs::storedLogonToken(AppConfigs::getConfigs(path)), std::optional<QString>());
}

TEST_F(AppConfigsTest, AnythingButAnObjectReadsEmptyAndStaysUntilTheNextWrite)
{
    // Covers valid JSON of the wrong kind, text that does not parse, an empty file and an object
    // cut off before its closing brace. Reading must not repair any of them: the bytes are
    // compared after each read.
    const QByteArray contents[] = {"[1,2]", "42", "\"text\"", "null", "garbage{", "", "{\"a\":1"};
    for (const QByteArray& content : contents) {
        test::writeBytes(path, content);
        EXPECT_TRUE(AppConfigs::getConfigs(path).isEmpty()) << content.constData();
        EXPECT_EQ(file(), content) << content.constData();
    }
    // Bad content is treated as an empty configuration and not as a failure, so no 异常 line
    // appears; bytes that are not UTF-8 are handled differently in the next test.
    EXPECT_FALSE(log.text().contains(QStringLiteral("异常")));

    // The file still holds the last row, {"a":1 without its brace. The write starts from an empty
    // object, so the key `a` is not rescued from the broken text.
    AppConfigs::setLogonToken(path, QStringLiteral("tok"));
    EXPECT_EQ(file(), R"({"logonToken":"tok"})");
}

TEST_F(AppConfigsTest, UnreadableFileIsLoggedAndReadsEmpty)
{
    // The bytes FF and FE never occur in UTF-8. The JSON around them is well formed, so it is the
    // decoding that fails, and this is logged with a reason before the usual line showing {}.
    test::writeBytes(path, "{\"logonToken\":\"\xff\xfe\"}");
    EXPECT_TRUE(AppConfigs::getConfigs(path).isEmpty());
    const QStringList lines = log.messages();
    // An ASSERT, because the two lines below index into the list.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("AppConfigs getConfigs 异常："))) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("AppConfigs getConfigs ：{}"));
}

TEST_F(AppConfigsTest, WhatStandsAtTheFolderStaysAndAFolderThatCannotBeMadeIsLogged)
{
    const QString folder = QFileInfo(path).absolutePath();
    QDir(folder).removeRecursively();
    // A plain file now takes the folder's place, so the store can neither open a file below it nor
    // make the folder without destroying what is there.
    test::writeBytes(folder, "x");
    EXPECT_TRUE(AppConfigs::getConfigs(path).isEmpty());
    EXPECT_FALSE(AppConfigs::updateConfigs(path, {{"a", 1}}));
    EXPECT_EQ(test::readBytes(folder), "x");
    EXPECT_FALSE(log.text().contains(QStringLiteral("DirHelper"))) << "something stands there already";

    // One level deeper, `inner` really has to be created, and that fails because its parent is a
    // plain file. Only this attempt gives a DirHelper line; the calls above found something at the
    // folder's name and logged none.
    const QString below = folder + QStringLiteral("/inner/app_configs.json");
    EXPECT_FALSE(AppConfigs::updateConfigs(below, {{"a", 1}}));
    EXPECT_EQ(test::readBytes(folder), "x");
    EXPECT_EQ(log.messages().filter(QStringLiteral("DirHelper")),
              QStringList{"DirHelper 创建文件夹失败：" + folder + "/inner , Not a directory"});
}

TEST_F(AppConfigsTest, SetLogonTokenKeepsOtherKeysSortedAndCompact)
{
    // Spaces, unsorted keys, nested values and a token of the wrong type all at once: the rewrite
    // must keep the values of the other keys while changing order and spacing.
    test::writeBytes(path, R"({ "z": 1, "a": { "y": [1, 2.5, "s"], "b": null }, "logonToken": 7 })");
    ::chmod(QFile::encodeName(path).constData(), 0644);
    EXPECT_EQ(AppConfigs::storedLogonToken(AppConfigs::getConfigs(path)), std::optional<QString>()) << "a number is no token";

    AppConfigs::setLogonToken(path, QStringLiteral("SECRET-1"));
    EXPECT_EQ(file(), R"({"a":{"b":null,"y":[1,2.5,"s"]},"logonToken":"SECRET-1","z":1})");
    EXPECT_EQ(test::modeOf(path), 0600) << "a rewrite tightens an older, wider file";
    EXPECT_EQ(AppConfigs::storedLogonToken(AppConfigs::getConfigs(path)), QStringLiteral("SECRET-1"));

    // A null QString clears the login by storing an empty text. The key stays in the file, and
    // storedLogonToken reads that as no token.
    AppConfigs::setLogonToken(path, QString());
    EXPECT_EQ(file(), R"({"a":{"b":null,"y":[1,2.5,"s"]},"logonToken":"","z":1})");
    noLineShows("SECRET-1");
    // The log line shows the configuration as written except for the token, which is replaced by
    // asterisks whatever its length.
    EXPECT_TRUE(log.messages().contains(QStringLiteral(R"(AppConfigs updateConfigs ：{"a":{"b":null,"y":[1,2.5,"s"]},"logonToken":"******","z":1})")));
}

TEST_F(AppConfigsTest, FailedWriteLeavesTheOldFileWhole)
{
    AppConfigs::setLogonToken(path, QStringLiteral("OLD"));
    const QByteArray old = file();
    // The size limit holds for the whole process, log files included. Pausing keeps lines in
    // memory until the limit is gone, so the failure line can still be checked afterwards.
    log.pause();
    {
        // The new JSON is 44 bytes long, so a limit of 8 breaks the write partway. The block ends
        // the limit before log.resume() opens the log files again.
        const test::FileSizeLimit limit(8);
        EXPECT_FALSE(AppConfigs::updateConfigs(path, QJsonObject{{"logonToken", "SECRET-NEW"}, {"pad", "xxxxxxxx"}}));
    }
    log.resume();
    EXPECT_EQ(file(), old);
    // Hidden files are listed too, as a temporary file may well have a name that starts with a
    // dot.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("app_configs.json")})
        << "no temporary file is left behind";
    EXPECT_TRUE(log.messages().last().startsWith(QStringLiteral("AppConfigs updateConfigs 异常：")));
    noLineShows("SECRET-NEW");
}

TEST_F(AppConfigsTest, ValueJsonCannotHoldIsRefusedWithoutTouchingTheFile)
{
    AppConfigs::setLogonToken(path, QStringLiteral("OLD"));
    const QByteArray old = file();
    // JSON has no notation for NaN. The update must fail as a whole and not store null or drop the
    // key, either of which would change the file.
    EXPECT_FALSE(AppConfigs::updateConfigs(path, QJsonObject{{"n", std::numeric_limits<double>::quiet_NaN()}}));
    EXPECT_EQ(file(), old);
}

// The configs folder is shared by every user: a name planted there by someone
// else must neither hand us their login nor let our write land elsewhere.
TEST_F(AppConfigsTest, PlantedLinkIsNeitherReadNorWrittenThrough)
{
    const QString target = dir.path() + QStringLiteral("/elsewhere.json");
    {
        // The inner block closes the file, which flushes its bytes before the link to it is read.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"logonToken":"PLANTED"})");
    }
    ASSERT_TRUE(QFile::link(target, path));

    EXPECT_TRUE(AppConfigs::getConfigs(path).isEmpty());
    AppConfigs::setLogonToken(path, QStringLiteral("MINE"));

    EXPECT_EQ(test::readBytes(target), R"({"logonToken":"PLANTED"})");
    // The link itself must also survive: the write is refused, and does not replace the link with
    // a regular file.
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_TRUE(log.messages().contains(QStringLiteral("AppConfigs getConfigs 异常：不是普通文件：") + path));
    EXPECT_TRUE(log.messages().last().startsWith(QStringLiteral("AppConfigs updateConfigs 异常：")));
}

// A name that cannot even be looked at is no absent file: the log says why,
// and nothing is written in its place.
TEST_F(AppConfigsTest, FileThatCannotBeLookedAtIsLoggedWithTheReason)
{
    const QString folder = QFileInfo(path).absolutePath();
    // Each row makes the lookup of the path fail with a different errno. The link row points at
    // itself, giving ELOOP, and a name of 300 characters exceeds the usual limit of 255, giving
    // ENAMETOOLONG.
    const struct {
        const char* name;
        QString file;                    // what the store is given
        std::function<void()> make;      // what stands in the way
        int error;
    } rows[] = {
        {"a file where the folder should be", folder + QStringLiteral("/plain/app_configs.json"),
         [&] { test::writeBytes(folder + QStringLiteral("/plain"), "x"); }, ENOTDIR},
        {"a folder that links to itself", folder + QStringLiteral("/loop/app_configs.json"),
         [&] { QFile::link(folder + QStringLiteral("/loop"), folder + QStringLiteral("/loop")); }, ELOOP},
        {"a name too long", folder + u'/' + QString(300, u'n'), [] {}, ENAMETOOLONG},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.make();
        EXPECT_TRUE(AppConfigs::getConfigs(row.file).isEmpty());
        EXPECT_FALSE(AppConfigs::updateConfigs(row.file, QJsonObject{{"logonToken", "SECRET-2"}}));
        const QString reason = QStringLiteral("无法读取文件信息：") + row.file + QStringLiteral(" , ")
                               + QString::fromLocal8Bit(std::strerror(row.error));
        // The log is not cleared between rows, so it holds earlier rows' lines too. The reason
        // includes row.file, which keeps them from matching here.
        const QStringList lines = log.messages();
        EXPECT_TRUE(lines.contains(QStringLiteral("AppConfigs getConfigs 异常：") + reason)) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("AppConfigs updateConfigs 异常：") + reason)) << lines.join('\n').toStdString();
        noLineShows("SECRET-2");
    }
    EXPECT_EQ(test::readBytes(folder + QStringLiteral("/plain")), "x");
}

TEST_F(AppConfigsTest, AnotherUsersFileIsNotOurLogin)
{
    // Only root can give a file away, and root can also read and write it regardless of mode. The
    // refusal below therefore has to come from comparing owners, not from a failed open.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"logonToken":"PLANTED"})");
    }
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);

    EXPECT_TRUE(AppConfigs::getConfigs(path).isEmpty());
    EXPECT_FALSE(AppConfigs::updateConfigs(path, QJsonObject{{"logonToken", "MINE"}}));
    EXPECT_EQ(file(), R"({"logonToken":"PLANTED"})");
    noLineShows("PLANTED");
}

// Each account keeps its file in a folder of its own inside the shared
// configs folder, named by its uid.
class AccountFolderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString configs = dir.path() + QStringLiteral("/QORVPrint/configs");
    uid_t uid = ::geteuid();
    QString account = configs + u'/' + QString::number(uid);
    QString own = account + QStringLiteral("/app_configs.json");
    QString old = configs + QStringLiteral("/app_configs.json");
    test::LogCapture log;

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(configs)); }

    // The reason a refused folder gives; empty when it is taken.
    QString refusal()
    {
        // This call does more than ask: it makes or narrows the account's folder and may move an
        // old file in. Tests set up the disk first and call it once per step. A result carries
        // either a path or an error, never both.
        const Result<QString> path = AppConfigs::accountFilePath(configs, uid);
        EXPECT_EQ(bool(path), path.error.isEmpty());
        if (path) {
            EXPECT_EQ(*path.value, own);
        }
        return path.error;
    }
    // chmod sets exactly these bits, whereas the mode given to a newly made folder is cut down by
    // the umask.
    static void mode(const QString& path, mode_t bits) { ::chmod(QFile::encodeName(path).constData(), bits); }
    // A folder elsewhere holding someone's login, for links to point at.
    QString plantedFolder()
    {
        const QString folder = dir.path() + QStringLiteral("/elsewhere");
        QDir().mkpath(folder);
        test::writeBytes(folder + QStringLiteral("/app_configs.json"), R"({"logonToken":"PLANTED"})");
        return folder;
    }
};

TEST_F(AccountFolderTest, FirstUseMakesAnOwnerOnlyFolderNamedByTheUid)
{
    // Removes the shared configs folder too, so the first use has to make the whole chain.
    QDir(dir.path() + QStringLiteral("/QORVPrint")).removeRecursively();
    EXPECT_EQ(WorkingRoot::accountDirIn(configs, uid), account);
    EXPECT_EQ(refusal(), "");
    EXPECT_EQ(test::modeOf(account), 0700);
    EXPECT_FALSE(QFileInfo::exists(own)) << "the folder is made; the file is getConfigs' to make";

    AppConfigs::setLogonToken(own, QStringLiteral("SECRET-A"));
    EXPECT_EQ(refusal(), "") << "a second use takes the folder as it is";
    EXPECT_EQ(AppConfigs::storedLogonToken(AppConfigs::getConfigs(own)), QStringLiteral("SECRET-A"));
    EXPECT_EQ(test::modeOf(own), 0600);
}

TEST_F(AccountFolderTest, WhatStandsInTheFolderPlaceIsRefusedAndNotFollowed)
{
    const QString planted = plantedFolder();
    const struct {
        const char* name;
        std::function<bool()> make;
        QString reason;
    } rows[] = {
        {"link to a folder", [&] { return QFile::link(planted, account); }, "拒绝使用符号链接：" + account},
        {"dangling link", [&] { return QFile::link(dir.path() + QStringLiteral("/nowhere"), account); },
         "拒绝使用符号链接：" + account},
        {"plain file", [&] { test::writeBytes(account, R"({"logonToken":"PLANTED"})"); return QFileInfo(account).isFile(); },
         "不是文件夹：" + account},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An ASSERT ends this row only.
        [&] {
            // Removes the link or file of the previous row; for a link that is the link itself, so
            // the planted folder stays for the next row.
            QFile::remove(account);
            ASSERT_TRUE(row.make());
            EXPECT_EQ(refusal(), row.reason);
            EXPECT_EQ(QDir(planted).entryList(QDir::Files | QDir::Hidden), QStringList{"app_configs.json"});
            EXPECT_EQ(test::readBytes(planted + QStringLiteral("/app_configs.json")), R"({"logonToken":"PLANTED"})");
            EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/nowhere"))) << "nothing made through the link";
        }();
    }
    EXPECT_FALSE(log.text().contains(QStringLiteral("PLANTED")));
}

TEST_F(AccountFolderTest, AnotherAccountsFolderIsRefused)
{
    if (uid != 0)
        GTEST_SKIP() << "needs root to give the folder to another user";
    ASSERT_TRUE(QDir().mkdir(account));
    // Mode and location are exactly what an accepted folder has, so the owner is the only ground
    // for refusal.
    mode(account, 0700);
    test::writeBytes(own, R"({"logonToken":"PLANTED"})");
    ASSERT_EQ(::chown(QFile::encodeName(own).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chown(QFile::encodeName(account).constData(), 65534, 65534), 0);
    EXPECT_EQ(refusal(), "文件夹不属于当前用户：" + account);
    EXPECT_EQ(test::modeOf(account), 0700);
    EXPECT_EQ(test::readBytes(own), R"({"logonToken":"PLANTED"})");
}

TEST_F(AccountFolderTest, ModesOfTheFolders)
{
    const struct {
        const char* name;
        // The sticky bit decides the world-writable cases: in 01777 other users cannot rename or
        // delete the account's folder, in 0777 they can.
        mode_t configsMode;
        mode_t accountMode; // 0: no folder yet
        QString reason;
    } rows[] = {
        {"root's folder, as the package makes it; the account's made for it", 0755, 0700, ""},
        {"shared sticky folder, as an earlier package made it", 01777, 0, ""},
        {"folder of the account's own", 0700, 0, ""},
        {"group may write: the owner's group is trusted", 0775, 0, ""},
        {"anyone may write, not sticky", 0777, 0, "文件夹可被其他用户改动：" + configs},
        {"own folder opened up is narrowed", 01777, 0755, ""},
        {"own folder opened to all is narrowed", 01777, 0777, ""},
        {"own folder without owner bits is narrowed", 01777, 0070, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An ASSERT ends this row only.
        [&] {
            QDir(account).removeRecursively();
            mode(configs, row.configsMode);
            if (row.accountMode) {
                ASSERT_TRUE(QDir().mkdir(account));
                mode(account, row.accountMode);
            }
            EXPECT_EQ(refusal(), row.reason);
            // A taken folder ends at 0700 whatever it had before, so 0755, 0777 and 0070 all give
            // the same result. In the refused row nothing may be created, and modeOf gives -1 for
            // a missing path.
            EXPECT_EQ(test::modeOf(account), row.reason.isEmpty() ? 0700 : -1);
            EXPECT_EQ(test::modeOf(configs), int(row.configsMode)) << "the shared folder is left as it is";
        }();
    }
}

// An earlier version kept every account's login in configs/app_configs.json.
TEST_F(AccountFolderTest, OwnLoginLeftInTheSharedFolderMovesInOnce)
{
    mode(configs, 01777);
    test::writeBytes(old, R"({"logonToken":"SECRET-OLD","z":1})");
    mode(old, 0600);
    // The move happens inside accountFilePath, before anything reads the configuration. It keeps
    // the bytes as they were, the unrelated key `z` included.
    EXPECT_EQ(refusal(), "");
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_EQ(test::readBytes(own), R"({"logonToken":"SECRET-OLD","z":1})");
    EXPECT_EQ(test::modeOf(own), 0600);
    EXPECT_EQ(AppConfigs::storedLogonToken(AppConfigs::getConfigs(own)), QStringLiteral("SECRET-OLD"));
    EXPECT_TRUE(log.messages().contains("AppConfigs 配置文件已移入本账户文件夹：" + old + " -> " + own));
    EXPECT_FALSE(log.text().contains(QStringLiteral("SECRET-OLD")));
}

TEST_F(AccountFolderTest, LeftFilesThatAreNotOursToMoveStay)
{
    const QString planted = plantedFolder() + QStringLiteral("/app_configs.json");
    const struct {
        const char* name;
        std::function<bool()> make;
        // When set, it must win over the left file: NEWER stays and STALE is not moved over it.
        QByteArray ownBefore; // empty: no file of the account's own yet
    } rows[] = {
        {"the account has its own file already",
         [&] { test::writeBytes(old, R"({"logonToken":"STALE"})"); return true; }, R"({"logonToken":"NEWER"})"},
        {"a link", [&] { return QFile::link(planted, old); }, {}},
        {"a file with a second name", [&] { return ::link(QFile::encodeName(planted), QFile::encodeName(old)) == 0; }, {}},
        {"a folder", [&] { return QDir().mkdir(old); }, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An ASSERT ends this row only.
        [&] {
            // Three removals because `old` may be a file, a link or a folder: QFile::remove takes
            // the first two, rmdir the last, and the call that does not fit simply fails.
            QDir(account).removeRecursively();
            QFile::remove(old);
            QDir().rmdir(old);
            if (!row.ownBefore.isEmpty()) {
                ASSERT_TRUE(QDir().mkdir(account));
                test::writeBytes(own, row.ownBefore);
            }
            ASSERT_TRUE(row.make());
            // A left file that cannot be moved is no error; the account still gets its own path.
            EXPECT_EQ(refusal(), "");
            EXPECT_TRUE(QFileInfo::exists(old));
            EXPECT_EQ(test::readBytes(own), row.ownBefore);
            EXPECT_EQ(test::readBytes(planted), R"({"logonToken":"PLANTED"})");
        }();
    }
}

TEST_F(AccountFolderTest, AnotherAccountsLeftFileStays)
{
    if (uid != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    test::writeBytes(old, R"({"logonToken":"THEIRS"})");
    ASSERT_EQ(::chown(QFile::encodeName(old).constData(), 65534, 65534), 0);
    EXPECT_EQ(refusal(), "");
    EXPECT_EQ(test::readBytes(old), R"({"logonToken":"THEIRS"})");
    // Has to come before getConfigs, which creates a missing file.
    EXPECT_FALSE(QFileInfo::exists(own));
    EXPECT_TRUE(AppConfigs::getConfigs(own).isEmpty());
}

TEST(StoredLogonToken, OnlyANonEmptyTextCounts)
{
    // The token is taken as it stands: a single blank counts because nothing is trimmed, other
    // JSON types are not converted to text, and the key must match in case.
    const struct {
        const char* name;
        QJsonObject configs;
        std::optional<QString> expected;
    } rows[] = {
        {"text", {{"logonToken", "abc"}}, QStringLiteral("abc")},
        {"blank text", {{"logonToken", " "}}, QStringLiteral(" ")},
        {"empty text", {{"logonToken", ""}}, std::nullopt},
        {"number", {{"logonToken", 5}}, std::nullopt},
        {"null", {{"logonToken", QJsonValue::Null}}, std::nullopt},
        {"object", {{"logonToken", QJsonObject{{"a", "b"}}}}, std::nullopt},
        {"boolean", {{"logonToken", true}}, std::nullopt},
        {"missing", {{"token", "abc"}}, std::nullopt},
        {"key in another case", {{"LogonToken", "abc"}}, std::nullopt},
        {"no configuration", {}, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(AppConfigs::storedLogonToken(row.configs), row.expected) << row.name;
}

} // namespace
