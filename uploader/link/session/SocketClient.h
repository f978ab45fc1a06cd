#pragma once

// Public surface of the WebSocket session (the implementation is this
// module's); the start-up wiring uses only what is declared here.
#include <QObject>
#include <QString>
#include <functional>

class SocketClient;

namespace App {
// Created on first use with Urls::config().wssUrl and App::connectionChanged.
SocketClient& socketClient();
// Logs the new state and sets the waiting message (or clears it).
void connectionChanged(bool connected);
}
