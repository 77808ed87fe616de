/*
 * Collects the pixels that RasterLine reports into a set and compares sets, so the order of the
 * pixels does not matter.
 */
#include "LineRaster.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

using Pixels = std::set<std::pair<int, int>>;

Pixels Raster(int x0, int y0, int x1, int y1) {
    Pixels p;
    nvui::RasterLine(x0, y0, x1, y1, [&](int x, int y) {
        // The set would hide a pixel reported twice, so a failed insert fails the test.
        EXPECT_TRUE(p.insert({x, y}).second) << "twice";
    });
    return p;
}

TEST(RasterLine, SamePixelsEitherWayButForTheLeftOutEnd) {
    const int lines[][4] = {{0, 0, 8, 3},   {0, 0, 3, 8}, {-5, 2, 7, -4},
                            {10, 10, 0, 7}, {0, 0, 6, 6}, {2, 9, 2, 1}};
    for (const auto& l : lines) {
        SCOPED_TRACE(testing::Message() << l[0] << "," << l[1] << " to " << l[2] << "," << l[3]);
        Pixels forward = Raster(l[0], l[1], l[2], l[3]);
        Pixels backward = Raster(l[2], l[3], l[0], l[1]);
        EXPECT_EQ(forward.count({l[2], l[3]}), 0u);
        EXPECT_EQ(forward.count({l[0], l[1]}), 1u);
        // Each direction leaves out its own end point; with both ends added the sets must be
        // equal.
        forward.insert({l[2], l[3]});
        backward.insert({l[0], l[1]});
        EXPECT_EQ(forward, backward);
    }
}

TEST(RasterLine, OnePixelPerStepNearestTheLine) {
    EXPECT_EQ(Raster(0, 0, 8, 3),
              (Pixels{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 3}}));  // 4: 1.5
    EXPECT_EQ(Raster(4, 4, 4, 4), Pixels{});
    // Here y is the long axis: at y = 2, x is 0.4 and stays 0; at y = 3 it is 0.6 and becomes 1.
    EXPECT_EQ(Raster(0, 0, 1, 5), (Pixels{{0, 0}, {0, 1}, {0, 2}, {1, 3}, {1, 4}}));
}

}  // namespace
