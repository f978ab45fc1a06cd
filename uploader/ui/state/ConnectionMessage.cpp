/*
 * Both functions post a setMsg call through postToMain and share one waiting text, so the start
 * and a lost connection read the same.
 */
#include "ui/state/ConnectionMessage.h"

#include "App/logger/Log.h"
#include "ui/state/MainState.h"

#include <QString>

namespace ConnectionMessage {

namespace {
QString connecting()
{
    return QStringLiteral("正在连接，请稍后...");
}
} // namespace

void showConnecting(MainState& state)
{
    postToMain([&state] { state.setMsg(connecting()); });
}

void show(MainState& state, bool connected)
{
    Log::d(QStringLiteral("SocketClient ") + (connected ? QStringLiteral("已连接") : QStringLiteral("已断开")));
    // The flag is copied because the task can run after this returns; state is a reference and
    // must still exist then.
    postToMain([&state, connected] { state.setMsg(connected ? QString() : connecting()); });
}

} // namespace ConnectionMessage
