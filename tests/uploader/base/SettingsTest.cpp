#include "base/Settings.h"

#include "BuildSettings.h"
#include "support/QtPrinters.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Row {
    const char* name;
    QByteArray ini;
    std::function<void(Settings&)> change; // applied to the defaults to give the expected result
    // True when fromFile must fill in its error text; the returned settings are compared either
    // way.
    bool error;
};

void expectSame(const Settings& a, const Settings& b, const char* name)
{
    EXPECT_EQ(a.printUrl, b.printUrl) << name;
    EXPECT_EQ(a.wxUrl, b.wxUrl) << name;
    EXPECT_EQ(a.wssUrl, b.wssUrl) << name;
    EXPECT_EQ(a.websiteUrl, b.websiteUrl) << name;
    EXPECT_EQ(a.updatePlatform, b.updatePlatform) << name;
    EXPECT_EQ(a.dataDir, b.dataDir) << name;
    EXPECT_EQ(a.spoolDir, b.spoolDir) << name;
    EXPECT_EQ(a.packageDir, b.packageDir) << name;
    EXPECT_EQ(a.caFile, b.caFile) << name;
}

TEST(Settings, BuiltInDefaultsComeFromTheBuild)
{
    const Settings s = Settings::builtIn();
    EXPECT_EQ(s.printUrl, TOLVO_DEFAULT_PRINT_URL);
    EXPECT_EQ(s.wssUrl, TOLVO_DEFAULT_WSS_URL);
    // A Linux build names its own package, never the macOS one.
    EXPECT_EQ(s.updatePlatform, TOLVO_DEFAULT_UPDATE_PLATFORM);
#ifndef __APPLE__
    EXPECT_EQ(s.updatePlatform, "qorv.driver.linux");
#endif
    EXPECT_EQ(s.dataDir, TOLVO_DEFAULT_DATA_DIR);
    EXPECT_EQ(s.spoolDir, TOLVO_DEFAULT_SPOOL_DIR);
    EXPECT_EQ(s.packageDir, TOLVO_DEFAULT_PACKAGE_DIR);
    EXPECT_TRUE(s.caFile.isEmpty());
    EXPECT_EQ(s.productPageUrl(), s.websiteUrl + "/home/index/product/p/61.html");
}

TEST(Settings, FileOverridesTheDefaults)
{
    QTemporaryDir dir;
    const QString ca = dir.filePath("ca.pem");
    test::writeBytes(ca, "-----BEGIN CERTIFICATE-----\n");
    const Row rows[] = {
        {"every key",
         "[service]\nprint_url=https://p.test:8443\nwx_url=https://wx.test\nwss_url=wss://ws.test:9443\n"
         "website_url=https://www.test/\nupdate_platform=qorv.driver.debian\n[paths]\ndata_dir=/tmp/d/\nspool_dir=/tmp/s\npackage_dir=/tmp/p//\n"
         "[tls]\nca_file=" + ca.toUtf8() + "\n",
         [&](Settings& s) {
             s.printUrl = "https://p.test:8443";
             s.wxUrl = "https://wx.test";
             s.wssUrl = "wss://ws.test:9443";
             s.websiteUrl = "https://www.test";
             s.updatePlatform = "qorv.driver.debian";
             s.dataDir = "/tmp/d";
             s.spoolDir = "/tmp/s";
             s.packageDir = "/tmp/p";
             s.caFile = ca;
         },
         false},
        {"some keys", "[paths]\nspool_dir = /srv/spool\n", [](Settings& s) { s.spoolDir = "/srv/spool"; }, false},
        {"empty file", "", [](Settings&) {}, false},
        {"empty platform keeps the default", "[service]\nupdate_platform=  \n", [](Settings&) {}, false},
        // refused values keep their defaults; the good ones still count
        {"plain http refused", "[service]\nprint_url=http://p.test\nwx_url=https://wx.test\n",
         [](Settings& s) { s.wxUrl = "https://wx.test"; }, true},
        {"ws without TLS refused", "[service]\nwss_url=ws://ws.test\n", [](Settings&) {}, true},
        {"relative folder refused", "[paths]\ndata_dir=var/lib\n", [](Settings&) {}, true},
        {"unreadable CA refused", "[tls]\nca_file=/nonexistent/ca.pem\n", [](Settings&) {}, true},
        // a broken file leaves every default
        {"not INI", "this is not a settings file\n[service\n", [](Settings&) {}, true},
        {"not UTF-8", "[service]\nprint_url=https://p.test/\xff\xfe\n", [](Settings&) {}, true},
    };
    for (const Row& row : rows) {
        const QString path = dir.filePath("pagewell.conf");
        test::writeBytes(path, row.ini);
        QString error;
        const Settings got = Settings::fromFile(path, &error);
        Settings expected = Settings::builtIn();
        row.change(expected);
        expectSame(got, expected, row.name);
        EXPECT_EQ(!error.isEmpty(), row.error) << row.name << ": " << error.toStdString();
    }
}

TEST(Settings, MissingOrUnreadableFileLeavesTheDefaults)
{
    QTemporaryDir dir;
    // The second path is the folder itself: it exists but cannot be read as a file, whatever
    // rights the tests run with.
    for (const QString& path : {dir.filePath("missing.conf"), dir.path()}) {
        QString error;
        expectSame(Settings::fromFile(path, &error), Settings::builtIn(), qPrintable(path));
        EXPECT_FALSE(error.isEmpty()) << path.toStdString();
    }
}

TEST(Settings, FilePathFollowsTheEnvironment)
{
    // The variable belongs to the whole process: an inherited value would hide the compiled-in
    // path, and one left behind would reach later tests.
    qunsetenv("TOLVO_SETTINGS");
    EXPECT_EQ(Settings::filePath(), TOLVO_SETTINGS_FILE);
    qputenv("TOLVO_SETTINGS", "/tmp/other.conf");
    EXPECT_EQ(Settings::filePath(), "/tmp/other.conf");
    qunsetenv("TOLVO_SETTINGS");
}

} // namespace
