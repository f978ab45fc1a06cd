#pragma once

#include <QFont>
#include <QPalette>
#include <QString>

// The window's one look on every desktop.
namespace Appearance {

// The user-interface font at `points` points, regular weight. One point is one
// device-independent pixel, as on the desktop the layout was drawn for. The
// CJK family comes first so that the Chinese texts never fall back to a font
// without their glyphs (empty boxes); it carries Latin glyphs too.
QFont uiFont(int points);

// The body size used where no size is given.
inline constexpr int kDefaultPoints = 13;

// Black text on white/light grey, whatever the desktop's theme.
QPalette lightPalette();

// Fusion style, lightPalette and uiFont(kDefaultPoints) for the whole
// application. Fusion takes its colours from the palette alone, so a dark
// desktop theme cannot reach the window. Needs a QApplication.
void applyLightAppearance();

} // namespace Appearance
