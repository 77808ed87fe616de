// One cycle of the velocity filter: prediction, Doppler rows, common-offset
// removal, two screenings, an optional zero-vertical-velocity row, update,
// quality, store and DOPs.
#include <algorithm>
#include <cmath>

#include "MathUtiles.h"
#include "NvLog.h"
#include "trnInit.h"
#include "trnNavRecord.h"
#include "trnVelocityFilter.h"

namespace {

constexpr int N = kNvKalmanStates;

// Must run before anything else touches the matrices, since their row counts follow this cycle's
// d. The measurement matrices get one row beyond d.
void LayOut(SNvKalman* k, int32_t d) {
    SNvKalmanArena& a = k->arena;
    k->design = NvNrArenaMatrix(d + 1, N, a.design);
    k->state = NvNrArenaMatrix(N, 1, a.state);
    k->state_pred = NvNrArenaMatrix(N, 1, a.state_pred);
    k->scratch_nn1 = NvNrArenaMatrix(N, N, a.scratch_nn1);
    k->scratch_nn2 = NvNrArenaMatrix(N, N, a.scratch_nn2);
    k->meas = NvNrArenaMatrix(d + 1, 1, a.meas);
    k->meas_pred = NvNrArenaMatrix(d + 1, 1, a.meas_pred);
    k->innovation = NvNrArenaMatrix(d + 1, 1, a.innovation);
    k->innovation_saved = NvNrArenaMatrix(d + 1, 1, a.innovation_saved);
    k->scratch_ikh = NvNrArenaMatrix(N, N, a.scratch_ikh);
    k->gain = NvNrArenaMatrix(N, d + 1, a.gain);
    // NvNavDopplerLsqVelocity lays this matrix out again over the same arena, so its contents do
    // not outlast that call.
    k->geometry = NvNrArenaMatrix(d + 2, N, a.geometry);
    NvKalmanClearMatrices(k, 0);
    // Every row the screening thresholds may read starts at 0, also those
    // this cycle does not write.
    NvMatZero(k->meas, d + 1, 1);
    NvMatZero(k->meas_pred, d + 1, 1);
    NvMatZero(k->innovation, d + 1, 1);
    NvMatZero(k->innovation_saved, d + 1, 1);
    NvMatZero(k->design, d + 1, N);
}

double Horizontal(double** x) {
    return std::hypot(x[2][1], x[5][1]);
}

}  // namespace

NvStatus NvKalmanVelocityFilter(SNvNavRecord* nav) {
    SNvKalman* k = &nav->kalman;
    SNvKalmanCov* cov = &k->cov;
    SNvNavSolution& solution = nav->velocity_solution;
    uint8_t* pad = nav->work_pad;
    const uint32_t padSize = nav->work_pad_size;
    const int32_t n = nav->nav_meas.used_satellite_count;
    const int32_t m = std::clamp<int32_t>(k->n_meas, 0, 60);
    // At least four rows are assumed even when m is smaller. With m = 3 the thresholds also read
    // row 4, which LayOut has set to 0.
    const int32_t d = std::max(4, m);
    int32_t weak = n < 4 ? 1 : 0;
    // Stays -1 if the second pass is skipped, which tells NvKalmanVelocityQuality to compute the
    // value itself.
    double rms = -1.0;
    int32_t large = 0;

    LayOut(k, d);
    // Has to come first, while the solution still holds the velocity it had on entry.
    NvNavStoreVelocityEpoch(nav, solution.value[3], solution.value[4], solution.value[5], 0);
    for (int32_t i = 1; i <= 32; ++i) k->sat_index[i] = static_cast<int16_t>(i);
    nav->vel_trust = 2.0;
    NvKalmanLoadState(k, &solution);
    NvKalmanTraceState("a1e0,%4.4f,%4.4f,%4.4f,%6.4f,%3.4f,%3.4f,%3.4f,%3.4f", solution);
    NvStatus st = NvKalmanPredict(k, cov, 0, pad, padSize);
    if (st < 0) return st;
    // With no satellites the prediction becomes the state, with states 3, 6, 9 and 12 cleared, but
    // velocity_solution is not rewritten.
    if (n == 0) {
        for (int32_t i = 1; i <= N; ++i) k->state[i][1] = k->state_pred[i][1];
        k->state[3][1] = k->state[6][1] = k->state[9][1] = k->state[12][1] = 0.0;
        nav->vel_filter_used = 0;
        return ENvOk;
    }
    int32_t built = 0;
    NvKalmanBuildRows(k, &nav->nav_meas, nav->sat_state, nav->meas_corr, nav->meas_los, 0, &built);
    double median = 0.0, mean = 0.0, spread = 0.0, residualSpread = 0.0;
    NvKalmanDopplerInnovations(k, &nav->nav_meas, 0, nav->scratch60, &median, &mean, &spread,
                               &residualSpread);
    const int32_t rows = std::min(n, kNvNavMeasSlots);
    int32_t offset = 0;
    // A shift shared by the rows would make good measurements look large and be screened out. A
    // median of 2.5 is removed if the residual spread is 0.4 but not if it is 1.5; above 4 the
    // spread no longer matters.
    if ((std::fabs(median) > 2.0 && residualSpread < 1.0) || std::fabs(median) > 4.0) {
        for (int32_t i = 1; i <= rows; ++i) k->innovation[i][1] -= median;
        offset = 1;
    }
    // Taken from the prediction because this cycle's state is not computed yet.
    const double predictedSpeed = Horizontal(k->state_pred);
    const double h = NvKalmanFirstScreenThreshold(nav, k, d);
    NvKalmanDopplerNoise(cov, &nav->nav_meas, predictedSpeed);

    // The threshold step left its own flags here, so they are cleared and the screening starts
    // from the threshold alone.
    for (int32_t i = 0; i <= kNvKalmanMaxRows; ++i) k->excluded_list[i] = 0;
    int32_t a1 = 0, unused = 0;
    NvKalmanScreenResiduals(k, cov, &nav->nav_meas, m, &a1, &unused, 0, 0, 0.0f,
                            nav->vel_screen_threshold, k->excluded_list, nullptr, 0, 0.0);
    // The offset was removed for the screening only; the update works on the full innovations.
    if (offset == 1)
        for (int32_t i = 1; i <= rows; ++i) k->innovation[i][1] += median;
    nav->prev_excluded[0] = static_cast<int16_t>(a1);
    nav->prev_excluded[1] = 0;
    if (m - a1 <= 0) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1dW,%i,%i", k->n_meas, a1);
        NvKalmanStorePredictionOnly(k, &solution);
        // Distinguishes this case from the 0 used when there were no satellites.
        nav->vel_filter_used = -1;
        return ENvOk;
    }

    int32_t a2 = 0;
    // A second screening needs at least four rows after the first; otherwise a2 stays 0 and the
    // first screening stands.
    const bool second = m - a1 > 3;
    if (second) {
        // The second threshold replaces the innovations with magnitudes of post-update residuals.
        // The saved values are put back after the pass for the final update.
        for (int32_t i = 1; i <= d; ++i) k->innovation_saved[i][1] = k->innovation[i][1];
        st = NvKalmanComputeGain(k, cov, 0, a1, 0, 0, 0, pad, padSize);
        if (st < 0) {
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_DATA, "", "a1dU");
            return st;
        }
        NvKalmanUpdateState(k, &nav->nav_meas, 0, 0, 0, 0);
        // Limited before the second threshold, so the residuals are judged against the velocity
        // the turn limit allows.
        NvKalmanLimitTurn(nav, k, Horizontal(k->state));
        for (double& v : nav->scratch60) v = 0.0;
        double t2 = 0.0;
        NvKalmanSecondScreenThreshold(nav, k, d - a1, d, a1, &t2, &a2);
        // Reads the residuals left by the threshold step; losing their signs does not matter to
        // squares and magnitudes.
        NvKalmanResidualRms(k, cov, d - a1, &rms, &large);
        if (a2 >= 1) {
            for (int32_t i = 0; i <= kNvKalmanMaxRows; ++i) k->excluded_list2[i] = 0;
            int32_t removed = 0;
            NvKalmanScreenResiduals(k, cov, &nav->nav_meas, d - a1, &removed, &unused, 0, 1, 0.0f,
                                    t2, k->excluded_list2, nullptr, 0, 0.0);
            if (removed != a2)
                NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1dX,%i,%i", removed, a2);
        }
        for (int32_t i = 1; i <= d; ++i) k->innovation[i][1] = k->innovation_saved[i][1];
    }
    nav->comb_used_sats = static_cast<int16_t>(d - a2 - a1);
    // Unlike the first screening's exit, this one returns an error.
    if (a1 + a2 >= m) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1dW,%i,%i", k->n_meas, a1);
        NvKalmanStorePredictionOnly(k, &solution);
        return ENvGeneralError;
    }
    // Passes only the rows removed since the last gain step: a2 after a second pass, otherwise a1.
    st = NvKalmanComputeGain(k, cov, 0, second ? a2 : a1, 0, 0, 0, pad, padSize);
    if (d - a2 - a1 < 4 || NvKalmanVerticalMotionSuspect(k) == 1) weak = 1;
    // Too few rows, or an unlikely climb, leave the vertical velocity poorly fixed. A row is added
    // for it and the gain is computed again, because the earlier gain does not include that row.
    if (weak == 1) {
        NvKalmanInsertAidingRow(k, cov, 0.0f, n, 0, a1 + a2, 0, 0);
        if (m - a1 < 2) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1dV,%i,%i", k->n_meas, a1);
            NvKalmanStorePredictionOnly(k, &solution);
            return ENvOk;
        }
        st = NvKalmanComputeGain(k, cov, 0, 0, 0, 1, 0, pad, padSize);
    }
    if (st < 0) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_DATA, "", "a1dU");
        return st;
    }
    NvKalmanUpdateState(k, &nav->nav_meas, 0, a1 + a2, 0, 0);
    // speed is read after the limit, and the quality step then uses it.
    NvKalmanLimitTurn(nav, k, Horizontal(k->state));
    const double speed = Horizontal(k->state);
    NvKalmanUpdateCovariance(k, cov, &nav->nav_meas, 0, a1 + a2, 0, pad, padSize);
    SNvVelocityQualityInput in{
        m, a1, a2, rms, h, mean, spread, offset, speed, large, nav->cycle_count};
    // Runs before the store because it may replace the state with the stationary one, which is
    // what must reach velocity_solution.
    NvKalmanVelocityQuality(nav, k, in);
    st = NvKalmanStoreState(k, &solution);
    NvKalmanComputeDop(nav, k, built, nav->dop_aided, nav->reference_ecef, 0);
    NvKalmanTraceState("a1dT,%4.4f,%4.4f,%4.4f,%6.4f,%3.4f,%3.4f,%3.4f,%3.4f", solution);
    return st;
}
