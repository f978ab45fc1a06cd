/*
 * Parses arbitrary bytes as key-value text and checks each returned pair by itself, so input that
 * yields an empty map passes.
 */
#include "FuzzSupport.h"

#include "base/PrintJobParser.h"

namespace tolvo::fuzz {

void ticketKeyValues(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QMap<QString, QString> map = PrintJobParser::parseKeyValues(text);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QString& key = it.key();
        const QString& value = it.value();
        const std::string row = shown(key) + " -> " + shown(value);
        TOLVO_FUZZ_CHECK(!key.isEmpty(), row);
        TOLVO_FUZZ_CHECK(!key.contains(u':') && !key.contains(u'\n') && !key.contains(u' ') && !key.contains(u'\t'), row);
        TOLVO_FUZZ_CHECK(!value.contains(u'\n'), row);
        TOLVO_FUZZ_CHECK(trimBlanks(value) == value, row);
        // A key must touch its colon in the input: for "a : b" a key "a" would fail here, since
        // the text holds no "a:".
        TOLVO_FUZZ_CHECK(text.contains(key + u':'), row);
        TOLVO_FUZZ_CHECK(text.contains(value), row);
    }
}

} // namespace tolvo::fuzz
