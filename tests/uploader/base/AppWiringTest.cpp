// The settings the uploader reads once (from TOLVO_SETTINGS here) and the
// account's configuration found from them; a binary of its own, as it sets
// the process's environment.
#include "base/AppConfigs.h"
#include "base/WorkingRoot.h"
#include "base/Settings.h"
#include "base/Log.h"

#include "support/QtPrinters.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The steps build on each other: the settings give the folders, the account is made from them, a
// token is stored, then the account's folder is swapped for a link and the log of all that is
// searched.
TEST(AppWiring, SettingsFileGivesTheFoldersOfTheAccountConfiguration)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("pagewell.conf");
    test::writeBytes(ini, "[service]\nprint_url=http://plain.test\n[paths]\ndata_dir=" + dir.path().toUtf8() +
                              "/data\nspool_dir=" + dir.path().toUtf8() + "/spool\n");
    // Set after the file is written and before the first load, which finds the file by this
    // variable.
    qputenv("TOLVO_SETTINGS", ini.toUtf8());

    QString warning;
    const Settings settings = Settings::load(&warning);
    EXPECT_EQ(settings.dataDir, dir.path() + "/data");
    EXPECT_EQ(settings.spoolDir, dir.path() + "/spool");
    // One refused value does not spoil the rest: the address stays the built-in one while both
    // folders of the same file are taken.
    EXPECT_EQ(settings.printUrl, Settings::builtIn().printUrl) << "a plain http address is refused";
    EXPECT_TRUE(warning.startsWith(QStringLiteral("Settings 读取配置失败：service/print_url "))) << warning.toStdString();

    const QString logs = dir.path() + "/data/QORVPrint/logs";
    EXPECT_EQ(WorkingRoot::logsDirIn(settings.dataDir), logs);
    const QString folder = dir.path() + "/data/QORVPrint/configs/" + QString::number(::geteuid());
    const AppConfigs::Account account{WorkingRoot::configsDirIn(settings.dataDir), ::geteuid()};
    EXPECT_EQ(AppConfigs::filePath(account), folder + "/app_configs.json");

    // Logging starts before the first token is stored, so whatever that call logs is in the file
    // searched below.
    Log::Options options;
    options.logsDir = logs;
    options.systemLog = false;
    Log::setUp(options);
    // Nothing above made the account's folder, so this call has to make both it and the file, with
    // the modes checked next.
    AppConfigs::setLogonToken(account, QStringLiteral("SECRET-T"));
    EXPECT_EQ(test::modeOf(folder), 0700);
    EXPECT_EQ(test::modeOf(AppConfigs::filePath(account)), 0600);
    EXPECT_EQ(AppConfigs::storedLogonToken(AppConfigs::getConfigs(account)), QStringLiteral("SECRET-T"));

    // A link in the account folder's place: nobody is remembered, nothing
    // is read or written through it.
    const QString planted = dir.filePath("planted");
    QDir().mkpath(planted);
    test::writeBytes(planted + "/app_configs.json", R"({"logonToken":"PLANTED"})");
    // The link can only be made once the name is free.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QFile::link(planted, folder));
    EXPECT_TRUE(AppConfigs::getConfigs(account).isEmpty());
    AppConfigs::setLogonToken(account, QStringLiteral("MINE"));
    EXPECT_EQ(test::readBytes(planted + "/app_configs.json"), R"({"logonToken":"PLANTED"})");

    // The file is read back from disk, so lines still held in memory must be written out first.
    Log::flush();
    const QStringList files = QDir(logs).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QString text = QString::fromUtf8(test::readBytes(logs + "/" + files[0]));
    EXPECT_FALSE(text.contains(QStringLiteral("SECRET-T")));
    EXPECT_FALSE(text.contains(QStringLiteral("PLANTED")));
    for (const char* operation : {"getConfigs", "updateConfigs"})
        EXPECT_TRUE(text.contains("AppConfigs " + QLatin1String(operation) + " 异常：拒绝使用符号链接：" + folder)) << operation;
    Log::shutdown();

    // A file that was asked for and is missing is news too.
    test::writeBytes(ini, "");
    // The variable still names the file, so this load was asked for something that is gone, which
    // is not the same as no file being named.
    ASSERT_TRUE(QFile::remove(ini));
    const Settings defaults = Settings::load(&warning);
    EXPECT_EQ(defaults.dataDir, Settings::builtIn().dataDir);
    EXPECT_EQ(warning, QStringLiteral("Settings 读取配置失败：配置文件不存在：") + ini);
    // The variable belongs to the whole process and would reach any test run after this one.
    qunsetenv("TOLVO_SETTINGS");
}

} // namespace
