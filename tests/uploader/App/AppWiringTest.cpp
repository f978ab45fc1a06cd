// The process-wide forms read the settings once per process, so this binary
// sets TOLVO_SETTINGS before anything touches them.
#include "App/App.h"
#include "App/AppConfigs.h"
#include "App/DirFileHelper.h"
#include "App/Settings.h"
#include "App/logger/Log.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(AppWiring, ProcessWideValuesFollowTheSettingsFile)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("pagewell.conf");
    // The print_url is plain http to a named host. The checks below expect that entry to be passed
    // over for the built-in address, while both folder entries of the same file are taken.
    test::writeBytes(ini, "[service]\nprint_url=http://plain.test\n[paths]\ndata_dir=" + dir.path().toUtf8() +
                              "/data\nspool_dir=" + dir.path().toUtf8() + "/spool\n");
    // Has to come before the first Settings::instance() call, since a later change of the variable
    // would go unseen by this process.
    qputenv("TOLVO_SETTINGS", ini.toUtf8());

    EXPECT_EQ(Settings::instance().dataDir, dir.path() + "/data");
    EXPECT_EQ(Settings::instance().printUrl, Settings::builtIn().printUrl);
    const QString logs = dir.path() + "/data/QORVPrint/logs";
    EXPECT_EQ(DirFileHelper::logsDir(), logs);
    // The account folder carries the effective uid as its name, so uid 1000 gives configs/1000.
    const QString account = dir.path() + "/data/QORVPrint/configs/" + QString::number(::geteuid());
    EXPECT_EQ(DirFileHelper::accountConfigsDir(), account);
    EXPECT_EQ(AppConfigs::filePath(), account + "/app_configs.json");

    Log::setUp();
    EXPECT_TRUE(App::setup({"tavimo", "42", "alice"}));
    // The third argument names the spool subfolder and the second the files in it: "alice" and
    // "42" give alice/42.job and alice/42.pdf.
    EXPECT_EQ(App::jobFilePath(), dir.path() + "/spool/alice/42.job");
    EXPECT_EQ(App::pdfFilePath(), dir.path() + "/spool/alice/42.pdf");
    EXPECT_FALSE(App::setup({"tavimo"}));
    EXPECT_EQ(App::jobFilePath(), dir.path() + "/spool/alice/42.job") << "a refused call changes nothing";

    App::initDeviceId();
    EXPECT_EQ(App::deviceId().size(), 36);
    EXPECT_EQ(test::readBytes(dir.path() + "/data/QORVPrint/.deviceId"), App::deviceId().toUtf8());

    // Stored before the first logonToken() call, because that call is where the stored value is
    // picked up.
    AppConfigs::setLogonToken(QStringLiteral("SECRET-T"));
    EXPECT_EQ(App::logonToken(), "SECRET-T") << "computed on first use from the stored configuration";
    EXPECT_EQ(test::modeOf(account), 0700);
    EXPECT_EQ(test::modeOf(AppConfigs::filePath()), 0600);
    App::setLogonToken(QStringLiteral("next"));
    EXPECT_EQ(App::logonToken(), "next");
    EXPECT_EQ(AppConfigs::storedLogonToken(AppConfigs::getConfigs()), QStringLiteral("SECRET-T")) << "replacing it stores nothing";

    // A link in the account folder's place: nobody is remembered, nothing
    // is read or written through it.
    const QString planted = dir.filePath("planted");
    QDir().mkpath(planted);
    test::writeBytes(planted + "/app_configs.json", R"({"logonToken":"PLANTED"})");
    // QFile::link does not overwrite an existing name, so the real folder must go before the link
    // can stand there.
    ASSERT_TRUE(QDir(account).removeRecursively());
    ASSERT_TRUE(QFile::link(planted, account));
    EXPECT_TRUE(AppConfigs::getConfigs().isEmpty());
    AppConfigs::setLogonToken(QStringLiteral("MINE"));
    EXPECT_EQ(test::readBytes(planted + "/app_configs.json"), R"({"logonToken":"PLANTED"})");

    Log::flush();
    const QStringList files = QDir(logs).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    // Log::setUp() without options names the file after this test program, not after the "tavimo"
    // handed to App::setup().
    EXPECT_TRUE(files[0].startsWith("tavimo_app_wiring_tests ")) << files[0].toStdString();
    const QString text = QString::fromUtf8(test::readBytes(logs + "/" + files[0]));
    // The settings complaint came before the logger existed and still lands.
    const qsizetype settingsLine = text.indexOf(QStringLiteral("Settings 读取配置失败："));
    const qsizetype logsLine = text.indexOf(QStringLiteral("日志目录：") + logs);
    EXPECT_GE(settingsLine, 0);
    // Lines held back before the set-up are written ahead of the logger's own folder line.
    EXPECT_GT(logsLine, settingsLine);
    EXPECT_FALSE(text.contains(QStringLiteral("SECRET-T")));
    EXPECT_FALSE(text.contains(QStringLiteral("PLANTED")));
    // The read and the write must each log their refusal; a single line would leave one of them
    // silent.
    for (const char* operation : {"getConfigs", "updateConfigs"})
        EXPECT_TRUE(text.contains("AppConfigs " + QLatin1String(operation) + " 异常：拒绝使用符号链接：" + account)) << operation;
    Log::shutdown();
    qunsetenv("TOLVO_SETTINGS");
}

} // namespace
