#pragma once

class MainState;

// What the main view shows, as functions of the state alone: no widget is
// needed to decide them, so they are tested and fuzzed without one.

// The window's one content block.
enum class ViewContent { Notice, QRCode, Message };

// The notice while a newer version is known, else the QR code while the
// window waits for a scan, else the message (ViewTexts::phaseText).
ViewContent contentFor(const MainState& state);
