/*
 * Turns hexadecimal text into a colour in three steps: trim both ends, gather the leading hex
 * digits into one number, then split that number by the trimmed length.
 */
#include "viewlogic/HexColor.h"

#include <cstdint>

namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

QColor hexColor(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && !text[begin].isLetterOrNumber())
        ++begin;
    while (end > begin && !text[end - 1].isLetterOrNumber())
        --end;
    const QStringView trimmed = QStringView(text).mid(begin, end - begin);

    // Unsigned arithmetic wraps on overflow, like the scanner this mirrors;
    // only the lengths 3, 6 and 8 are used, and they always fit.
    std::uint64_t n = 0;
    // Stopping early leaves the length unchanged: "12g456" still counts as six characters, but n
    // is only 0x12, giving red 0, green 0, blue 18.
    for (QChar c : trimmed) {
        const int d = hexDigit(c);
        if (d < 0)
            break;
        n = n * 16 + static_cast<std::uint64_t>(d);
    }

    const auto byte = [](std::uint64_t v) { return static_cast<int>(v & 255); };
    switch (trimmed.size()) {
    case 3:
        // Times 17 doubles a digit, 0xF to 0xFF: "f80" gives 255, 136, 0.
        return QColor::fromRgb(byte((n >> 8) * 17), byte(((n >> 4) & 15) * 17), byte((n & 15) * 17), 255);
    case 6:
        return QColor::fromRgb(byte(n >> 16), byte(n >> 8), byte(n), 255);
    case 8:
        return QColor::fromRgb(byte(n >> 16), byte(n >> 8), byte(n), byte(n >> 24));
    default:
        return QColor::fromRgb(1, 1, 0, 1);
    }
}
