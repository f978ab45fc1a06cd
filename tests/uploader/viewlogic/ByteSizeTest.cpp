#include "support/QtPrinters.h"
#include "viewlogic/ByteSize.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(ByteSize, FormatSize)
{
    const struct {
        qint64 bytes;
        const char* text;
    } rows[] = {
        // bytes stay bytes below 1024
        {0, "0.00 B"},
        {1, "1.00 B"},
        {1023, "1023.00 B"},
        {-1, "-1.00 B"},
        {-4096, "-4096.00 B"},
        // each unit starts at 1024 of the one before
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048575, "1024.00 KB"},  // rounds up in the text, the unit stays
        {1048576, "1.00 MB"},
        {1073741824, "1.00 GB"},
        {5368709120, "5.00 GB"},
        {1099511627776, "1.00 TB"},
        {1125899906842624, "1.00 PB"},
        {1152921504606846976, "1.00 EB"},
        // two decimals, rounded
        {1126, "1.10 KB"},
        {10 * 1024 + 5, "10.00 KB"},
        {123456789, "117.74 MB"},
        // EB is the last unit
        {std::numeric_limits<qint64>::max(), "8.00 EB"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(ByteSize::formatSize(row.bytes).toStdString(), row.text);
    }
}

} // namespace
