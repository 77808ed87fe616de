// The combined filter's own steps: clock-jump absorption and the common-mode
// correction, the screening threshold table, outlier counting with covariance
// inflation, dominant-satellite de-weighting and the divergence monitor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "trnCombinedFilter.h"
#include "trnNavRecord.h"

namespace {
namespace trncombinedfilter_test {

namespace {

struct Record {
    std::unique_ptr<SNvNavRecord> nav = std::make_unique<SNvNavRecord>();
    SNvKalman* k;
    Record() {
        std::memset(static_cast<void*>(nav.get()), 0, sizeof *nav);
        k = &nav->kalman;
        NvKalmanLayout(k);
        NvKalmanCovLayout(&k->cov, &nav->kalman_cov_arena, 33);
        nav->cycles_since_reset = 20;
        nav->cycle_count = 20;
    }
    void Ranges(const std::vector<double>& v) {
        for (size_t i = 0; i < v.size(); ++i) k->range_meas[i + 1][1] = v[i];
    }
    void Aux(const std::vector<double>& v) {
        for (size_t i = 0; i < v.size(); ++i) k->range_aux[i + 1][1] = v[i];
    }
};

TEST(CombinedSteps, ClockJumpIsAbsorbedAboveThreeKilometres) {
    // The predicted clock bias is uncertain by 400 m: below 3 km a common
    // offset could be its error, and only the screening copy is corrected.
    for (double jump : {3000.5, 2999.0}) {
        SCOPED_TRACE(testing::Message() << "common offset " << jump);
        Record r;
        r.nav->dt = 1.0;
        NvKalmanSetTransition(r.k, 1.0);
        r.k->cov.p_comb[10][10] = 400.0 * 400.0;
        r.k->state[10][1] = 5.0e4;
        r.k->state[11][1] = 12.0;
        r.k->state_pred[10][1] = 5.0e4;
        r.Ranges({jump + 1.0, jump - 1.0, jump + 2.0, jump - 2.0, jump});
        EXPECT_EQ(NvKalmanCombinedRangeBias(r.nav.get(), r.k, 5), 0);
        if (jump > 3000.0) {
            EXPECT_EQ(r.nav->comb_range_bias, jump);
            EXPECT_EQ(r.k->state[10][1], 12.0) << "bias restarted from drift x dt";
            EXPECT_EQ(r.k->state_pred[10][1], 12.0 + 12.0) << "predicted again";
            EXPECT_EQ(r.k->range_meas[1][1], 1.0) << "the jump taken out of the innovations";
            EXPECT_EQ(r.k->range_aux[1][1], 1.0);
        } else {
            EXPECT_EQ(r.nav->comb_range_bias, jump / 2) << "tight spread: half the median";
            EXPECT_EQ(r.k->range_meas[1][1], jump + 1.0)
                << "the filter sees the uncorrected innovations";
            EXPECT_EQ(r.k->range_aux[1][1], jump + 1.0 - jump / 2);
            EXPECT_EQ(r.k->state[10][1], 5.0e4);
        }
    }
}

// Below 3 km a common offset far beyond the predicted clock bias's
// uncertainty, with the rows close about it, is a step of the receiver's
// time: the bias takes it whole, and the filter sees what is left. Rows that
// move by different amounts (a position off, mostly in height) are no step.
TEST(CombinedSteps, AClockStepMovesTheBiasNotThePosition) {
    struct Case {
        const char* what;
        std::vector<double> values;
        double sigma;  // of the predicted clock bias (m)
        bool step;
    };
    const Case cases[] = {
        {"one sample (293 m), 6.5-m clock", {285.0, 291.0, 293.0, 295.0, 301.0}, 6.5, true},
        {"one sample, a clock uncertain by 50 m", {285.0, 291.0, 293.0, 295.0, 301.0}, 50.0, false},
        {"30 m within 5 sigmas", {28.0, 29.0, 30.0, 31.0, 32.0}, 6.0, false},
        {"height 300 m off: rows at sin(el)", {-60.0, -120.0, -210.0, -260.0, -300.0}, 6.5, false},
        {"three rows", {292.0, 293.0, 294.0}, 6.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record r;
        r.nav->dt = 1.0;
        NvKalmanSetTransition(r.k, 1.0);
        r.k->cov.p_comb[10][10] = c.sigma * c.sigma;
        r.k->state[10][1] = 5.0e4;
        r.k->state[11][1] = 12.0;
        r.k->state_pred[10][1] = 5.0e4 + 12.0;
        r.Ranges(c.values);
        const auto n = static_cast<int32_t>(c.values.size());
        EXPECT_EQ(NvKalmanCombinedRangeBias(r.nav.get(), r.k, n), 0);
        const double md = c.values[c.values.size() / 2];
        if (c.step) {
            EXPECT_EQ(r.nav->comb_range_bias, md);
            EXPECT_EQ(r.k->state[10][1], 5.0e4 + md) << "the bias moved by the step";
            EXPECT_EQ(r.k->state_pred[10][1], 5.0e4 + md + 12.0) << "and predicted again";
            EXPECT_EQ(r.k->range_meas[1][1], c.values[0] - md) << "the step left the innovations";
            EXPECT_EQ(r.k->range_aux[1][1], c.values[0] - md);
        } else {
            EXPECT_EQ(r.k->range_meas[1][1], c.values[0]) << "the filter sees it all";
            EXPECT_EQ(r.k->state[10][1], 5.0e4);
        }
    }
}

TEST(CombinedSteps, CommonModeCorrectionBySpread) {
    struct Case {
        std::vector<double> values;
        double correction;
    };
    const Case cases[] = {
        {{10.0, 100.0, 100.0, 190.0}, 25.0},  // even count: median 100, spread 45: a quarter
        {{0.0, 100.0, 100.0, 300.0}, 0.0},    // spread 75: nothing
        {{98.0, 100.0, 102.0}, 50.0},         // tight: half
    };
    for (const Case& c : cases) {
        Record r;
        r.Ranges(c.values);
        NvKalmanCombinedRangeBias(r.nav.get(), r.k, static_cast<int32_t>(c.values.size()));
        EXPECT_EQ(r.nav->comb_range_bias, c.correction);
    }
}

TEST(CombinedSteps, ScreenThresholdTable) {
    struct Case {
        int32_t cycles;
        int n;
        int above80;
        int16_t wide;
        float threshold;
    };
    const Case cases[] = {{11, 6, 0, 0, 60.0f},  {11, 3, 0, 0, 120.0f}, {10, 8, 1, 0, 80.0f},
                          {10, 8, 2, 0, 200.0f}, {10, 6, 0, 0, 200.0f}, {11, 6, 0, 1, 200.0f},
                          {5, 9, 1, 0, 80.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "cycle " << c.cycles << " n " << c.n << " above 80 m " << c.above80);
        Record r;
        r.nav->cycles_since_reset = c.cycles;
        r.nav->wide_screen = c.wide;
        r.nav->comb_outlier_score = 3;
        std::vector<double> aux(c.n, 10.0);
        for (int i = 0; i < c.above80; ++i) aux[i] = -90.0;
        r.Aux(aux);
        NvKalmanCombinedScreenThreshold(r.nav.get(), r.k, c.n);
        EXPECT_EQ(r.nav->screen_threshold, c.threshold);
        EXPECT_EQ(r.nav->comb_outlier_score, c.cycles <= 10 ? 0 : 3)
            << "counters restart early in the track";
    }
}

TEST(CombinedSteps, GrossOutliersInflateAtTheFourthCycleThenDoubleFiveCycles) {
    Record r;
    for (int i = 1; i <= 12; ++i) r.k->cov.p_comb[i][i] = 10.0;
    r.nav->motion_level = 1.0;  // no accumulation while standing
    std::vector<float> thresholds;
    std::vector<int16_t> scores, inflations;
    for (int cycle = 1; cycle <= 10; ++cycle) {
        r.nav->screen_threshold = 60.0f;
        r.nav->comb_range_bias = cycle <= 4 ? 200.0 : 0.0;  // the pattern for four cycles
        r.Aux(std::vector<double>(8, 1.0));
        int16_t inflated = 0, keep = 0;
        NvKalmanCombinedOutlierCheck(r.nav.get(), r.k, 8, &inflated, &keep);
        thresholds.push_back(r.nav->screen_threshold);
        scores.push_back(r.nav->comb_outlier_score);
        inflations.push_back(inflated);
        EXPECT_EQ(keep, 1);
    }
    EXPECT_EQ(scores[0], 1);
    EXPECT_EQ(scores[1], 2);
    EXPECT_EQ(scores[2], 3);
    const std::vector<int16_t> inflated = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(inflations, inflated);
    const std::vector<float> expected = {60, 60, 60, 180, 120, 120, 120, 120, 120, 60};
    EXPECT_EQ(thresholds, expected);
    EXPECT_EQ(r.k->cov.p_comb[1][1], 20.0);
    EXPECT_EQ(r.k->cov.q_comb[12][12], 2.0);
}

// Moving or at rest: a filter whose every pseudorange disagrees with it by
// hundreds of metres cycle after cycle holds a wrong position (a receiver at
// rest, motion level 3, kept one 650 m off with 8 satellites for a minute).
TEST(CombinedSteps, AccumulatedOutliersAskForAResetMovingOrAtRest) {
    for (double motion : {0.0, 1.0, 3.0}) {
        SCOPED_TRACE(testing::Message() << "motion level " << motion);
        Record r;
        r.nav->motion_level = motion;
        r.nav->comb_outlier_score = 3;
        int16_t keep = 1, inflated = 0;
        for (int cycle = 1; cycle <= 3; ++cycle) {
            r.nav->screen_threshold = 60.0f;
            r.Aux(std::vector<double>(8, 500.0));  // every row above 2T
            NvKalmanCombinedOutlierCheck(r.nav.get(), r.k, 8, &inflated, &keep);
            EXPECT_EQ(keep, cycle < 3 ? 1 : 0)
                << "cycle " << cycle << ": the share passes 2 at the third";
        }
    }
}

// The cycle's position is refused when most pseudoranges disagree with it
// about their common part (threshold 60 m, so 2T = 120 m); an offset shared
// by every row is the clock's, whatever its size.
TEST(CombinedSteps, APositionMostPseudorangesDisagreeWithIsRefused) {
    struct Case {
        const char* name;
        std::vector<double> aux;
        int16_t refused;
    };
    const Case cases[] = {
        {"agreeing rows", {5, -8, 12, 0, -3, 7, 1, -6}, 0},
        {"a shared 500 m offset is the clock", {505, 492, 512, 500, 497, 507, 501, 494}, 0},
        {"half the rows 300 m off", {0, 300, -300, 5, 310, -4, -290, 2}, 1},
        {"the same on top of a shared offset", {400, 700, 100, 405, 710, 396, 110, 402}, 1},
        {"two rows of eight off", {0, 300, -300, 5, 1, -4, 3, 2}, 0},
        {"seven of nine above T, three above 2T", {-125, -90, -80, -70, 0, 1, 70, 130, 140}, 1},
        {"three rows: too few to tell", {0, 500, -500}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record r;
        r.nav->screen_threshold = 60.0f;
        r.Aux(c.aux);
        int16_t inflated = 0, keep = 1;
        NvKalmanCombinedOutlierCheck(r.nav.get(), r.k, static_cast<int32_t>(c.aux.size()),
                                     &inflated, &keep);
        EXPECT_EQ(r.nav->comb_disagrees, c.refused);
    }
}

// Pseudorange rows that agree among themselves on a position far from the
// predicted one move the prediction there: a fast receiver's turn that its
// motion model did not follow. Eight satellites spread over the sky; the
// rows hold the innovations of a true offset (east, north, up) and a clock
// offset, with a few metres of noise.
TEST(CombinedSteps, RowsThatAgreeOnAnotherPositionMoveTheFastReceiver) {
    constexpr double kDeg = 3.141592653589793 / 180.0;
    const double noise[8] = {2.0, -3.0, 1.5, -1.0, 3.0, -2.5, 0.5, -0.5};
    struct Case {
        const char* name;
        double east, north;  // the offset the rows hold (m)
        double outlier;      // added to the first row only (m)
        double speed;        // smoothed speed (m/s)
        int32_t cycles;      // since the last reset
        int32_t rows;
        bool clustered;  // every satellite in one quarter of the sky
        bool moved;
    };
    const Case cases[] = {
        {"80 m north, the rows agree", 0.0, 80.0, 0.0, 70.0, 20, 8, false, true},
        {"60 m south-west", -42.0, -42.0, 0.0, 40.0, 20, 8, false, true},
        {"30 m: the filter follows that itself", 0.0, 30.0, 0.0, 70.0, 20, 8, false, false},
        {"one row 400 m off is an outlier, no position", 0.0, 0.0, 400.0, 70.0, 20, 8, false,
         false},
        {"80 m with a row 400 m off: the rows disagree", 0.0, 80.0, 400.0, 70.0, 20, 8, false,
         false},
        {"at rest: the outlier reset's case", 0.0, 80.0, 0.0, 0.3, 20, 8, false, false},
        {"a young filter screens at 200 m", 0.0, 80.0, 0.0, 70.0, 8, 8, false, false},
        {"five rows: one spare only", 0.0, 80.0, 0.0, 70.0, 20, 5, false, false},
        {"a clustered sky cannot place it", 0.0, 80.0, 0.0, 70.0, 20, 8, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record r;
        r.nav->smoothed_speed = c.speed;
        r.nav->cycles_since_reset = c.cycles;
        r.k->state_pred[4][1] = r.k->state[4][1] = 5.0;
        const double up = 12.0, clock = 250.0;
        for (int32_t i = 1; i <= c.rows; ++i) {
            const double az = (c.clustered ? 10.0 * i : 45.0 * i) * kDeg;
            const double el = (i % 2 == 1 ? 20.0 : 60.0) * kDeg;
            const double e = std::cos(el) * std::sin(az), n = std::cos(el) * std::cos(az),
                         u = std::sin(el);
            r.k->design[i][1] = -e;
            r.k->design[i][4] = -n;
            r.k->design[i][7] = -u;
            r.k->design[i][10] = 1.0;
            r.k->range_meas[i][1] = -e * c.east - n * c.north - u * up + clock + noise[i - 1] +
                                    (i == 1 ? c.outlier : 0);
        }
        const double before = r.k->range_meas[2][1];
        EXPECT_EQ(NvKalmanCombinedPositionCheck(r.nav.get(), r.k, c.rows), 0);
        EXPECT_EQ(r.nav->comb_moved, c.moved ? 1 : 0);
        if (!c.moved) {
            EXPECT_EQ(r.k->state_pred[4][1], 5.0);
            EXPECT_EQ(r.k->range_meas[2][1], before);
            continue;
        }
        EXPECT_NEAR(r.k->state_pred[1][1], c.east, 4.0) << "4 m: the rows' noise";
        EXPECT_NEAR(r.k->state_pred[4][1], 5.0 + c.north, 4.0);
        EXPECT_NEAR(r.k->state[4][1], 5.0 + c.north, 4.0) << "a later re-prediction keeps it";
        EXPECT_EQ(r.k->state_pred[7][1], 0.0) << "the height is left to the filter";
        for (int32_t i = 1; i <= c.rows; ++i) {
            const double u = r.k->design[i][7];
            EXPECT_NEAR(r.k->range_meas[i][1], u * up + clock + noise[i - 1], 8.0)
                << "row " << i << ": the clock and the height stay in the innovation";
        }
    }
}

TEST(CombinedSteps, DominantSatelliteIsDeweighted) {
    for (int32_t cycle : {11, 10}) {
        SCOPED_TRACE(testing::Message() << "cycle " << cycle);
        Record r;
        r.nav->cycle_count = cycle;
        for (int j = 1; j <= 6; ++j) {
            r.k->gain[1][j] = 0.1;
            r.k->gain[4][j] = -0.05;
            r.k->cov.r_comb[j][j] = 100.0;
        }
        r.Ranges({1.0, 2.0, 1.5, -1.0, 2.0, 100.0});
        int16_t changed = -1;
        NvKalmanCombinedDeweightDominant(r.nav.get(), r.k, 6, &changed);
        EXPECT_NEAR(r.k->row_contribution[6], 10.0, 1e-12);
        if (cycle > 10) {
            EXPECT_EQ(changed, 1);
            EXPECT_EQ(r.k->cov.r_comb[6][6], 100.0 * 100.0) << "its squared innovation";
            EXPECT_EQ(r.k->cov.r_comb[1][1], 50.0) << "the others half their variance";
        } else {
            EXPECT_EQ(changed, 0);
            EXPECT_EQ(r.k->cov.r_comb[6][6], 100.0);
        }
    }
    // Nothing above max(3 x median, 3 m): no dominant row; one row never is.
    Record r;
    for (int j = 1; j <= 4; ++j) r.k->row_contribution[j] = r.nav->scratch60[j - 1] = 2.0 + j * 0.1;
    EXPECT_EQ(NvKalmanFindDominantRow(r.nav.get(), r.k, 4), 0);
    r.k->row_contribution[1] = r.nav->scratch60[0] = 50.0;
    EXPECT_EQ(NvKalmanFindDominantRow(r.nav.get(), r.k, 1), 0);
}

TEST(CombinedSteps, DivergenceMonitor) {
    struct Case {
        int32_t cycle;
        int prefilled;  // ring entries above 50 before the call
        NvStatus status;
    };
    const Case cases[] = {{16, 28, -6}, {16, 27, 0}, {15, 40, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "cycle " << c.cycle << ", " << c.prefilled << " above 50");
        NvLogSinkCapture log;
        log.Install();
        Record r;
        r.nav->cycle_count = c.cycle;
        for (int i = 0; i < 40; ++i) r.nav->dop_ring[i] = i < c.prefilled ? 60.0f : 2.0f;
        r.nav->dop_ring_pos = static_cast<int16_t>(std::min(c.prefilled, 39));
        r.nav->dop_plain[0] = 80.0;
        r.nav->dop_aided[0] = 1.0;
        r.k->state_pred[4][1] = 7.0;  // north position
        r.nav->combined_solution.value[6] = 3.0;
        EXPECT_EQ(NvKalmanCombinedDivergenceMonitor(r.nav.get(), r.k, 0), c.status);
        if (c.status < 0) {
            EXPECT_EQ(r.nav->comb_diverged, 1);
            EXPECT_EQ(r.nav->comb_status, -1);
            EXPECT_EQ(r.nav->combined_solution.value[0], 7.0) << "the prediction stored";
            EXPECT_EQ(r.nav->combined_solution.value[6], 0.0) << "without accelerations";
            EXPECT_TRUE(log.Traced("a1ev,29"));
        } else {
            EXPECT_EQ(r.nav->comb_diverged, 0);
        }
    }
    // With height aiding the aided HDOP goes into the ring.
    Record r;
    r.nav->dop_aided[0] = 3.5;
    r.nav->dop_plain[0] = 99.0;
    r.nav->dop_ring_pos = 39;
    NvKalmanCombinedDivergenceMonitor(r.nav.get(), r.k, 1);
    EXPECT_EQ(r.nav->dop_ring[39], 3.5f);
    EXPECT_EQ(r.nav->dop_ring_pos, 0);
}

TEST(CombinedSteps, RangeInnovationsSkipDroppedMeasurements) {
    NvLogSinkCapture log;
    log.Install();
    Record r;
    r.nav->nav_meas.drop_flag[1] = -1;
    r.k->state_pred[10][1] = 100.0;
    const double pseudoranges[2] = {2.0e7 + 150.0, 2.1e7 + 90.0};
    r.k->range[1][1] = 2.0e7;
    r.k->range[2][1] = 2.1e7;
    r.nav->nav_meas.sat_clock_corr[0] = 30.0;
    r.nav->nav_meas.sat_clock_corr[2] = -20.0;
    NvKalmanCombinedRangeInnovations(r.nav.get(), r.k, pseudoranges, 3);
    EXPECT_EQ(r.k->range_meas[1][1], 150.0 - (-30.0 + 100.0));
    EXPECT_EQ(r.k->range_meas[2][1], 90.0 - (20.0 + 100.0))
        << "the third measurement in the second row";
    EXPECT_TRUE(log.Traced("a1fB,2,-1"));
}

}  // namespace

}  // namespace trncombinedfilter_test
}  // namespace
