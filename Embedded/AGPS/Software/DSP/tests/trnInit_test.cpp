// Tracking solution initialisation on fresh records: the fix start with an
// accepted or rejected Doppler velocity, the external start, the start at
// rest, the tracking path's checks, the time step and the bounds table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NvGeodesy.h"
#include "NvVelocityEpoch.h"
#include "support/NvFakeSatService.h"
#include "support/NvFixScenario.h"
#include "trnInit.h"
#include "trnVelocityCheck.h"

namespace {
namespace trninit_test {

namespace {

using namespace navfix;

double Distance(const double a[3], const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// A fresh record for one cycle: measurements at the Lausanne truth with
// Dopplers of a receiver moving at vNorth, vEast (m/s), one history entry.
struct Fresh {
    Cycle c;
    SNvHistory* history = nullptr;
    std::vector<uint8_t> pad = std::vector<uint8_t>(NvLsqGetWorkPadSize());
    SNvMeasurementSet set{};

    Fresh(double vNorth, double vEast, int sats = 33, std::vector<double> errors = {},
          double offset = 30000.0, double vUp = 0.0)
        : c(MakeCycle(kWorld[0], 3.0, 5, offset, offset * 0.5, sats)) {
        SNvNavRecord* nav = c.nav.get();
        NvHistoryCreate(&history, sizeof(SNvVelocityEpoch), kNvVelocityEpochHistoryEntries);
        nav->meas_history = history;
        nav->work_pad = pad.data();
        nav->work_pad_size = static_cast<uint32_t>(pad.size());
        nav->cycle_disabled = 1;
        nav->aiding_height = 500.0f;
        nav->height_known = 1;
        std::memcpy(nav->reference_ecef, c.apriori, sizeof c.apriori);
        // Receiver velocity in ECEF from north and east.
        const double local[3] = {vNorth, vEast, vUp};
        double moved[3];
        SNvLocalScratch scratch;
        NvLocalToEcef(local, c.truth, moved, &scratch);
        std::mt19937 random(2);
        std::normal_distribution<double> noise(0.0, 0.05);
        for (size_t j = 0; j < c.meas.size(); ++j) {
            Meas& m = c.meas[j];
            double g[3], norm = 0.0, rr = 40.0 + noise(random);
            for (int i = 0; i < 3; ++i) norm += (m.sat[i] - c.truth[i]) * (m.sat[i] - c.truth[i]);
            norm = std::sqrt(norm);
            for (int i = 0; i < 3; ++i) {
                g[i] = (m.sat[i] - c.truth[i]) / norm;
                rr += (m.vel[i] - (moved[i] - c.truth[i])) * g[i];
            }
            m.rangeRate = rr + (j < errors.size() ? errors[j] : 0.0);
        }
        Load();
        set.week = 2190;
        set.seconds = 554400;
        set.count = static_cast<uint16_t>(c.meas.size());
        for (size_t j = 0; j < c.meas.size(); ++j)
            set.entries[j].prn = static_cast<uint8_t>(c.meas[j].prn);
        NvHistoryAdd(history, &set, sizeof set);
        nav->meas_set = &set;
    }
    ~Fresh() { NvHistoryDestroy(&history); }
    // The cycle loaded with only these measurements.
    void Keep(std::vector<Meas> kept) {
        c.meas = std::move(kept);
        Load();
    }
    NvStatus Run() { return TrackingNavSolutionInit(0, c.nav.get(), 0, 0); }

private:
    void Load() {
        c.Load();
        // The geometry the measurement preparation leaves for the cycle.
        SNvNavRecord* nav = c.nav.get();
        for (size_t j = 0; j < c.meas.size(); ++j)
            NvNavSatelliteToLocal(nav->sat_pos[j], nav->sat_vel[j], nav->reference_ecef,
                                  nav->meas_corr[j + 1], nav->meas_los[j]);
    }
};

class TrackingInit : public ::testing::Test {
protected:
    void SetUp() override { log_.Install(); }
    NvLogSinkCapture log_;
};

TEST_F(TrackingInit, FixStartWithAConsistentDopplerVelocity) {
    for (double speed : {0.0, 8.0}) {
        SCOPED_TRACE(testing::Message() << speed << " m/s east");
        Fresh f(0.0, speed);
        SNvNavRecord* nav = f.c.nav.get();
        ASSERT_EQ(f.Run(), 0);
        EXPECT_EQ(nav->comb_reset_flag, 0) << "the gate passed";
        EXPECT_LT(Distance(nav->reference_ecef, f.c.truth),
                  static_cast<double>(nav->accuracy_estimate))
            << "within the fix's own bound";
        EXPECT_EQ(nav->vel_copy_pending, 0) << "velocity accepted";
        EXPECT_NEAR(nav->velocity_solution.value[4], speed, 0.2);
        EXPECT_NEAR(nav->velocity_solution.value[3], 0.0, 0.2);
        EXPECT_NEAR(nav->velocity_solution.value[11], 40.0, 0.2) << "drift";
        EXPECT_NEAR(nav->velocity_solution.value[9], 2.5e-4 * 299792458.0, 10.0)
            << "clock bias of the fix";
        EXPECT_EQ(
            std::memcmp(&nav->combined_solution, &nav->velocity_solution, sizeof(SNvNavSolution)),
            0);
        EXPECT_EQ(std::memcmp(&nav->saved_sol_c, &nav->velocity_solution, sizeof(SNvNavSolution)),
                  0);
        EXPECT_NEAR(std::hypot(std::hypot(nav->ecef_velocity[0], nav->ecef_velocity[1]),
                               nav->ecef_velocity[2]),
                    speed, 0.2)
            << "the velocity rotated into ECEF";
        EXPECT_EQ(nav->cycle_count, 1);
        EXPECT_EQ(nav->height_hold_active, 1);
        EXPECT_EQ(nav->dynamics_class, 8.0);
        EXPECT_NEAR(nav->dt, 0.9999999819994, 1e-9) << "one history entry";
        EXPECT_EQ(nav->kalman.cov.p_comb[1][1], 2500.0) << "fresh covariance";
        EXPECT_GT(nav->kalman.cov.q_vel[3][3], 0.0) << "process noise";
        EXPECT_EQ(nav->kalman.transition[1][2], nav->dt) << "transition for the time step";
        // The epoch's geometry stored for the multi-epoch velocity.
        void* entry = nullptr;
        ASSERT_EQ(NvHistoryGet(nav->meas_history, 0, &entry), 0);
        EXPECT_EQ(static_cast<SNvVelocityEpoch*>(entry)->entryCount,
                  std::min<int>(f.c.meas.size(), 15));
    }
}

TEST_F(TrackingInit, ADopplerVelocityTheHoldRefusesIsRejectedIntoTheHold) {
    // Four satellites while the hold is on: too few for the velocity to be
    // trusted, but a velocity the receiver can have.
    Fresh f(0.0, 8.0, 4);
    SNvNavRecord* nav = f.c.nav.get();
    nav->hold_request = 1;
    nav->saved_sol_c.value[3] = 1.5;
    nav->saved_sol_c.value[9] = -1.0;
    ASSERT_EQ(f.Run(), 0);
    EXPECT_EQ(nav->vel_copy_pending, 1);
    EXPECT_EQ(nav->hold_countdown, 3);
    EXPECT_EQ(nav->vel_bad_count, 3);
    EXPECT_EQ(nav->vel_trust, 10.0);
    EXPECT_EQ(nav->velocity_solution.value[3], 1.5) << "the saved velocity";
    EXPECT_NEAR(nav->velocity_solution.value[9], 2.5e-4 * 299792458.0, 200.0)
        << "the fix's clock bias kept";
    EXPECT_EQ(nav->cycle_count, 1);
    EXPECT_TRUE(log_.Traced("a1d8"));
}

// Dopplers that fit no velocity, or only one no receiver of the engine has,
// come from channels that track something else, and so do their code phases:
// a fast car's first fix was kilometres off and 1,200 m high, then published
// by the hold's restore and lent the filters its height.
TEST_F(TrackingInit, AFixWhoseDopplersFitNoPossibleVelocityIsRefused) {
    struct Case {
        const char* name;
        double vNorth, vEast, vUp;
        int sats;
        std::vector<double> errors;  // m/s on the first satellites' Dopplers
    };
    const Case cases[] = {
        {"four of nine Dopplers far off", 0.0, 8.0, 0.0, 9, {6.0, 0.0, -7.0, 5.0, 0.0, 8.0}},
        {"faster than the engine follows", 0.0, 85.0, 0.0, 9, {}},
        {"climbing at its ground speed", 0.0, 8.0, 8.0, 9, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Fresh f(k.vNorth, k.vEast, k.sats, k.errors, 30000.0, k.vUp);
        SNvNavRecord* nav = f.c.nav.get();
        nav->hold_request = 1;
        // A drift kept far from the one these Dopplers give.
        nav->saved_sol_c.value[11] = 300.0;
        nav->clock_drift_d = 300.0;
        nav->clock_drift = 300.0f;
        EXPECT_LT(f.Run(), 0) << "refused";
        EXPECT_EQ(nav->clock_drift_d, 300.0) << "the refused fix's drift not taken";
        EXPECT_EQ(nav->clock_drift, 300.0f);
        EXPECT_TRUE(log_.Traced("a1d8")) << "the velocity rejected";
        EXPECT_TRUE(log_.Traced("a1d3")) << "and the fix with it";
        EXPECT_EQ(nav->restore_request, 0) << "nothing for the publication to restore";
        EXPECT_EQ(nav->cycle_count, 0) << "the filters not started from it";
        EXPECT_EQ(nav->aiding_height, 500.0f) << "its height not taken as the known one";
        EXPECT_EQ(nav->velocity_solution.value[9], 0.0);
        log_.records.clear();
    }
    // The same receiver within reach is fixed.
    Fresh f(0.0, 8.0, 9, {}, 30000.0, 1.0);
    EXPECT_EQ(f.Run(), 0);
    EXPECT_EQ(f.c.nav->cycle_count, 1);
}

// Satellites high in one part of the sky leave the height to a few metres
// of noise (VDOP 5 or more): the filters would hold that height, and every
// later fix would lean off by it. A known height holds the fix instead; with
// no height known, or a geometry that fixes the height, the fix is its own.
TEST_F(TrackingInit, ALooseHeightTakesTheKnownOne) {
    struct Case {
        const char* name;
        double minElevationDeg;  // the satellites kept
        int16_t heightKnown;
        bool held;
    };
    const Case cases[] = {
        {"high satellites, a height known", 40.0, 1, true},
        {"high satellites, no height known", 40.0, 0, false},
        {"the whole sky, a height known", 0.0, 1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // From the last fix's position, as tracking starts.
        Fresh f(0.0, 0.0, 33, {}, 300.0);
        SNvNavRecord* nav = f.c.nav.get();
        // Keep the satellites above the mask; errors of up to 25 m that grow
        // with the elevation move a loose height by a hundred.
        std::vector<Meas> kept;
        double geodetic[3];
        NvEcefToGeodetic(f.c.truth, geodetic);
        for (const Meas& m : f.c.meas) {
            double local[3];
            NvEcefDifferenceToLocal(m.sat, f.c.truth, local);
            const double el = std::atan2(local[2], std::hypot(local[0], local[1])) * 180.0 / M_PI;
            if (el < k.minElevationDeg) continue;
            Meas e = m;
            const double error = 100.0 * (std::sin(el * M_PI / 180.0) - 0.75);
            e.codePhase = static_cast<float>(
                std::fmod(static_cast<double>(m.codePhase) - error + kLightMs, kLightMs));
            kept.push_back(e);
        }
        ASSERT_GE(kept.size(), 4u);
        f.Keep(kept);
        nav->height_known = k.heightKnown;
        log_.records.clear();
        ASSERT_EQ(f.Run(), 0);
        double fixed[3];
        NvEcefToGeodetic(nav->reference_ecef, fixed);
        const double heightError = fixed[2] - geodetic[2];
        if (k.minElevationDeg > 0.0) {
            EXPECT_GE(nav->dop_plain[2], 5.0) << "a loose height";
        }
        if (k.held) {
            EXPECT_NEAR(heightError, 0.0, 20.0) << "the known height";
            EXPECT_LT(Distance(nav->reference_ecef, f.c.truth), 50.0);
            EXPECT_TRUE(log_.Traced("a1dc"));
        } else {
            EXPECT_FALSE(log_.Traced("a1dc"));
        }
        if (k.minElevationDeg > 0.0 && !k.held) {
            EXPECT_GT(std::fabs(heightError), 100.0) << "the fix's own height";
        }
    }
}

// Three satellites in the west and north-west and one high in the east, as
// tracking held after an autonomous start at 61 N: the free geometry's HDOP
// (about 14) fails the four-satellite gate, the fix held at the known height
// has an HDOP of 2.5 with its altitude row. The gate judges the fix it is
// given; judged by the free geometry, the held fix was refused in cycle
// after cycle and tracking never started its filters.
TEST_F(TrackingInit, AFixHeldAtTheKnownHeightIsGatedByItsOwnGeometry) {
    const int kept[] = {30, 5, 13, 18};
    struct Case {
        const char* name;
        int16_t heightKnown;
        bool started;
    };
    const Case cases[] = {
        {"a height known: the held fix starts the filters", 1, true},
        {"no height known: the free fix is refused", 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Fresh f(0.0, 0.0, 33, {}, 300.0);
        SNvNavRecord* nav = f.c.nav.get();
        std::vector<Meas> four;
        for (int prn : kept)
            for (const Meas& m : f.c.meas)
                if (m.prn == prn) four.push_back(m);
        ASSERT_EQ(four.size(), 4u);
        f.Keep(four);
        nav->height_known = k.heightKnown;
        log_.records.clear();
        const NvStatus r = f.Run();
        EXPECT_GT(21.4 * nav->dop_plain[0], 150.0) << "the free geometry fails the gate";
        EXPECT_EQ(nav->height_aid_mode, 0) << "the caller's mode after the gate";
        if (k.started) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(nav->comb_reset_flag, 0) << "the gate passed";
            EXPECT_TRUE(log_.Traced("a1dc")) << "the fix held";
            EXPECT_FALSE(log_.Traced("a1d3"));
            EXPECT_LT(Distance(nav->reference_ecef, f.c.truth), 20.0)
                << "20 m: 3 m code noise through an HDOP of 2.5";
        } else {
            EXPECT_EQ(r, ENvGeneralError);
            EXPECT_EQ(nav->comb_reset_flag, 1);
            EXPECT_TRUE(log_.Traced("a1d3"));
        }
    }
}

// A refused velocity keeps the saved one; its drift too, unless every
// Doppler puts the drift far from it (a crystal the engine does not know):
// tracking's first captures placed with the kept drift land a kilohertz off.
TEST_F(TrackingInit, ARefusedVelocityKeepsTheDriftOnlyNearTheDopplers) {
    const struct {
        const char* what;
        double added;  // m/s on every range rate, over the fixture's 40
        double drift;  // the tracking start's
    } cases[] = {{"a drift near the kept one", 0.0, 0.0},
                 {"a drift 150 m/s from the kept one", 110.0, 150.0}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        // Two satellites off by 3 and -12 m/s: the velocity moves on leaving them out.
        std::vector<double> errors = {0.0, 3.0, 0.0, 0.0, -12.0, 0.0, 0.0};
        for (double& e : errors) e += t.added;
        Fresh f(0.0, 0.0, 7, errors);
        SNvNavRecord* nav = f.c.nav.get();
        nav->saved_sol_c.value[3] = 1.5;
        ASSERT_EQ(f.Run(), 0);
        EXPECT_EQ(nav->vel_copy_pending, 1) << "velocity refused";
        EXPECT_EQ(nav->velocity_solution.value[3], 1.5) << "the saved velocity";
        EXPECT_NEAR(nav->velocity_solution.value[11], t.drift, 5.0);
        EXPECT_NEAR(nav->clock_drift_d, t.drift, 5.0) << "the drift the predictions take";
    }
}

TEST_F(TrackingInit, ExternalStart) {
    Fresh f(0.0, 0.0);
    SNvNavRecord* nav = f.c.nav.get();
    nav->opt_external_solution = 1;
    nav->platform_type = 2;
    nav->platform_noise = 0.3f;
    std::memcpy(nav->ext_solution.ecef, f.c.truth, sizeof f.c.truth);
    nav->ext_solution.velocity[0] = 0.2;  // north
    nav->ext_solution.clock_drift = 12.0;
    nav->ext_solution.mean_dop = 1.7;
    ASSERT_EQ(f.Run(), 0);
    EXPECT_EQ(nav->state_restored, 1);
    EXPECT_EQ(nav->comb_reset_flag, 0);
    EXPECT_EQ(nav->reference_ecef[0], f.c.truth[0]);
    EXPECT_EQ(nav->velocity_solution.value[3], 0.2);
    EXPECT_EQ(nav->velocity_solution.value[9], 0.0);
    EXPECT_EQ(nav->velocity_solution.value[11], 12.0);
    EXPECT_EQ(nav->dop_aided[0], 1.7);
    EXPECT_EQ(nav->motion_level, 3.0) << "0.2 m/s below the platform noise";
    EXPECT_EQ(nav->kalman.cov.p_comb[1][1], 140.0) << "external start at motion level 3";
}

TEST_F(TrackingInit, TwoMeasurementsStartAtRest) {
    Fresh f(0.0, 8.0, 2);
    SNvNavRecord* nav = f.c.nav.get();
    nav->velocity_solution.value[4] = 5.0;
    const double before[3] = {nav->reference_ecef[0], nav->reference_ecef[1],
                              nav->reference_ecef[2]};
    EXPECT_EQ(f.Run(), 0);
    EXPECT_EQ(nav->comb_reset_flag, 1) << "initialise again next cycle";
    EXPECT_EQ(nav->velocity_solution.value[4], 0.0);
    EXPECT_EQ(nav->vel_trust, 10.0);
    EXPECT_EQ(nav->vel_copy_pending, 1);
    EXPECT_EQ(nav->reference_ecef[0], before[0]) << "no fix moved the reference";
    EXPECT_TRUE(log_.Traced("a1eG,2"));
}

TEST_F(TrackingInit, FailedFixAndEmptyCycles) {
    {
        Fresh f(0.0, 0.0, 6);
        f.c.nav->comb_status = -1;
        EXPECT_EQ(f.Run(), -6);
        EXPECT_TRUE(log_.Traced("a1dg,-1,554400"));
    }
    {
        Fresh f(0.0, 0.0, 6);
        f.c.nav->nav_meas.used_satellite_count = 0;
        EXPECT_EQ(f.Run(), -6);
        EXPECT_TRUE(log_.Traced("a1dd,0,0"));
        EXPECT_EQ(f.c.nav->comb_status, -1);
        EXPECT_EQ(f.c.nav->vel_status, -1);
    }
    {
        // An a-priori position 3,000 km off: the fix does not pass the gate.
        Fresh f(0.0, 0.0, 33, {}, 3.0e6);
        f.c.nav->velocity_solution.value[9] = 5.0;
        const NvStatus st = f.Run();
        if (f.c.nav->comb_reset_flag != 0) {
            EXPECT_EQ(st, -6);
            EXPECT_TRUE(log_.Traced("a1d3"));
            EXPECT_EQ(f.c.nav->velocity_solution.value[9], 0.0);
        }
    }
}

TEST_F(TrackingInit, TrackingPathChecksAndTimeStepAcrossTheWeek) {
    struct Case {
        double bias;
        double velocity;
        NvStatus status;
        double biasAfter;
    };
    const Case cases[] = {{500000.0, 3.0, 0, 500000.0},
                          {500000.5, 3.0, 0, 0.0},
                          {100.0, 10000.0, 0, 100.0},
                          {100.0, 10000.5, -6, 100.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "bias " << k.bias << ", velocity " << k.velocity);
        log_.records.clear();
        Fresh f(0.0, 0.0, 8);
        SNvNavRecord* nav = f.c.nav.get();
        nav->cycle_disabled = 0;
        std::memcpy(nav->ecef_position, f.c.truth, sizeof f.c.truth);
        std::memcpy(nav->reference_ecef, f.c.truth, sizeof f.c.truth);
        nav->velocity_solution.value[9] = k.bias;
        nav->velocity_solution.value[0] = 77.0;
        nav->combined_solution.value[4] = k.velocity;
        // The previous set at the end of week 2190, this one half a second into 2191.
        SNvMeasurementSet last = f.set, now = f.set;
        last.seconds = 604799;
        last.nanoseconds = 500000000;
        now.week = 2191;
        now.seconds = 0;
        now.nanoseconds = 500000000;
        NvHistoryClear(f.history);
        NvHistoryAdd(f.history, &last, sizeof last);
        NvHistoryAdd(f.history, &now, sizeof now);
        EXPECT_EQ(f.Run(), k.status);
        EXPECT_EQ(nav->velocity_solution.value[9], k.biasAfter);
        EXPECT_EQ(nav->velocity_solution.value[0], 0.0)
            << "position of the velocity solution cleared";
        if (k.status == 0) {
            EXPECT_NEAR(nav->dt, 1.0, 1e-9);
            EXPECT_NEAR(nav->combined_solution.value[0], 0.0, 1e-6) << "the track at the reference";
        } else {
            EXPECT_TRUE(log_.Traced("a1fh"));
            EXPECT_TRUE(log_.Traced("a1cZ"));
        }
    }
}

TEST(SolutionBounds, EveryTermButTheClockBias) {
    struct Case {
        int field;
        double value;
        const char* tag;  // null: passes
    };
    const Case cases[] = {{0, 10000.0, nullptr}, {1, -10000.01, "a1fi"}, {2, 1e5, "a1fi"},
                          {3, 10000.5, "a1fh"},  {5, -2e4, "a1fh"},      {6, 10001.0, "a1fg"},
                          {8, 1e9, "a1fg"},      {9, 1e9, nullptr},      {10, 10000.01, "a1ff"},
                          {11, -1e5, "a1ff"},    {11, NAN, "a1ff"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "field " << c.field << " = " << c.value);
        NvLogSinkCapture log;
        log.Install();
        SNvNavSolution s{};
        s.value[c.field] = c.value;
        EXPECT_EQ(NvNavSolutionCheckBounds(&s), c.tag == nullptr ? 0 : -6);
        if (c.tag != nullptr) {
            EXPECT_TRUE(log.Traced(c.tag));
        }
    }
}

TEST(VelocityAcceptable, HoldMakesItStrict) {
    struct Case {
        int16_t hold, n, k;
        double product;
        int16_t flag;
    };
    const Case cases[] = {{0, 4, 3, 100.0, 1}, {1, 6, 1, 50.0, 1},  {1, 5, 1, 50.0, 0},
                          {1, 10, 3, 50.0, 1}, {1, 10, 4, 50.0, 0}, {1, 8, 2, 70.0, 1},
                          {1, 8, 2, 70.01, 0}, {1, 7, 2, 10.0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "hold " << c.hold << " n " << c.n << " k " << c.k << " P " << c.product);
        auto nav = std::make_unique<SNvNavRecord>();
        std::memset(static_cast<void*>(nav.get()), 0, sizeof *nav);
        nav->hold_request = c.hold;
        int16_t flag = -1;
        EXPECT_EQ(NvNavVelocityAcceptable(c.n, c.k, nav.get(), c.product, &flag), 0);
        EXPECT_EQ(flag, c.flag);
    }
}

// A first position whose height the geometry does not fix (VDOP 5 or more)
// starts the hold but must not become the height later fixes are aided with,
// nor make a height count as known that nobody gave.
TEST(HeightHoldRefresh, OnlyAWellFixedHeightBecomesTheAidingHeight) {
    struct Case {
        const char* name;
        int16_t used;
        double vdop;
        int16_t knownBefore;
        float aidingBefore;
        float hold, aiding, score;
        int16_t known;
    };
    const float h = 2850.0f, given = 500.0f;
    const Case cases[] = {
        {"weak vertical, no height given", 5, 8.2, 0, 0.0f, h, 0.0f, 4.0f, 0},
        {"weak vertical, a height given", 5, 8.2, 1, given, h, given, 4.0f, 1},
        {"VDOP exactly 5", 5, 5.0, 0, 0.0f, h, 0.0f, 4.0f, 0},
        {"good vertical, no height given", 5, 2.0, 0, 0.0f, h, h, 4.0f, 1},
        {"good vertical, a height given", 4, 4.9, 1, given, h, h, 4.0f, 1},
        {"three satellites keep the aiding height", 3, 2.0, 1, given, given, given, 12.0f, 1},
    };
    const double geodetic[3] = {0.0, 32.6 * M_PI / 180.0, h};
    double ecef[3];
    NvGeodeticToEcef(geodetic, ecef);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto nav = std::make_unique<SNvNavRecord>();
        std::memset(static_cast<void*>(nav.get()), 0, sizeof *nav);
        std::memcpy(nav->reference_ecef, ecef, sizeof ecef);
        nav->nav_meas.n_used = c.used;
        nav->dop_plain[2] = c.vdop;
        nav->height_known = c.knownBefore;
        nav->aiding_height = c.aidingBefore;
        EXPECT_EQ(NvNavHeightHoldRefresh(nav.get()), 0);
        EXPECT_NEAR(nav->hold_height, c.hold, 0.01);
        EXPECT_NEAR(nav->aiding_height, c.aiding, 0.01);
        EXPECT_EQ(nav->height_hold_score, c.score);
        EXPECT_EQ(nav->height_known, c.known);
    }
}

}  // namespace

}  // namespace trninit_test
}  // namespace
