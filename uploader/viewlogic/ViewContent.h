#pragma once

#include <QString>
#include <optional>

class MainState;

// What the main view shows, as functions of the state alone: no widget is
// needed to decide them, so they are tested and fuzzed without one.

// The window's one content block.
enum class ViewContent { Notice, QRCode, Message };

// The notice while a newer version is known, else the QR code while there is
// no message, else the message.
ViewContent contentFor(const MainState& state);

// "<n>s 后关闭" for n > 0; empty (no label) otherwise.
QString countdownText(std::optional<qint64> seconds);
