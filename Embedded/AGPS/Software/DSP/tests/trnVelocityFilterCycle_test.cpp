// One cycle of the velocity filter on clean data against a plain extended
// Kalman filter in long double on the same rows, R, Q and F; a satellite's
// Doppler far off is screened; no Doppler rows and a common drift jump.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NvDspServices.h"
#include "NvVelocityEpoch.h"
#include "trnInit.h"
#include "trnNavRecord.h"
#include "trnVelocityFilter.h"

namespace {
namespace trnvelocityfiltercycle_test {

namespace {

using LD = long double;
// Runs the velocity filter on synthetic Dopplers and checks it against a textbook extended Kalman
// filter. A Cycle prepares a record with covariance, process noise, transition, a previous
// solution and one cycle of measurements. It also keeps copies of the starting solution and
// covariance, because the filter updates them in the record and PlainFilter, which runs
// afterwards, needs the old ones. The remaining tests look at screening, a common drift jump,
// repeated cycles and an empty measurement set.
constexpr double kDeg = 3.141592653589793 / 180.0;
// Azimuth, elevation (degrees) of twelve satellites.
const double kSky[][2] = {{227.5, 10.8}, {286.4, 58.5}, {56.6, 45.4},  {97.8, 13.7},
                          {216.0, 12.6}, {148.2, 32.0}, {330.2, 8.0},  {20.0, 70.0},
                          {180.0, 25.0}, {300.0, 30.0}, {120.0, 50.0}, {0.0, 15.0}};

struct Truth {
    double east, north, up, drift;
};

// State and covariance indices count from 1, so P0 has 13 rows and index 0 stays unused. The sky
// table holds twelve satellites, which is the limit for sats. The history belongs to the Cycle and
// is destroyed with it; the record just borrows the pointer.
struct Cycle {
    std::unique_ptr<SNvNavRecord> nav = std::make_unique<SNvNavRecord>();
    std::vector<uint8_t> pad = std::vector<uint8_t>(NvLsqGetWorkPadSize());
    SNvHistory* history = nullptr;
    SNvNavSolution before{};
    LD P0[13][13] = {};

    Cycle(int sats, const Truth& t, double noise, std::vector<double> errors = {}) {
        SNvNavRecord* r = nav.get();
        std::memset(static_cast<void*>(r), 0, sizeof *r);
        NvKalmanLayout(&r->kalman);
        NvKalmanCovLayout(&r->kalman.cov, &r->kalman_cov_arena, sats);
        r->kalman.n_meas = static_cast<int16_t>(std::min(sats, 60));
        NvHistoryCreate(&history, sizeof(SNvVelocityEpoch), kNvVelocityEpochHistoryEntries);
        SNvMeasurementSet set{};
        NvHistoryAdd(history, &set, sizeof set);
        r->meas_history = history;
        r->work_pad = pad.data();
        r->work_pad_size = static_cast<uint32_t>(pad.size());
        // With a count this high the first screening is past its opening cycles, in which it uses
        // the threshold 7.0 and sets vel_direction afresh.
        r->cycles_since_reset = 10;
        r->cycle_count = 20;
        SNvKalmanCov& cov = r->kalman.cov;
        NvKalmanInitCovariance(&cov, 0, 0.0);
        NvKalmanInitProcessNoise(&cov, 1.0);
        NvKalmanSetTransition(&r->kalman, 1.0);
        // The previous solution: 0.5 m/s east and north, drift 40.
        r->velocity_solution.value[3] = 0.5;
        r->velocity_solution.value[4] = 0.5;
        r->velocity_solution.value[11] = 40.0;
        // Direction is atan2(north, east), here 45 degrees, and has to agree with the previous
        // velocity. The true velocity of the clean test points to about -28 degrees, a turn of 73
        // degrees at 1.7 m/s that the filter must leave unlimited to match the reference.
        r->vel_direction = std::atan2(0.5, 0.5);
        before = r->velocity_solution;
        for (int i = 1; i <= 12; ++i)
            for (int j = 1; j <= 12; ++j) P0[i][j] = cov.p_vel[i][j];
        Measure(sats, t, noise, errors, 3);
    }
    // This cycle's Dopplers of a receiver at velocity t.
    void Measure(int sats, const Truth& t, double noise, const std::vector<double>& errors,
                 uint32_t seed) {
        SNvNavRecord* r = nav.get();
        std::mt19937 random(seed);
        std::normal_distribution<double> gauss(0.0, noise);
        for (int i = 0; i < sats; ++i) {
            const int prn = i + 1;
            const double az = kSky[i][0] * kDeg, el = kSky[i][1] * kDeg, range = 2.2e7;
            const double u[3] = {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az),
                                 std::sin(el)};  // N, E, U
            for (int j = 0; j < 3; ++j) r->meas_corr[i + 1][j] = range * u[j];
            // Satellite velocity depends on the satellite number alone, so a later call with
            // another seed changes just the noise.
            const double sv[3] = {1000.0 * std::sin(prn), 2000.0 * std::cos(prn),
                                  500.0 * std::sin(2.0 * prn)};
            for (int j = 0; j < 3; ++j) r->meas_los[i][j] = sv[j];
            const double rx[3] = {t.north, t.east, t.up};
            double rate =
                t.drift + gauss(random) + (i < static_cast<int>(errors.size()) ? errors[i] : 0.0);
            for (int j = 0; j < 3; ++j) rate += (sv[j] - rx[j]) * u[j];
            r->nav_meas.meas[i].doppler = static_cast<float>(rate);
            // PlainFilter has the sigma for this level written into it, so the two have to change
            // together.
            r->nav_meas.meas[i].level = 40.0f;
            r->nav_meas.meas[i].coherent = 1;
            r->nav_meas.used_satellites[i] = static_cast<int16_t>(prn);
            r->sat_state[prn].satellite = static_cast<uint8_t>(prn);
        }
        r->nav_meas.n_used = r->nav_meas.used_satellite_count = static_cast<int16_t>(sats);
    }
    ~Cycle() { NvHistoryDestroy(&history); }
};

// Plain extended Kalman filter, one cycle, long double.
struct Reference {
    LD x[13] = {}, P[13][13] = {};
};

// Starts from before and P0 but takes F, Q and the Dopplers from the record after the real filter
// has run, so these must still hold the values that filter used.
Reference PlainFilter(const Cycle& c) {
    const SNvNavRecord* r = c.nav.get();
    const SNvKalman& k = r->kalman;
    LD x0[13] = {};
    // Solution order and state order differ; for instance east velocity is entry 4 of the solution
    // and state 2.
    for (int i = 0; i < 12; ++i) x0[kNvSolutionToState[i]] = c.before.value[i];
    LD F[13][13], Q[13][13];
    for (int i = 1; i <= 12; ++i)
        for (int j = 1; j <= 12; ++j) {
            F[i][j] = k.transition[i][j];
            Q[i][j] = k.cov.q_vel[i][j];
        }
    LD xp[13] = {}, Pp[13][13] = {};
    for (int i = 1; i <= 12; ++i)
        for (int j = 1; j <= 12; ++j) xp[i] += F[i][j] * x0[j];
    for (int i = 1; i <= 12; ++i)
        for (int j = 1; j <= 12; ++j) {
            LD s = 0;
            for (int a = 1; a <= 12; ++a)
                for (int b = 1; b <= 12; ++b) s += F[i][a] * c.P0[a][b] * F[j][b];
            Pp[i][j] = s + Q[i][j];
        }
    const int n = r->nav_meas.used_satellite_count;
    std::vector<std::vector<LD>> H(n, std::vector<LD>(13, 0));
    std::vector<LD> innov(n), R(n);
    for (int i = 0; i < n; ++i) {
        const double* p = r->meas_corr[i + 1];
        // States 1, 4 and 7 are the predicted east, north and up positions; states 2, 5, 8 and 11
        // are the matching velocities and the drift.
        const LD dE = p[1] - xp[1], dN = p[0] - xp[4], dU = p[2] - xp[7];
        const LD rho = std::sqrt(dE * dE + dN * dN + dU * dU);
        const LD e[3] = {dE / rho, dN / rho, dU / rho};
        const double* v = r->meas_los[i];
        const LD rate = v[0] * e[1] + v[1] * e[0] + v[2] * e[2];
        // Moving towards a satellite shortens the range, hence the minus signs; the drift adds to
        // each row equally. The dependence of the range rate on position is left out of H.
        H[i][2] = -e[0], H[i][5] = -e[1], H[i][8] = -e[2], H[i][11] = 1;
        LD pred = 0;
        for (int j = 1; j <= 12; ++j) pred += H[i][j] * xp[j];
        innov[i] = (static_cast<LD>(r->nav_meas.meas[i].doppler) - rate) - pred;
        const double speed = std::hypot(static_cast<double>(xp[2]), static_cast<double>(xp[5]));
        // The predicted speed picks the extra noise: below 2.5 sigma is 0.4 and R 0.16, below 12
        // they are 0.5 and 0.25, from 12 on 0.45 and 0.2025.
        const LD cfac = speed < 2.5 ? 0 : speed < 12 ? 1 : 0.5;
        const LD sigma = 0.1L * cfac + 0.4L;  // level 40
        R[i] = sigma * sigma;
    }
    // S = H Pp H^T + R, K = Pp H^T S^-1.
    std::vector<std::vector<LD>> PHt(13, std::vector<LD>(n, 0)), S(n, std::vector<LD>(2 * n, 0));
    for (int i = 1; i <= 12; ++i)
        for (int a = 0; a < n; ++a)
            for (int j = 1; j <= 12; ++j) PHt[i][a] += Pp[i][j] * H[a][j];
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b)
            for (int j = 1; j <= 12; ++j) S[a][b] += H[a][j] * PHt[j][b];
        S[a][a] += R[a];
        // The right half starts as the identity and becomes the inverse of S, up to the division
        // by the diagonal made when K is formed.
        S[a][n + a] = 1;
    }
    // No pivot search is needed: S is symmetric and positive definite, as R adds a positive
    // variance to each diagonal entry.
    for (int col = 0; col < n; ++col) {
        for (int row = 0; row < n; ++row) {
            if (row == col) continue;
            const LD f = S[row][col] / S[col][col];
            for (int j = 0; j < 2 * n; ++j) S[row][j] -= f * S[col][j];
        }
    }
    Reference out;
    std::vector<std::vector<LD>> K(13, std::vector<LD>(n, 0));
    for (int i = 1; i <= 12; ++i)
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) K[i][a] += PHt[i][b] * S[b][n + a] / S[b][b];
    for (int i = 1; i <= 12; ++i) {
        out.x[i] = xp[i];
        for (int a = 0; a < n; ++a) out.x[i] += K[i][a] * innov[a];
    }
    for (int i = 1; i <= 12; ++i)
        for (int j = 1; j <= 12; ++j) {
            LD s = Pp[i][j];
            // P = Pp - K H Pp, using that H Pp is the transpose of PHt.
            for (int a = 0; a < n; ++a) s -= K[i][a] * PHt[j][a];
            out.P[i][j] = s;
        }
    return out;
}

TEST(VelocityFilterCycle, CleanDataEqualsAPlainFilter) {
    for (int sats : {11, 12}) {
        SCOPED_TRACE(testing::Message() << sats << " satellites");
        Cycle c(sats, {1.5, -0.8, 0.0, 40.3}, 0.05);
        NvLogSinkCapture log;
        log.Install();
        ASSERT_EQ(NvKalmanVelocityFilter(c.nav.get()), 0);
        EXPECT_EQ(c.nav->vel_filter_used, 1);
        EXPECT_EQ(c.nav->prev_excluded[0], 0) << "nothing screened";
        EXPECT_EQ(c.nav->comb_used_sats, sats);
        const Reference ref = PlainFilter(c);
        const SNvKalman& k = c.nav->kalman;
        for (int s : {2, 5, 8, 11}) {
            EXPECT_NEAR(k.state[s][1], static_cast<double>(ref.x[s]), 2e-3)
                << "state " << s << ": single precision";
            EXPECT_NEAR(k.cov.p_vel[s][s], static_cast<double>(ref.P[s][s]), 2e-4)
                << "P " << s << ": single-precision steps, a prior of 100 shrinking to hundredths";
        }
        EXPECT_NEAR(c.nav->velocity_solution.value[4], 1.5, 0.1) << "east near the truth";
        EXPECT_NEAR(c.nav->velocity_solution.value[3], -0.8, 0.1);
        EXPECT_GT(c.nav->dop_aided[0], 0.0);
        EXPECT_TRUE(log.Traced("a1dT"));
    }
}

TEST(VelocityFilterCycle, OneDopplerFarOffIsScreened) {
    Cycle c(12, {1.5, -0.8, 0.0, 40.3}, 0.05, {0.0, 0.0, 15.0});
    ASSERT_EQ(NvKalmanVelocityFilter(c.nav.get()), 0);
    EXPECT_EQ(c.nav->prev_excluded[0], 1) << "the first screening removes it";
    // The 15 m/s error is third in the list and so hits satellite 3; its entry in sat_index turns
    // to -1 and eleven of twelve satellites remain.
    EXPECT_EQ(c.nav->kalman.sat_index[3], -1);
    EXPECT_EQ(c.nav->comb_used_sats, 11);
    EXPECT_NEAR(c.nav->velocity_solution.value[4], 1.5, 0.1);
    EXPECT_NEAR(c.nav->velocity_solution.value[3], -0.8, 0.1);
}

TEST(VelocityFilterCycle, CommonDriftJumpLandsInTheDrift) {
    // Every Doppler 5 m/s off: the median takes the jump out of the screening.
    Cycle c(12, {1.5, -0.8, 0.0, 45.3}, 0.05);
    // The previous drift is 40, so the innovations share an offset of about 5.3, above the 4.0 of
    // the ordinary first threshold.
    ASSERT_EQ(NvKalmanVelocityFilter(c.nav.get()), 0);
    EXPECT_EQ(c.nav->prev_excluded[0], 0) << "nothing screened";
    EXPECT_NEAR(c.nav->velocity_solution.value[11], 45.3, 0.5) << "the jump lands in the drift";
    EXPECT_NEAR(c.nav->velocity_solution.value[4], 1.5, 0.2);
}

TEST(VelocityFilterCycle, DopplerFarOffForFiveCyclesStaysOut) {
    const Truth truth{1.5, -0.8, 0.0, 40.3};
    Cycle c(12, truth, 0.05, {0.0, 0.0, 15.0});
    for (int cycle = 1; cycle <= 5; ++cycle) {
        SCOPED_TRACE(testing::Message() << "cycle " << cycle);
        // The constructor already made the first cycle's Dopplers; later cycles are measured here,
        // with the same error on satellite 3.
        if (cycle > 1) c.Measure(12, truth, 0.05, {0.0, 0.0, 15.0}, static_cast<uint32_t>(cycle));
        // What the cycle's initialisation does: counts, cleared noise, transition.
        c.nav->kalman.n_meas = 12;
        NvKalmanClearNoise(&c.nav->kalman, &c.nav->kalman.cov, 0);
        NvKalmanSetTransition(&c.nav->kalman, 1.0);
        // Covariance and previous solution carry over from cycle to cycle, so the outlier has to
        // be rejected again by a filter that has already settled in part.
        ++c.nav->cycle_count;
        ++c.nav->cycles_since_reset;
        ASSERT_EQ(NvKalmanVelocityFilter(c.nav.get()), 0);
        EXPECT_EQ(c.nav->kalman.sat_index[3], -1) << "removed again";
        EXPECT_EQ(c.nav->vel_filter_used, 1);
        EXPECT_NEAR(c.nav->velocity_solution.value[4], 1.5, 0.3);
        EXPECT_NEAR(c.nav->velocity_solution.value[3], -0.8, 0.3);
    }
}

TEST(VelocityFilterCycle, NoDopplerRows) {
    Cycle c(0, {1.5, -0.8, 0.0, 40.3}, 0.05);
    // With no satellites the filter returns 0 and reports through vel_filter_used that it did not
    // run; the bytewise comparison catches a change in any entry, not just the velocity.
    const SNvNavSolution before = c.nav->velocity_solution;
    EXPECT_EQ(NvKalmanVelocityFilter(c.nav.get()), 0);
    EXPECT_EQ(c.nav->vel_filter_used, 0);
    EXPECT_EQ(std::memcmp(&before, &c.nav->velocity_solution, sizeof before), 0)
        << "solution untouched";
    EXPECT_EQ(c.nav->kalman.state[3][1], 0.0);
}

}  // namespace

}  // namespace trnvelocityfiltercycle_test
}  // namespace
