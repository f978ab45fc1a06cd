/*
 * Checks value code against rules instead of fixed answers. needsUpdateTarget compares versions
 * cut from one input with each other and with padded forms of themselves. hexColorTarget demands a
 * valid RGB colour for whatever text comes in, and Qt's own reading where the text is plain
 * hexadecimal.
 */
#include "FuzzSupport.h"

#include "ui/update/AppUpdater.h"
#include "ui/viewlogic/HexColor.h"

#include <QColor>
#include <QRegularExpression>

namespace tolvo::fuzz {

// Up to three versions, one a line: newer-than is a strict order on them.
void needsUpdateTarget(const std::uint8_t* data, std::size_t size)
{
    using AppUpdater::needsUpdate;
    const QList<QByteArray> parts = splitInput(data, size, '\n', 3);
    QStringList v;
    for (const QByteArray& p : parts)
        v << QString::fromUtf8(p);
    // Pads with empty versions, so that v[0] to v[2] exist even when the input has fewer lines.
    while (v.size() < 3)
        v << QString();
    // True when latest is ahead of current, so newer(a, b) reads as "b is newer than a".
    const auto newer = [](const QString& current, const QString& latest) { return needsUpdate(current, latest); };
    const std::string row = shown(v.join(u'|'));

    TOLVO_FUZZ_CHECK(!needsUpdate(v[0], std::nullopt), row);
    TOLVO_FUZZ_CHECK(!newer(v[0], QString()), row);
    for (const QString& a : v) {
        TOLVO_FUZZ_CHECK(!newer(a, a), shown(a));
        // Empty and missing components count nothing on the current side.
        TOLVO_FUZZ_CHECK(newer(a + QStringLiteral(".0"), v[1]) == newer(a, v[1]), shown(a) + " vs " + shown(v[1]));
        TOLVO_FUZZ_CHECK(newer(QStringLiteral("..") + a + u'.', v[1]) == newer(a, v[1]), shown(a) + " vs " + shown(v[1]));
    }
    for (const QString& a : v) {
        for (const QString& b : v)
            TOLVO_FUZZ_CHECK(!(newer(a, b) && newer(b, a)), shown(a) + " vs " + shown(b));
    }
    if (newer(v[0], v[1]) && newer(v[1], v[2]))
        TOLVO_FUZZ_CHECK(newer(v[0], v[2]), row);
}

void hexColorTarget(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QColor c = hexColor(text);
    const std::string row = shown(text);
    // Even empty or unreadable text must give a valid colour, not an invalid QColor.
    TOLVO_FUZZ_CHECK(c.isValid() && c.spec() == QColor::Rgb, row);
    for (const float f : {c.redF(), c.greenF(), c.blueF(), c.alphaF()})
        TOLVO_FUZZ_CHECK(f >= 0.0f && f <= 1.0f, row);

    // Plain hexadecimal of a known length reads as Qt's own "#..." names do.
    static const QRegularExpression plainHex(QStringLiteral("^#?([0-9A-Fa-f]{3}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$"));
    const QRegularExpressionMatch m = plainHex.match(text);
    if (m.hasMatch()) {
        // Qt reads eight digits with alpha first: "80FF0000" is red at alpha 0x80, and hexColor
        // must agree on that order.
        const QColor named(u'#' + m.captured(1));
        TOLVO_FUZZ_CHECK(named.isValid() && named.rgba() == c.rgba(),
                         row + " gave " + c.name(QColor::HexArgb).toStdString() + ", Qt reads "
                             + named.name(QColor::HexArgb).toStdString());
    }
}

} // namespace tolvo::fuzz
