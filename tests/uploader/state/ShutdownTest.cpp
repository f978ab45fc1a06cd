// The closing countdown and the quit it ends in, on a 10 ms tick.
#include "support/QtPrinters.h"
#include "state/MainState.h"
#include "state/Shutdown.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {


// A state, the values its countdown showed, and the countdowns' owner, whose
// quit records what was shown by then.
struct Countdown {
    MainState state{false};
    std::vector<qint64> shown;
    std::vector<std::vector<qint64>> shownAtQuit;
    std::unique_ptr<Shutdown> shutdown = std::make_unique<Shutdown>(Shutdown::Options{
        .state = state, .quit = [this] { shownAtQuit.push_back(shown); }, .tick = 10ms});

    Countdown()
    {
        QObject::connect(&state, &MainState::closeCountdownChanged,
                         [this] { shown.push_back(state.closeCountdown().value_or(-1)); });
    }
    // Ten ticks and more: long enough for a timer that did not stop to tick again.
    void settle() { QTest::qWait(150); }
};

TEST(Shutdown, CountsDownToOneThenQuitsOnce)
{
    const struct {
        qint64 seconds;
        std::vector<qint64> shown;
    } rows[] = {
        {3, {3, 2, 1}},
        {2, {2, 1}},
        // Fewer than 2 left at the first tick: that tick quits.
        {1, {1}},
        {30, {30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
              15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        Countdown countdown;
        countdown.shutdown->startCloseCountdown(row.seconds);
        EXPECT_FALSE(countdown.state.closeCountdown()) << "the state is written through the main queue";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !countdown.shownAtQuit.empty(); }));
        EXPECT_EQ(countdown.shownAtQuit[0], row.shown) << "the quit comes one tick after the last second shown";
        countdown.settle();
        EXPECT_EQ(countdown.shownAtQuit.size(), 1u) << "the timer stopped";
        EXPECT_EQ(countdown.shown, row.shown) << "0 is never shown";
    }
}

// Each delivery starts a countdown of its own, and each of them quits.
TEST(Shutdown, TwoStartsAreTwoCountdowns)
{
    Countdown countdown;
    countdown.shutdown->startCloseCountdown(2);
    countdown.shutdown->startCloseCountdown(4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return countdown.shownAtQuit.size() == 2; }));
    EXPECT_EQ(countdown.shownAtQuit[0].front(), 2);
    EXPECT_EQ(countdown.shown.back(), 1);
    EXPECT_EQ(std::count(countdown.shown.begin(), countdown.shown.end(), 1), 2);
}

TEST(Shutdown, NoCountdownOutlivesItsOwner)
{
    Countdown countdown;
    countdown.shutdown->startCloseCountdown(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !countdown.shown.empty(); }));
    countdown.shutdown.reset();
    countdown.settle();
    EXPECT_TRUE(countdown.shownAtQuit.empty());
    EXPECT_EQ(countdown.shown, (std::vector<qint64>{2}));
}

// Without a quit of its own it ends the event loop, as the program's does;
// the window's closing asks for the same quit.
TEST(Shutdown, QuitsTheApplicationByDefault)
{
    MainState state(false);
    for (const bool byCountdown : {true, false}) {
        SCOPED_TRACE(byCountdown ? "the countdown" : "a direct quit");
        Shutdown shutdown({.state = state, .tick = 10ms});
        QTimer::singleShot(0, [&] { byCountdown ? shutdown.startCloseCountdown(2) : shutdown.quit(); });
        QTimer hang;  // fails the run instead of blocking it
        hang.setSingleShot(true);
        QObject::connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        hang.start(5000);
        EXPECT_EQ(QCoreApplication::exec(), 0);
    }
}

} // namespace
