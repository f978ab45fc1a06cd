#include "FuzzSupport.h"

#include "base/PrintJobParser.h"

#include <QStringList>

namespace tolvo::fuzz {

namespace {

// The printing system's way of writing options: a space inside a value
// escaped with a backslash, entries joined by single spaces.
QString encodeOptions(const QMap<QString, QString>& options)
{
    QStringList entries;
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        entries << it.key() + u'=' + QString(it.value()).replace(u' ', QStringLiteral("\\ "));
    return entries.join(u' ');
}

} // namespace

void ticketOptions(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QMap<QString, QString> map = PrintJobParser::parseOptions(text);
    bool encodable = true;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QString& name = it.key();
        const QString& value = it.value();
        const std::string row = shown(name) + " -> " + shown(value);
        TOLVO_FUZZ_CHECK(!name.isEmpty() && !value.isEmpty(), row);
        TOLVO_FUZZ_CHECK(!name.contains(u' ') && !name.contains(u'='), row);
        // A value with a backslash or a bar may hold what reads as an escape or
        // the placeholder once written again; the rest must survive the trip.
        if (value.contains(u'\\') || value.contains(u'|'))
            encodable = false;
    }
    if (encodable) {
        const QString again = encodeOptions(map);
        TOLVO_FUZZ_CHECK(PrintJobParser::parseOptions(again) == map, shown(text) + " re-encoded " + shown(again));
    }
}

} // namespace tolvo::fuzz
