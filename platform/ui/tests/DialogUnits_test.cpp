#include "DialogUnits.h"

#include <gtest/gtest.h>

namespace {

using namespace nvui;

TEST(DialogUnits, MapWithTheDialogManagersRounding) {
    struct Case {
        DialogBase base;
        std::int32_t units;
        std::int32_t x, y;
    } cases[] = {
        {{6, 13}, 4, 6, 7},    // 4 * 13 / 8 = 6.5 rounds up
        {{6, 13}, 7, 11, 11},  // 10.5 -> 11, 11.375 -> 11
        {{6, 13}, 0, 0, 0},
        {{6, 13}, -7, -11, -11},   // halves round away from zero on both sides
        {{7, 16}, 130, 228, 260},  // 227.5 -> 228
        {{8, 16}, 90, 180, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.units << " units, base " << c.base.x << "x" << c.base.y);
        EXPECT_EQ(DialogXToPixels(c.units, c.base), c.x);
        EXPECT_EQ(DialogYToPixels(c.units, c.base), c.y);
    }
    EXPECT_EQ(MapDialogRect({7, 23, 27, 37}, {6, 13}), (Rect{11, 37, 41, 60}));
}

TEST(DialogUnits, AverageWidthOfTheLetters) {
    // Width of a pair of letters, truncated, then halved rounding up.
    EXPECT_EQ(AverageCharWidth(312), 6);  // 12
    EXPECT_EQ(AverageCharWidth(337), 6);  // 12.96 -> 12
    EXPECT_EQ(AverageCharWidth(338), 7);  // 13 -> 6.5 -> 7
    EXPECT_EQ(AverageCharWidth(0), 0);
}

}  // namespace
