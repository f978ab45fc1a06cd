#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// What the targets share: the failure report and the cutting of one input
// into the several arguments a function under test takes. Qt Core only, so
// that a target links no module of the uploader it does not call.
namespace tolvo::fuzz {

void fail(const std::string& message);

// Cuts the input at each separator into at most maxParts parts (the last one
// keeps any further separators); fewer separators give fewer parts.
QList<QByteArray> splitInput(const std::uint8_t* data, std::size_t size, char separator, int maxParts);

// True when bytes are well-formed UTF-8 (what the uploader's readers accept).
bool isUtf8(const QByteArray& bytes);

// A short printable form of a text for failure messages.
std::string shown(const QString& text);

// The text without leading and trailing spaces and tabs, as the ticket
// readers trim a value (QString::trimmed also drops other white space).
QString trimBlanks(const QString& text);

// The JSON object or array the bytes hold; nothing for a parse error or a
// document that is neither.
std::optional<QJsonValue> jsonContainer(const QByteArray& bytes);

} // namespace tolvo::fuzz

// A property of the function under test; the message names the input's values.
#define TOLVO_FUZZ_CHECK(condition, message)                                                        \
    do {                                                                                            \
        if (!(condition))                                                                           \
            ::tolvo::fuzz::fail(std::string(__func__) + ": " #condition " -- " + (message));          \
    } while (false)
