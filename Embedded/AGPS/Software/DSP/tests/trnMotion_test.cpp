// Motion level, Doppler noise ladders and factor, speed smoothing and the
// height hold, as edge tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "trnMotion.h"
#include "trnNavRecord.h"

namespace {
namespace trnmotion_test {

namespace {

// A zeroed navigation record on the heap, laid out for n measurements. Each test starts from its
// own Record and sets just the fields its case depends on, so every other field reads zero.
struct Record {
    std::unique_ptr<SNvNavRecord> nav = std::make_unique<SNvNavRecord>();
    explicit Record(int16_t n = 6) {
        // The clearing has to come before the two layout calls, because it would wipe whatever
        // they write into the record.
        std::memset(static_cast<void*>(nav.get()), 0, sizeof *nav);
        NvKalmanLayout(&nav->kalman);
        NvKalmanCovLayout(&nav->kalman.cov, &nav->kalman_cov_arena, n);
        nav->nav_meas.n_used = nav->nav_meas.used_satellite_count = n;
        // Only the first n measurements are filled. Level 40 with the flag set is the 0.16 rung of
        // the noise ladder, at 2 m/s as well as at 5, so tests that keep this default need not
        // care about speed.
        for (int i = 0; i < n; ++i) {
            nav->nav_meas.meas[i].level = 40.0f;
            nav->nav_meas.meas[i].coherent = 1;
        }
        nav->platform_noise = 0.3f;
        // With nothing stored in the record, a trust of 0.75 leads to a Doppler factor of 8, the
        // first row of TrustTable.
        nav->vel_trust = 0.75;
    }
    // Velocity occupies elements 3 to 5 of the solution as north, east and up; the other elements
    // keep their zeros.
    void Velocity(double north, double east, double up = 0.0) {
        nav->velocity_solution.value[3] = north;
        nav->velocity_solution.value[4] = east;
        nav->velocity_solution.value[5] = up;
    }
};

TEST(DopplerNoise, LadderBySignalLevelAndSpeed) {
    struct Case {
        float level;
        uint8_t coherent;
        double speed, variance;
    };
    // The variances are squared sigmas: 0.16 is 0.4 squared and 1.3225 is 1.15 squared. Level 32
    // gives 0.25 at 2 m/s but 0.36 at 5 m/s, so speed picks the rung there. At level 28 and 5 m/s
    // the flag decides: 0.16 when clear, 0.64 when set.
    const Case cases[] = {{40.0f, 1, 2.0, 0.16}, {40.0f, 1, 5.0, 0.16},      {32.0f, 1, 2.0, 0.25},
                          {32.0f, 1, 5.0, 0.36}, {28.0f, 0, 5.0, 0.16},      {28.0f, 1, 5.0, 0.64},
                          {22.0f, 1, 2.0, 0.81}, {18.0f, 1, 2.0, 1.3225},    {16.0f, 1, 5.0, 2.25},
                          {14.0f, 1, 2.0, 2.89}, {10.0f, 1, 5.0, 2.9 * 2.9}, {35.0f, 1, 5.0, 0.36}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "level " << c.level << " flag " << int(c.coherent) << " speed " << c.speed);
        Record r(1);
        r.nav->nav_meas.meas[0].level = c.level;
        r.nav->nav_meas.meas[0].coherent = c.coherent;
        EXPECT_EQ(NvKalmanRefreshDopplerNoise(&r.nav->kalman.cov, &r.nav->nav_meas, c.speed), 0);
        // Matrices count from 1 and measurements from 0, so meas[0] lands in r_vel[1][1].
        EXPECT_NEAR(r.nav->kalman.cov.r_vel[1][1], c.variance, 1e-12);
    }
}

TEST(MotionLevel, EdgeTable) {
    // From moving, 0.2 m/s below the platform noise 0.3: level 3 at once.
    Record still;
    still.Velocity(0.2, 0.0);
    NvNavMotionAndDopplerNoise(still.nav.get());
    EXPECT_EQ(still.nav->motion_level, 3.0);
    EXPECT_EQ(still.nav->motion_count, 0);

    // Platform type 1: the speed counts as 1.2 m/s; from level 3 one step down
    // per cycle, never up.
    Record type1;
    type1.nav->platform_type = 1;
    type1.nav->motion_level = 3.0;
    // 0.05 m/s is below the platform noise of 0.3 and would give level 3 at once, as in the case
    // above; the steps down show that the substituted 1.2 m/s is used instead.
    type1.Velocity(0.05, 0.0);
    // Five cycles for three steps: the last two check that the level stops at 0.
    const double expected[] = {2.0, 1.0, 0.0, 0.0, 0.0};
    for (double level : expected) {
        NvNavMotionAndDopplerNoise(type1.nav.get());
        EXPECT_EQ(type1.nav->motion_level, level);
    }

    // Standing, then 3 m/s: above 2.5, moving again, counter 5.
    Record moving;
    moving.nav->motion_level = 2.0;
    moving.Velocity(3.0, 0.0);
    NvNavMotionAndDopplerNoise(moving.nav.get());
    EXPECT_EQ(moving.nav->motion_level, 0.0);
    EXPECT_EQ(moving.nav->motion_count, 5);

    // Standing with recent velocities summing above 3 m/s over three cycles.
    Record drifting;
    drifting.nav->motion_level = 3.0;
    drifting.nav->motion_count = 4;
    // Slots 0 and 1 hold the two earlier cycles, so this cycle's velocity goes into slot 2: 1.5 +
    // 1.5 + 0.5 = 3.5. The present 0.5 m/s alone would not count as moving.
    drifting.nav->vel_ring_pos = 2;
    drifting.nav->vel_ring[0][0] = 1.5;
    drifting.nav->vel_ring[1][0] = 1.5;
    drifting.Velocity(0.0, 0.5);
    NvNavMotionAndDopplerNoise(drifting.nav.get());
    EXPECT_EQ(drifting.nav->motion_level, 2.0) << "sum 3.5 m/s over three cycles, speed below 1.2";
    EXPECT_EQ(drifting.nav->vel_ring_pos, 3);

    // An untrusted velocity forces moving.
    Record untrusted;
    untrusted.nav->vel_trust = 10.0;
    // 0.1 m/s would pass for standing still at normal trust, so the level of 0 can come only from
    // the trust of 10.
    untrusted.Velocity(0.1, 0.0);
    NvNavMotionAndDopplerNoise(untrusted.nav.get());
    EXPECT_EQ(untrusted.nav->motion_level, 0.0);
    EXPECT_EQ(untrusted.nav->dynamics_class, 1000.0);
}

TEST(DopplerFactor, TrustTable) {
    // The target follows the trust, but stored values hold it back: with trust 0.2 a stored target
    // of 16 gives 4 instead of 1, and a stored factor of 6 outlives a target of 1. Trusts of 3 and
    // 10 leave the stored target at 5 and set the factor directly, to 32 and 1000; with only three
    // measurements used, trust 10 gives 8.
    struct Case {
        double trust;
        double storedTarget, storedFactor;
        int16_t used;
        uint32_t bit2;
        double target, factor;
    };
    const Case cases[] = {
        {0.75, 0.0, 0.0, 6, 0, 8.0, 8.0},    {1.5, 0.0, 0.0, 6, 0, 16.0, 16.0},
        {0.5, 0.0, 0.0, 6, 0, 4.0, 4.0},     {0.35, 0.0, 0.0, 6, 0, 2.0, 2.0},
        {0.2, 0.0, 0.0, 6, 0, 1.0, 1.0},     {0.2, 16.0, 0.0, 6, 0, 4.0, 4.0},
        {0.2, 0.0, 6.0, 6, 0, 1.0, 6.0},     {3.0, 5.0, 0.0, 6, 0, 5.0, 32.0},
        {10.0, 5.0, 0.0, 6, 0, 5.0, 1000.0}, {0.75, 0.0, 0.0, 6, 1, 8.0, 1000.0},
        {10.0, 5.0, 0.0, 3, 0, 5.0, 8.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "trust " << c.trust << " stored " << c.storedTarget << " used " << c.used);
        Record r(6);
        r.nav->nav_meas.n_used = c.used;
        r.nav->vel_trust = c.trust;
        r.nav->dynamics_class2 = c.storedTarget;
        r.nav->dynamics_class = c.storedFactor;
        r.nav->opt_bit2 = c.bit2;
        r.Velocity(5.0, 0.0);
        EXPECT_EQ(NvNavMotionAndDopplerNoise(r.nav.get()), 0);
        EXPECT_DOUBLE_EQ(r.nav->dynamics_class2, c.target);
        EXPECT_DOUBLE_EQ(r.nav->dynamics_class, c.factor);
        SNvKalmanCov& cov = r.nav->kalman.cov;
        // The combined matrix holds the Doppler rows behind its first six, so Doppler row i is
        // found at 6 + i. The factor scales the variance, not the sigma.
        for (int i = 1; i <= 6; ++i)
            EXPECT_DOUBLE_EQ(cov.r_comb[6 + i][6 + i], cov.r_vel[i][i] * c.factor);
    }
    // After a failed velocity filter only the rows change, with the factor kept.
    Record failed(4);
    // No row of the trust table yields 3, so a recomputed factor could not be mistaken for the
    // kept one.
    failed.nav->dynamics_class = 3.0;
    failed.Velocity(5.0, 0.0);
    EXPECT_EQ(NvNavDopplerNoiseAfterFailure(failed.nav.get()), 0);
    EXPECT_EQ(failed.nav->dynamics_class, 3.0);
    // With four measurements the first Doppler row of the combined matrix is row 5.
    EXPECT_DOUBLE_EQ(failed.nav->kalman.cov.r_comb[5][5], 0.16 * 3.0);
}

TEST(SpeedSmoothing, HalvesTowardsTheVelocity) {
    Record r;
    r.nav->smoothed_vel_north = 2.0;
    r.nav->smoothed_vel_east = 0.0;
    r.Velocity(4.0, 6.0);
    NvNavSmoothSpeed(r.nav.get());
    EXPECT_EQ(r.nav->smoothed_vel_north, 3.0);
    EXPECT_EQ(r.nav->smoothed_vel_east, 3.0);
    // The speed is the length of the smoothed vector (3, 3), not a mean of old and new speeds.
    EXPECT_DOUBLE_EQ(r.nav->smoothed_speed, std::sqrt(18.0));
}

// ref is the held height minus the current fix height, so 500 held over a fix at 480 gives 20.
struct HoldOut {
    float ref;
    int16_t sigma;
};

// Runs one cycle of the height hold. Score, held height and satellite reference live on in the
// record, so repeated calls on one Record are consecutive cycles.
HoldOut Hold(Record& r, double speed = 0.0, double trust = 0.75) {
    HoldOut o{};
    EXPECT_EQ(NvNavHeightHold(r.nav.get(), &o.ref, &o.sigma, speed, trust), 0);
    return o;
}

TEST(HeightHold, ElevenCyclesWithThreeSatellitesStartTheHold) {
    Record r(3);
    r.nav->fix_geodetic[2] = 480.0;
    r.nav->hold_height = 500.0f;
    for (int k = 1; k <= 10; ++k) {
        const HoldOut o = Hold(r);
        EXPECT_EQ(r.nav->height_hold_active, 0) << "cycle " << k;
        EXPECT_EQ(r.nav->height_hold_score, static_cast<float>(k));
        EXPECT_EQ(o.sigma, 5);
        EXPECT_EQ(o.ref, 20.0f) << "the held height stays";
    }
    Hold(r);
    EXPECT_EQ(r.nav->height_hold_active, 1);
    // The eleventh cycle starts the hold and sets the score to 8 instead of counting on to 11.
    EXPECT_EQ(r.nav->height_hold_score, 8.0f);
    EXPECT_EQ(r.nav->height_sat_ref, 3);
    for (int i = 1; i <= 12; ++i)
        for (int j = 1; j <= 12; ++j) {
            // Starting the hold replaces the whole combined covariance with a diagonal of 400, a
            // sigma of 20, and keeps a copy in p_saved.
            EXPECT_EQ(r.nav->kalman.cov.p_comb[i][j], i == j ? 400.0 : 0.0);
            EXPECT_EQ(r.nav->kalman.cov.p_saved[i][j], r.nav->kalman.cov.p_comb[i][j]);
        }
    // During the hold with three measurements: the last height, sigma 5.
    const HoldOut o = Hold(r);
    EXPECT_EQ(o.sigma, 5);
    EXPECT_EQ(o.ref, 20.0f);
    EXPECT_EQ(r.nav->cov_restore_pending, 1);
}

TEST(HeightHold, ReturnToFiveSatellitesLoosensTheHeightForFiveCycles) {
    Record r(5);
    r.nav->fix_geodetic[2] = 500.0;
    r.nav->hold_height = 500.0f;
    // A reference of 3 against five satellites now is what triggers the loosening.
    r.nav->height_sat_ref = 3;
    for (int i = 1; i <= 12; ++i) r.nav->kalman.cov.p_comb[i][i] = 10.0;
    r.nav->kalman.cov.p_comb[1][2] = 1.0;
    const int16_t sigmas[] = {30, 30, 30, 30, 30, 15, 15};
    for (size_t k = 0; k < 7; ++k) EXPECT_EQ(Hold(r).sigma, sigmas[k]) << "cycle " << k + 1;
    // Scaling in each of the five loose cycles would have turned 10 into 10240.
    EXPECT_EQ(r.nav->kalman.cov.p_comb[1][1], 40.0) << "multiplied by 4 once";
    EXPECT_EQ(r.nav->kalman.cov.p_comb[1][2], 4.0);
    EXPECT_EQ(r.nav->height_sat_ref, 5);
}

TEST(HeightHold, BlendsByTrustSpeedAndClimb) {
    // Climbing at speed, the held height first advances by 4 m/s times 1 s: 0.7 x 504 + 0.3 x 480
    // = 496.8, a ref of 16.8. The level case adds half the climb and gives 494.5; the last two
    // ignore it and give 494.
    struct Case {
        const char* what;
        double trust, speed, up;
        double expected;  // smoothed height
        int16_t sigma;
    };
    // h = 480, g = 500, dt = 1.
    const Case cases[] = {
        {"trusted, fast and climbing", 0.4, 7.0, 4.0, 0.7 * (500.0 + 4.0) + 0.3 * 480.0, 30},
        {"trusted, fast and level", 0.4, 7.0, 1.0, 0.3 * 480.0 + 0.5 * 1.0 + 0.7 * 500.0, 15},
        {"slow", 0.4, 5.0, 4.0, 0.3 * 480.0 + 0.7 * 500.0, 15},
        {"untrusted", 0.75, 7.0, 4.0, 0.3 * 480.0 + 0.7 * 500.0, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record r(8);
        r.nav->fix_geodetic[2] = 480.0;
        r.nav->hold_height = 500.0f;
        // Matching the satellite count keeps the loosening after a return from few satellites out
        // of this test.
        r.nav->height_sat_ref = 8;
        r.nav->dt = 1.0;
        // The record moves at 7 m/s east in every case, even the slow one; the speed passed to
        // Hold makes the choice.
        r.Velocity(0.0, 7.0, c.up);
        const HoldOut o = Hold(r, c.speed, c.trust);
        EXPECT_EQ(o.sigma, c.sigma);
        EXPECT_EQ(r.nav->hold_height, static_cast<float>(c.expected));
        EXPECT_EQ(o.ref, static_cast<float>(c.expected - 480.0));
    }
}

TEST(HeightHold, HoldEndsWhenTheScoreCountsDown) {
    Record r(6);
    r.nav->fix_geodetic[2] = 480.0;
    r.nav->hold_height = 500.0f;
    r.nav->height_hold_active = 1;
    r.nav->height_hold_score = 2.0f;
    // No satellite count can be -1, so the 6 expected below must have been written by the call.
    r.nav->height_sat_ref = -1;
    Hold(r);
    EXPECT_EQ(r.nav->height_hold_active, 1);
    EXPECT_EQ(r.nav->height_hold_score, 1.0f);
    EXPECT_EQ(r.nav->height_sat_ref, 6);
    EXPECT_EQ(r.nav->hold_height, 490.0f) << "halfway to the current height";
    Hold(r);
    EXPECT_EQ(r.nav->height_hold_active, 0) << "score 0: the hold ends";
    EXPECT_EQ(r.nav->height_hold_score, 0.0f);
    // A score of exactly 12 resets the covariance to 2500 during the hold.
    Record refresh(6);
    refresh.nav->height_hold_active = 1;
    refresh.nav->height_hold_score = 12.0f;
    refresh.nav->motion_level = 3.0;
    Hold(refresh);
    // This reset is looser than the one at the start of a hold: 2500 is a sigma of 50, against 20.
    EXPECT_EQ(refresh.nav->kalman.cov.p_comb[4][4], 2500.0);
    EXPECT_EQ(refresh.nav->height_hold_score, 11.0f);
}

}  // namespace

}  // namespace trnmotion_test
}  // namespace
