// The download window's places for its boxes, sizes and colours.
#include "BrovDownloadLayout.h"

#include <gtest/gtest.h>

namespace nvui {
// How gtest shows a rectangle.
void PrintTo(const Rect& r, std::ostream* out) {
    *out << "(" << r.left << "," << r.top << " " << r.Width() << "x" << r.Height() << ")";
}
}  // namespace nvui

namespace {
// A rectangle as an origin and a size, as the cases are written.
struct Xywh {
    int x, y, width, height;
    operator nvui::Rect() const { return {x, y, x + width, y + height}; }
};
struct Place {
    Xywh group, list, progress, button;
};
}  // namespace

// Each box at two client sizes: the group box 5 in from its cell, the list
// 15 in and 25 down, the bar 25 above the cell's bottom, the button 60 in.
TEST(BrovDownloadLayout, GridsOfOneEightAndSixteen) {
    const struct {
        int count, width, height;
        int box;
        Place expected;
    } cases[] = {
        {1,
         600,
         400,
         0,
         {{5, 5, 590, 390}, {15, 25, 570, 340}, {15, 375, 570, 10}, {60, 5, 60, 15}}},
        {1,
         1024,
         700,
         0,
         {{5, 5, 1014, 690}, {15, 25, 994, 640}, {15, 675, 994, 10}, {60, 5, 60, 15}}},
        // 8: cells of 1024/4 x 700/2
        {8,
         1024,
         700,
         0,
         {{5, 5, 246, 340}, {15, 25, 226, 290}, {15, 325, 226, 10}, {60, 5, 60, 15}}},
        {8,
         1024,
         700,
         6,
         {{517, 355, 246, 340}, {527, 375, 226, 290}, {527, 675, 226, 10}, {572, 355, 60, 15}}},
        {8,
         1600,
         900,
         7,
         {{1205, 455, 390, 440}, {1215, 475, 370, 390}, {1215, 875, 370, 10}, {1260, 455, 60, 15}}},
        // 16: cells of 1024/4 x 700/4 (175)
        {16,
         1024,
         700,
         5,
         {{261, 180, 246, 165}, {271, 200, 226, 115}, {271, 325, 226, 10}, {316, 180, 60, 15}}},
        {16,
         1024,
         700,
         15,
         {{773, 530, 246, 165}, {783, 550, 226, 115}, {783, 675, 226, 10}, {828, 530, 60, 15}}},
        // sizes that do not divide: cells of 257 x 175, the rest left over
        {16,
         1030,
         703,
         15,
         {{776, 530, 247, 165}, {786, 550, 227, 115}, {786, 675, 227, 10}, {831, 530, 60, 15}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.count << " boxes in " << c.width << "x" << c.height << ", box " << c.box);
        const auto places = BrovDownloadLayout(c.count, c.width, c.height);
        ASSERT_EQ(places.size(), size_t(c.count));
        const BrovBoxPlace& p = places[size_t(c.box)];
        EXPECT_EQ(p.group, nvui::Rect(c.expected.group));
        EXPECT_EQ(p.list, nvui::Rect(c.expected.list));
        EXPECT_EQ(p.progress, nvui::Rect(c.expected.progress));
        EXPECT_EQ(p.button, nvui::Rect(c.expected.button));
    }
}

TEST(BrovDownloadLayout, OtherCountsKeepTheTemplatePlaces) {
    const auto sixteen = BrovDownloadLayout(16, BROV_TEMPLATE_WIDTH, BROV_TEMPLATE_HEIGHT);
    for (const int count : {2, 4, 7, 12, 15}) {
        SCOPED_TRACE(count);
        const auto small = BrovDownloadLayout(count, 800, 600);
        const auto large = BrovDownloadLayout(count, 1920, 1080);
        ASSERT_EQ(small.size(), size_t(count));
        EXPECT_EQ(small, large) << "not moved on resize";
        for (int k = 0; k < count; ++k) EXPECT_EQ(small[size_t(k)], sixteen[size_t(k)]) << k;
    }
    for (const int count : {0, 17, -1})
        EXPECT_TRUE(BrovDownloadLayout(count, 800, 600).empty()) << count;
}

TEST(BrovDownloadLayout, WindowSizeButtonsAndColours) {
    const nvui::Rect work = Xywh{0, 30, 1920, 1050};
    EXPECT_EQ(BrovDownloadWindowRect(1, work), nvui::Rect(Xywh{660, 355, 600, 400}));
    EXPECT_EQ(BrovDownloadWindowRect(8, work), work);
    EXPECT_EQ(BrovDownloadWindowRect(16, work), work);
    EXPECT_FALSE(BrovClearPortShown(1));
    EXPECT_TRUE(BrovClearPortShown(2));

    const struct {
        int state;
        uint32_t colour;
    } colours[] = {
        {0, 0xFFFFFFFFu}, {1, 0xFF9696u}, {2, 0x96FF96u}, {3, 0x9696FFu}, {4, 0xFFFFFFFFu}};
    for (const auto& c : colours) EXPECT_EQ(BrovBoxColour(c.state), c.colour) << c.state;
    EXPECT_EQ(BrovBoxFill(Xywh{5, 5, 590, 390}), nvui::Rect(Xywh{5, 11, 587, 381}));
}
