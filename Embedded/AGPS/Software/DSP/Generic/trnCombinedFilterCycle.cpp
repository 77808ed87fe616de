// One cycle of the combined range-velocity filter: prediction, pseudoranges
// rebuilt around the reference, clock-jump absorption, adaptive screening,
// optional height row, dominant-satellite de-weighting, update, store and the
// divergence monitor.
#include <algorithm>
#include <cmath>

#include "MathUtiles.h"
#include "NvLog.h"
#include "NvPseudorange.h"
#include "trnCoast.h"
#include "trnCombinedFilter.h"
#include "trnNavRecord.h"

namespace {

// Runs one filter cycle as a fixed sequence over the matrices held in the record's SNvKalman.
// LayOut binds them to the arena, the prediction fills state_pred, and the calls after it build
// rows, innovations and a threshold for the screening. Screening returns two exclusion counts, a
// and b, which the gain, update and covariance steps must all receive unchanged. The gain is
// worked out again whenever a height row or a changed r_comb makes the last one stale. Results
// reach combined_solution only through one of the two store calls.
constexpr int N = kNvKalmanStates;
constexpr int32_t kMaxSatellites = 59;
constexpr int32_t kHeightRowBelow = 11;
constexpr double kC = 299792458.0;

// Matrices are bound anew each cycle because their sizes follow the satellite count. There are two
// rows per satellite plus one spare for the height row, so u = 7 gives 15. Those that are filled
// only in part are zeroed, as the arena is reused from cycle to cycle.
void LayOut(SNvKalman* k, int32_t u) {
    SNvKalmanArena& a = k->arena;
    const int32_t rows = 2 * u + 1;
    k->design = NvNrArenaMatrix(rows, N, a.design);
    k->gain = NvNrArenaMatrix(N, rows, a.gain);
    k->state = NvNrArenaMatrix(N, 1, a.state);
    k->state_pred = NvNrArenaMatrix(N, 1, a.state_pred);
    k->scratch_nn1 = NvNrArenaMatrix(N, N, a.scratch_nn1);
    k->scratch_nn2 = NvNrArenaMatrix(N, N, a.scratch_nn2);
    k->meas = NvNrArenaMatrix(u + 1, 1, a.meas);
    k->range = NvNrArenaMatrix(u + 1, 1, a.range);
    k->range_meas = NvNrArenaMatrix(u + 1, 1, a.range_meas);
    k->range_aux = NvNrArenaMatrix(u + 1, 1, a.range_aux);
    k->scratch_ikh = NvNrArenaMatrix(N, N, a.scratch_ikh);
    k->meas_pred = NvNrArenaMatrix(rows, 1, a.meas_pred);
    k->innovation = NvNrArenaMatrix(rows, 1, a.innovation);
    NvKalmanClearMatrices(k, 2);
    NvMatZero(k->design, rows, N);
    NvMatZero(k->innovation, rows, 1);
    NvMatZero(k->meas_pred, rows, 1);
    for (double** v : {k->meas, k->range, k->range_meas, k->range_aux}) NvMatZero(v, u + 1, 1);
}

}  // namespace

NvStatus NvKalmanCombinedFilter(SNvNavRecord* nav) {
    SNvKalman* k = &nav->kalman;
    SNvKalmanCov* cov = &k->cov;
    SNvNavMeasurements& meas = nav->nav_meas;
    SNvNavSolution& solution = nav->combined_solution;
    // The clamp keeps n within the local arrays below, while m further caps the rows the filter
    // builds.
    const int32_t n = std::clamp<int32_t>(meas.used_satellite_count, 0, kNvMaxMeasurements);
    const int32_t m = std::min(n, kMaxSatellites);
    k->n_meas = static_cast<int16_t>(m);
    // At least four satellites' worth of rows is laid out even when fewer are used: m = 2 still
    // gives 9 rows.
    const int32_t u = std::max(4, m);
    int32_t heightAided = n < kHeightRowBelow ? 1 : 0;
    LayOut(k, u);

    // Position states are offsets from the local reference, which the fusion step moves onto each
    // new position, so every cycle starts again at the origin.
    solution.value[0] = solution.value[1] = solution.value[2] = 0.0;
    NvKalmanLoadState(k, &solution);
    NvKalmanTraceState("a1dR,%4.4f,%4.4f,%4.4f,%6.4f,%3.4f,%3.4f,%3.4f,%3.4f", solution);
    // In the first cycles the covariance only gains q_comb and is not carried through the
    // transition.
    if (nav->cycle_count <= 1) {
        NvMatMultiply(k->state_pred, k->transition, k->state, N, N, N, 1);
        NvMatAdd(cov->p_comb, cov->p_comb, cov->q_comb, N, N);
    } else {
        const NvStatus st = NvKalmanPredict(k, cov, 2, nav->work_pad, nav->work_pad_size);
        if (st < 0) return st;
    }
    // The step covers every cycle since the last update, but coasted cycles in
    // between already carried the reference and the clock to the previous fix
    // time: the state goes on from there, else it travels the gap twice. The
    // covariance keeps the whole step's growth.
    double sinceReference = nav->dt;
    // For steps up to 1.5 s sinceReference stays equal to dt and the branch below is skipped. With
    // dt = 3 and 1 s between fix times, 1 < 2.5 holds and the state is predicted again over 1 s.
    if (nav->dt > 1.5) NvNavFixTimeStep(&nav->fix_time, &nav->previous_fix_time, &sinceReference);
    if (sinceReference > 0.0 && sinceReference < nav->dt - 0.5) {
        NvKalmanSetTransition(k, sinceReference);
        NvMatMultiply(k->state_pred, k->transition, k->state, N, N, N, 1);
        // The transition goes back to the full step, the one the covariance was predicted with.
        NvKalmanSetTransition(k, nav->dt);
    }

    // Pseudoranges around the reference (the local origin), packed by kept row.
    double predicted[kNvMaxMeasurements] = {}, pseudoranges[kNvMaxMeasurements] = {};
    int16_t satellites[kNvMaxMeasurements];
    for (int32_t i = 0; i < n; ++i)
        satellites[i] = meas.drop_flag[i] == -1 ? -1 : meas.used_satellites[i];
    const double origin[3] = {0.0, 0.0, 0.0};
    NvCodePhaseToPseudorange(&nav->meas_corr[1], origin, meas.meas, predicted, pseudoranges,
                             meas.sat_clock_corr, n, satellites);
    // The scaling must come after the conversion above and before the range innovations, which
    // expect metres. It works in place, so a second pass over the same measurements would scale
    // them twice.
    for (int32_t i = 0; i < std::min<int32_t>(meas.n_used, kNvNavMeasSlots); ++i)
        meas.sat_clock_corr[i] *= kC;

    int32_t built = 0;
    NvKalmanBuildRows(k, &meas, nav->sat_state, nav->meas_corr, nav->meas_los, 2, &built);
    double median = 0.0, mean = 0.0, spread = 0.0, residualSpread = 0.0;
    NvKalmanDopplerInnovations(k, &meas, 2, nav->scratch60, &median, &mean, &spread,
                               &residualSpread);
    // The order matters: the position check takes its move out of range_meas before the bias and
    // the threshold are formed, and the outlier check may scale that threshold before the
    // screening uses it.
    NvKalmanCombinedRangeInnovations(nav, k, pseudoranges, n);
    NvKalmanCombinedPositionCheck(nav, k, m);
    NvKalmanCombinedRangeBias(nav, k, n);
    NvKalmanCombinedScreenThreshold(nav, k, n);
    int16_t inflated = 0, keep = 1;
    NvKalmanCombinedOutlierCheck(nav, k, m, &inflated, &keep);
    nav->comb_inflated = inflated;

    for (int16_t& f : k->screen_flags) f = 0;
    int32_t a = 0, b = 0;
    NvKalmanScreenResiduals(k, cov, &meas, m, &a, &b, 2, 0, nav->screen_threshold,
                            nav->vel_screen_threshold, k->excluded_list, k->screen_flags,
                            nav->comb_inflated, nav->comb_status);
    // Raised before the row count is tested, so the reset request stands even if the cycle ends
    // early.
    if (keep == 0) nav->comb_reset_flag = nav->comb_reset_flag2 = 1;
    nav->comb_used_sats = static_cast<int16_t>((2 * m - a - b) / 2);
    // Each satellite offers two rows: m = 4 with a = 3 and b = 3 leaves 2, too few. The prediction
    // is then stored alone, and comb_status -1 makes the fusion step bypass the smoother.
    if (2 * m - a - b < 3) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1dQ,%i,%i", k->n_meas, b);
        NvKalmanStorePredictionOnly(k, &solution);
        nav->comb_status = -1;
        return ENvGeneralError;
    }
    NvStatus st = NvKalmanComputeGain(k, cov, 2, b, a, 0, 0, nav->work_pad, nav->work_pad_size);
    if (st < 0) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_DATA, "", "a1dP");
        return st;
    }
    // Exclusions can call for height aiding that the raw count did not: u = 12 with b = 2 leaves
    // 10, below 11.
    if (u - b < kHeightRowBelow) heightAided = 1;
    if (heightAided == 1) {
        NvKalmanInsertAidingRow(k, cov, nav->height_ref, m, b, a, 2, nav->height_sigma);
        // The gain above was computed without the height row, so it has to be formed again.
        st = NvKalmanComputeGain(k, cov, 2, 0, 0, 1, 0, nav->work_pad, nav->work_pad_size);
        if (st < 0) {
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_DATA, "", "a1dP");
            return st;
        }
    }
    int16_t changed = 0;
    NvKalmanCombinedDeweightDominant(nav, k, u - b, &changed);
    // A de-weighted satellite changes r_comb, which the existing gain no longer matches.
    if (changed == 1) {
        st = NvKalmanComputeGain(k, cov, 2, 0, 0, 0, 1, nav->work_pad, nav->work_pad_size);
        if (st < 0) {
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_DATA, "", "a1dP");
            return st;
        }
    }
    NvKalmanUpdateState(k, &meas, 2, a, b, heightAided);
    st = NvKalmanUpdateCovariance(k, cov, &meas, 2, a, b, nav->work_pad, nav->work_pad_size);
    if (st < 0) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_DATA, "", "a1dO");
        return st;
    }
    // Reached only once the covariance update has succeeded. The monitor runs only after a good
    // store, and its status then becomes the cycle's result.
    st = NvKalmanStoreState(k, &solution);
    nav->comb_clock_bias = solution.value[9];
    if (st >= 0) st = NvKalmanCombinedDivergenceMonitor(nav, k, heightAided);
    NvKalmanTraceState("a1dN,%4.4f,%4.4f,%4.4f,%6.4f,%3.4f,%3.4f,%3.4f,%3.4f", solution);
    return st;
}
