// The velocity filter's own steps: Doppler noise ladder, both screening
// thresholds (the screening cases as a table), residual root mean square,
// quality and trust, turn limit and vertical-motion test.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "trnNavRecord.h"
#include "trnVelocityFilter.h"

namespace {
namespace trnvelocityfilter_test {

namespace {

// Checks the separate steps of the velocity filter one at a time, by writing states, innovations
// or measurements straight into a zeroed record, calling one step and reading back what it left
// there. Several tests are tables whose rows sit on either side of the points where a step changes
// its behaviour. Steps that keep a memory in the record, such as the run of suspect cycles, are
// called repeatedly on the same one.
constexpr double kDeg = 3.141592653589793 / 180.0;

// k points into the heap record, so it stays valid as long as nav does. The default of ten cycles
// since reset keeps a test out of the opening cycles unless it sets the count itself.
struct Record {
    std::unique_ptr<SNvNavRecord> nav = std::make_unique<SNvNavRecord>();
    SNvKalman* k;
    explicit Record(int16_t n = 6) {
        std::memset(static_cast<void*>(nav.get()), 0, sizeof *nav);
        k = &nav->kalman;
        NvKalmanLayout(k);
        NvKalmanCovLayout(&k->cov, &nav->kalman_cov_arena, n);
        nav->nav_meas.n_used = nav->nav_meas.used_satellite_count = n;
        nav->cycles_since_reset = 10;
    }
    void Innovations(const std::vector<double>& v) {
        // Rows count from 1, and rows beyond the vector keep the zero of the cleared record.
        for (size_t i = 0; i < v.size(); ++i) k->innovation[i + 1][1] = v[i];
    }
};

TEST(VelocityFilterSteps, DopplerNoiseLadder) {
    struct Case {
        float level;
        uint8_t coherent;
        double speed, sigma;
    };
    // At level 34 sigma is 0.4 plus a speed part: 0 at 1 m/s, 0.1 at 5 and 0.05 at 12. Lower
    // levels raise it, up to 6.0 at level 18, where a measurement that is not coherent takes 1.4
    // instead. The record stores the variance, so 0.4 is read back as 0.16.
    const Case cases[] = {{34.0f, 1, 1.0, 0.4}, {34.0f, 1, 5.0, 0.5}, {34.0f, 1, 12.0, 0.45},
                          {31.0f, 1, 5.0, 0.8}, {28.0f, 1, 5.0, 1.4}, {24.0f, 1, 5.0, 2.0},
                          {19.0f, 1, 5.0, 4.0}, {18.0f, 1, 5.0, 6.0}, {18.0f, 0, 5.0, 1.4},
                          {33.0f, 1, 2.49, 0.6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " speed " << c.speed);
        Record r(1);
        r.nav->nav_meas.meas[0].level = c.level;
        r.nav->nav_meas.meas[0].coherent = c.coherent;
        NvKalmanDopplerNoise(&r.k->cov, &r.nav->nav_meas, c.speed);
        EXPECT_NEAR(r.k->cov.r_vel[1][1], c.sigma * c.sigma, 1e-12);
    }
}

TEST(VelocityFilterSteps, FirstThresholdTable) {
    struct Case {
        const char* what;
        int32_t cyclesSinceReset;
        int16_t wide;
        std::vector<double> innovations;
        double threshold, h;
    };
    // Compare the rows with each other: 5.0 alone keeps h at 1.0, 3.6 and 3.7 beside it give 2.0,
    // 4.5 in place of 3.6 gives 2.5, and 4.1 in the first position gives 3.0 and doubles the
    // threshold from 4.0 to 8.0.
    const Case cases[] = {
        {"first cycles: 7.0", 1, 0, {9.0, 9.0, 0.1, 0.1, 0.1, 0.1}, 7.0, 1.0},
        {"clean: 4.0, h 1", 5, 0, {0.1, 0.2, 5.0, 0.3, 0.1, 0.2}, 4.0, 1.0},
        {"one of six above: h 2", 5, 0, {0.1, 3.6, 5.0, 3.7, 0.1, 0.2}, 4.0, 2.0},
        {"two of six above: h 2.5", 5, 0, {0.1, 4.5, 5.0, 3.7, 0.1, 0.2}, 4.0, 2.5},
        {"three of six above: doubled", 5, 0, {4.1, 4.5, 5.0, 3.7, 0.1, 0.2}, 8.0, 3.0},
        {"wide screen", 5, 1, {0.1, 0.2, 5.0, 0.3, 0.1, 0.2}, 7.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record r;
        r.nav->cycles_since_reset = c.cyclesSinceReset;
        r.nav->wide_screen = c.wide;
        r.Innovations(c.innovations);
        r.k->state[2][1] = 1.0;
        r.k->state[5][1] = 1.0;
        EXPECT_EQ(NvKalmanFirstScreenThreshold(r.nav.get(), r.k, 6), c.h);
        EXPECT_EQ(r.nav->vel_screen_threshold, c.threshold);
        if (c.cyclesSinceReset < 3) {
            EXPECT_EQ(r.nav->vel_trust_smoothed, 0.3);
            EXPECT_NEAR(r.nav->vel_direction, 45.0 * kDeg, 1e-12);
        }
    }
}

TEST(VelocityFilterSteps, SecondThresholdTable) {
    struct Case {
        const char* what;
        int32_t d, a1;
        std::vector<double> residuals;
        double threshold;
        int32_t a2;
        std::vector<int16_t> flags;
    };
    // The threshold is twice the mean residual, kept between a floor from the factor and 2.5. In
    // the last case the mean is 9.8 / 8 = 1.225, so 2.45 flags 2.8. In the first the mean is 0.9,
    // and the floor 1.8946 beats 1.8. In the second the cap would flag both 5.0 and 6.0; the
    // threshold moves to just below 6.0 so that one row goes.
    const Case cases[] = {
        {"D 4: the factor floor removes the fourth row",
         4,
         0,
         {0.1, 0.2, 0.3, 3.0},
         1.89464570814,
         1,
         {0, 0, 0, 1}},
        {"D 6: capped at 2.5, the keep-enough rule frees row 3",
         6,
         2,
         {0.2, 0.3, 5.0, 6.0},
         6.0 - 1e-6,
         1,
         {0, 0, 0, 1}},
        {"D 20 takes the factor 1.2", 20, 0, std::vector<double>(20, 0.1), 1.2, 0,
         std::vector<int16_t>(20, 0)},
        {"2 mu above the floor",
         8,
         0,
         {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 2.8},
         2.45,
         1,
         {0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record r(static_cast<int16_t>(c.d));
        const int32_t count = static_cast<int32_t>(c.residuals.size());
        // State zero: the residuals are the measurements themselves.
        for (int32_t i = 1; i <= count; ++i)
            r.k->meas[i][1] = (i % 2 ? 1.0 : -1.0) * c.residuals[i - 1];
        double t2 = 0;
        int32_t a2 = -1;
        EXPECT_EQ(NvKalmanSecondScreenThreshold(r.nav.get(), r.k, count, c.d, c.a1, &t2, &a2), 0);
        EXPECT_NEAR(t2, c.threshold, 1e-12);
        EXPECT_EQ(a2, c.a2);
        for (int32_t i = 1; i <= count; ++i)
            EXPECT_EQ(r.k->excluded_list2[i], c.flags[i - 1]) << "row " << i;
        EXPECT_EQ(r.nav->scratch60[0], *std::min_element(c.residuals.begin(), c.residuals.end()))
            << "sorted copy";
    }
    EXPECT_EQ(NvVelocityScreenFactor(60), 1.2) << "no read past the table";
}

TEST(VelocityFilterSteps, ResidualRmsIsThePlainRootMeanSquare) {
    Record r(4);
    const double v[4] = {1.0, -2.0, 3.0, 0.5};
    for (int i = 1; i <= 4; ++i) {
        r.k->innovation[i][1] = v[i - 1];
        // Unequal variances show that the root mean square is unweighted: 14.25 / 4 = 3.5625, root
        // 1.887.
        r.k->cov.r_vel[i][i] = 0.1 * i;
    }
    double rms = 0;
    int32_t large = 0;
    NvKalmanResidualRms(r.k, &r.k->cov, 4, &rms, &large);
    EXPECT_NEAR(rms, std::sqrt((1.0 + 4.0 + 9.0 + 0.25) / 4.0), 1e-12);
    EXPECT_EQ(large, 1);
}

TEST(VelocityFilterSteps, TurnLimit) {
    struct Case {
        double from, to;  // degrees, mathematical
        double speed;
        int16_t fromLsq;
        double expected;  // direction afterwards
    };
    // The limited rows fit half the turn with at most 25 degrees: 60 gives 25, 30 gives 15, and
    // 170 to -170 is a turn of 20 across the wrap, ending at 180. At 1.5 m/s, or when the velocity
    // came from the least squares, the full turn stands.
    const Case cases[] = {{0.0, 60.0, 5.0, 0, 25.0},   {0.0, 30.0, 5.0, 0, 15.0},
                          {0.0, -60.0, 5.0, 0, -25.0}, {170.0, -170.0, 5.0, 0, 180.0},
                          {0.0, 60.0, 1.5, 0, 60.0},   {0.0, 60.0, 5.0, 1, 60.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << " at " << c.speed);
        Record r;
        r.nav->vel_direction = c.from * kDeg;
        r.nav->vel_from_lsq = c.fromLsq;
        r.k->state[2][1] = std::cos(c.to * kDeg) * c.speed;
        r.k->state[5][1] = std::sin(c.to * kDeg) * c.speed;
        NvKalmanLimitTurn(r.nav.get(), r.k, c.speed);
        EXPECT_NEAR(std::fabs(NvWrapAngle(r.nav->vel_direction - c.expected * kDeg)), 0.0, 1e-9);
        // Limiting rotates the velocity and must keep its length.
        EXPECT_NEAR(std::hypot(r.k->state[2][1], r.k->state[5][1]), c.speed, 1e-9);
        EXPECT_NEAR(std::fabs(NvWrapAngle(std::atan2(r.k->state[5][1], r.k->state[2][1]) -
                                          c.expected * kDeg)),
                    0.0, 1e-9);
    }
    EXPECT_NEAR(NvWrapAngle(7.0), 7.0 - 2.0 * 3.141592653589793, 1e-12);
    EXPECT_NEAR(NvWrapAngle(-4.0), -4.0 + 2.0 * 3.141592653589793, 1e-12);
}

TEST(VelocityFilterSteps, VerticalMotionSuspect) {
    struct Case {
        double east, north, up;
        int32_t suspect;
    };
    // Up 1.5 against 2.0 horizontal is suspect and 0.9 is not. The third row climbs at more than
    // four times its horizontal 0.71 m/s and is still not suspect, so the ratio alone does not
    // decide.
    const Case cases[] = {
        {2.0, 0.0, 1.5, 1}, {2.0, 0.0, 0.9, 0}, {0.5, 0.5, 3.0, 0}, {10.0, 0.0, 7.0, 0}};
    for (const Case& c : cases) {
        Record r;
        r.k->state[2][1] = c.east;
        r.k->state[5][1] = c.north;
        r.k->state[8][1] = c.up;
        EXPECT_EQ(NvKalmanVerticalMotionSuspect(r.k), c.suspect)
            << c.east << " " << c.north << " " << c.up;
    }
}

TEST(VelocityFilterSteps, QualityTrustAndRest) {
    // Six rows, clean: trust from the ladder and the residuals.
    Record r(6);
    r.k->n_meas = 6;
    r.nav->vel_trust_smoothed = 0.3;
    for (int i = 1; i <= 6; ++i) {
        r.k->meas[i][1] = i % 2 ? 0.1 : -0.1;
        r.k->cov.r_vel[i][i] = 0.25;
    }
    // The input is filled by position, so reordering its fields would change what these cases
    // mean.
    SNvVelocityQualityInput in{6, 0, 0, -1.0, 1.0, 0.0, 0.5, 0, 8.0, 0, 20};
    NvKalmanVelocityQuality(r.nav.get(), r.k, in);
    EXPECT_EQ(r.nav->vel_filter_used, 1);
    // The new value 0.3 * 0.25 + 0.13 = 0.205 is averaged with the previous smoothed 0.3, giving
    // 0.2525.
    EXPECT_NEAR(r.nav->vel_trust, 0.5 * (0.3 + 0.3 * (0.0 + 0.25) + 0.13), 1e-12);
    EXPECT_EQ(r.nav->vel_trust_smoothed, r.nav->vel_trust);

    // An offset removed late in the track: trust 3.
    in.offsetRemoved = 1;
    NvKalmanVelocityQuality(r.nav.get(), r.k, in);
    EXPECT_EQ(r.nav->vel_trust, 3.0);

    // Suspect cycles: the fourth in a row invalidates the cycle.
    Record s(6);
    s.k->n_meas = 6;
    SNvVelocityQualityInput bad{6, 2, 1, 0.5, 2.5, 0.0, 0.5, 0, 8.0, 0, 20};
    // The run of suspect cycles is remembered in the record, so the loop has to reuse s: three
    // cycles are still used and the fourth is not.
    for (int cycle = 1; cycle <= 4; ++cycle) {
        NvKalmanVelocityQuality(s.nav.get(), s.k, bad);
        EXPECT_EQ(s.nav->vel_filter_used, cycle <= 3 ? 1 : 0) << "cycle " << cycle;
    }

    // Three rows at rest: zero motion and the mean as drift.
    Record rest(3);
    rest.k->n_meas = 3;
    rest.k->state[2][1] = 0.4;
    rest.k->state[11][1] = 0.9;
    // 0.8 is the mean that replaces the drift, and the state's 0.9 is close enough to it. In the
    // second call 4.0 - 0.8 = 3.2 exceeds 3 and the cycle is not used.
    SNvVelocityQualityInput still{3, 0, 0, 0.1, 1.0, 0.8, 0.15, 0, 0.4, 0, 20};
    NvKalmanVelocityQuality(rest.nav.get(), rest.k, still);
    EXPECT_EQ(rest.k->state[2][1], 0.0);
    EXPECT_EQ(rest.k->state[11][1], 0.8);
    EXPECT_EQ(rest.nav->vel_filter_used, 1);
    rest.k->state[11][1] = 4.0;  // the update moved the drift by more than 3
    NvKalmanVelocityQuality(rest.nav.get(), rest.k, still);
    EXPECT_EQ(rest.nav->vel_filter_used, 0);
}

}  // namespace

}  // namespace trnvelocityfilter_test
}  // namespace
