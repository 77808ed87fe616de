#include "trnCombinedFilter.h"

#include <algorithm>
#include <cmath>

#include "MathUtiles.h"
#include "NvLog.h"
#include "trnNavRecord.h"

namespace {

constexpr double kClockJump = 3000.0;  // m
constexpr double kGrossBias = 150.0;   // m
// A common step of the range innovations is a clock step when it exceeds
// this many predicted clock-bias sigmas and this many times the rows'
// spread about it (a position error moves the rows by different amounts).
constexpr double kStepSigmas = 10.0;
constexpr double kStepSpreads = 10.0;
constexpr int32_t kDopRing = 40;
constexpr float kDivergentDop = 50.0f;
constexpr int32_t kDivergentCount = 28;
constexpr int32_t kMonitorFromCycle = 15;

double Median(double* sorted, int32_t n) {
    if (n <= 0) return 0.0;
    return n % 2 == 1 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
}

// The share of rows beyond the threshold (r1) and beyond twice it (r2) that
// marks the rows as refusing the position.
bool RowsRefuse(float r1, float r2) {
    return r2 >= 0.5f || (r1 > 0.57143f && r2 >= 0.28571f);
}

// The row pattern of the outlier check, taken about the rows' median so a
// common clock offset alone never looks like a wrong position.
bool PositionRefused(const SNvKalman* k, int32_t m, float t) {
    m = std::clamp<int32_t>(m, 0, 60);
    if (m < 4) return false;
    double sorted[60];
    for (int32_t i = 0; i < m; ++i) sorted[i] = k->range_aux[i + 1][1];
    std::sort(sorted, sorted + m);
    const double md = Median(sorted, m);
    int32_t c1 = 0, c2 = 0;
    for (int32_t i = 1; i <= m; ++i) {
        const double v = std::fabs(k->range_aux[i][1] - md);
        c1 += v > t ? 1 : 0;
        c2 += v > 2.0f * t ? 1 : 0;
    }
    const float r1 = static_cast<float>(c1) / static_cast<float>(m);
    const float r2 = static_cast<float>(c2) / static_cast<float>(m);
    return RowsRefuse(r1, r2);
}

// Every row moved by the same amount, far beyond what the predicted clock
// bias allows: the receiver's time stepped. Taken into the position, such a
// step pulls it off by about as much and decays only over tens of cycles.
// Fewer than four rows cannot tell a clock from a position.
bool ClockStep(const SNvKalman* k, int32_t n, double md, double mad) {
    if (n < 4) return false;
    const double sigma = std::sqrt(std::max(k->cov.p_comb[10][10], 0.0));
    return std::fabs(md) > kStepSigmas * sigma && std::fabs(md) > kStepSpreads * mad;
}

// The filter's predicted position is refused when a least-squares fit of the
// pseudorange innovations (east, north, up and clock) moves it this far
// horizontally, the rows scatter about the fit by at most this share of the
// move, and at least this many rows leave the fit over-determined with a
// geometry good enough to trust its horizontal move.
constexpr double kRefusedMoveM = 50.0;
constexpr double kFitScatterShare = 0.2;
constexpr int32_t kFitRows = 6;
constexpr double kFitHdop = 3.0;
// Only a receiver this fast outruns its motion model; one at rest is left to
// the outlier reset, whose restart the fusion's step limit would not undo.
constexpr double kOutrunSpeed = 5.0;  // m/s

}  // namespace

NvStatus NvKalmanCombinedPositionCheck(SNvNavRecord* nav, SNvKalman* k, int32_t m) {
    nav->comb_moved = 0;
    m = std::clamp<int32_t>(m, 0, kNvMaxMeasurements);
    if (nav->cycles_since_reset <= 10 || nav->smoothed_speed < kOutrunSpeed ||
        nav->motion_level != 0.0)
        return ENvOk;
    // Rows the builder skipped hold no line of sight.
    int32_t rows[kNvMaxMeasurements];
    int32_t used = 0;
    for (int32_t r = 1; r <= m; ++r)
        if (k->design[r][10] == 1.0) rows[used++] = r;
    if (used < kFitRows) return ENvOk;
    constexpr int kCols[4] = {1, 4, 7, 10};
    double normal[5][5] = {}, rhs[5][2] = {};
    for (int32_t i = 0; i < used; ++i) {
        const int32_t r = rows[i];
        for (int a = 0; a < 4; ++a) {
            rhs[a + 1][1] += k->design[r][kCols[a]] * k->range_meas[r][1];
            for (int b = 0; b < 4; ++b)
                normal[a + 1][b + 1] += k->design[r][kCols[a]] * k->design[r][kCols[b]];
        }
    }
    double* n[5] = {nullptr, normal[1], normal[2], normal[3], normal[4]};
    double* x[5] = {nullptr, rhs[1], rhs[2], rhs[3], rhs[4]};
    if (NvMatInverse(n, 4, x, 1) < 0) return ENvOk;
    const double hdop = std::sqrt(std::max(normal[1][1] + normal[2][2], 0.0));
    const double east = rhs[1][1], north = rhs[2][1];
    const double move = std::hypot(east, north);
    if (hdop > kFitHdop || move < kRefusedMoveM) return ENvOk;
    double squares = 0.0;
    for (int32_t i = 0; i < used; ++i) {
        const int32_t r = rows[i];
        double fitted = 0.0;
        for (int a = 0; a < 4; ++a) fitted += k->design[r][kCols[a]] * rhs[a + 1][1];
        const double e = k->range_meas[r][1] - fitted;
        squares += e * e;
    }
    const double scatter = std::sqrt(squares / (used - 4));
    if (scatter > kFitScatterShare * move) return ENvOk;
    // The rows are one another's witnesses: the prediction is what is off (a
    // turn the motion model did not follow). Screening them against it would
    // keep out the very rows that say so.
    NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1eP,%4.1f,%4.1f,%4.1f,%i", east, north,
               scatter, used);
    for (double** v : {k->state, k->state_pred}) {
        v[1][1] += east;
        v[4][1] += north;
    }
    for (int32_t i = 0; i < used; ++i) {
        const int32_t r = rows[i];
        k->range_meas[r][1] -= k->design[r][1] * east + k->design[r][4] * north;
    }
    nav->comb_moved = 1;
    return ENvOk;
}

NvStatus NvKalmanCombinedRangeInnovations(SNvNavRecord* nav, SNvKalman* k,
                                          const double* pseudoranges, int32_t n) {
    int32_t skipped = 0;
    for (int32_t i = 1; i <= n; ++i) {
        if (nav->nav_meas.drop_flag[i - 1] == -1) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1fB,%i,%i", i, -1);
            ++skipped;
            continue;
        }
        const int32_t r = i - skipped;
        k->range_meas[r][1] =
            pseudoranges[r - 1] -
            (k->range[r][1] - nav->nav_meas.sat_clock_corr[i - 1] + k->state_pred[10][1]);
    }
    return ENvOk;
}

NvStatus NvKalmanCombinedRangeBias(SNvNavRecord* nav, SNvKalman* k, int32_t n) {
    n = std::clamp(n, 0, 60);
    for (int32_t i = 1; i <= n; ++i) nav->scratch60[i - 1] = k->range_meas[i][1];
    NvHeapSort(nav->scratch60, static_cast<uint32_t>(n), sizeof(double), NvCompareDouble);
    const double md = Median(nav->scratch60, n);
    double mad = 0.0;
    for (int32_t i = 0; i < n; ++i) mad += std::fabs(nav->scratch60[i] - md);
    mad /= std::max(n, 1);
    const bool jump = std::fabs(md) > kClockJump;
    if (jump || ClockStep(k, n, md, mad)) {
        // A receiver clock jump restarts the bias from the drift; a smaller
        // step moves it. Either way the step leaves every innovation.
        if (jump)
            k->state[10][1] = k->state[11][1] * nav->dt;
        else
            k->state[10][1] += md;
        NvMatMultiply(k->state_pred, k->transition, k->state, kNvKalmanStates, kNvKalmanStates,
                      kNvKalmanStates, 1);
        for (int32_t i = 1; i <= n; ++i) {
            k->range_meas[i][1] -= md;
            k->range_aux[i][1] = k->range_meas[i][1];
        }
        nav->comb_range_bias = md;
        return ENvOk;
    }
    double c = 0.0;
    if (mad < 0.4 * std::fabs(md))
        c = md / 2.0;
    else if (mad < 0.6 * std::fabs(md))
        c = md / 4.0;
    for (int32_t i = 1; i <= n; ++i) k->range_aux[i][1] = k->range_meas[i][1] - c;
    nav->comb_range_bias = c;
    return ENvOk;
}

NvStatus NvKalmanCombinedScreenThreshold(SNvNavRecord* nav, SNvKalman* k, int32_t n) {
    float t;
    if (nav->cycles_since_reset > 10) {
        t = n < 4 ? 120.0f : 60.0f;
    } else {
        t = 200.0f;
        int32_t above = 0;
        for (int32_t i = 1; i <= n; ++i) above += std::fabs(k->range_aux[i][1]) > 80.0 ? 1 : 0;
        if (n >= 7 && static_cast<float>(above) / static_cast<float>(n) <= 0.22f) t = 80.0f;
        nav->comb_outlier_sum = 0.0f;
        nav->comb_inflate_hold = 0;
        nav->comb_outlier_score = 0;
    }
    if (nav->wide_screen == 1) t = 200.0f;
    nav->screen_threshold = t;
    return ENvOk;
}

NvStatus NvKalmanCombinedOutlierCheck(SNvNavRecord* nav, SNvKalman* k, int32_t m, int16_t* inflated,
                                      int16_t* keep) {
    float t = nav->screen_threshold;
    const float t2 = 2.0f * t;
    int32_t c1 = 0, c2 = 0;
    for (int32_t i = 1; i <= m; ++i) {
        const double v = std::fabs(k->range_aux[i][1]);
        if (v > t) {
            ++c1;
            NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1e4,%i,%i,%3.3f", i,
                       nav->nav_meas.used_satellites[i - 1], k->range_aux[i][1]);
        }
        if (v > t2) ++c2;
    }
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1e2,%i,%i", c1, c2);
    *inflated = 0;
    *keep = 1;
    const float mm = static_cast<float>(std::max(m, 1));
    const float r1 = static_cast<float>(c1) / mm, r2 = static_cast<float>(c2) / mm;
    const bool gross = std::fabs(nav->comb_range_bias) > kGrossBias || RowsRefuse(r1, r2);
    nav->comb_disagrees = PositionRefused(k, m, t) ? 1 : 0;
    if (gross) {
        if (nav->comb_outlier_score <= 2) {
            nav->comb_outlier_sum = 0.0f;
        } else {
            nav->comb_inflate_hold = 7;
            *inflated = 1;
            for (int32_t i = 1; i <= kNvKalmanStates; ++i)
                for (int32_t j = 1; j <= kNvKalmanStates; ++j) k->cov.p_comb[i][j] *= 2.0;
            t *= 3.0f;
            k->cov.q_comb[12][12] = 2.0;
        }
        nav->comb_outlier_score = static_cast<int16_t>(nav->comb_outlier_score + 2);
        // At rest too: a receiver standing still whose pseudoranges all
        // disagree with the filter is held at a wrong position.
        nav->comb_outlier_sum += r2;
        if (nav->comb_outlier_sum > 2.0f) *keep = 0;
    }
    nav->comb_outlier_score = static_cast<int16_t>(std::max(nav->comb_outlier_score - 1, 0));
    nav->comb_inflate_hold = static_cast<int16_t>(std::max(nav->comb_inflate_hold - 1, 0));
    if (nav->comb_inflate_hold > 0 && *inflated == 0) t *= 2.0f;
    nav->screen_threshold = t;
    return ENvOk;
}

int32_t NvKalmanFindDominantRow(SNvNavRecord* nav, SNvKalman* k, int32_t rows) {
    rows = std::clamp(rows, 0, 60);
    NvHeapSort(nav->scratch60, static_cast<uint32_t>(rows), sizeof(double), NvCompareDouble);
    const double limit = std::max(3.0 * Median(nav->scratch60, rows), 3.0);
    int32_t found = 0;
    double largest = limit;
    for (int32_t j = 1; j <= rows; ++j) {
        if (k->row_contribution[j] > largest) {
            largest = k->row_contribution[j];
            found = j;
        }
    }
    return rows >= 2 ? found : 0;
}

NvStatus NvKalmanCombinedDeweightDominant(SNvNavRecord* nav, SNvKalman* k, int32_t rows,
                                          int16_t* changed) {
    *changed = 0;
    rows = std::clamp(rows, 0, 60);
    for (double& v : k->row_contribution) v = 0.0;
    for (int32_t j = 1; j <= rows; ++j) {
        const double east = k->gain[1][j] * k->range_meas[j][1];
        const double north = k->gain[4][j] * k->range_meas[j][1];
        const double v = std::max(std::fabs(east), std::fabs(north));
        k->row_contribution[j] = v;
        nav->scratch60[j - 1] = v;
    }
    if (!(std::fabs(nav->comb_outlier_sum) < 1e-9f) || nav->cycle_count <= 10) return ENvOk;
    const int32_t f = NvKalmanFindDominantRow(nav, k, rows);
    if (f == 0) return ENvOk;
    double** R = k->cov.r_comb;
    R[f][f] = 2.0 * k->range_meas[f][1] * k->range_meas[f][1];
    for (int32_t j = 1; j <= rows; ++j) R[j][j] *= 0.5;
    *changed = 1;
    return ENvOk;
}

NvStatus NvKalmanCombinedDivergenceMonitor(SNvNavRecord* nav, SNvKalman* k, int32_t heightAided) {
    const float hdop = static_cast<float>(heightAided != 0 ? nav->dop_aided[0] : nav->dop_plain[0]);
    const int32_t pos = ((nav->dop_ring_pos % kDopRing) + kDopRing) % kDopRing;
    nav->dop_ring[pos] = hdop;
    nav->dop_ring_pos = static_cast<int16_t>((pos + 1) % kDopRing);
    if (nav->cycle_count <= kMonitorFromCycle) return ENvOk;
    int32_t above = 0;
    float sum = 0.0f;
    for (float v : nav->dop_ring) {
        above += v > kDivergentDop ? 1 : 0;
        sum += v;
    }
    if (above <= kDivergentCount) return ENvOk;
    NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1ev,%i,%4.4f", above,
               static_cast<double>(sum * 0.025f));
    NvKalmanStorePrediction(k, &nav->combined_solution);
    nav->combined_solution.value[6] = nav->combined_solution.value[7] =
        nav->combined_solution.value[8] = 0.0;
    nav->comb_status = -1;
    nav->comb_diverged = 1;
    return ENvGeneralError;
}
