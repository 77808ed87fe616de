// One cycle of the combined filter on clean data against a plain extended
// Kalman filter in long double on the same rows, R, Q and F; a 300-m
// pseudorange outlier screened at 60 m; a common jump of 3,000.5 m absorbed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NvDspServices.h"
#include "trnCombinedFilter.h"
#include "trnNavRecord.h"

namespace {
namespace trncombinedfiltercycle_test {

namespace {

using LD = long double;
constexpr double kDeg = 3.141592653589793 / 180.0;
constexpr LD kLightMs = 299792.458L;
const double kSky[][2] = {{227.5, 10.8}, {286.4, 58.5}, {56.6, 45.4},  {97.8, 13.7},
                          {216.0, 12.6}, {148.2, 32.0}, {330.2, 8.0},  {20.0, 70.0},
                          {180.0, 25.0}, {300.0, 30.0}, {120.0, 50.0}, {0.0, 15.0}};
constexpr double kBias = 40000.0;              // receiver clock bias (m)
constexpr double kDrift = 35.0;                // m/s
const double kVelocity[3] = {-0.8, 1.5, 0.0};  // north, east, up

struct Cycle {
    std::unique_ptr<SNvNavRecord> nav = std::make_unique<SNvNavRecord>();
    std::vector<uint8_t> pad = std::vector<uint8_t>(NvLsqGetWorkPadSize());
    SNvNavSolution before{};
    LD P0[13][13] = {};
    double rho[33] = {};

    Cycle(int sats, double commonJump = 0.0, std::vector<double> errors = {},
          double codeNoise = 1.0, const double (&velocity)[3] = kVelocity) {
        SNvNavRecord* r = nav.get();
        std::memset(static_cast<void*>(r), 0, sizeof *r);
        NvKalmanLayout(&r->kalman);
        NvKalmanCovLayout(&r->kalman.cov, &r->kalman_cov_arena, sats);
        r->work_pad = pad.data();
        r->work_pad_size = static_cast<uint32_t>(pad.size());
        r->cycles_since_reset = 20;
        r->cycle_count = 5;
        r->dt = 1.0;
        for (int i = 1; i <= 32; ++i) r->kalman.sat_index[i] = static_cast<int16_t>(i);
        SNvKalmanCov& cov = r->kalman.cov;
        NvKalmanInitCovariance(&cov, 0, 0.0);
        NvKalmanInitProcessNoise(&cov, 1.0);
        NvKalmanSetTransition(&r->kalman, 1.0);
        for (int i = 1; i <= sats; ++i) {
            cov.r_comb[i][i] = 25.0;
            cov.r_comb[sats + i][sats + i] = 0.16;
        }
        // The previous solution: on the truth's velocity and drift, the bias 20 m off.
        r->combined_solution.value[3] = velocity[0];
        r->combined_solution.value[4] = velocity[1];
        r->combined_solution.value[9] = kBias - 20.0;
        r->combined_solution.value[11] = kDrift;
        before = r->combined_solution;
        // The truth advanced one second from the reference along the velocity.
        const double at[3] = {velocity[0], velocity[1], 0.0};
        std::mt19937 random(5);
        std::normal_distribution<double> gauss(0.0, 1.0);
        for (int i = 0; i < sats; ++i) {
            const int prn = i + 1;
            // Past the table, a spread of further satellites (a full 33-satellite set).
            const double az = (i < 12 ? kSky[i][0] : 11.0 * i) * kDeg;
            const double el = (i < 12 ? kSky[i][1] : 8.0 + (i * 37) % 75) * kDeg;
            const double range = 2.2e7 + 1.0e5 * i;
            const double u[3] = {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az),
                                 std::sin(el)};
            double d[3], norm = 0.0;
            for (int j = 0; j < 3; ++j) {
                r->meas_corr[i + 1][j] = range * u[j];
                d[j] = r->meas_corr[i + 1][j] - at[j];
                norm += d[j] * d[j];
            }
            norm = std::sqrt(norm);
            rho[i] = norm;
            const double sv[3] = {1000.0 * std::sin(prn), 2000.0 * std::cos(prn),
                                  500.0 * std::sin(2.0 * prn)};
            for (int j = 0; j < 3; ++j) r->meas_los[i][j] = sv[j];
            double rate = kDrift + 0.02 * gauss(random);
            for (int j = 0; j < 3; ++j) rate += (sv[j] - velocity[j]) * d[j] / norm;
            const double pr = norm + kBias + commonJump + codeNoise * gauss(random) +
                              (i < (int)errors.size() ? errors[i] : 0.0);
            r->nav_meas.meas[i].codePhase =
                static_cast<float>(std::fmod(pr, static_cast<double>(kLightMs)));
            r->nav_meas.meas[i].doppler = static_cast<float>(rate);
            r->nav_meas.meas[i].level = 40.0f;
            r->nav_meas.meas[i].coherent = 1;
            r->nav_meas.used_satellites[i] = static_cast<int16_t>(prn);
            if (prn < kNvNavPrnSlots) r->sat_state[prn].satellite = static_cast<uint8_t>(prn);
        }
        for (int i = 1; i <= 12; ++i)
            for (int j = 1; j <= 12; ++j) P0[i][j] = cov.p_comb[i][j];
        r->nav_meas.n_used = r->nav_meas.used_satellite_count = static_cast<int16_t>(sats);
    }
};

struct Reference {
    LD x[13] = {};
};

Reference PlainFilter(const Cycle& c) {
    const SNvNavRecord* r = c.nav.get();
    const SNvKalman& k = r->kalman;
    const int n = r->nav_meas.used_satellite_count;
    LD x0[13] = {};
    for (int i = 0; i < 12; ++i) x0[kNvSolutionToState[i]] = c.before.value[i];
    x0[1] = x0[4] = x0[7] = 0;
    LD xp[13] = {}, Pp[13][13] = {};
    for (int i = 1; i <= 12; ++i)
        for (int j = 1; j <= 12; ++j) xp[i] += k.transition[i][j] * x0[j];
    for (int i = 1; i <= 12; ++i)
        for (int j = 1; j <= 12; ++j) {
            LD s = 0;
            for (int a = 1; a <= 12; ++a)
                for (int b = 1; b <= 12; ++b)
                    s += k.transition[i][a] * c.P0[a][b] * k.transition[j][b];
            Pp[i][j] = s + k.cov.q_comb[i][j];
        }
    const int rows = 2 * n;
    std::vector<std::vector<LD>> H(rows, std::vector<LD>(13, 0));
    std::vector<LD> innov(rows), R(rows);
    for (int i = 0; i < n; ++i) {
        const double* p = r->meas_corr[i + 1];
        const LD dE = p[1] - xp[1], dN = p[0] - xp[4], dU = p[2] - xp[7];
        const LD range = std::sqrt(dE * dE + dN * dN + dU * dU);
        const LD e[3] = {dE / range, dN / range, dU / range};
        // Pseudorange: the code phase with the whole milliseconds of the truth.
        const LD cp = static_cast<LD>(r->nav_meas.meas[i].codePhase);
        const LD pr = cp + std::round((c.rho[i] + kBias - cp) / kLightMs) * kLightMs;
        H[i][1] = -e[0], H[i][4] = -e[1], H[i][7] = -e[2], H[i][10] = 1;
        innov[i] = pr - (range + xp[10]);
        R[i] = 25.0L;
        const double* v = r->meas_los[i];
        const LD rate = v[0] * e[1] + v[1] * e[0] + v[2] * e[2];
        const int d = n + i;
        H[d][2] = -e[0], H[d][5] = -e[1], H[d][8] = -e[2], H[d][11] = 1;
        LD pred = 0;
        for (int j = 1; j <= 12; ++j) pred += H[d][j] * xp[j];
        innov[d] = (static_cast<LD>(r->nav_meas.meas[i].doppler) - rate) - pred;
        R[d] = 0.16L;
    }
    std::vector<std::vector<LD>> PHt(13, std::vector<LD>(rows, 0)),
        S(rows, std::vector<LD>(2 * rows, 0));
    for (int i = 1; i <= 12; ++i)
        for (int a = 0; a < rows; ++a)
            for (int j = 1; j <= 12; ++j) PHt[i][a] += Pp[i][j] * H[a][j];
    for (int a = 0; a < rows; ++a) {
        for (int b = 0; b < rows; ++b)
            for (int j = 1; j <= 12; ++j) S[a][b] += H[a][j] * PHt[j][b];
        S[a][a] += R[a];
        S[a][rows + a] = 1;
    }
    for (int col = 0; col < rows; ++col)
        for (int row = 0; row < rows; ++row) {
            if (row == col) continue;
            const LD f = S[row][col] / S[col][col];
            for (int j = 0; j < 2 * rows; ++j) S[row][j] -= f * S[col][j];
        }
    Reference out;
    for (int i = 1; i <= 12; ++i) {
        out.x[i] = xp[i];
        for (int a = 0; a < rows; ++a) {
            LD kia = 0;
            for (int b = 0; b < rows; ++b) kia += PHt[i][b] * S[b][rows + a] / S[b][b];
            out.x[i] += kia * innov[a];
        }
    }
    return out;
}

TEST(CombinedFilterCycle, CleanDataEqualsAPlainFilter) {
    Cycle c(12);
    ASSERT_EQ(NvKalmanCombinedFilter(c.nav.get()), 0);
    EXPECT_EQ(c.nav->comb_used_sats, 12);
    const Reference ref = PlainFilter(c);
    const SNvKalman& k = c.nav->kalman;
    const struct {
        int state;
        double tolerance;
    } checks[] = {{1, 0.05}, {4, 0.05}, {7, 0.05}, {10, 0.05},
                  {2, 2e-3}, {5, 2e-3}, {8, 2e-3}, {11, 2e-3}};
    for (const auto& s : checks)
        EXPECT_NEAR(k.state[s.state][1], static_cast<double>(ref.x[s.state]), s.tolerance)
            << "state " << s.state << ": single-precision gain from a 50-m prior";
    EXPECT_NEAR(c.nav->combined_solution.value[9], kBias, 3.0) << "the bias found";
    EXPECT_EQ(c.nav->nav_meas.sat_clock_corr[0], 0.0);
}

TEST(CombinedFilterCycle, PseudorangeOutlierIsScreenedAtSixtyMetres) {
    Cycle c(12, 0.0, {0.0, 0.0, 0.0, 0.0, 300.0});
    ASSERT_EQ(NvKalmanCombinedFilter(c.nav.get()), 0);
    EXPECT_EQ(c.nav->screen_threshold, 60.0f);
    EXPECT_EQ(c.nav->comb_used_sats, 11) << "(2 x 12 - 0 - 1) / 2";
    EXPECT_NEAR(c.nav->combined_solution.value[9], kBias, 5.0);
    EXPECT_NEAR(c.nav->combined_solution.value[0], kVelocity[0], 5.0)
        << "north position near the truth";
}

TEST(CombinedFilterCycle, CommonJumpAboveThreeKilometresIsAClockJump) {
    // The prediction's bias is 15 m past the truth (20 m short, 35 m/s of
    // drift): a common jump 15 m larger gives median innovations of 3,000.5 m
    // and 2,999 m.
    for (double median : {3000.5, 2999.0}) {
        SCOPED_TRACE(testing::Message() << "median " << median);
        Cycle c(12, median + 15.0, {}, 0.0);
        c.nav->cycles_since_reset = 5;  // the wide early threshold
        ASSERT_GE(NvKalmanCombinedFilter(c.nav.get()), 0);
        if (median > 3000.0) {
            EXPECT_NEAR(c.nav->comb_range_bias, median, 0.1) << "absorbed as a clock jump";
            EXPECT_NEAR(c.nav->combined_solution.value[9], 2.0 * kDrift, 5.0)
                << "the bias restarted from drift x dt and predicted once more; the jump left the "
                   "innovations";
        } else {
            // Far beyond the predicted bias's uncertainty (tens of metres)
            // with the rows together: a clock step, which the bias takes.
            EXPECT_NEAR(c.nav->comb_range_bias, median, 0.1) << "taken as a clock step";
            EXPECT_NEAR(c.nav->combined_solution.value[9], kBias + median + 15.0, 3.0);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(c.nav->combined_solution.value[i], 0.0, 3.0)
                    << "position " << i << " stays at the reference";
        }
    }
}

// A car at 25 m/s on a settled filter: the two cycles before this update
// found no satellite and coasted the reference and the clock on to the
// previous fix time, a second back, so the step since the last update is 3 s.
// The solution lies a second of travel from that reference, with the bias
// found, as without the gap: carried over the whole 3 s again it lay some
// 50 m ahead.
TEST(CombinedFilterCycle, AfterCoastedCyclesTheStateGoesOnFromTheCoastedReference) {
    const double car[3] = {17.68, 17.68, 0.0};  // north-east
    for (const double step : {1.0, 3.0}) {
        SCOPED_TRACE(testing::Message() << "step " << step << " s");
        Cycle c(12, 0.0, {}, 1.0, car);
        SNvNavRecord* r = c.nav.get();
        SNvKalmanCov& cov = r->kalman.cov;
        for (int i = 1; i <= 12; ++i) cov.p_comb[i][i] = i % 3 == 1 ? 1.0 : 0.01;
        cov.p_comb[10][10] = 400.0;
        r->dt = step;
        NvKalmanSetTransition(&r->kalman, step);
        r->fix_time = {2190, 556251, 679000000};
        r->previous_fix_time = {2190, 556250, 679000000};
        ASSERT_EQ(NvKalmanCombinedFilter(r), 0);
        EXPECT_NEAR(r->combined_solution.value[0], car[0], 5.0) << "north";
        EXPECT_NEAR(r->combined_solution.value[1], car[1], 5.0) << "east";
        EXPECT_NEAR(r->combined_solution.value[9], kBias, 5.0) << "the bias";
        EXPECT_EQ(r->kalman.transition[1][2], step) << "the filters' transition is the step's";
    }
}

TEST(CombinedFilterCycle, FullSetOfThirtyThreeMeasurements) {
    // 33 measurements (67 design rows at most): the layouts hold them, also
    // under the sanitizers. Satellite numbers run 1..33, and 33 has no state
    // record, so the row builder skips it.
    Cycle c(33);
    NvLogSinkCapture log;
    log.Install();
    ASSERT_EQ(NvKalmanCombinedFilter(c.nav.get()), 0);
    EXPECT_TRUE(log.Traced("a1fK,33,0,-1"));
    EXPECT_EQ(c.nav->comb_used_sats, 32);
    EXPECT_NEAR(c.nav->combined_solution.value[9], kBias, 3.0);
    EXPECT_NEAR(c.nav->combined_solution.value[4], kVelocity[1], 0.1);
}

}  // namespace

}  // namespace trncombinedfiltercycle_test
}  // namespace
