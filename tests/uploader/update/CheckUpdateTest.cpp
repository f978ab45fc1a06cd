#include "support/NetTest.h"
#include "BuildSettings.h"
#include "base/Settings.h"
#include "http/HttpApi.h"
#include "support/Simulator.h"
#include "state/MainState.h"
#include "update/AppUpdater.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kPath = QStringLiteral("/Index/Api/check_version");
// Marks the one line whose tail is the transport error's own description.
const QString kErrorPrefix = QStringLiteral("检查更新失败 异常：");
// What this build asks for unless pagewell.conf says otherwise.
const QString kOwnPlatform = Settings::builtIn().updatePlatform;

// The update check's own lines in a stretch of log text, without timestamps.
QStringList updaterLines(const QString& logText)
{
    static const QRegularExpression kStamp(QStringLiteral("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}  "));
    QStringList lines;
    for (QString line : logText.split(u'\n', Qt::SkipEmptyParts)) {
        line.remove(kStamp);
        if (line.startsWith(QStringLiteral("AppUpdater")) || line.startsWith(kErrorPrefix))
            lines.append(line);
    }
    return lines;
}

class CheckUpdate : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new Simulator;
        started = sim->start();
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(started) << sim->error().toStdString();
        ASSERT_TRUE(sim->resetAnswers());
    }

    static inline Simulator* sim = nullptr;
    static inline bool started = false;
};

TEST_F(CheckUpdate, LogsEveryOutcomeAndAnnouncesOnlyANewerVersion)
{
    // Ours is the build's version, so a version bump keeps each row meaning
    // what it says; the newer ones are newer than any version of ours soon.
    const QString ours = QStringLiteral(TOLVO_VERSION);
    const auto newer = [&](const QString& latest) {
        return QStringList{"AppUpdater 当前版本：" + ours + "，最新版本：" + latest,
                           "AppUpdater 需更新，当前版本：" + ours + "，需升级到 " + latest};
    };
    const auto notNewer = [&](const QString& latest) {
        return QStringList{"AppUpdater 当前版本：" + ours + "，最新版本：" + latest, "AppUpdater 无需更新，当前版本：" + ours};
    };
    const auto answering = [](const QJsonValue& versionCode) {
        return QJsonObject{{"body", QJsonObject{{"status", 1}, {"result", QJsonObject{{"version_code", versionCode}}}}}};
    };
    const struct {
        const char* name;
        QJsonObject answer;  // empty: the simulator's default (ours)
        QStringList lines;   // a line equal to kErrorPrefix: that prefix plus a description
        std::optional<QString> notice;
    } rows[] = {
        // newer: both lines end with it and the window is told
        {"one more component", answering(ours + ".1"), newer(ours + ".1"), ours + ".1"},
        {"99.0.4", answering("99.0.4"), newer("99.0.4"), QStringLiteral("99.0.4")},
        {"99..0.4 kept as sent", answering("99..0.4"), newer("99..0.4"), QStringLiteral("99..0.4")},
        // the HTTP status is not the service's status
        {"HTTP 500 with a good envelope",
         {{"status", 500}, {"body", QJsonObject{{"status", 1}, {"result", QJsonObject{{"version_code", "99"}}}}}},
         newer("99"), QStringLiteral("99")},
        // not newer
        {"default answer", {}, notNewer(ours), std::nullopt},
        {"only versionCode counts",
         {{"body", QJsonObject{{"status", 1},
                               {"result", QJsonObject{{"version_code", ours}, {"version_name", "99.9.9"}}}}}},
         notNewer(ours), std::nullopt},
        {"numeric version_code", answering(104), notNewer(""), std::nullopt},
        {"no result", {{"body", QJsonObject{{"status", 1}}}}, notNewer(""), std::nullopt},
        // the service says no
        {"status 0", {{"body", QJsonObject{{"status", 0}, {"result", QJsonObject{{"version_code", "9"}}}}}},
         {"AppUpdater 版本信息获取失败。"}, std::nullopt},
        {"status as text", {{"body", QJsonObject{{"status", "1"}, {"result", QJsonObject{{"version_code", "9"}}}}}},
         {"AppUpdater 版本信息获取失败。"}, std::nullopt},
        {"not JSON", {{"status", 502}, {"body", "<html>502 Bad Gateway</html>"}, {"contentType", "text/html"}},
         {"AppUpdater 版本信息获取失败。"}, std::nullopt},
        // transport failure
        {"connection dropped", {{"drop", true}}, {kErrorPrefix}, std::nullopt},
    };

    QNetworkAccessManager network;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An ASSERT ends this row only.
        [&] {
            if (!row.answer.isEmpty())
                ASSERT_TRUE(sim->setAnswer(kPath, row.answer));
            else
                ASSERT_TRUE(sim->resetAnswers());
            const QList<QJsonObject> before = sim->record();
            const qint64 after = before.isEmpty() ? 0 : before.last().value("seq").toInteger();
            const QString logBefore = NetTest::logText();

            MainState state(false);
            HttpApi api(sim->apiUrl(), sim->apiUrl(), QStringLiteral("device-check"), network);
            NetTest::await(AppUpdater::checkUpdate(api, state, kOwnPlatform));
            // The notice is posted, never written from inside the check.
            QCoreApplication::processEvents();

            const std::optional<QJsonObject> request = sim->waitForRecord(
                [](const QJsonObject& line) { return line.value("path") == kPath; }, 10000, after);
            ASSERT_TRUE(request);
            EXPECT_EQ(request->value("form").toObject().value("platform"), QJsonValue(kOwnPlatform));

            const QStringList lines = updaterLines(NetTest::logText().mid(logBefore.size()));
            if (row.lines == QStringList{kErrorPrefix}) {
                ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
                EXPECT_TRUE(lines[0].startsWith(kErrorPrefix) && lines[0].size() > kErrorPrefix.size())
                    << lines[0].toStdString();
            } else {
                EXPECT_EQ(lines.join(u'\n').toStdString(), row.lines.join(u'\n').toStdString());
            }
            ASSERT_EQ(state.appVersion().has_value(), row.notice.has_value());
            if (row.notice) {
                EXPECT_EQ(state.appVersion()->versionCode, row.notice);
            }
        }();
    }
}

// The service offers a newer version of the macOS package than of ours: the
// Linux package must ask for its own, and follow what the settings name it.
TEST_F(CheckUpdate, AsksForTheNewestVersionOfItsOwnPackage)
{
    const QString newer = QStringLiteral(TOLVO_VERSION ".1");
    const struct {
        const char* name;
        QJsonObject versions;  // the service's newest version per platform; {}: its defaults
        QString platform;
        std::optional<QString> notice;
    } rows[] = {
        {"macOS newer, ours not", {}, kOwnPlatform, std::nullopt},
        {"ours newer", {{TOLVO_UPDATE_PLATFORM_LINUX, newer}}, QStringLiteral(TOLVO_UPDATE_PLATFORM_LINUX), newer},
        {"a name the administrator set", {{"qorv.driver.debian", newer}}, QStringLiteral("qorv.driver.debian"), newer},
        {"a name the service does not know", {}, QStringLiteral("qorv.driver.debian"), std::nullopt},
    };
#ifndef __APPLE__
    ASSERT_NE(kOwnPlatform, QStringLiteral(TOLVO_UPDATE_PLATFORM_MACOS));
#endif

    QNetworkAccessManager network;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        [&] {
            ASSERT_TRUE(sim->resetAnswers());
            if (!row.versions.isEmpty()) {
                ASSERT_TRUE(sim->post(QStringLiteral("/_control/config"), {{"versions", row.versions}}).ok());
            }
            const QList<QJsonObject> before = sim->record();
            const qint64 after = before.isEmpty() ? 0 : before.last().value("seq").toInteger();

            MainState state(false);
            HttpApi api(sim->apiUrl(), sim->apiUrl(), QStringLiteral("device-check"), network);
            NetTest::await(AppUpdater::checkUpdate(api, state, row.platform));
            QCoreApplication::processEvents();

            const std::optional<QJsonObject> request = sim->waitForRecord(
                [](const QJsonObject& line) { return line.value("path") == kPath; }, 10000, after);
            ASSERT_TRUE(request);
            EXPECT_EQ(request->value("form").toObject().value("platform"), QJsonValue(row.platform));
            ASSERT_EQ(state.appVersion().has_value(), row.notice.has_value());
            if (row.notice) {
                EXPECT_EQ(state.appVersion()->versionCode, row.notice);
            }
        }();
    }
}

} // namespace
