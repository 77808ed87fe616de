// Velocity check: the Doppler least squares against a long-double solve, its
// stationary and vertical-row cases and large-residual removal, the residual
// statistics, and the bad-cycle counter with its trust levels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NvDspServices.h"
#include "NvGeodesy.h"
#include "NvVelocityEpoch.h"
#include "trnNavRecord.h"
#include "trnVelocityCheck.h"

namespace {
namespace trnvelocitycheck_test {

namespace {

using LD = long double;
// Builds synthetic navigation records whose Dopplers follow from a known receiver velocity and
// drift, runs the Doppler least squares and the velocity check on them, and compares the outcome
// with an independent solve or with fixed tables. A Scene owns the record, work pad and history
// and keeps the unit vectors and reduced range rates that Reference later solves, so both solvers
// see the same float-rounded data. RunLsq gathers the solver's outputs and ExpectVelocity matches
// them across two different component orders. The velocity check tests preset counters and flags
// in the record, since that is where the check keeps its state.
constexpr double kDeg = 3.141592653589793 / 180.0;
// Azimuth and elevation (degrees) of a sky.
const double kSky[][2] = {{227.5, 10.8}, {286.4, 58.5}, {56.6, 45.4}, {97.8, 13.7},  {216.0, 12.6},
                          {148.2, 32.0}, {330.2, 8.0},  {20.0, 70.0}, {180.0, 25.0}, {300.0, 30.0}};

// The record holds plain pointers to pad and history, so a Scene has to outlive each call made on
// its record. The arrays e and z and the sky table have ten entries, which bounds n at 10. One row
// of the solve reads z = e * velocity + drift.
struct Scene {
    std::unique_ptr<SNvNavRecord> nav = std::make_unique<SNvNavRecord>();
    std::vector<uint8_t> pad = std::vector<uint8_t>(NvLsqGetWorkPadSize());
    LD e[10][3];  // unit vectors satellite to receiver, east, north, up
    LD z[10];     // range rate less the satellite's own motion
    SNvHistory* history = nullptr;

    // Receiver velocity east, north, up and drift; errors (m/s) per satellite.
    Scene(int n, const double v[3], double drift, double noise,
          const std::vector<double>& errors = {}) {
        std::memset(static_cast<void*>(nav.get()), 0, sizeof *nav);
        NvKalmanLayout(&nav->kalman);
        nav->work_pad = pad.data();
        nav->work_pad_size = static_cast<uint32_t>(pad.size());
        NvHistoryCreate(&history, sizeof(SNvVelocityEpoch), kNvVelocityEpochHistoryEntries);
        nav->meas_history = history;
        NvGeodeticToEcef(std::array<double, 3>{46.5 * kDeg, 6.6 * kDeg, 500.0}.data(),
                         nav->reference_ecef);
        std::mt19937 random(11);
        std::normal_distribution<double> gauss(0.0, noise);
        std::uniform_real_distribution<double> sv(-3000.0, 3000.0);
        for (int i = 0; i < n; ++i) {
            const double az = kSky[i][0] * kDeg, el = kSky[i][1] * kDeg, r = 2.2e7;
            const double N = r * std::cos(el) * std::cos(az), E = r * std::cos(el) * std::sin(az),
                         U = r * std::sin(el);
            // meas_corr counts satellites from 1 while meas_los and meas count from 0; positions
            // and velocities both run north, east, up.
            nav->meas_corr[i + 1][0] = N, nav->meas_corr[i + 1][1] = E,
                               nav->meas_corr[i + 1][2] = U;
            const double vs[3] = {sv(random), sv(random), sv(random)};  // north, east, up
            for (int j = 0; j < 3; ++j) nav->meas_los[i][j] = vs[j];
            // Unit vector receiver to satellite (north, east, up), and e = its opposite.
            const double g[3] = {N / r, E / r, U / r};
            const double rxNeu[3] = {v[1], v[0], v[2]};
            double rate =
                drift + gauss(random) + (i < static_cast<int>(errors.size()) ? errors[i] : 0.0);
            for (int j = 0; j < 3; ++j) rate += (vs[j] - rxNeu[j]) * g[j];
            nav->nav_meas.meas[i].doppler = static_cast<float>(rate);
            e[i][0] = -E / r, e[i][1] = -N / r, e[i][2] = -U / r;
            LD s = 0;
            for (int j = 0; j < 3; ++j) s += static_cast<LD>(vs[j]) * g[j];
            // Starts from the float stored in the record, not from rate: near 3000 m/s
            // neighbouring floats lie about 0.00024 apart, far more than the 1e-9 that the
            // comparisons with Reference allow.
            z[i] = static_cast<LD>(nav->nav_meas.meas[i].doppler) - s;
        }
        nav->nav_meas.n_used = static_cast<int16_t>(n);
        nav->nav_meas.used_satellite_count = static_cast<int16_t>(n);
    }
    ~Scene() { NvHistoryDestroy(&history); }
};

// Plain long-double least squares over the given rows (east, north, up, drift).
void Reference(const Scene& s, const std::vector<int>& rows, bool vertical, LD x[4],
               std::vector<LD>* residuals) {
    // Normal equations with the right-hand side in the fifth column, solved by Gauss-Jordan
    // elimination. The rows must fix all four unknowns, otherwise a pivot comes out at or near
    // zero and the divisions below break down.
    LD N[4][5] = {};
    auto add = [&](const LD h[4], LD zz) {
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) N[i][j] += h[i] * h[j];
            N[i][4] += h[i] * zz;
        }
    };
    for (int r : rows) {
        const LD h[4] = {s.e[r][0], s.e[r][1], s.e[r][2], 1};
        add(h, s.z[r]);
    }
    // Adds the equation up = 0 with the same unit weight as a satellite row; with three satellites
    // this makes four equations for four unknowns.
    if (vertical) {
        const LD h[4] = {0, 0, 1, 0};
        add(h, 0);
    }
    for (int c = 0; c < 4; ++c) {
        // Partial pivoting: the row with the largest entry in this column moves up, which keeps
        // the divisor away from zero and the rounding small.
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(N[r][c]) > std::fabs(N[p][c])) p = r;
        for (int j = 0; j < 5; ++j) std::swap(N[c][j], N[p][j]);
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const LD f = N[r][c] / N[c][c];
            for (int j = 0; j < 5; ++j) N[r][j] -= f * N[c][j];
        }
    }
    for (int i = 0; i < 4; ++i) x[i] = N[i][4] / N[i][i];
    if (residuals != nullptr) {
        residuals->clear();
        for (int r : rows)
            residuals->push_back(std::fabs(
                s.z[r] - (s.e[r][0] * x[0] + s.e[r][1] * x[1] + s.e[r][2] * x[2] + x[3])));
    }
}

struct LsqOut {
    NvStatus status;
    double drift;
    int16_t accepted;
    SNvNavSolution sol;
    int32_t large;
};

LsqOut RunLsq(Scene& s, float limit = 2.0f) {
    LsqOut o{};
    o.accepted = -1;
    o.status =
        NvNavDopplerLsqVelocity(s.nav.get(), &o.drift, &o.accepted, 1, &o.sol, 0, limit, &o.large);
    return o;
}

// x runs east, north, up, drift, while the solution keeps north at 3, east at 4, up at 5 and drift
// at 11. The separately returned drift must equal entry 11 exactly, not within a tolerance.
void ExpectVelocity(const LsqOut& o, const LD x[4], double tolerance) {
    EXPECT_NEAR(o.sol.value[4], static_cast<double>(x[0]), tolerance) << "east";
    EXPECT_NEAR(o.sol.value[3], static_cast<double>(x[1]), tolerance) << "north";
    EXPECT_NEAR(o.sol.value[5], static_cast<double>(x[2]), tolerance) << "up";
    EXPECT_NEAR(o.sol.value[11], static_cast<double>(x[3]), tolerance) << "drift";
    EXPECT_EQ(o.drift, o.sol.value[11]);
}

TEST(DopplerLsq, EqualsLongDoubleSolve) {
    const double v[3] = {8.0, -5.0, 0.3};
    for (int n = 4; n <= 10; ++n) {
        SCOPED_TRACE(testing::Message() << n << " satellites");
        Scene s(n, v, 40.0, 0.05);
        const LsqOut o = RunLsq(s);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.accepted, 1);
        EXPECT_EQ(o.large, 0);
        std::vector<int> rows;
        for (int i = 0; i < n; ++i) rows.push_back(i);
        LD x[4];
        std::vector<LD> residuals;
        Reference(s, rows, false, x, &residuals);
        ExpectVelocity(o, x, 1e-9);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(s.nav->scratch60[i], static_cast<double>(residuals[i]), 1e-9)
                << "residual " << i;
        // With four rows the noise goes straight into the velocity, scaled by the geometry, so
        // closeness to the truth is asked for from five satellites on.
        if (n >= 5) {
            EXPECT_NEAR(o.sol.value[4], 8.0, 0.3) << "near the truth";
        }
        EXPECT_GT(s.nav->dop_plain[0], 0.0) << "DOPs computed";
    }
}

TEST(DopplerLsq, StationaryReceiverGivesTheMeanDrift) {
    const double still[3] = {0.0, 0.0, 0.0};
    Scene s(4, still, 12.0, 0.1);
    s.nav->scratch60[0] = 9.0;
    const LsqOut o = RunLsq(s);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.accepted, 1);
    LD mean = 0;
    // At rest z is drift plus noise. Four free unknowns would fit that noise with a small nonzero
    // velocity, so the exact zeros below show that the plain mean was taken instead.
    for (int i = 0; i < 4; ++i) mean += s.z[i];
    mean /= 4;
    EXPECT_NEAR(o.drift, static_cast<double>(mean), 1e-9);
    EXPECT_EQ(o.sol.value[3], 0.0);
    EXPECT_EQ(o.sol.value[4], 0.0);
    EXPECT_EQ(s.nav->scratch60[0], 0.0) << "residuals cleared";
}

TEST(DopplerLsq, ThreeSatellitesTakeTheVerticalRow) {
    const double v[3] = {6.0, 4.0, 0.0};
    Scene s(3, v, 20.0, 0.0);
    const LsqOut o = RunLsq(s);
    ASSERT_EQ(o.status, 0);
    LD x[4];
    // The true up velocity is 0, so the added row agrees with the data and the true velocity comes
    // back up to the float rounding of the Dopplers.
    Reference(s, {0, 1, 2}, true, x, nullptr);
    ExpectVelocity(o, x, 1e-6);
    EXPECT_NEAR(o.sol.value[4], 6.0, 1e-3) << "four rows, four unknowns: exact";
    EXPECT_NEAR(o.sol.value[11], 20.0, 1e-3);

    // Two satellites and the vertical row give three equations for four unknowns, which is refused
    // with -6 and a trace carrying the count.
    Scene two(2, v, 20.0, 0.0);
    NvLogSinkCapture log;
    log.Install();
    EXPECT_EQ(RunLsq(two).status, -6);
    EXPECT_TRUE(log.Traced("a1ez,2"));
}

TEST(DopplerLsq, LargeResidualsAreRemovedOrFail) {
    const double v[3] = {8.0, -5.0, 0.3};
    struct Case {
        const char* what;
        int satellites;
        std::vector<double> errors;
        int large;
        bool solved;
    };
    // The robust solve leaves at most (satellites - 4) rows off its fit, so
    // three large residuals take seven satellites or more.
    const Case cases[] = {
        {"two of six removed: four rows solve", 6, {6.0, 0.0, 0.0, 0.0, -7.0, 0.0}, 2, true},
        {"three of eight fail", 8, {6.0, -7.0, 9.0, 0.0, 0.0, 0.0, 0.0, 0.0}, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(c.satellites, v, 40.0, 0.02, c.errors);
        const LsqOut o = RunLsq(s);
        // The status is 0 in both cases; whether a fit was found shows in accepted. With three of
        // eight removed five rows would remain, yet the solution is refused and reads zero.
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.large, c.large);
        if (c.solved) {
            std::vector<int> rows;
            for (int i = 0; i < c.satellites; ++i)
                if (c.errors[i] == 0.0) rows.push_back(i);
            LD x[4];
            Reference(s, rows, false, x, nullptr);
            ExpectVelocity(o, x, 1e-9);
            EXPECT_EQ(o.accepted, 1);
            // The errors sit on satellites 0 and 4, yet the large residuals are expected at
            // positions 4 and 5: after a removal scratch60 no longer follows satellite order.
            EXPECT_GT(s.nav->scratch60[4], 2.0) << "the removed rows' residuals stay large";
            EXPECT_GT(s.nav->scratch60[5], 2.0);
        } else {
            EXPECT_EQ(o.accepted, 0);
            EXPECT_EQ(o.sol.value[4], 0.0);
            EXPECT_EQ(o.drift, 0.0);
        }
    }
}

TEST(DopplerLsq, ResidualCounts) {
    const double v[3] = {0.0, 0.0, 0.0};
    Scene s(6, v, 0.0, 0.0);
    const double residuals[6] = {1.2, 0.1, 0.7, 0.5, 0.99, 3.0};
    std::memcpy(s.nav->scratch60, residuals, sizeof residuals);
    SNvNavSolution sol{};
    // The ratio is up over horizontal speed: 1.0 / 4 = 0.25, where the unraised 3 would give
    // 0.333.
    sol.value[3] = 3.0, sol.value[4] = 0.0, sol.value[5] = 1.0;  // horizontal 3 counts as 4
    double ratio = 0;
    int16_t c05 = -1, c10 = -1, fast = -1;
    EXPECT_EQ(NvNavDopplerResidualCounts(s.nav.get(), &ratio, &c05, &c10, &sol, &fast), 0);
    EXPECT_EQ(c05, 1) << "0.5 is not below 0.5";
    EXPECT_EQ(c10, 4);
    EXPECT_EQ(ratio, 0.25);
    EXPECT_EQ(fast, 0);
    EXPECT_EQ(s.nav->scratch60[0], 0.1) << "sorted in place";
    sol.value[3] = 81.0;
    NvLogSinkCapture log;
    log.Install();
    NvNavDopplerResidualCounts(s.nav.get(), &ratio, &c05, &c10, &sol, &fast);
    EXPECT_EQ(fast, 1);
    EXPECT_TRUE(log.Traced("a1eu"));
}

TEST(VelocityCheck, BadCycleCounterAndTrust) {
    struct Case {
        int32_t result;
        int16_t before, disabled;
        int16_t after;
        double trust;
        bool untouched;  // returns at once
    };
    // Result 3 clears the counter and leaves the trust alone. Result 0 adds one to the counter,
    // result 2 takes 2 to 1 but 4 to 5, and -1 jumps from 0 to 4. The trust follows the new count:
    // 1 gives 0.75, 2 gives 1.5, 3 gives 3.0, and 4 or 5 gives 10.0.
    const Case cases[] = {
        {3, 0, 0, 0, 5.0, true},   {3, 3, 1, 0, 5.0, true},   {0, 0, 0, 1, 0.75, false},
        {0, 1, 0, 2, 1.5, false},  {0, 2, 0, 3, 3.0, false},  {0, 3, 0, 4, 10.0, false},
        {2, 2, 0, 1, 0.75, false}, {2, 4, 0, 5, 10.0, false}, {-1, 0, 0, 4, 10.0, false},
    };
    const double still[3] = {0.0, 0.0, 0.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "result " << c.result << ", counter " << c.before);
        // Three measurements and an empty history: no independent velocity.
        Scene s(3, still, 0.0, 0.0);
        s.nav->nav_meas.used_satellite_count = 3;
        s.nav->vel_bad_count = c.before;
        s.nav->cycle_disabled = c.disabled;
        s.nav->vel_trust = 5.0;
        SNvNavSolution work{}, vel{};
        work.value[6] = 1.0;
        // 42 marks the caller's solution: it survives an immediate return, and otherwise is
        // overwritten by the record's saved solution, which is zero here.
        vel.value[0] = 42.0;
        const NvStatus st = NvNavVelocityCheck(s.nav.get(), &vel, &work, c.result);
        EXPECT_EQ(s.nav->vel_bad_count, c.after);
        EXPECT_EQ(s.nav->vel_trust, c.trust);
        if (c.untouched) {
            EXPECT_EQ(st, 0);
            EXPECT_EQ(vel.value[0], 42.0);
        } else {
            EXPECT_EQ(st, -6) << "no history for the multi-epoch velocity";
            EXPECT_EQ(vel.value[0], 0.0) << "the saved solution put back";
            EXPECT_EQ(vel.value[6], 0.0) << "accelerations cleared";
        }
        EXPECT_EQ(s.nav->vel_from_lsq, 0);
    }
}

TEST(VelocityCheck, LoadsAConsistentDopplerVelocity) {
    const double v[3] = {8.0, -5.0, 0.0};
    for (int pending = 0; pending <= 1; ++pending) {
        SCOPED_TRACE(testing::Message() << "copy pending " << pending);
        Scene s(8, v, 40.0, 0.05);
        // With the flag set the loaded velocity is also copied to both saved solutions; without it
        // they stay at zero. The flag is down afterwards either way.
        s.nav->vel_copy_pending = static_cast<int16_t>(pending);
        // A preset count of 2 shows that a consistent Doppler velocity resets the counter even
        // though the result passed in is 0, which the table above counts as a bad cycle.
        s.nav->vel_bad_count = 2;
        SNvNavSolution work{}, vel{};
        work.value[0] = 77.0;
        EXPECT_EQ(NvNavVelocityCheck(s.nav.get(), &vel, &work, 0), 0);
        EXPECT_EQ(s.nav->vel_from_lsq, 1);
        EXPECT_EQ(s.nav->vel_bad_count, 0);
        EXPECT_EQ(s.nav->vel_trust, 0.75);
        EXPECT_NEAR(work.value[4], 8.0, 0.2);
        EXPECT_NEAR(work.value[3], -5.0, 0.2);
        EXPECT_EQ(work.value[0], 0.0) << "the work solution cleared first";
        EXPECT_EQ(s.nav->saved_sol_a.value[4], pending ? work.value[4] : 0.0);
        EXPECT_EQ(s.nav->saved_sol_b.value[11], pending ? work.value[11] : 0.0);
        EXPECT_EQ(s.nav->vel_copy_pending, 0);
    }
    // A Doppler velocity with a large vertical part is not loaded.
    const double climbing[3] = {1.0, 1.0, 6.0};
    Scene s(8, climbing, 40.0, 0.05);
    s.nav->vel_bad_count = 2;
    SNvNavSolution work{}, vel{};
    NvNavVelocityCheck(s.nav.get(), &vel, &work, 0);
    EXPECT_EQ(s.nav->vel_from_lsq, 0);
}

}  // namespace

}  // namespace trnvelocitycheck_test
}  // namespace
