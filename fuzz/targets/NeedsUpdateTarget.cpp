#include "FuzzSupport.h"

#include "update/AppUpdater.h"

#include <QStringList>

namespace tolvo::fuzz {

// Up to three versions, one a line: newer-than is a strict order on them.
void needsUpdateTarget(const std::uint8_t* data, std::size_t size)
{
    using AppUpdater::needsUpdate;
    const QList<QByteArray> parts = splitInput(data, size, '\n', 3);
    QStringList v;
    for (const QByteArray& p : parts)
        v << QString::fromUtf8(p);
    while (v.size() < 3)
        v << QString();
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

} // namespace tolvo::fuzz
