#include "state/ConnectionMessage.h"

#include "base/Log.h"
#include "state/MainState.h"

#include <QString>

namespace ConnectionMessage {

void showConnecting(MainState& state)
{
    postToMain(state, [&state] { state.setPhase(Phase::connecting()); });
}

void show(MainState& state, bool connected)
{
    Log::d(QStringLiteral("SocketClient ") + (connected ? QStringLiteral("已连接") : QStringLiteral("已断开")));
    postToMain(state, [&state, connected] { state.setPhase(connected ? Phase::waiting() : Phase::connecting()); });
}

} // namespace ConnectionMessage
