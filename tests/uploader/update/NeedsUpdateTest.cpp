#include "support/QtPrinters.h"
#include "update/AppUpdater.h"

#include <gtest/gtest.h>

namespace {

TEST(AppUpdater, NeedsUpdate)
{
    const struct {
        const char* current;
        const char* latest;  // nullptr: absent
        bool update;
    } rows[] = {
        // nothing to compare with
        {"1.0.3", nullptr, false},
        {"1.0.3", "", false},
        {"1.0.3", "...", false},
        // newer
        {"1.0.3", "1.0.4", true},
        {"1.0.3", "1.0.3.1", true},
        {"1.0.3", "1.0.10", true},
        {"1.0.3", "2", true},
        {"1.0.3", "+2", true},
        {"1.0.3", "1.1", true},
        {"1.0.3", "9223372036854775807", true},
        // equal or older; missing components count 0
        {"1.0.3", "1.0.3", false},
        {"1.0.3", "1.0.3.0", false},
        {"1.0.3", "1.0", false},
        {"1.0.3", "0.9.9", false},
        {"1.0.3", "1.0.-4", false},
        {"1.0.10", "1.0.9", false},
        // empty components are dropped
        {"1.0.3", "1..0.4", true},
        {"1.0.3", ".1.0.4.", true},
        {"1..0.3", "1.0.4", true},
        // components that are not signed 64-bit decimals count 0
        {"1.0.3", "v1.0.4", false},
        {"1.0.3", "1.0.4-beta", false},
        {"1.0.3", "1.0. 4", false},
        {"1.0.3", "1.0.+", false},
        {"1.0.3", "1.0.+-4", false},
        {"1.0.3", "1.0.0x4", false},
        {"1.0.3", "1.0.\xd9\xa4", false},  // ARABIC-INDIC DIGIT FOUR is not 0-9
        {"1.0.3", "99999999999999999999", false},
        {"1.0.3", "9223372036854775808", false},
        {"0.0.0", "0.0.9223372036854775808", false},
        {"0.0.-1", "0.0.-9223372036854775808", false},
        {"0.0.-9223372036854775808", "0.0.-1", true},
        {"x.y", "0.0.1", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.current) + " -> " + (row.latest ? row.latest : "(absent)"));
        const std::optional<QString> latest = row.latest ? std::optional(QString::fromUtf8(row.latest)) : std::nullopt;
        EXPECT_EQ(AppUpdater::needsUpdate(QString::fromUtf8(row.current), latest), row.update);
    }
}

} // namespace
