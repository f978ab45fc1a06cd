// The session's state in the window: the waiting message while it is down,
// the QR code (empty message) once it is up, always through the main queue.
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include "state/ConnectionMessage.h"
#include "state/MainState.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

const QString kConnecting = QStringLiteral("正在连接，请稍后...");

TEST(ConnectionMessage, LogsEachChangeAndQueuesTheMessage)
{
    test::LogCapture log;
    MainState state(false);
    for (const bool connected : {false, true, false, false, true}) {
        state.setMsg(QStringLiteral("stale"));
        ConnectionMessage::show(state, connected);
        EXPECT_EQ(state.msg(), QStringLiteral("stale")) << "written before the queue ran";
        QCoreApplication::processEvents();
        EXPECT_EQ(state.msg(), connected ? QString() : kConnecting);
    }
    EXPECT_EQ(log.messages(), (QStringList{"SocketClient 已断开", "SocketClient 已连接", "SocketClient 已断开",
                                           "SocketClient 已断开", "SocketClient 已连接"}));
}

// Before the first connection: the window opens on the waiting message, and
// nothing is logged, as the session has reported nothing yet.
TEST(ConnectionMessage, TheStartShowsTheWaitingMessage)
{
    test::LogCapture log;
    MainState state(false);
    ConnectionMessage::showConnecting(state);
    EXPECT_EQ(state.msg(), QString());
    QCoreApplication::processEvents();
    EXPECT_EQ(state.msg(), kConnecting);
    EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join(u'|').toStdString();
}

} // namespace
