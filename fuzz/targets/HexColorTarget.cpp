/*
 * Checks that hexColor() turns any text into a valid RGB colour, and that it agrees with QColor
 * wherever the text is plain hexadecimal.
 */
#include "FuzzSupport.h"

#include "viewlogic/HexColor.h"

#include <QColor>
#include <QRegularExpression>

namespace tolvo::fuzz {

void hexColorTarget(const std::uint8_t* data, std::size_t size)
{
    // Malformed UTF-8 becomes replacement characters here, so every input yields some text to try.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QColor c = hexColor(text);
    const std::string row = shown(text);
    TOLVO_FUZZ_CHECK(c.isValid() && c.spec() == QColor::Rgb, row);
    for (const float f : {c.redF(), c.greenF(), c.blueF(), c.alphaF()})
        TOLVO_FUZZ_CHECK(f >= 0.0f && f <= 1.0f, row);

    // Plain hexadecimal of a known length reads as Qt's own "#..." names do.
    static const QRegularExpression kPlainHex(QStringLiteral("^#?([0-9A-Fa-f]{3}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$"));
    const QRegularExpressionMatch m = kPlainHex.match(text);
    if (m.hasMatch()) {
        // The capture leaves out the optional #, so one is put back. Qt reads eight digits with
        // alpha first: 80ff0000 is half-transparent red, and rgba() compares that alpha too.
        const QColor named(u'#' + m.captured(1));
        TOLVO_FUZZ_CHECK(named.isValid() && named.rgba() == c.rgba(),
                         row + " gave " + c.name(QColor::HexArgb).toStdString() + ", Qt reads "
                             + named.name(QColor::HexArgb).toStdString());
    }
}

} // namespace tolvo::fuzz
