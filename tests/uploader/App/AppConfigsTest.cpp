/*
 * Runs the stored settings through a real JSON file in a temporary folder and checks what is
 * returned, which bytes and mode are left on disk, and what is logged. getConfigs turns the file
 * into an object, empty when the content cannot be used; setLogonToken and updateConfigs rewrite
 * it; App::storedLogonToken picks the token out of the object. Two rules run through the tests: a
 * refused or failed write leaves the old content as it was, and a token's text stays out of the
 * log.
 */
#include "App/App.h"
#include "App/AppConfigs.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <unistd.h>

namespace {

class AppConfigsTest : public ::testing::Test {
protected:
    // Must stay declared above path, whose initialiser calls dir.path(); members are initialised
    // in the order of declaration.
    QTemporaryDir dir;
    // A folder that does not exist yet: the store creates it.
    QString path = dir.path() + QStringLiteral("/QORVPrint/configs/app_configs.json");
    test::LogCapture log;

    // Makes the folder but not the file, so a test can write to path directly. The first-start
    // test removes the folder again.
    void SetUp() override { QDir().mkpath(QFileInfo(path).absolutePath()); }

    QByteArray file() const { return test::readBytes(path); }
    void noLineShows(const char* secret) const
    {
        EXPECT_FALSE(log.fileText().contains(QLatin1String(secret))) << log.fileText().toStdString();
    }
};

TEST_F(AppConfigsTest, FirstStartCreatesAnEmptyOwnerOnlyFile)
{
    // Undoes SetUp, so that the read below has to create both the folder and the file.
    QDir(dir.path() + QStringLiteral("/QORVPrint")).removeRecursively();
    EXPECT_TRUE(AppConfigs::getConfigs(path).isEmpty());
    EXPECT_EQ(file(), "{}");
    EXPECT_EQ(test::modeOf(path), 0600);
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("AppConfigs getConfigs ：{}")});
    // This second read comes after the log comparison, which expects the line of the first read
    // alone.
    EXPECT_EQ(App::storedLogonToken(AppConfigs::getConfigs(path)), "");
}

TEST_F(AppConfigsTest, AnythingButAnObjectReadsEmptyAndStaysUntilTheNextWrite)
{
    // Valid JSON that is no object, plain garbage, an empty file and an object cut short are
    // treated alike. Reading does not repair the file, so its bytes must be the same afterwards.
    const QByteArray contents[] = {"[1,2]", "42", "\"text\"", "null", "garbage{", "", "{\"a\":1"};
    for (const QByteArray& content : contents) {
        test::writeBytes(path, content);
        EXPECT_TRUE(AppConfigs::getConfigs(path).isEmpty()) << content.constData();
        EXPECT_EQ(file(), content) << content.constData();
    }
    EXPECT_FALSE(log.fileText().contains(QStringLiteral("异常")));

    // The file still holds the cut-off object from the last round. The write starts from an empty
    // object, so nothing of "a" comes back.
    AppConfigs::setLogonToken(path, QStringLiteral("tok"));
    EXPECT_EQ(file(), R"({"logonToken":"tok"})");
}

TEST_F(AppConfigsTest, UnreadableFileIsLoggedAndReadsEmpty)
{
    // The bytes FF and FE cannot occur in UTF-8. Unlike the malformed texts in the test above,
    // this content is logged as a failure before the usual line with the empty object.
    test::writeBytes(path, "{\"logonToken\":\"\xff\xfe\"}");
    EXPECT_TRUE(AppConfigs::getConfigs(path).isEmpty());
    const QStringList lines = log.messages();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("AppConfigs getConfigs 异常："))) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("AppConfigs getConfigs ：{}"));
}

TEST_F(AppConfigsTest, SetLogonTokenKeepsOtherKeysSortedAndCompact)
{
    test::writeBytes(path, R"({ "z": 1, "a": { "y": [1, 2.5, "s"], "b": null }, "logonToken": 7 })");
    ::chmod(QFile::encodeName(path).constData(), 0644);
    EXPECT_EQ(App::storedLogonToken(AppConfigs::getConfigs(path)), "") << "a number is no token";

    AppConfigs::setLogonToken(path, QStringLiteral("SECRET-1"));
    EXPECT_EQ(file(), R"({"a":{"b":null,"y":[1,2.5,"s"]},"logonToken":"SECRET-1","z":1})");
    EXPECT_EQ(test::modeOf(path), 0600) << "a rewrite tightens an older, wider file";
    EXPECT_EQ(App::storedLogonToken(AppConfigs::getConfigs(path)), "SECRET-1");

    // A null string is stored as an empty text: the key stays, and the other keys are kept as
    // before.
    AppConfigs::setLogonToken(path, QString());
    EXPECT_EQ(file(), R"({"a":{"b":null,"y":[1,2.5,"s"]},"logonToken":"","z":1})");
    noLineShows("SECRET-1");
    // The logged object is the one written, with the token's value replaced by asterisks. This
    // line belongs to the first write, so the whole list is searched, not just its end.
    EXPECT_TRUE(log.messages().contains(QStringLiteral(R"(AppConfigs updateConfigs ：{"a":{"b":null,"y":[1,2.5,"s"]},"logonToken":"******","z":1})")));
}

TEST_F(AppConfigsTest, FailedWriteLeavesTheOldFileWhole)
{
    AppConfigs::setLogonToken(path, QStringLiteral("OLD"));
    const QByteArray old = file();
    log.pause();
    {
        // The new content is 44 bytes as compact JSON, far above 8, so the write cannot complete.
        // The inner block ends the limit before the log is resumed.
        const test::FileSizeLimit limit(8);
        EXPECT_FALSE(AppConfigs::updateConfigs(path, QJsonObject{{"logonToken", "SECRET-NEW"}, {"pad", "xxxxxxxx"}}));
    }
    log.resume();
    EXPECT_EQ(file(), old);
    // Hidden files are listed too, so a leftover whose name starts with a dot would also show.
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
    // JSON has no NaN and Qt would write it as null, so without a refusal the value would be lost
    // without notice.
    EXPECT_FALSE(AppConfigs::updateConfigs(path, QJsonObject{{"n", std::numeric_limits<double>::quiet_NaN()}}));
    EXPECT_EQ(file(), old);
}

// The configs folder is shared by every user: a name planted there by someone
// else must neither hand us their login nor let our write land elsewhere.
TEST_F(AppConfigsTest, PlantedLinkIsNeitherReadNorWrittenThrough)
{
    const QString target = dir.path() + QStringLiteral("/elsewhere.json");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"logonToken":"PLANTED"})");
    }
    ASSERT_TRUE(QFile::link(target, path));

    EXPECT_TRUE(AppConfigs::getConfigs(path).isEmpty());
    AppConfigs::setLogonToken(path, QStringLiteral("MINE"));

    EXPECT_EQ(test::readBytes(target), R"({"logonToken":"PLANTED"})");
    // The link itself is still there: the write was refused, and did not replace the link with a
    // file of its own.
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_TRUE(log.messages().contains(QStringLiteral("AppConfigs getConfigs 异常：不是普通文件：") + path));
    EXPECT_TRUE(log.messages().last().startsWith(QStringLiteral("AppConfigs updateConfigs 异常：")));
}

TEST_F(AppConfigsTest, AnotherUsersFileIsNotOurLogin)
{
    // Only a privileged process can give a file away. Root could also read and write that file
    // regardless of its mode, so the results below come from the check of the owner, not from
    // missing permission.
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

TEST(StoredLogonToken, OnlyATextCounts)
{
    // A missing key, a value of another type and a stored empty text all give the same empty
    // result, so callers cannot tell them apart.
    const struct {
        const char* name;
        QJsonObject configs;
        QString expected;
    } rows[] = {
        {"text", {{"logonToken", "abc"}}, "abc"},
        {"empty text", {{"logonToken", ""}}, ""},
        {"number", {{"logonToken", 5}}, ""},
        {"object", {{"logonToken", QJsonObject{{"a", "b"}}}}, ""},
        {"missing", {{"token", "abc"}}, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(App::storedLogonToken(row.configs), row.expected) << row.name;
}

} // namespace
