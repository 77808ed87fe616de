// The steps at the end of a tracking cycle, each on a record set up by hand:
// fusion, the low-speed smoother, publication, coasting, and the output
// thread's extrapolation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NvGeodesy.h"
#include "trnCoast.h"
#include "trnFusion.h"
#include "trnPublish.h"
#include "trnRun.h"
#include "trnSmoother.h"
#include "trnWarmStart.h"

namespace {
namespace trnnavcycle_test {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;
const double kLausanne[3] = {46.5197 * kDeg, 6.6323 * kDeg, 500.0};

// A zeroed record with its filter object laid out, at Lausanne.
class Cycle : public ::testing::Test {
protected:
    void SetUp() override {
        log_.Install();
        std::memset(static_cast<void*>(nav_), 0, sizeof *nav_);
        NvKalmanLayout(&nav_->kalman);
        NvKalmanCovLayout(&nav_->kalman.cov, &nav_->kalman_cov_arena, 8);
        nav_->result = &result_;
        NvGeodeticToEcef(kLausanne, nav_->reference_ecef);
        std::memcpy(nav_->fix_geodetic, kLausanne, sizeof kLausanne);
        std::memcpy(nav_->output_geodetic, kLausanne, sizeof kLausanne);
        nav_->dt = 1.0;
        nav_->fix_time = {2190, 554400, 0};
        nav_->previous_fix_time = {2190, 554399, 0};
    }
    // North, east, up of p from the reference before the cycle.
    void LocalFromPrevious(const double p[3], double local[3]) {
        NvEcefDifferenceToLocal(p, nav_->previous_reference_ecef, local);
    }
    NvLogSinkCapture log_;
    std::unique_ptr<uint64_t[]> bytes_{new uint64_t[(sizeof(SNvNavRecord) + 7) / 8]};
    SNvNavRecord* nav_ = reinterpret_cast<SNvNavRecord*>(bytes_.get());
    SNvNavResult result_{};
};

// ---- The machine's handlers --------------------------------------------------

TEST_F(Cycle, HandlersWithoutMeasurementsOrWithTheFiltersOff) {
    nav_->comb_status = -1;
    EXPECT_EQ(RunKalmanVelocity(0, nav_, 0, 0), -6);
    EXPECT_EQ(RunKalmanCombinedRangeVelocity(0, nav_, 0, 0), -6);
    EXPECT_EQ(FusionKalmanFilters(0, nav_, 0, 0), -6);
    for (const char* trace : {"a1cW,-1,554400", "a1cU,-1,554400", "a1cS,-1,554400"})
        EXPECT_TRUE(log_.Traced(trace));

    SetUp();
    nav_->cycle_disabled = 1;
    NvGeodeticToEcef(kLausanne, nav_->reference_ecef);
    nav_->fix_geodetic[0] = nav_->output_geodetic[0] = 0.0;
    EXPECT_EQ(RunKalmanVelocity(0, nav_, 0, 0), 0);
    EXPECT_EQ(RunKalmanCombinedRangeVelocity(0, nav_, 0, 0), 0);
    EXPECT_EQ(FusionKalmanFilters(0, nav_, 0, 0), 0);
    EXPECT_NEAR(nav_->fix_geodetic[0], kLausanne[0], 1e-12);
    EXPECT_NEAR(nav_->output_geodetic[2], 500.0, 1e-6);
    EXPECT_EQ(nav_->fusion.initialised, 0) << "no fusion while the filters are off";

    SetUp();
    nav_->kalman.cov.n_meas = 0;
    nav_->kalman.n_meas = 4;
    EXPECT_EQ(RunKalmanCombinedRangeVelocity(0, nav_, 0, 0), -6);
    EXPECT_TRUE(log_.Traced("a1cT,0,4"));
}

TEST_F(Cycle, KalInitDecidesWhetherTheFiltersRun) {
    struct Case {
        int32_t cycles;
        uint32_t optBit4;
        int16_t resetFlag, before, after;
    } cases[] = {
        {0, 0, 0, 0, 1},  // the first cycle after a clearing reset
        {5, 0, 0, 1, 0},  // a good run: on again
        {5, 1, 0, 1, 1},  // held off by the option
        {5, 0, 1, 1, 1},  // held off by the combined filter's reset
        {5, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.cycles << " " << c.optBit4 << " " << c.resetFlag << " " << c.before);
        nav_->cycle_count = c.cycles;
        nav_->opt_bit4 = c.optBit4;
        nav_->comb_reset_flag = c.resetFlag;
        nav_->cycle_disabled = c.before;
        EXPECT_EQ(TrackingNavSolutionKalInit(0, nav_, -6, 0), -6)
            << "the preparation's result goes on";
        EXPECT_EQ(nav_->cycle_disabled, c.after);
    }
}

// ---- Fusion ------------------------------------------------------------------

TEST_F(Cycle, FusionTunesByAgeAndSpeed) {
    struct Case {
        int32_t cycles;
        double speed;
        double dynamics;
        double qCombAccel;  // q_comb(3,3) for dt 1
        double keptNorth;   // the combined solution's north offset after the step (10 before)
        double keptSpeed;   // and its north velocity (1 before)
    } cases[] = {
        {14, 8.0, 32.0, 1.0, 10.0, 1.0},    // young: no stationary zeroing while moving
        {14, 0.3, 32.0, 1.0, 10.0, 0.0},    // young and still, past cycle 6: motion dropped
        {15, 0.3, 8.0, 0.00001, 1.0, 0.1},  // stationary, platform 0: scaled by 0.1
        {15, 0.7, 8.0, 0.0001, 10.0, 1.0},  // exactly 0.7 is not stationary
        {15, 1.5, 4.0, 0.0001, 10.0, 1.0}, {15, 3.0, 2.0, 0.01, 10.0, 1.0},
        {15, 8.0, 1.0, 0.01, 10.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cycles << " cycles at " << c.speed << " m/s");
        SetUp();
        nav_->cycles_since_reset = c.cycles;
        nav_->cycle_count = c.cycles;
        nav_->smoothed_speed = c.speed;
        nav_->vel_trust = 3.0;  // no limiter
        nav_->nav_meas.used_satellite_count = 8;
        nav_->combined_solution.value[0] = 10.0;
        nav_->combined_solution.value[3] = 1.0;
        nav_->velocity_solution.value[3] = c.speed;
        EXPECT_GE(NvKalmanFuseSolutions(nav_), 0);
        EXPECT_EQ(nav_->dynamics_class, c.dynamics);
        EXPECT_NEAR(nav_->kalman.cov.q_comb[3][3], c.qCombAccel, 1e-15);
        EXPECT_NEAR(nav_->combined_solution.value[0], c.keptNorth, 1e-12);
        EXPECT_NEAR(nav_->combined_solution.value[3], c.keptSpeed, 1e-12);
    }
}

// After a cycle with a large acceleration the combined filter's acceleration
// noise is raised on both horizontal axes, whatever the heading, by as much
// as a turn moves that acceleration in a cycle: (a^2/S)^2 dt. Gentle turns
// and slow receivers keep the per-axis bumps (east above 1, north above 2).
TEST_F(Cycle, FusionRaisesTheAccelerationNoiseForATurn) {
    constexpr double kCar = 5.2 * 5.2 / 25.0;  // the car's turn: 1.08 m/s^3
    struct Case {
        const char* name;
        double speed, accelNorth, accelEast;
        double qEast, qNorth;        // q_comb(3,3) and (6,6) for dt 1
        double combinedNorth = 0.0;  // the combined filter's north acceleration
    } cases[] = {
        {"heading east, turning north", 25.0, 5.2, 0.0, kCar * kCar, kCar * kCar},
        {"heading north, turning east", 25.0, 0.0, -5.2, kCar * kCar, kCar * kCar},
        {"heading north-east", 25.0, 5.2 * 0.6, 5.2 * 0.8, kCar * kCar, kCar * kCar},
        {"the 100-m circle", 8.0, 0.7, 0.0, 0.01, 0.01},
        {"a gentle bend at speed", 25.0, 0.0, 1.5, 0.1, 0.01},
        {"a sharp corner at 3 m/s", 3.0, 0.0, 3.0, 0.1, 0.01},
        {"a sharp corner at 3 m/s, north", 3.0, 3.0, 0.0, 0.01, 0.1},
        // The velocity filter lost the turn (its velocity came from least
        // squares, without acceleration); the combined filter still turns.
        {"the velocity filter lost the turn", 25.0, 0.0, 0.0, kCar * kCar, kCar * kCar, 5.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        nav_->cycles_since_reset = nav_->cycle_count = 20;
        nav_->smoothed_speed = c.speed;
        nav_->vel_trust = 3.0;
        nav_->nav_meas.used_satellite_count = 8;
        nav_->velocity_solution.value[6] = c.accelNorth;
        nav_->velocity_solution.value[7] = c.accelEast;
        nav_->combined_solution.value[6] = c.combinedNorth;
        EXPECT_GE(NvKalmanFuseSolutions(nav_), 0);
        EXPECT_NEAR(nav_->kalman.cov.q_comb[3][3], c.qEast, 1e-12);
        EXPECT_NEAR(nav_->kalman.cov.q_comb[6][6], c.qNorth, 1e-12);
    }
}

// A receiver at rest whose filter keeps asking for the same correction (its
// position has not converged yet) moves towards it; its motion is dropped
// (vehicle) or damped (pedestrian). Found on the static recording: the
// position stayed where the filter stood six cycles after the start.
TEST_F(Cycle, FusionAtRestStillConverges) {
    struct Case {
        int32_t platform;
        int32_t cycles;    // cycles since reset at the first step
        int16_t restored;  // a restored filter state
        int16_t satellites;
        double north;       // metres moved in 20 steps of 1 m asked
        double northSpeed;  // the north velocity kept (0.05 before)
        double upSpeed;     // the up velocity kept (0.05 before)
    } cases[] = {
        {2, 20, 0, 8, 20.0, 0.0, 0.05},   // mature, vehicle
        {0, 20, 0, 8, 2.0, 0.005, 0.05},  // mature, pedestrian: damped by 0.1
        {2, 7, 0, 8, 20.0, 0.0, 0.05},    // young past cycle 6, mature from cycle 15
        {0, 7, 0, 8, 9.2, 0.005, 0.05},   // the same, pedestrian: 8 whole, then 12 damped
        {2, 1, 1, 8, 20.0, 0.0, 0.05},    // young with a restored state, then mature
        {2, 20, 0, 5, 20.0, 0.0, 0.0},    // few satellites: the up motion dropped too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "platform " << c.platform << ", cycle " << c.cycles << ", restored "
                     << c.restored << ", " << c.satellites << " satellites");
        SetUp();
        nav_->platform_type = c.platform;
        nav_->motion_level = 3.0;
        nav_->vel_trust = 0.75;
        nav_->nav_meas.used_satellite_count = c.satellites;
        double start[3];
        std::memcpy(start, nav_->reference_ecef, sizeof start);
        for (int k = 0; k < 20; ++k) {
            nav_->cycles_since_reset = nav_->cycle_count = c.cycles + k;
            nav_->state_restored = c.restored;
            nav_->fix_time.seconds = 554400 + k;
            // The combined filter's correction: 1 m north and up, a little speed.
            nav_->combined_solution = SNvNavSolution{};
            nav_->combined_solution.value[0] = 1.0;
            nav_->combined_solution.value[2] = 1.0;
            nav_->combined_solution.value[3] = 0.05;
            nav_->combined_solution.value[5] = 0.05;
            NvKalmanFuseSolutions(nav_);
            if (c.cycles + k < 15) continue;
            EXPECT_NEAR(nav_->combined_solution.value[3], c.northSpeed, 1e-12) << k;
            EXPECT_EQ(nav_->combined_solution.value[5], c.upSpeed) << k;
        }
        double local[3];
        NvEcefDifferenceToLocal(nav_->ecef_position, start, local);
        EXPECT_NEAR(local[0], c.north, 0.01);
        EXPECT_NEAR(local[1], 0.0, 0.01);
        EXPECT_NEAR(local[2], 20.0, 0.05) << "up: all of it";
    }
}

TEST_F(Cycle, FusionLimitsTheHorizontalStep) {
    struct Case {
        double offset, velocity, trust, expected;
        int16_t moved = 0;  // the combined filter took the pseudoranges' position
    } cases[] = {
        {10.0, 2.0, 0.75, 6.0},    // 2 + (0.5 x 2 + 3)
        {-10.0, 2.0, 0.75, -2.0},  // 2 - 4
        {4.0, 2.0, 0.75, 4.0},     // within 1.5 |d| + 3
        {10.0, 2.0, 3.0, 10.0},    // distrusted velocity: no limiter
        {10.0, 2.0, 10.0, 10.0},
        {10.0, 2.0, 0.75, 10.0, 1},  // a move its pseudoranges agreed on is no jump
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.offset << " m, trust " << c.trust << ", moved " << c.moved);
        SetUp();
        nav_->cycles_since_reset = nav_->cycle_count = 20;
        nav_->smoothed_speed = 3.0;
        nav_->vel_trust = c.trust;
        nav_->comb_moved = c.moved;
        nav_->combined_solution.value[0] = c.offset;
        nav_->combined_solution.value[3] = c.velocity;
        nav_->combined_solution.value[1] = 10.0;  // east, no velocity: limited too (d = 0)
        NvKalmanFuseSolutions(nav_);
        double local[3];
        LocalFromPrevious(nav_->ecef_position, local);
        EXPECT_NEAR(local[0], c.expected, 1e-6);
        EXPECT_NEAR(local[1], c.trust > 2.5 || c.moved == 1 ? 10.0 : 3.0, 1e-6);
        EXPECT_EQ(
            std::memcmp(nav_->reference_ecef, nav_->ecef_position, sizeof nav_->reference_ecef), 0);
        EXPECT_EQ(nav_->combined_solution.value[0], c.offset)
            << "the stored solution keeps its offset";
    }
}

TEST_F(Cycle, FusionWithoutACombinedSolutionSkipsTheSmoother) {
    nav_->comb_status = -1;
    nav_->combined_solution.value[0] = 20.0;
    const double before[3] = {nav_->fix_geodetic[0], nav_->fix_geodetic[1], nav_->fix_geodetic[2]};
    EXPECT_EQ(NvKalmanFuseSolutions(nav_), 0);
    EXPECT_EQ(nav_->fusion.initialised, 0);
    EXPECT_EQ(std::memcmp(before, nav_->fix_geodetic, sizeof before), 0);
    EXPECT_NEAR(nav_->output_geodetic[0], kLausanne[0] + 20.0 / 6367000.0, 2e-8);
    // Height: 0.2 of the new and 0.8 of the old while the smoother is not running.
    double geo[3];
    NvEcefToGeodetic(nav_->ecef_position, geo);
    EXPECT_NEAR(nav_->output_geodetic[2], 0.2 * geo[2] + 0.8 * 500.0, 1e-9);
}

// ---- Smoother ------------------------------------------------------------------

struct Track {
    SNvNavSolution velocity{};
    double fix[3] = {}, out[3] = {}, coasting = 0.0;
};

NvStatus Smooth(SNvNavRecord* nav, Track* t, uint32_t seconds, const double ecef[3],
                double motion = 0.0, double trust = 0.75, int32_t cycle = 20,
                double latency = 0.0) {
    return NvNavSmoothPosition(nav, &nav->fusion, 2190, seconds, 0, ecef, &t->velocity, motion,
                               trust, cycle, t->fix, t->out, &t->coasting, latency);
}

TEST_F(Cycle, SmootherSameEpochPublishesThePlainPosition) {
    Track t;
    double ecef[3];
    NvGeodeticToEcef(kLausanne, ecef);
    ASSERT_EQ(Smooth(nav_, &t, 1000, ecef), 0);
    const double moved[3] = {kLausanne[0] + 1e-6, kLausanne[1], 510.0};
    NvGeodeticToEcef(moved, ecef);
    ASSERT_EQ(Smooth(nav_, &t, 1000, ecef), 0);
    EXPECT_EQ(nav_->fusion.epoch, 1) << "no new epoch";
    EXPECT_NEAR(t.fix[0], moved[0], 1e-10);
    EXPECT_NEAR(t.out[2], 510.0, 1e-6);
    // A time going back ends the call with the plain position too.
    ASSERT_EQ(Smooth(nav_, &t, 999, ecef), -6);
    EXPECT_TRUE(log_.Traced("a1fo,999"));
}

TEST_F(Cycle, SmootherWindowsGrowByHalfAnEpoch) {
    double g = 0.0;
    NvNavAccelerationGain(0.0, &g);
    EXPECT_EQ(g, 0.1);
    NvNavAccelerationGain(1.0, &g);
    EXPECT_NEAR(g, 0.4782352941176471, 1e-15);
    NvNavAccelerationGain(100.0, &g);
    EXPECT_EQ(g, 0.9);

    Track t;
    std::vector<double> windows;
    for (int k = 0; k < 30; ++k) {
        double ecef[3];
        NvGeodeticToEcef(kLausanne, ecef);
        Smooth(nav_, &t, 1000 + k, ecef);
        if (nav_->fusion.epoch >= 13) windows.push_back(nav_->fusion.east_window);
    }
    ASSERT_GE(windows.size(), 14u);
    // 5.5, 6, ..., 11 (used as 5, 6, ..., 11), then it stays at 11.
    for (size_t i = 0; i < windows.size(); ++i)
        EXPECT_EQ(windows[i], std::min(5.5 + 0.5 * i, 11.0)) << i;
    // A distrusted velocity leaves the windows alone.
    double here[3];
    NvGeodeticToEcef(kLausanne, here);
    Smooth(nav_, &t, 2000, here, 0.0, 1.2);
    EXPECT_EQ(nav_->fusion.east_window, 11.0);
}

TEST_F(Cycle, SmootherHoldsAStationaryVehicle) {
    nav_->platform_type = 2;
    Track t;
    double ecef[3];
    NvGeodeticToEcef(kLausanne, ecef);
    for (int k = 0; k < 14; ++k) Smooth(nav_, &t, 1000 + k, ecef);
    const double held[3] = {t.fix[0], t.fix[1], t.fix[2]};
    // Standing still (motion level 1): the published position stays put
    // while the measured one wanders by a metre.
    for (int k = 14; k < 20; ++k) {
        const double wander[3] = {kLausanne[0] + (k % 2) * 1.5e-7, kLausanne[1], 500.0};
        NvGeodeticToEcef(wander, ecef);
        Smooth(nav_, &t, 1000 + k, ecef, 1.0);
        EXPECT_EQ(t.fix[0], held[0]) << k;
        EXPECT_EQ(t.fix[1], held[1]) << k;
    }
    EXPECT_EQ(nav_->fusion.hold_countdown, 20);
}

// Standing still by its Doppler while its position still converges 1 m per
// cycle towards the truth (30 m away at the start): the published position
// is held only while the track stays within 3 m of the anchor, then follows;
// once the position has settled, the hold keeps it. Found on the static
// recording, where the position stayed 17-22 m off to the end.
TEST_F(Cycle, SmootherHoldDoesNotKeepAConvergingPosition) {
    struct Case {
        const char* name;
        int32_t platform;
        double motion;
    } cases[] = {
        {"vehicle at rest", 2, 1.0},
        {"vehicle at rest, level 3", 2, 3.0},
        {"pedestrian at rest", 0, 1.0},
        {"vehicle moving", 2, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        nav_->platform_type = c.platform;
        Track t;
        double worst = 0.0, settled = 0.0;
        std::vector<double> published;
        for (int k = 0; k < 70; ++k) {
            const double south = std::max(30.0 - k, 0.0);  // metres south of the truth
            const double geo[3] = {kLausanne[0] - south / 6367000.0, kLausanne[1], 500.0};
            double ecef[3];
            NvGeodeticToEcef(geo, ecef);
            ASSERT_GE(Smooth(nav_, &t, 1000 + k, ecef, c.motion), 0) << k;
            const double lag = (geo[0] - t.out[0]) * 6367000.0;
            if (k >= 12) worst = std::max(worst, std::fabs(lag));
            if (k >= 45)
                settled = std::max(settled, std::fabs((t.out[0] - kLausanne[0]) * 6367000.0));
            published.push_back(t.out[0]);
        }
        EXPECT_LT(worst, 4.0) << "3 m of hold and the track's own lag of a converging line";
        EXPECT_LT(settled, 3.0) << "settled at the truth";
        if (c.platform == 2 && c.motion >= 1.0) {
            EXPECT_EQ(published[69], published[50]) << "held once settled";
            EXPECT_EQ(nav_->fusion.hold_countdown, 20);
        }
    }
}

// A fast vehicle through a half turn at 12 deg/s, its filter's positions on
// the truth but its velocity solution without the turn's acceleration (the
// velocity filter screened the Dopplers out): the smoother's line fit points
// the way the vehicle went seconds ago. The track stays within a filter's
// noise of the positions; it ran 90-290 m off at 40-70 m/s.
TEST_F(Cycle, SmootherTrackFollowsAFastTurn) {
    for (const double speed : {25.0, 40.0, 70.0, 100.0}) {
        SCOPED_TRACE(speed);
        SetUp();
        nav_->platform_type = 2;
        Track t;
        double north = 0.0, east = 0.0, heading = 60.0 / 57.29577951308232;  // from north
        double worst = 0.0;
        for (int k = 0; k < 60; ++k) {
            if (k >= 20 && k < 35) heading += 12.0 / 57.29577951308232;
            north += speed * std::cos(heading);
            east += speed * std::sin(heading);
            t.velocity.value[3] = speed * std::cos(heading);
            t.velocity.value[4] = speed * std::sin(heading);
            const double geo[3] = {kLausanne[0] + north / 6367000.0,
                                   kLausanne[1] + east / (6367000.0 * std::cos(kLausanne[0])),
                                   500.0};
            double ecef[3];
            NvGeodeticToEcef(geo, ecef);
            ASSERT_GE(Smooth(nav_, &t, 1000 + k, ecef, 0.0, 0.75, 20 + k), 0) << k;
            const double dN = (t.out[0] - geo[0]) * 6367000.0;
            const double dE = (t.out[1] - geo[1]) * 6367000.0 * std::cos(kLausanne[0]);
            worst = std::max(worst, std::hypot(dN, dE));
        }
        EXPECT_LT(worst, 26.0);
    }
}

// A vehicle that drove north at 10 m/s and slows to 1 m/s coasts along its
// confirmed heading. The published track is the fix time's carried by the
// latency alone: carried by the epoch's gap as well, it was published a
// second of travel ahead of its time with no latency at all.
TEST_F(Cycle, SmootherCoastingPublishesTheTrackCarriedByTheLatencyOnly) {
    for (const double latency : {0.0, 0.75}) {
        SCOPED_TRACE(latency);
        SetUp();
        nav_->platform_type = 2;
        Track t;
        double north = 0.0;
        bool coasted = false;
        for (int k = 0; k < 24; ++k) {
            const double speed = k < 20 ? 10.0 : 1.0;
            north += speed;
            t.velocity.value[3] = speed;
            const double geo[3] = {kLausanne[0] + north / 6367000.0, kLausanne[1], 500.0};
            double ecef[3];
            NvGeodeticToEcef(geo, ecef);
            ASSERT_GE(Smooth(nav_, &t, 1000 + k, ecef, 0.0, 0.4, 20 + k, latency), 0) << k;
            if (nav_->fusion.coasting < 1.0) continue;
            coasted = true;
            const double ahead = (t.out[0] - t.fix[0]) * 6367000.0;
            EXPECT_NEAR(ahead, nav_->fusion.speed_estimate * latency, 0.01) << k;
            EXPECT_NEAR(t.out[1], t.fix[1], 1e-12) << k;
        }
        EXPECT_TRUE(coasted) << "slowing down after a confirmed heading coasts";
    }
}

TEST_F(Cycle, SmootherTrackAcrossTheDateLine) {
    // 10 m/s east along latitude 10, crossing 180 degrees after 30 s.
    const double lat = 10.0 * kDeg;
    const double metresPerRad = 6378137.0 * std::cos(lat);
    Track t;
    t.velocity.value[4] = 10.0;
    double previous = 0.0;
    for (int k = 0; k < 60; ++k) {
        double lon = kPi - 300.0 / metresPerRad + 10.0 * k / metresPerRad;
        if (lon > kPi) lon -= 2.0 * kPi;
        const double geo[3] = {lat, lon, 0.0};
        double ecef[3];
        NvGeodeticToEcef(geo, ecef);
        ASSERT_GE(Smooth(nav_, &t, 1000 + k, ecef), 0) << k;
        EXPECT_LE(t.out[1], kPi);
        EXPECT_GT(t.out[1], -kPi);
        double step = t.out[1] - previous;
        if (k > 0) {
            EXPECT_LT(std::fabs(std::remainder(step, 2.0 * kPi)) * metresPerRad, 25.0)
                << "continuous, cycle " << k;
            EXPECT_LT(std::fabs(std::remainder(t.out[1] - lon, 2.0 * kPi)) * metresPerRad, 30.0)
                << k;
        }
        previous = t.out[1];
    }
}

// The start-up epochs of a car driving north-east at 25 m/s on a straight line,
// and of a receiver standing still whose fixes scatter by a metre. Moving,
// every published position is the measured one: the mean of the first two
// epochs, stamped with the second's time, was half an epoch (12.5 m) behind.
// Standing still, the start-up still averages the epochs held.
TEST_F(Cycle, SmootherStartUpKeepsUpWithAMovingVehicle) {
    struct Case {
        const char* name;
        double speed;   // m/s north
        double motion;  // the velocity filter's motion level: 0 when moving
    } cases[] = {
        {"car at 25 m/s", 25.0, 0.0},
        {"standing still", 0.0, 1.0},
    };
    const double metresPerRadEast = 6400000.0 * std::cos(kLausanne[0]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Track t;
        const double side = c.speed / std::sqrt(2.0);  // north and east alike
        t.velocity.value[3] = t.velocity.value[4] = side;
        double sumNorth = 0.0;
        for (int k = 0; k < 20; ++k) {
            const double scatter = c.speed > 0.0 ? 0.0 : (k % 2 == 0 ? 1.0 : -1.0);
            const double north = side * k + scatter, east = side * k + 1.0;
            sumNorth += north;
            const double geo[3] = {kLausanne[0] + north / 6400000.0,
                                   kLausanne[1] + east / metresPerRadEast, 500.0};
            double ecef[3];
            NvGeodeticToEcef(geo, ecef);
            ASSERT_GE(Smooth(nav_, &t, 1000 + k, ecef, c.motion), 0) << k;
            const double published = (t.out[0] - kLausanne[0]) * 6400000.0;
            if (c.speed > 0.0) {
                EXPECT_NEAR(published, north, 0.5) << "epoch " << k + 1;
                EXPECT_NEAR((t.out[1] - kLausanne[1]) * metresPerRadEast, east, 0.5)
                    << "epoch " << k + 1;
            } else if (k < 12) {
                EXPECT_NEAR(published, sumNorth / (k + 1), 1e-6) << "epoch " << k + 1;
            }
        }
    }
}

TEST_F(Cycle, SmootherStartUpFitWithoutPointsPublishesTheNewestEpoch) {
    // Epochs 20 s apart and only the last 8 s fitted: one point per axis.
    nav_->wide_screen = 1;
    Track t;
    double ecef[3];
    for (int k = 0; k < 3; ++k) {
        const double geo[3] = {kLausanne[0] + k * 1e-5, kLausanne[1] + k * 1e-5, 500.0};
        NvGeodeticToEcef(geo, ecef);
        const NvStatus st = Smooth(nav_, &t, 1000 + 20 * k, ecef);
        if (k == 2) {
            EXPECT_LT(st, 0) << "the east fit's status";
            EXPECT_NEAR(t.fix[0], geo[0], 1e-9);
            EXPECT_NEAR(t.fix[1], geo[1], 1e-9);
        }
    }
}

TEST_F(Cycle, SmootherHeadingFilter) {
    double out = 0.0;
    NvNavFilterHeading(100.0 * kDeg, 0.0, 0.5, 50.0, &out);
    EXPECT_NEAR(out, 25.0 * kDeg, 1e-12) << "the step is first limited to 50 degrees";
    NvNavFilterHeading(-170.0 * kDeg, 170.0 * kDeg, 0.5, 50.0, &out);
    EXPECT_NEAR(out, 180.0 * kDeg, 1e-12) << "across the wrap";
    EXPECT_EQ(NvNavWrapPositive(-0.5, kPi), kPi - 0.5);
    EXPECT_EQ(NvNavWrapPositive(7.0, kPi), 7.0 - 2.0 * kPi);
}

// ---- Publication ---------------------------------------------------------------

// A good cycle with a combined solution, cycle count c.
void Good(SNvNavRecord* nav, int32_t cycle) {
    nav->cycle_count = nav->cycles_since_reset = cycle;
    nav->nav_meas.used_satellite_count = 8;
    for (int i = 0; i < 8; ++i) nav->nav_meas.used_satellites[i] = static_cast<int16_t>(i + 3);
    nav->dop_aided[0] = 1.1;
    nav->dop_aided[1] = 1.9;
    nav->dop_aided[2] = 1.5;
    nav->dop_plain[2] = 1.7;
    nav->smoothed_speed = 5.0;
    nav->vel_trust = 0.75;
}

TEST_F(Cycle, PublicationFillsTheResult) {
    Good(nav_, 20);
    nav_->last_heading = 0.0;  // east
    nav_->fusion.speed_estimate = 5.0;
    nav_->clock_drift_d = 12.5;
    nav_->vel_trust = 1.0;
    EXPECT_EQ(TrackingNavSolutionManagerTerminate(0, nav_, 0, 0), 0);
    EXPECT_EQ(result_.fixState, 0u);
    EXPECT_EQ(result_.latitude, kLausanne[0]);
    EXPECT_EQ(result_.altitude, 500.0);
    EXPECT_EQ(result_.hdop, 1.1);
    EXPECT_EQ(result_.pdop, 1.9);
    EXPECT_EQ(result_.navPdop, 1.9);
    EXPECT_EQ(result_.vdop, 1.5);
    EXPECT_EQ(result_.furtherDop, 1.7);
    EXPECT_EQ(result_.satellitesUsed, 8);
    EXPECT_EQ(result_.satellitesUsedList[7], 10);
    EXPECT_EQ(result_.course, 90.0);
    EXPECT_NEAR(result_.velocity[1], 5.0, 1e-12);
    EXPECT_NEAR(result_.velocity[0], 0.0, 1e-12);
    EXPECT_EQ(result_.navTerms[ENvNavTermClockDrift], 12.5);
    EXPECT_EQ(result_.time.seconds, 554400u);
    EXPECT_EQ(nav_->cycle_phase, 1);
}

TEST_F(Cycle, PublicationCourse) {
    struct Case {
        double north, east, course;
    } cases[] = {{3.0, 0.0, 0.0}, {0.0, 3.0, 90.0}, {-3.0, -3.0, 225.0}, {-3.0, 0.0, 180.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.north << " north, " << c.east << " east");
        SetUp();
        Good(nav_, 20);
        nav_->cycle_disabled = 1;  // the heading comes from the velocity solution
        nav_->velocity_solution.value[3] = c.north;
        nav_->velocity_solution.value[4] = c.east;
        TrackingNavSolutionManagerTerminate(0, nav_, 0, 0);
        EXPECT_NEAR(result_.course, c.course, 1e-9);
    }
}

TEST_F(Cycle, PublicationVelocitySourceByCycle) {
    for (int32_t cycle : {12, 13}) {
        SCOPED_TRACE(cycle);
        SetUp();
        Good(nav_, cycle);
        nav_->last_heading = 0.5;
        nav_->fusion.speed_estimate = 4.0;
        nav_->velocity_solution.value[3] = 1.0;
        nav_->velocity_solution.value[4] = 2.0;
        nav_->velocity_solution.value[5] = 0.25;
        TrackingNavSolutionManagerTerminate(0, nav_, 0, 0);
        if (cycle == 12) {
            EXPECT_EQ(result_.velocity[0], 1.0);
            EXPECT_EQ(result_.velocity[1], 2.0);
        } else {
            EXPECT_NEAR(result_.velocity[0], 4.0 * std::sin(0.5), 1e-12);
            EXPECT_NEAR(result_.velocity[1], 4.0 * std::cos(0.5), 1e-12);
        }
        EXPECT_EQ(result_.velocity[2], 0.25);
    }
}

TEST_F(Cycle, PublicationKeepsTwentyTwoSatellitesInTwentyOnePlaces) {
    Good(nav_, 20);
    nav_->nav_meas.used_satellite_count = 22;
    for (int i = 0; i < 22; ++i) nav_->nav_meas.used_satellites[i] = static_cast<int16_t>(i + 1);
    TrackingNavSolutionManagerTerminate(0, nav_, 0, 0);
    EXPECT_EQ(result_.satellitesUsed, 22);
    EXPECT_EQ(result_.satellitesUsedList[20], 21);
    EXPECT_EQ(result_.navPdop, 1.9) << "the field behind the list is not overwritten";
}

TEST_F(Cycle, PublicationFixStates) {
    struct Case {
        const char* name;
        void (*arm)(SNvNavRecord*);
        NvStatus prev;
        uint32_t fixState;
        NvStatus returned;
    } cases[] = {
        {"no combined solution and the filters off",
         [](SNvNavRecord* n) {
             n->comb_status = -1;
             n->cycle_disabled = 1;
         },
         -6, 2, -6},
        {"the same, diverged",
         [](SNvNavRecord* n) {
             n->comb_status = -1;
             n->cycle_disabled = 1;
             n->comb_diverged = 1;
         },
         -6, 10, -6},
        {"held",
         [](SNvNavRecord* n) {
             n->vel_copy_pending = 1;
             n->hold_request = 1;
         },
         0, 7, 0},
        {"restored without the filters",
         [](SNvNavRecord* n) {
             n->vel_copy_pending = 1;
             n->restore_request = 1;
         },
         0, 8, 0},
        {"filters reset", [](SNvNavRecord* n) { n->comb_reset_flag2 = 1, n->comb_reset_flag = 1; },
         0, 9, -6},
        {"reset flag alone", [](SNvNavRecord* n) { n->comb_reset_flag = 1; }, 0, 2, -6},
        {"empty position",
         [](SNvNavRecord* n) { std::memset(n->reference_ecef, 0, sizeof n->reference_ecef); }, 0, 2,
         -6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Good(nav_, 20);
        c.arm(nav_);
        EXPECT_EQ(TrackingNavSolutionManagerTerminate(0, nav_, c.prev, 0), c.returned);
        EXPECT_EQ(result_.fixState, c.fixState);
    }
}

TEST_F(Cycle, RestoreWithTheConditionsRestoresTheFilters) {
    Good(nav_, 20);
    nav_->vel_copy_pending = 1;
    nav_->restore_request = 1;
    nav_->cycle_disabled = 1;
    nav_->fix_ring_count = 2;
    nav_->saved_velocity[0] = 1.5;
    nav_->saved_clock_drift = 30.0;
    nav_->clock_drift_d = 25.0;
    nav_->saved_clock_bias = 40.0;
    nav_->combined_solution.value[9] = 7.0;
    NvGeodeticToEcef(kLausanne, nav_->saved_ecef_position);
    EXPECT_EQ(TrackingNavSolutionManagerTerminate(0, nav_, 0, 0), 0);
    EXPECT_EQ(result_.fixState, 0u);
    EXPECT_EQ(result_.pdop, 50.0);
    EXPECT_EQ(nav_->velocity_solution.value[3], 1.5);
    EXPECT_EQ(nav_->saved_sol_c.value[11], 30.0);
    EXPECT_EQ(nav_->clock_drift_d, 30.0);
    EXPECT_EQ(nav_->combined_solution.value[9], 7.0)
        << "without the clock in the result the filter keeps its bias";
    EXPECT_EQ(nav_->restore_request, 0);
    EXPECT_EQ(nav_->cycle_disabled, 0);
}

// ---- Coasting and extrapolation --------------------------------------------------

TEST_F(Cycle, FixTimeStepAcrossTheWeekEnd) {
    double dt = 0.0;
    SNvNavTime now{2191, 0, 0}, before{2190, 604799, 0};
    NvNavFixTimeStep(&now, &before, &dt);
    EXPECT_EQ(dt, 1.0) << "not -604,799";
    now = {2191, 1, 0};
    before = {2190, 604799, 500000000};
    NvNavFixTimeStep(&now, &before, &dt);
    EXPECT_NEAR(dt, 1.5, 1e-9);
    NvNavFixTimeStep(&before, &before, &dt);
    EXPECT_EQ(dt, 0.0);
    EXPECT_TRUE(log_.Traced("a1g6"));
}

TEST_F(Cycle, CoastingLimitsTheSpeed) {
    struct Case {
        double north, up, expectNorth, expectUp;
    } cases[] = {{100.0, 0.0, 80.0, 0.0}, {60.0, 50.0, 60.0, 20.0}, {3.0, -5.0, 3.0, -1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.north);
        SetUp();
        nav_->cycle_count = 5;
        nav_->vel_trust = 0.75;
        nav_->comb_status = -1;
        nav_->velocity_solution.value[3] = c.north;
        nav_->velocity_solution.value[5] = c.up;
        ASSERT_EQ(NvNavCoastSolution(nav_), 0);
        double local[3];
        LocalFromPrevious(nav_->reference_ecef, local);
        EXPECT_NEAR(local[0], c.expectNorth, 1e-6);
        EXPECT_NEAR(local[2], c.expectUp, 1e-6);
    }
}

TEST_F(Cycle, CoastingRefusals) {
    nav_->cycle_disabled = 1;
    EXPECT_EQ(NvNavCoastSolution(nav_), -6);
    EXPECT_EQ(nav_->vel_status, -2);
    EXPECT_EQ(nav_->comb_status, -1);
    EXPECT_TRUE(log_.Traced("a1gv"));
    SetUp();
    nav_->previous_fix_time = nav_->fix_time;
    const double before[3] = {nav_->reference_ecef[0], nav_->reference_ecef[1],
                              nav_->reference_ecef[2]};
    nav_->velocity_solution.value[3] = 5.0;
    EXPECT_EQ(NvNavCoastSolution(nav_), 0);
    EXPECT_EQ(std::memcmp(before, nav_->reference_ecef, sizeof before), 0)
        << "dt 0 predicts nothing";
    EXPECT_TRUE(log_.Traced("a1gw,0.00000"));
}

struct Extrapolation {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(NvKalmanGetObjectSize() + 8);
    SNvNavResult result{};
    double ecef[3];
    Extrapolation() {
        NvGeodeticToEcef(kLausanne, ecef);
        result.altitude = 321.0;
        result.velocity[0] = 3.0;
        result.velocity[1] = -4.0;
        result.velocity[2] = 0.5;
        result.fixState = 5;
    }
    NvStatus Run(double dt, uint32_t size, uint32_t mode = 0, uint8_t* at = nullptr) {
        SNvGpsTime t{2190, 1, 0};
        return NvKalmanExtrapolateSolution(at != nullptr ? at : buffer.data(), size, ecef, dt,
                                           &result, mode, &t, 7);
    }
};

TEST_F(Cycle, ExtrapolationAgainstLongDouble) {
    Extrapolation x;
    ASSERT_EQ(x.Run(2.5, NvKalmanGetObjectSize()), 0);
    // The same rotation in long double.
    const long double sp = std::sin(static_cast<long double>(kLausanne[0]));
    const long double cp = std::cos(static_cast<long double>(kLausanne[0]));
    const long double sl = std::sin(static_cast<long double>(kLausanne[1]));
    const long double cl = std::cos(static_cast<long double>(kLausanne[1]));
    const long double n = 3.0L * 2.5L, e = -4.0L * 2.5L, u = 0.5L * 2.5L;
    const long double expect[3] = {x.ecef[0] - sp * cl * n - sl * e + cp * cl * u,
                                   x.ecef[1] - sp * sl * n + cl * e + cp * sl * u,
                                   x.ecef[2] + cp * n + sp * u};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(x.result.ecef[i], static_cast<double>(expect[i]), 1e-6) << i;
    double geo[3];
    NvEcefToGeodetic(x.result.ecef, geo);
    EXPECT_EQ(x.result.latitude, geo[0]);
    EXPECT_EQ(x.result.longitude, geo[1]);
    EXPECT_EQ(x.result.altitude, 321.0) << "the height stays";
    EXPECT_EQ(x.result.pdop, 8.8);
    EXPECT_EQ(x.result.fixState, 0u);
    EXPECT_EQ(x.result.satellitesUsed, 7);
    // Zero velocity: its own position.
    Extrapolation still;
    still.result.velocity[0] = still.result.velocity[1] = still.result.velocity[2] = 0.0;
    ASSERT_EQ(still.Run(1.0, NvKalmanGetObjectSize()), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(still.result.ecef[i], still.ecef[i], 1e-9);
}

TEST_F(Cycle, ExtrapolationRefusals) {
    struct Case {
        const char* name;
        double dt;
        uint32_t size, mode;
        bool misaligned;
        const char* trace;
    } cases[] = {
        {"short buffer", 1.0, static_cast<uint32_t>(NvKalmanGetObjectSize()) - 1, 0, false, "a1gt"},
        {"short once aligned", 1.0, static_cast<uint32_t>(NvKalmanGetObjectSize()), 0, true,
         "a1gt"},
        {"keep layout 1", 1.0, static_cast<uint32_t>(NvKalmanGetObjectSize()), 1, false, "a1gs"},
        {"dt zero", 0.0, static_cast<uint32_t>(NvKalmanGetObjectSize()), 0, false, "a1gr,0.00000"},
        {"dt negative", -1.0, static_cast<uint32_t>(NvKalmanGetObjectSize()), 0, false,
         "a1gr,-1.00000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Extrapolation x;
        const SNvNavResult before = x.result;
        EXPECT_EQ(x.Run(c.dt, c.size, c.mode, c.misaligned ? x.buffer.data() + 1 : nullptr), -6);
        EXPECT_EQ(std::memcmp(&before, &x.result, sizeof before), 0);
        EXPECT_TRUE(log_.Traced(c.trace));
    }
    Extrapolation x;
    EXPECT_EQ(NvKalmanExtrapolateSolution(x.buffer.data(), NvKalmanGetObjectSize(), nullptr, 1.0,
                                          &x.result, 0, nullptr, 1),
              -6);
    // A position that lands on the origin.
    x.ecef[0] = x.ecef[1] = x.ecef[2] = 0.0;
    x.result.velocity[0] = x.result.velocity[1] = x.result.velocity[2] = 0.0;
    EXPECT_EQ(x.Run(1.0, NvKalmanGetObjectSize()), -6);
    EXPECT_EQ(x.result.fixState, 2u);
    EXPECT_TRUE(log_.Traced("a1gp,"));
}

TEST_F(Cycle, ExtrapolationStaysInsideItsBuffer) {
    Extrapolation x;
    const size_t size = NvKalmanGetObjectSize();
    std::vector<uint8_t> buffer(size + 64, 0xA5);
    ASSERT_EQ(x.Run(1.0, static_cast<uint32_t>(size), 0, buffer.data()), 0);
    for (size_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << i;
}

// ---- Warm-start time fit -----------------------------------------------------------

struct WarmTrials {
    SNvWarmStartTrial trials[12];
    double values[12][kNvWarmStartValues] = {};
    int32_t counts[12] = {};
    std::vector<uint8_t> area = std::vector<uint8_t>(NvNavWarmStartAreaSize());
    int32_t index = 99;
    double offset = 99.0;
    // Trial j at -1.2 + 0.2 j s: eight residuals spread by spread(t).
    template <typename Spread>
    explicit WarmTrials(Spread spread) {
        for (int j = 0; j < 12; ++j) {
            const double t = -1.2 + 0.2 * j;
            trials[j].time_offset = t;
            counts[j] = 8;
            for (int i = 0; i < 8; ++i)
                values[j][i] = (i % 2 == 0 ? 1.0 : -1.0) * spread(t) + 100.0;
        }
    }
    NvStatus Fit(int32_t n = 12, uint32_t size = 0) {
        return NvNavWarmStartTimeFit(area.data(),
                                     size != 0 ? size : static_cast<uint32_t>(area.size()), trials,
                                     n, values, counts, &index, &offset);
    }
};

TEST_F(Cycle, WarmStartFitFindsTheSmallestSpread) {
    WarmTrials w([](double t) {
        return 5.0 + 20.0 * (t - 0.4) * (t - 0.4) + 2.0 * (t - 0.4) * (t - 0.4) * (t - 0.4);
    });
    ASSERT_GE(w.Fit(), 0);
    EXPECT_NEAR(w.offset, 0.4, 0.05);
    EXPECT_EQ(w.index, 8) << "the trial at +0.4 s";
}

TEST_F(Cycle, WarmStartFitRefusals) {
    // A spread that only grows: the fitted cubic has no stationary point.
    WarmTrials rising([](double t) { return 10.0 + 3.0 * t + t * t * t; });
    EXPECT_EQ(rising.Fit(), -6);
    EXPECT_EQ(rising.index, -1);
    EXPECT_EQ(rising.offset, 0.0);

    WarmTrials one([](double t) { return 1.0 + t * t; });
    EXPECT_EQ(one.Fit(1), -6);
    EXPECT_TRUE(log_.Traced("a1f2,1"));

    WarmTrials small([](double t) { return 1.0 + t * t; });
    const uint32_t size = NvNavWarmStartAreaSize() - 1;
    EXPECT_EQ(small.Fit(12, size), -6);
    EXPECT_TRUE(log_.Traced("a1f3,156880," + std::to_string(size)));
    EXPECT_EQ(small.index, -1);

    // Stationary points outside +-1.2 s only.
    WarmTrials far([](double t) { return 1.0 + (t - 3.0) * (t - 3.0) * (t + 4.0); });
    EXPECT_EQ(far.Fit(), -6);
    EXPECT_EQ(far.offset, 0.0);
}

TEST_F(Cycle, WarmStartCopyStaysInItsSixteenPlaces) {
    nav_->nav_meas.used_satellite_count = 20;
    for (int i = 1; i <= 16; ++i) nav_->kalman.row_contribution[i] = i;
    nav_->kalman.row_contribution[17] = 20.0;
    double values[kNvWarmStartValues + 1];
    values[kNvWarmStartValues] = -5.0;
    int32_t count = 0;
    NvNavCopyWarmStartMeasurements(nav_, &count, values);
    EXPECT_EQ(count, 16);
    EXPECT_EQ(values[15], 16.0);
    EXPECT_EQ(values[16], -5.0);
    nav_->nav_meas.used_satellite_count = 5;
    NvNavCopyWarmStartMeasurements(nav_, &count, values);
    EXPECT_EQ(count, 5) << "limited to the prepared measurements";
}

}  // namespace

}  // namespace trnnavcycle_test
}  // namespace
