/*
 * Checks how the remember-me choice is read from and written to the configuration, how state
 * writes notify observers, and how postToMain queues calls for the main thread. Most tests give
 * the state a store callback of their own and look at the tokens it receives. The last one goes
 * through App and the real configuration file, which main() first points at a temporary folder.
 * That order matters, as the settings path must be in the environment before any test touches the
 * store.
 */
#include "App/App.h"
#include "App/AppConfigs.h"
#include "ui/state/MainState.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

// Spins the main event loop until done() holds, at most five seconds.
bool processUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(5000);
    // Each round handles only what is already pending, so the loop repeats until the condition
    // holds or the deadline passes.
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The condition decides the result, not the clock: if it came true in the last round, this is
    // still a success.
    return done();
}

// A file that cannot be opened reads as empty, so callers that compare contents must first make
// sure there are some.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(MainState, RememberMeStartsOnOnlyForANonEmptyStoredText)
{
    // Only a JSON string with at least one character under the exact key counts. Nothing is
    // converted or trimmed: the number 12345 means off, while a single blank means on.
    const struct {
        const char* name;
        const char* configs;
        bool on;
    } rows[] = {
        {"no configuration", "{}", false},
        {"other keys only", R"({"theme":"dark"})", false},
        {"number", R"({"logonToken":12345})", false},
        {"boolean", R"({"logonToken":true})", false},
        {"null", R"({"logonToken":null})", false},
        {"object", R"({"logonToken":{"v":"abc"}})", false},
        {"empty text", R"({"logonToken":""})", false},
        {"key in another case", R"({"LogonToken":"abc"})", false},
        {"non-empty text", R"({"logonToken":"abc"})", true},
        {"blank text", R"({"logonToken":" "})", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MainState::rememberedLogin(QJsonDocument::fromJson(row.configs).object()), row.on);
    }
}

TEST(MainState, EveryRememberMeWriteStoresTheToken)
{
    std::vector<QString> stored;
    MainState state(false, [&stored](const QString& token) { stored.push_back(token); });
    EXPECT_TRUE(stored.empty()) << "setting the initial value stores nothing";

    // Clears the process-wide token, so the first write does not depend on what another test left
    // there.
    App::setLogonToken(QString());
    state.setRememberMe(true);   // ticked before any token is known
    App::setLogonToken(QStringLiteral("tok-1"));
    state.setRememberMe(true);   // unchanged, still written
    state.setRememberMe(false);
    state.setRememberMe(false);
    App::setLogonToken(QStringLiteral("tok-2"));
    state.setRememberMe(true);
    // Ticking stores the token known at that moment, and clearing stores an empty text. The five
    // writes thus give "" (no token yet), "tok-1", "" twice, and "tok-2" after the token was
    // replaced.
    EXPECT_EQ(stored, (std::vector<QString>{"", "tok-1", "", "", "tok-2"}));
    EXPECT_TRUE(state.rememberMe());
}

TEST(MainState, EachWriteNotifiesItsFieldThenChanged)
{
    // The store does nothing here, so the remember-me row checks the signals without writing a
    // configuration.
    MainState state(false, [](const QString&) {});
    std::vector<std::string> seen;
    QObject::connect(&state, &MainState::msgChanged, [&] { seen.push_back("msg"); });
    QObject::connect(&state, &MainState::appVersionChanged, [&] { seen.push_back("appVersion"); });
    QObject::connect(&state, &MainState::closeCountdownChanged, [&] { seen.push_back("closeCountdown"); });
    QObject::connect(&state, &MainState::rememberMeChanged, [&] { seen.push_back("rememberMe"); });
    QObject::connect(&state, &MainState::changed, [&] { seen.push_back("changed"); });

    PlatformVersion version;
    version.versionCode = QStringLiteral("1.0.4");
    const struct {
        const char* name;
        std::function<void()> write;
        std::function<bool()> holds;
    } rows[] = {
        {"msg", [&] { state.setMsg(QStringLiteral("正在连接，请稍后...")); },
         [&] { return state.msg() == QStringLiteral("正在连接，请稍后..."); }},
        {"msg", [&] { state.setMsg(QString()); }, [&] { return state.msg().isEmpty(); }},
        {"appVersion", [&] { state.setAppVersion(version); },
         [&] { return state.appVersion() && state.appVersion()->versionCode == QStringLiteral("1.0.4"); }},
        {"closeCountdown", [&] { state.setCloseCountdown(30); }, [&] { return state.closeCountdown() == 30; }},
        {"closeCountdown", [&] { state.setCloseCountdown(30); }, [&] { return state.closeCountdown() == 30; }},
        {"closeCountdown", [&] { state.setCloseCountdown(std::nullopt); }, [&] { return !state.closeCountdown(); }},
        {"rememberMe", [&] { state.setRememberMe(true); }, [&] { return state.rememberMe(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this, the signals of earlier rows would add up and the comparison with exactly
        // two names would fail.
        seen.clear();
        row.write();
        EXPECT_TRUE(row.holds());
        EXPECT_EQ(seen, (std::vector<std::string>{row.name, "changed"}));
    }
}

TEST(PostToMain, QueuedInOrderEvenOnTheMainThread)
{
    std::vector<int> order;
    // The inner call joins the queue only when the outer one runs, by which time 2 and 3 are
    // already waiting, so it comes fourth.
    postToMain([&] {
        order.push_back(1);
        // Posted from inside a posted call: runs after what is already queued.
        postToMain([&] { order.push_back(4); });
    });
    postToMain([&] { order.push_back(2); });
    postToMain([&] { order.push_back(3); });
    EXPECT_TRUE(order.empty()) << "nothing runs inside the caller";
    ASSERT_TRUE(processUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(PostToMain, RunsOnTheMainThreadFromAnotherThread)
{
    QThread* const main = QThread::currentThread();
    std::vector<int> order;
    std::vector<bool> onMain;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            // Copies i, which changes before the call runs, and refers to the vectors, which
            // outlive the calls because the test waits for all hundred.
            postToMain([&, i] {
                order.push_back(i);
                onMain.push_back(QThread::currentThread() == main);
            });
        }
    });
    // All calls are queued before the loop spins, and the worker is gone by then, so the vectors
    // need no lock.
    worker.join();
    ASSERT_TRUE(processUntil([&] { return order.size() == 100; }));
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_TRUE(onMain[i]) << "call " << i;
    }
}

// The process-wide state against the real configuration store in a
// temporary data folder (see main): created once, so one test covers it.
TEST(AppMainState, StartsFromTheStoredTokenAndWritesThrough)
{
    // Must come before the first App::mainState(), because the state takes its starting value from
    // the token stored at that time.
    AppConfigs::setLogonToken(QStringLiteral("stored-token"));
    const QByteArray before = readAll(AppConfigs::filePath());
    // Guards the later comparison: two unreadable files would both read as empty and look
    // unchanged.
    ASSERT_FALSE(before.isEmpty());

    MainState& state = App::mainState();
    EXPECT_EQ(&state, &App::mainState());
    EXPECT_TRUE(state.rememberMe());
    EXPECT_EQ(readAll(AppConfigs::filePath()), before) << "creating the state writes nothing";

    // Differs from the token on disk, so finding it there afterwards proves that the write took
    // the current token and did not just leave the old one.
    App::setLogonToken(QStringLiteral("fresh-token"));
    state.setRememberMe(true);
    EXPECT_EQ(AppConfigs::getConfigs().value("logonToken"), QJsonValue("fresh-token"));
    state.setRememberMe(false);
    // Clearing keeps the key and empties its text, which rememberedLogin reads as off at the next
    // start.
    EXPECT_EQ(AppConfigs::getConfigs().value("logonToken"), QJsonValue(""));
}

} // namespace

int main(int argc, char** argv)
{
    // The event loop needs an application object, and the thread that creates it is the main
    // thread the posted calls must arrive on.
    QCoreApplication app(argc, argv);
    // Everything the store touches lives in a throwaway data folder.
    QTemporaryDir dataDir;
    const QString settingsPath = dataDir.filePath(QStringLiteral("pagewell.conf"));
    QFile settings(settingsPath);
    // Without the folder or the settings file no test runs. The code 2 tells this apart from
    // failed tests, for which RUN_ALL_TESTS returns 1.
    if (!dataDir.isValid() || !settings.open(QIODevice::WriteOnly))
        return 2;
    settings.write("[paths]\ndata_dir=" + dataDir.path().toUtf8() + "\n");
    // Closing flushes the text to disk, so whoever opens the path from the environment finds the
    // complete file.
    settings.close();
    qputenv("TOLVO_SETTINGS", settingsPath.toUtf8());

    ::testing::InitGoogleTest(&argc, argv);
    // The temporary folder is removed when main returns, so it is there for all the tests.
    return RUN_ALL_TESTS();
}
