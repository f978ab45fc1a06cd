/*
 * Tests jsonText() on three readings of the same bytes: as a string, as a raw double and as a JSON
 * document. Strings must come out verbatim, while finite numbers and whole documents must survive
 * being written and parsed again. A document that parses is then walked, and its scalars are
 * checked one by one.
 */
#include "FuzzSupport.h"

#include "base/JsonText.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tolvo::fuzz {

namespace {

// Searches nested containers for an infinity or NaN, the one reason the target accepts for a
// container having no text.
bool hasNonFinite(const QJsonValue& v)
{
    if (v.isDouble())
        return !std::isfinite(v.toDouble());
    if (v.isArray()) {
        const QJsonArray a = v.toArray();
        return std::any_of(a.begin(), a.end(), [](const QJsonValue& item) { return hasNonFinite(item); });
    }
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        return std::any_of(o.begin(), o.end(), [](const QJsonValue& item) { return hasNonFinite(item); });
    }
    return false;
}

// A scalar inside a container and alone are written the same way.
void checkScalar(const QJsonValue& v)
{
    if (v.isArray() || v.isObject())
        return;
    const QString alone = jsonText(v);
    // A lone string is written without quotes, so it cannot be compared with its form in an array;
    // other scalars can, as true and [true] show.
    if (v.isString()) {
        TOLVO_FUZZ_CHECK(alone == v.toString(), shown(alone));
        return;
    }
    TOLVO_FUZZ_CHECK(u'[' + alone + u']' == jsonText(QJsonArray{v}), shown(alone));
}

} // namespace

void jsonTextTarget(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // Any text is its own JSON text.
    const QString asText = QString::fromUtf8(bytes);
    TOLVO_FUZZ_CHECK(jsonText(QJsonValue(asText)) == asText, shown(asText));

    // Eight bytes as a number: its text reads back as the very same number.
    if (size >= sizeof(double)) {
        double d = 0;
        // Copying the bytes avoids an unaligned read and lets in any bit pattern, NaN and
        // infinities included.
        std::memcpy(&d, data, sizeof d);
        const QString text = jsonText(QJsonValue(d));
        if (!std::isfinite(d)) {
            TOLVO_FUZZ_CHECK(text.isEmpty(), shown(text));
        } else {
            // jsonContainer() refuses a bare number, so the text is wrapped first: 0.5 is parsed
            // as [0.5].
            const std::optional<QJsonValue> back = jsonContainer('[' + text.toUtf8() + ']');
            TOLVO_FUZZ_CHECK(back && back->toArray().size() == 1, shown(text));
            const double read = back->toArray().at(0).toDouble();
            // Equal as numbers: the writer spells -0 as 0, as JSON allows.
            TOLVO_FUZZ_CHECK(read == d, shown(text) + " from " + shown(QString::number(d, 'g', 17)));
            checkScalar(QJsonValue(d));
        }
    }

    const std::optional<QJsonValue> v = jsonContainer(bytes);
    if (!v)
        return;
    const QString text = jsonText(*v);
    if (text.isEmpty()) {
        TOLVO_FUZZ_CHECK(hasNonFinite(*v), shown(asText));
        return;
    }
    TOLVO_FUZZ_CHECK(!text.contains(u'\n'), shown(text));
    const std::optional<QJsonValue> again = jsonContainer(text.toUtf8());
    TOLVO_FUZZ_CHECK(again && *again == *v, shown(text));
    // Writing the parsed copy must give the same text again, so one round trip already reaches a
    // stable form.
    TOLVO_FUZZ_CHECK(jsonText(*again) == text, shown(text));

    // Captured by reference, the budget is shared by the whole recursion: at most 200 values are
    // checked, however wide or deep the document is.
    int budget = 200;
    // A lambda cannot name itself, so it receives itself as self in order to recurse.
    const auto walk = [&budget](const auto& self, const QJsonValue& value) -> void {
        if (budget-- <= 0)
            return;
        checkScalar(value);
        if (value.isArray()) {
            for (const QJsonValue& item : value.toArray())
                self(self, item);
        } else if (value.isObject()) {
            // Both iterators must come from one object that outlives the loop, hence the local
            // copy.
            const QJsonObject o = value.toObject();
            for (auto it = o.begin(); it != o.end(); ++it)
                self(self, it.value());
        }
    };
    walk(walk, *v);
}

} // namespace tolvo::fuzz
