// The track ring, its flat-earth projection and errors, and what it draws.
#include "TrackHistory.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/ViewerTestSupport.h"

namespace {

constexpr double kPi = 3.1415926535;
const ViewRect kView{0, 0, 240, 240};

FixRecord At(double lat, double lon, double alt = 0, double speed = 0, double course = 0) {
    return FixRecord{lat, lon, alt, speed, course};
}

// ddmm.mmmm of arc minutes.
double Ddmm(double minutes) {
    const double degrees = std::trunc(minutes / 60.0);
    return degrees * 100.0 + (minutes - degrees * 60.0);
}

TEST(TrackHistoryTest, RingKeepsTheLast499Fixes) {
    TrackHistory t;
    for (int i = 0; i < 499; ++i) t.Add(At(i, 0), kView);
    EXPECT_EQ(t.Count(), 499);
    t.Add(At(499, 0), kView);
    EXPECT_EQ(t.Count(), 499);
    EXPECT_EQ(t.Slot(t.Tail()).latitude, 1) << "the oldest was dropped";
    for (int i = 0; i < 700; ++i) t.Add(At(500 + i, 0), kView);
    EXPECT_EQ(t.Count(), 499);
    t.Reset();
    EXPECT_EQ(t.Count(), 0);
}

TEST(TrackHistoryTest, ArcMinutesOfBothSigns) {
    EXPECT_DOUBLE_EQ(TrackHistory::ArcMinutes(3730.4676), 37 * 60 + 30.4676);
    EXPECT_DOUBLE_EQ(TrackHistory::ArcMinutes(-3730.4676), -(37 * 60 + 30.4676));
    EXPECT_DOUBLE_EQ(TrackHistory::ArcMinutes(12703.9461), 127 * 60 + 3.9461);
}

TEST(TrackHistoryTest, ScalesAtTheEquatorAndPixelPositions) {
    TrackHistory t;
    t.referenceMode = 1;
    t.SetReferenceLatitude(0);
    t.SetReferenceLongitude(0);
    // At latitude 0 one arc minute is a x pi / 10800 metres both ways.
    const double perMinute = 6378137.0 * kPi / 10800.0;
    EXPECT_NEAR(perMinute, 1855.3, 0.05);
    const double east600m = 600.0 / perMinute;
    t.Add(At(0, Ddmm(east600m), 0, 10, 90), kView);
    t.Project();
    // 600 m at 1000 m per 240 pixels: 144 pixels right of the centre.
    EXPECT_NEAR(t.ScreenPoint(0).x, 120 + 144, 1) << "600 m x 0.24 pixels a metre";
    EXPECT_EQ(t.ScreenPoint(0).y, 120);
    EXPECT_NEAR(t.MotionX(0), 2.4, 1e-9) << "10 m/s east";
    EXPECT_NEAR(t.MotionY(0), 0.0, 1e-9);
    EXPECT_NEAR(t.Error2d(), 600.0, 1e-6);

    // Outside the view: no marker fill and no vector, the text still shows.
    RecordingDrawContext dc;
    EXPECT_EQ(t.Draw(500, dc), 1);
    for (const auto& f : dc.fills) EXPECT_NE(f.brush, TrackBrush::Fix);
    EXPECT_TRUE(dc.lines.empty());
    ASSERT_FALSE(dc.texts.empty());
    EXPECT_EQ(dc.texts[0].text.rfind("lon ", 0), 0u);
}

TEST(TrackHistoryTest, FixOnTheReferenceLiesAtTheCentre) {
    TrackHistory t;
    t.referenceMode = 1;
    t.SetReferenceRadius(10);
    t.SetReferenceAltitude(100);
    const FixRecord ref = t.Reference();
    t.Add(At(ref.latitude, ref.longitude, 100, 10, 90), kView);
    ASSERT_EQ(t.Project(), 1);
    EXPECT_EQ(t.ScreenPoint(0).x, 120);
    EXPECT_EQ(t.ScreenPoint(0).y, 120);
    EXPECT_DOUBLE_EQ(t.Error2d(), 10.0);
    EXPECT_DOUBLE_EQ(t.Error3d(), 10.0);
    EXPECT_DOUBLE_EQ(t.ErrorHeight(), 0.0);

    RecordingDrawContext dc;
    ASSERT_EQ(t.Draw(500, dc), 1);
    ASSERT_GE(dc.fills.size(), 2u);
    EXPECT_EQ(dc.fills[0].brush, TrackBrush::Black) << "centre square";
    EXPECT_EQ(dc.fills[0].rect.left, 120);
    EXPECT_EQ(dc.fills[0].rect.right, 123);
    EXPECT_EQ(dc.pixels.size(), 360u) << "reference circle";
    // r = 0.24 px/m x 10 m = 2.4 px: pixel 0 at (122, 120).
    EXPECT_EQ(dc.pixels[0], std::make_pair(122, 120));
    EXPECT_EQ(dc.fills[1].brush, TrackBrush::Fix);
    EXPECT_EQ(dc.fills[1].rect.left, 117) << "6 x 6 marker of the newest";
    EXPECT_EQ(dc.fills[1].rect.right, 123);
    ASSERT_EQ(dc.lines.size(), 1u);
    EXPECT_EQ(dc.lines[0].x1, 122) << "trunc(120 + 2.4)";
    // pi taken as 3.1415926535 leaves cos(90 degrees) just above 0: the end
    // lies a hair above the point and truncates to the row above.
    EXPECT_EQ(dc.lines[0].y1, 119);
    ASSERT_EQ(dc.texts.size(), 2u);
    EXPECT_EQ(dc.texts[1].text, "2de 10.00m  he 0.00m");
    EXPECT_EQ(dc.texts[1].rect.left, 20);
    EXPECT_EQ(dc.texts[1].rect.top, 160);
}

TEST(TrackHistoryTest, ReferencePointFollowsLatestOrOldest) {
    TrackHistory t;
    t.Add(At(3700, 12700), kView);
    t.Add(At(3700.5, 12700), kView);  // 927 m north: 222 pixels
    t.Project();
    EXPECT_EQ(t.ScreenPoint(1).y, 120) << "the newest at the centre";
    EXPECT_LT(t.ScreenPoint(0).y, 360);
    EXPECT_GT(t.ScreenPoint(0).y, 120);
    t.followLatest = 0;
    t.Project();
    EXPECT_EQ(t.ScreenPoint(0).y, 120) << "the oldest at the centre";
    EXPECT_LT(t.ScreenPoint(1).y, 120) << "north is up";
}

TEST(TrackHistoryTest, ZoomStaysInsideItsTable) {
    TrackHistory t;
    const struct {
        int set, expected;
        double range;
    } cases[] = {{0, 0, 50}, {-1, 0, 50}, {7, 7, 10000}, {8, 7, 10000}, {3, 3, 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(t.SetZoom(c.set), c.expected);
        EXPECT_EQ(t.ZoomRange(), c.range);
    }
}

TEST(TrackHistoryTest, DrawsAtMostTheMaximumAndNothingWhenEmpty) {
    TrackHistory t;
    RecordingDrawContext dc;
    EXPECT_EQ(t.Draw(10, dc), 0);
    for (int i = 0; i < 5; ++i) t.Add(At(3700, 12700), kView);
    t.Project();
    EXPECT_EQ(t.Draw(0, dc), 0);
    EXPECT_EQ(t.Draw(3, dc), 1);
    EXPECT_EQ(dc.fills.size(), 3u);
    EXPECT_EQ(dc.fills[0].rect.right - dc.fills[0].rect.left, 4) << "older fixes: 4 x 4";
}

}  // namespace
