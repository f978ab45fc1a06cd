// The session's state in the window: connecting while it is down, waiting
// for a scan (the QR code) once it is up, always through the main queue.
#include "support/LogCapture.h"
#include "support/PhasePrinter.h"
#include "support/QtPrinters.h"

#include "state/ConnectionMessage.h"
#include "state/MainState.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

TEST(ConnectionMessage, LogsEachChangeAndQueuesTheMessage)
{
    test::LogCapture log;
    MainState state(false);
    for (const bool connected : {false, true, false, false, true}) {
        const Phase stale = Phase::delivered("stale");
        state.setPhase(stale);
        ConnectionMessage::show(state, connected);
        EXPECT_EQ(state.phase(), stale) << "written before the queue ran";
        QCoreApplication::processEvents();
        EXPECT_EQ(state.phase(), connected ? Phase::waiting() : Phase::connecting());
    }
    EXPECT_EQ(log.messages(), (QStringList{"SocketClient 已断开", "SocketClient 已连接", "SocketClient 已断开",
                                           "SocketClient 已断开", "SocketClient 已连接"}));
}

// Before the first connection: the window opens connecting, and
// nothing is logged, as the session has reported nothing yet.
TEST(ConnectionMessage, TheStartShowsTheWaitingMessage)
{
    test::LogCapture log;
    MainState state(false);
    ConnectionMessage::showConnecting(state);
    EXPECT_EQ(state.phase(), Phase::waiting());
    QCoreApplication::processEvents();
    EXPECT_EQ(state.phase(), Phase::connecting());
    EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join(u'|').toStdString();
}

} // namespace
