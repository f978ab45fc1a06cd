#pragma once

#include <QColor>
#include <QString>

// A colour from hexadecimal text: "#fff" / "fff" (4 bits a channel), "E6DACF"
// (RGB) or "FFE6DACF" (ARGB). Characters that are neither letters nor digits
// are trimmed from both ends; reading stops at the first non-hex digit, yet the
// trimmed length alone picks the form. Any other length gives the marker
// colour red 1, green 1, blue 0, alpha 1 (of 255), never an invalid QColor.
QColor hexColor(const QString& text);
