// First-fix regression: single fixes along the circle truth condensed at time
// 0, the models and windows chosen by speed, the clock checks, the area and
// series limits, and the least-squares wrapper's fallback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NvGeodesy.h"
#include "trnRegression.h"

namespace {
namespace trnregression_test {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;
const std::string kTruth = std::string(NV_GPS_DATA_DIR) + "/circle-dynamic-60s.truth.csv";

struct TruthRow {
    double t, ecef[3];
};

// The circle's truth at 10 Hz: seconds, latitude, longitude, height.
std::vector<TruthRow> LoadTruth() {
    // A file that can't be opened yields no rows instead of an error, so the caller has to check
    // the count.
    std::vector<TruthRow> rows;
    std::ifstream in(kTruth);
    std::string line;
    while (std::getline(in, line)) {
        // Commas become blanks so that the stream operators can split the line.
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream s(line);
        double t, lat, lon, h;
        // Skips lines that don't start with four numbers, such as a heading or a blank line;
        // further columns are ignored.
        if (!(s >> t >> lat >> lon >> h)) continue;
        const double geo[3] = {lat * kDeg, lon * kDeg, h};
        TruthRow r{t, {}};
        NvGeodeticToEcef(geo, r.ecef);
        rows.push_back(r);
    }
    return rows;
}

double Distance(const double a[3], const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// Exactly the size the fit asks for, with nothing to spare.
struct Area {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(NvNavRegressionAreaSize());
};

class Regression : public ::testing::Test {
protected:
    void SetUp() override { log_.Install(); }
    // All fits of one test share the same area, so a result must not depend on what an earlier fit
    // left in it.
    NvStatus Fit(const std::vector<SNvRegressionPoint>& points, SNvNavExternalSolution* out) {
        return NvNavRegressionFit(area_.bytes.data(), static_cast<uint32_t>(area_.bytes.size()),
                                  points.data(), static_cast<int32_t>(points.size()), out);
    }
    NvLogSinkCapture log_;
    Area area_;
};

// Fits 20 noisy fixes, one second apart, for 40 noise seeds, and compares the fitted position and
// the newest raw fix with the truth at time 0. A single seed proves little, since the newest fix
// may lie close by luck, so the verdict rests on the root mean square and on a majority.
TEST_F(Regression, NearerTheTruthThanTheNewestFixAlongTheCircle) {
    const std::vector<TruthRow> truth = LoadTruth();
    ASSERT_EQ(truth.size(), 600u);
    double sumFit = 0.0, sumNewest = 0.0;
    int better = 0;
    constexpr int kSeeds = 40;
    for (int seed = 1; seed <= kSeeds; ++seed) {
        std::mt19937 random(static_cast<uint32_t>(seed));
        std::normal_distribution<double> noise(0.0, 10.0);
        // Seeds 1 to 40 give rows 207 to 480. The oldest point lies 190 rows earlier and the
        // differences reach one row further on both sides, so the rows used run from 16 to 481,
        // within the 600 loaded.
        const int end = 200 + 7 * seed;  // the newest fix, in 10-Hz rows
        std::vector<SNvRegressionPoint> points;
        // Oldest first, with times from -19 to 0; ten rows make one second.
        for (int k = 19; k >= 0; --k) {
            const TruthRow& r = truth[end - 10 * k];
            SNvRegressionPoint p{};
            for (int i = 0; i < 3; ++i) p.ecef[i] = r.ecef[i] + noise(random);
            double local[3];
            // The rows on either side are 0.2 s apart, so dividing their difference by 0.2 gives
            // the velocity centred on the point. The local order is north, east, up, whereas the
            // point's velocity wants north, up, east; hence the swapped indices below.
            NvEcefDifferenceToLocal(truth[end - 10 * k + 1].ecef, truth[end - 10 * k - 1].ecef,
                                    local);
            p.velocity[0] = local[0] / 0.2 + 0.02 * noise(random);  // north, 0.2 m/s noise
            p.velocity[1] = local[2] / 0.2;                         // up
            p.velocity[2] = local[1] / 0.2 + 0.02 * noise(random);  // east
            // The bias grows by 2 m each second, from 962 at k = 19 to 1000 at the newest, in
            // agreement with the drift of 2.0 set below.
            p.clock_bias = 1000.0 + 2.0 * -k + noise(random);
            p.clock_drift = 2.0;
            p.time = -k;
            p.dop = 1.5;
            points.push_back(p);
        }
        SNvNavExternalSolution out{};
        ASSERT_EQ(Fit(points, &out), 0);
        const double eFit = Distance(out.ecef, truth[end].ecef);
        const double eNewest = Distance(points.back().ecef, truth[end].ecef);
        sumFit += eFit * eFit;
        sumNewest += eNewest * eNewest;
        better += eFit < eNewest ? 1 : 0;
        // In the solution the first two velocity entries are the horizontal pair, unlike in the
        // input points, where the second is up.
        const double speed = std::hypot(out.velocity[0], out.velocity[1]);
        double v[3];
        NvEcefDifferenceToLocal(truth[end + 1].ecef, truth[end - 1].ecef, v);
        EXPECT_NEAR(speed, std::hypot(v[0], v[1]) / 0.2, 0.5) << "the circle's speed at time 0";
        EXPECT_NEAR(out.mean_dop, 1.5, 1e-12);
        EXPECT_NEAR(out.clock_drift, 2.0, 1e-9);
    }
    // The raw fix has 10 m of noise on each of three axes, so its root mean square should be near
    // 17.3 m; the fit has to do better than that.
    EXPECT_LT(std::sqrt(sumFit / kSeeds), std::sqrt(sumNewest / kSeeds))
        << "root mean square over the seeds";
    EXPECT_GT(better, kSeeds / 2);
}

// Straight-line motion at a chosen speed: inside the expected window the
// points follow the motion exactly, the older ones lie 300 m off, so only
// the right model and window give the newest position back exactly.
TEST_F(Regression, ModelAndWindowFollowTheSpeed) {
    struct Case {
        double speed;
        int points;
        int window;  // newest points the position fit may use
    };
    // At 3 m/s all 20 points count, at 7 m/s the newest 15 and at 20 m/s the newest 10. With only
    // 8 points, the 12 m/s case uses them all.
    const Case cases[] = {{0.5, 20, 20},  {3.0, 20, 20}, {7.0, 20, 15},
                          {20.0, 20, 10}, {12.0, 8, 8},  {0.5, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.speed << " m/s, " << c.points << " points");
        std::vector<SNvRegressionPoint> points;
        for (int k = c.points - 1; k >= 0; --k) {
            SNvRegressionPoint p{};
            const double t = -k;
            // Constant speed needs no more than the model the speed picks.
            p.ecef[0] = 4000000.0 + (c.speed < 1.0 ? 0.0 : c.speed * t);
            // From 5 m/s on the track also bends, by 20 m at t = -10, so a straight-line model
            // would miss the newest position.
            p.ecef[1] = 3000000.0 + (c.speed >= 5.0 ? 0.2 * t * t : 0.0);
            p.ecef[2] = 5000000.0;
            // At 20 m/s this displaces k = 10 to 19. Letting even one of them into the fit would
            // pull the result away from the newest point. Where the window equals the number of
            // points nothing is moved.
            if (k >= c.window) p.ecef[1] += 300.0;
            // The speed reaches the fit through this field. Below 1 m/s the positions stand still
            // although the velocity isn't zero, which is what the constant model expects.
            p.velocity[0] = c.speed;
            p.time = t;
            points.push_back(p);
        }
        SNvNavExternalSolution out{};
        ASSERT_EQ(Fit(points, &out), 0);
        EXPECT_NEAR(out.velocity[0], c.speed, 1e-6);
        if (c.speed < 1.0 && c.window == c.points) {
            // Constant model: the newest minus the robust mean difference.
            EXPECT_NEAR(out.ecef[0], 4000000.0, 1e-3);
        } else {
            // At time 0 the bend is zero, so the newest point lies exactly on the motion and a
            // right fit returns it.
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(out.ecef[i], points.back().ecef[i], 1e-3) << "axis " << i;
        }
    }
}

TEST_F(Regression, TwoPointsGiveTheMeanPosition) {
    std::vector<SNvRegressionPoint> points(2);
    // Both speeds are below 1 m/s, so the position is the mean of 100 and 104. The velocity gets a
    // line of its own, which passes through 0.4 at time 0.
    points[0].ecef[0] = 100.0, points[0].time = -1.0, points[0].velocity[0] = 0.2;
    points[1].ecef[0] = 104.0, points[1].time = 0.0, points[1].velocity[0] = 0.4;
    SNvNavExternalSolution out{};
    ASSERT_EQ(Fit(points, &out), 0);
    EXPECT_NEAR(out.ecef[0], 102.0, 1e-3) << "constant model below 1 m/s";
    EXPECT_NEAR(out.velocity[0], 0.4, 1e-6) << "linear velocity through both points";
}

TEST_F(Regression, ClockBiasChecks) {
    struct Case {
        const char* what;
        double newest, step;  // newest bias (m), change per second
        bool held;
    };
    // In the third row the biases run from 20,000 to 100,000 m and stay below the 150,000 m of the
    // first two, so it is the slope that row tries. The last row runs from 4,988 to 5,000 m.
    const Case cases[] = {{"150,000 m is held", 150000.0, 1.0, true},
                          {"-150,000 m is held", -150000.0, 1.0, true},
                          {"a slope of 20,000 m/s is held", 100000.0, 20000.0, true},
                          {"a usable series is fitted", 5000.0, 3.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.records.clear();
        std::vector<SNvRegressionPoint> points(5);
        for (int i = 0; i < 5; ++i) {
            points[i].time = i - 4;
            points[i].clock_bias = c.newest + c.step * (i - 4);
        }
        SNvNavExternalSolution out{};
        ASSERT_EQ(Fit(points, &out), 0);
        EXPECT_EQ(log_.Traced("a1gO"), c.held);
        // A held clock takes the newest bias unchanged and reports a zero slope instead of a
        // fitted one.
        if (c.held) {
            EXPECT_EQ(out.clock_bias, c.newest);
            EXPECT_EQ(out.clock_bias_slope, 0.0);
        } else {
            EXPECT_NEAR(out.clock_bias, c.newest, 1e-6);
            // Only the size of the slope is checked, not its sign.
            EXPECT_NEAR(std::fabs(out.clock_bias_slope), c.step, 1e-6);
        }
    }
}

TEST_F(Regression, RefusesShortAreasAndSeries) {
    std::vector<SNvRegressionPoint> points(5);
    SNvNavExternalSolution out{};
    // No fit gives a negative mean DOP here, so finding -1.0 afterwards shows that the refusals
    // left the output alone.
    out.mean_dop = -1.0;
    // One byte too short, and filled with a pattern so that a write before the size check would be
    // seen.
    std::vector<uint8_t> small(NvNavRegressionAreaSize() - 1, 0xAB);
    EXPECT_EQ(NvNavRegressionFit(small.data(), static_cast<uint32_t>(small.size()), points.data(),
                                 5, &out),
              -6);
    // Also pins the required size: a change to the area's layout alters the 156880 in the trace.
    EXPECT_TRUE(log_.Traced("a1h1,156880,"));
    EXPECT_EQ(out.mean_dop, -1.0);
    for (uint8_t b : small) ASSERT_EQ(b, 0xAB) << "nothing written into a short area";

    // The area is large enough this time, so the refusal comes from the series: one point is too
    // few, while two are accepted by the test above.
    EXPECT_EQ(Fit({points[0]}, &out), -6);
    EXPECT_TRUE(log_.Traced("a1h0,1"));
    EXPECT_EQ(out.mean_dop, -1.0);
    EXPECT_GE(NvLsqGetWorkPadSize(), 179584u);
    // The least-squares work pad must be at least as large as the regression area, so that a pad
    // of that size can hold it.
    EXPECT_GE(NvLsqGetWorkPadSize(), NvNavRegressionAreaSize());
}

TEST_F(Regression, LongSeriesUseTheNewestNinety) {
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 10.0);
    std::vector<SNvRegressionPoint> points(100);
    // The ten oldest points are spoilt by 100 km in position and by a DOP of 50, so any of them
    // entering the fit changes the result visibly.
    for (int i = 0; i < 100; ++i) {
        points[i].time = i - 99;
        for (int a = 0; a < 3; ++a)
            points[i].ecef[a] = 1e6 * (a + 1) + noise(random) + (i < 10 ? 1e5 : 0.0);
        points[i].clock_bias = 100.0 + noise(random);
        points[i].dop = i < 10 ? 50.0 : 2.0;
    }
    SNvNavExternalSolution all{}, newest{};
    ASSERT_EQ(Fit(points, &all), 0);
    const std::vector<SNvRegressionPoint> tail(points.begin() + 10, points.end());
    ASSERT_EQ(Fit(tail, &newest), 0);
    // Byte for byte equality is possible because both outputs start zeroed and both fits see the
    // same 90 points.
    EXPECT_EQ(std::memcmp(&all, &newest, sizeof all), 0);
    // One extra old point would already raise the mean to (50 + 180) / 91, about 2.53.
    EXPECT_EQ(all.mean_dop, 2.0);
}

TEST(LsqSolve, FallbackPutsTheMeanInTheConstantTerm) {
    for (int cols = 1; cols <= 4; ++cols) {
        SCOPED_TRACE(testing::Message() << cols << " columns");
        auto rec = std::make_unique<SNvLsqRecord>();
        rec->rows = 3;
        rec->columns = static_cast<int16_t>(cols);
        // The matrices are laid over arenas inside the record, so they live only as long as it
        // does. Rows and columns count from 1.
        rec->H = NvNrArenaMatrix(3, cols, rec->arenaH);
        rec->z = NvNrArenaMatrix(3, 1, rec->arenaZ);
        for (int i = 1; i <= 3; ++i) {
            // With all of H zero no solution exists and the solver must fall back. The
            // observations 2, 4 and 6 have the mean 4.
            for (int j = 1; j <= cols; ++j) rec->H[i][j] = 0.0;  // singular
            rec->z[i][1] = 2.0 * i;
        }
        double c[4] = {-1, -1, -1, -1};
        EXPECT_LT(NvLsqSolve(rec.get(), 3, &c[0], &c[1], &c[2], &c[3]), 0);
        // The constant term is the last column in use: with three columns the mean goes to c[2],
        // and c[0], c[1] and c[3] keep their -1. The mean is written even though the status is
        // negative.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i], i == cols - 1 ? 4.0 : -1.0) << "c" << i + 1;
    }
    // A solvable line: slope and constant.
    auto rec = std::make_unique<SNvLsqRecord>();
    rec->rows = 4;
    rec->columns = 2;
    rec->H = NvNrArenaMatrix(4, 2, rec->arenaH);
    rec->z = NvNrArenaMatrix(4, 1, rec->arenaZ);
    // The points 1, 4, 7 and 10 lie exactly on 3i - 2. The column of i comes first and the column
    // of ones last, so c1 is the slope and c2 the constant.
    for (int i = 1; i <= 4; ++i) {
        rec->H[i][1] = i;
        rec->H[i][2] = 1.0;
        rec->z[i][1] = 3.0 * i - 2.0;
    }
    double c1 = 0, c2 = 0;
    // With two columns the third and fourth outputs aren't needed and may be null.
    EXPECT_EQ(NvLsqSolve(rec.get(), 4, &c1, &c2, nullptr, nullptr), 0);
    EXPECT_NEAR(c1, 3.0, 1e-6);
    EXPECT_NEAR(c2, -2.0, 1e-6);
}

}  // namespace

}  // namespace trnregression_test
}  // namespace
