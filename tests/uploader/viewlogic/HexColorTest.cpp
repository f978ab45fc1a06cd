#include "support/QtPrinters.h"
#include "viewlogic/HexColor.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* text;
    int red, green, blue, alpha;
};

const Case kCases[] = {
    // three digits, each doubled
    {"#fff", 255, 255, 255, 255},
    {"abc", 170, 187, 204, 255},
    {"  #F0A  ", 255, 0, 170, 255},
    // six digits: opaque RGB
    {"FFE6DACF", 230, 218, 207, 255},
    {"#E6DACF", 230, 218, 207, 255},
    {"000000", 0, 0, 0, 255},
    // eight digits: alpha first
    {"80FF0000", 255, 0, 0, 128},
    {"#00112233;", 17, 34, 51, 0},
    // the trimmed length picks the form, however few digits were read
    {"fzz", 0, 0, 255, 255},
    {"ggg", 0, 0, 0, 255},
    {"0x123456", 0, 0, 0, 0},
    // any other length gives the marker colour
    {"12345", 1, 1, 0, 1},
    {"", 1, 1, 0, 1},
    {"#", 1, 1, 0, 1},
    {"FFFFFFFFF", 1, 1, 0, 1},
    {"# f f f", 1, 1, 0, 1},
};

TEST(HexColor, Table)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        const QColor color = hexColor(QString::fromUtf8(c.text));
        EXPECT_TRUE(color.isValid());
        EXPECT_EQ(color.spec(), QColor::Rgb);
        EXPECT_EQ(color.red(), c.red) << "red";
        EXPECT_EQ(color.green(), c.green) << "green";
        EXPECT_EQ(color.blue(), c.blue) << "blue";
        EXPECT_EQ(color.alpha(), c.alpha) << "alpha";
    }
}

} // namespace
