#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

// What the targets share: the failure report and the cutting of one input
// into the several arguments a function under test takes.
namespace tolvo::fuzz {

void fail(const std::string& message);

// Cuts the input at each separator into at most maxParts parts (the last one
// keeps any further separators); fewer separators give fewer parts.
QList<QByteArray> splitInput(const std::uint8_t* data, std::size_t size, char separator, int maxParts);

// True when bytes are well-formed UTF-8 (what the uploader's readers accept).
bool isUtf8(const QByteArray& bytes);

// A short printable form of a text for failure messages.
std::string shown(const QString& text);

// Entry points, one per file family.
void ticketKeyValues(const std::uint8_t* data, std::size_t size);
void ticketOptions(const std::uint8_t* data, std::size_t size);
void backendTicket(const std::uint8_t* data, std::size_t size);
void records(const std::uint8_t* data, std::size_t size);
void jsonTextTarget(const std::uint8_t* data, std::size_t size);
void masking(const std::uint8_t* data, std::size_t size);
void sessionDispatch(const std::uint8_t* data, std::size_t size);
void needsUpdateTarget(const std::uint8_t* data, std::size_t size);
void hexColorTarget(const std::uint8_t* data, std::size_t size);
void httpAnswer(const std::uint8_t* data, std::size_t size);

} // namespace tolvo::fuzz

// A property of the function under test; the message names the input's values.
#define TOLVO_FUZZ_CHECK(condition, message)                                                        \
    do {                                                                                            \
        if (!(condition))                                                                           \
            ::tolvo::fuzz::fail(std::string(__func__) + ": " #condition " -- " + (message));          \
    } while (false)
