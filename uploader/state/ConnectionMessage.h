#pragma once

class MainState;

// The session's state in the window: connecting while it is down, waiting
// for a scan (the QR code) once it is up. Both go through the main queue.
namespace ConnectionMessage {

// Before the first connection: the window opens on the waiting message.
void showConnecting(MainState& state);

// Each change: logged ("SocketClient 已连接" / "SocketClient 已断开"), then shown.
void show(MainState& state, bool connected);

} // namespace ConnectionMessage
