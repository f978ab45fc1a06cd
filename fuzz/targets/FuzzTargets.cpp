/*
 * Pairs each target's name with its entry function, so that a caller can run all of them or pick
 * one by name. The table is constant and lives as long as the program, which keeps the spans and
 * pointers handed out valid. The failure report and input helpers that the entries rely on are
 * defined here too, with the handler as the only state that changes.
 */
#include "FuzzTargets.h"
#include "FuzzSupport.h"

#include <QStringDecoder>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tolvo::fuzz {

namespace {

// The array takes its size from this list, so a new target needs just its line here.
constexpr std::array kTargets{
    Target{"ticket_key_values", &ticketKeyValues},
    Target{"ticket_options", &ticketOptions},
    Target{"backend_ticket", &backendTicket},
    Target{"records", &records},
    Target{"json_text", &jsonTextTarget},
    Target{"masking", &masking},
    Target{"session_dispatch", &sessionDispatch},
    Target{"needs_update", &needsUpdateTarget},
    Target{"hex_color", &hexColorTarget},
    Target{"http_answer", &httpAnswer},
};

FailureHandler& handler()
{
    // Built on first use, so a handler can be set even during static initialisation of another
    // source.
    static FailureHandler h;
    return h;
}

} // namespace

std::span<const Target> targets()
{
    return kTargets;
}

const Target* findTarget(std::string_view name)
{
    // The loop must bind by reference: the address of a copy would dangle once the function
    // returned.
    for (const Target& t : kTargets) {
        if (name == t.name)
            return &t;
    }
    return nullptr;
}

void setFailureHandler(FailureHandler h)
{
    handler() = std::move(h);
}

void fail(const std::string& message)
{
    if (handler()) {
        handler()(message);
        return;
    }
    std::fprintf(stderr, "fuzz property broken: %s\n", message.c_str());
    std::abort();
}

QList<QByteArray> splitInput(const std::uint8_t* data, std::size_t size, char separator, int maxParts)
{
    const QByteArray all(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QList<QByteArray> parts;
    qsizetype from = 0;
    // One part is held back for the remainder, so maxParts 3 allows at most two cuts.
    while (parts.size() + 1 < maxParts) {
        const qsizetype at = all.indexOf(separator, from);
        if (at < 0)
            break;
        parts.append(all.mid(from, at - from));
        from = at + 1;
    }
    parts.append(all.mid(from));
    return parts;
}

bool isUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

std::string shown(const QString& text)
{
    constexpr qsizetype kMax = 200;
    QString cut = text.left(kMax);
    std::string out;
    for (const QChar c : cut) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            out += static_cast<char>(c.unicode());
        else
            out += "\\u{" + QString::number(c.unicode(), 16).toStdString() + "}";
    }
    if (text.size() > kMax)
        out += "...";
    return '"' + out + '"';
}

} // namespace tolvo::fuzz
