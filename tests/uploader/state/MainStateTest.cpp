#include "support/QtPrinters.h"
#include "state/MainState.h"

#include <QThread>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {


TEST(MainState, EveryRememberMeWriteRunsTheStore)
{
    std::vector<bool> stored;
    MainState state(false, [&stored](bool on) { stored.push_back(on); });
    EXPECT_TRUE(stored.empty()) << "setting the initial value stores nothing";

    state.setRememberMe(true);
    state.setRememberMe(true);   // unchanged, still written
    state.setRememberMe(false);
    state.setRememberMe(false);
    state.setRememberMe(true);
    EXPECT_EQ(stored, (std::vector<bool>{true, true, false, false, true}));
    EXPECT_TRUE(state.rememberMe());
}

TEST(MainState, EachWriteNotifiesItsFieldThenChanged)
{
    MainState state(false);
    std::vector<std::string> seen;
    QObject::connect(&state, &MainState::phaseChanged, [&] { seen.push_back("phase"); });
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
        {"phase", [&] { state.setPhase(Phase::uploading("a.pdf", {1, 2, 0.5})); },
         [&] { return state.phase() == Phase::uploading("a.pdf", {1, 2, 0.5}); }},
        {"phase", [&] { state.setPhase(Phase::waiting()); }, [&] { return state.phase() == Phase::waiting(); }},
        {"appVersion", [&] { state.setAppVersion(version); },
         [&] { return state.appVersion() && state.appVersion()->versionCode == QStringLiteral("1.0.4"); }},
        {"closeCountdown", [&] { state.setCloseCountdown(30); }, [&] { return state.closeCountdown() == 30; }},
        {"closeCountdown", [&] { state.setCloseCountdown(30); }, [&] { return state.closeCountdown() == 30; }},
        {"closeCountdown", [&] { state.setCloseCountdown(std::nullopt); }, [&] { return !state.closeCountdown(); }},
        {"rememberMe", [&] { state.setRememberMe(true); }, [&] { return state.rememberMe(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        seen.clear();
        row.write();
        EXPECT_TRUE(row.holds());
        EXPECT_EQ(seen, (std::vector<std::string>{row.name, "changed"}));
    }
}

TEST(PostToMain, QueuedInOrderEvenOnTheMainThread)
{
    MainState state(false);
    std::vector<int> order;
    postToMain(state, [&] {
        order.push_back(1);
        // Posted from inside a posted call: runs after what is already queued.
        postToMain(state, [&] { order.push_back(4); });
    });
    postToMain(state, [&] { order.push_back(2); });
    postToMain(state, [&] { order.push_back(3); });
    EXPECT_TRUE(order.empty()) << "nothing runs inside the caller";
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(PostToMain, RunsOnTheMainThreadFromAnotherThread)
{
    QThread* const main = QThread::currentThread();
    MainState state(false);
    std::vector<int> order;
    std::vector<bool> onMain;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            postToMain(state, [&, i] {
                order.push_back(i);
                onMain.push_back(QThread::currentThread() == main);
            });
        }
    });
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 100; }));
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_TRUE(onMain[i]) << "call " << i;
    }
}

// A countdown or phase still queued when its state went (a run's objects
// destroyed, another test's state) must not be written into freed memory.
TEST(PostToMain, AWriteForAStateThatIsGoneIsDropped)
{
    MainState kept(false);
    bool keptRan = false;
    bool goneRan = false;
    {
        MainState gone(false);
        postToMain(gone, [&goneRan, &gone] {
            goneRan = true;
            gone.setCloseCountdown(3);
        });
        postToMain(kept, [&keptRan] { keptRan = true; });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return keptRan; }));
    EXPECT_FALSE(goneRan);
}

} // namespace
