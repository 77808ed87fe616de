// Filter steps that the velocity filter and the combined filter share.
#include "trnKalman.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "MathUtiles.h"
#include "MathUtilesFloat.h"
#include "NvGeodesy.h"
#include "NvLog.h"
#include "NvMathFloat.h"
#include "NvWorkPad.h"
#include "trnNavRecord.h"

namespace {

constexpr int N = kNvKalmanStates;

// Mode 0 selects the velocity filter's matrices, any other mode those of the combined filter.
double** CovP(SNvKalmanCov* cov, int32_t mode) {
    return mode == 0 ? cov->p_vel : cov->p_comb;
}
double** CovQ(SNvKalmanCov* cov, int32_t mode) {
    return mode == 0 ? cov->q_vel : cov->q_comb;
}
double** CovR(SNvKalmanCov* cov, int32_t mode) {
    return mode == 0 ? cov->r_vel : cov->r_comb;
}

// Float blocks carved from a private copy of the caller's pad.
struct PadCopy {
    // The cursor is held by value, so the caller's pad does not advance: each filter step starts
    // at the same address and overwrites the blocks of the step before. Nothing taken here may be
    // kept beyond the call.
    uint8_t* cursor;
    int32_t remaining;
    PadCopy(uint8_t* pad, uint32_t size)
        : cursor(pad), remaining(static_cast<int32_t>(std::min<uint32_t>(size, 0x7FFFFFFF))) {}
    // Null when the pad is absent or exhausted. Callers chain their requests, so testing the last
    // block proves that all were obtained.
    float* Take(int32_t elements) {
        if (cursor == nullptr) return nullptr;
        void* block = nullptr;
        if (NvWorkPadAllocate(&block, static_cast<uint32_t>(elements) * 4u, &cursor, &remaining) !=
            ENvOk)
            return nullptr;
        return static_cast<float*>(block);
    }
};

// Moves rows first..last-1 of a column vector up by one (row i takes i+1).
void ShiftUp(double** v, int32_t first, int32_t last) {
    // Row `last` is read and keeps its value, so it must exist, and the caller treats it as
    // surplus afterwards.
    for (int32_t i = first; i < last; ++i) v[i][1] = v[i + 1][1];
}

void ShiftUpI16(int16_t* v, int32_t first, int32_t last) {
    last = std::min<int32_t>(last, kNvKalmanMaxRows);
    for (int32_t i = first; i < last; ++i) v[i] = v[i + 1];
}

// Removes index o from the square matrix over o..last-1: rows then columns
// move up by one, over size rows and columns.
void RemoveSquare(double** r, int32_t o, int32_t last, int32_t size) {
    // Removing 2 from a 4 x 4 matrix with last = 4 moves rows 3 and 4 to 2 and 3, then the columns
    // likewise. The remaining variances and covariances thus stay with their measurements; the
    // last row and column hold leftovers.
    for (int32_t i = o; i < last; ++i)
        for (int32_t j = 1; j <= size; ++j) r[i][j] = r[i + 1][j];
    for (int32_t j = o; j < last; ++j)
        for (int32_t i = 1; i <= size; ++i) r[i][j] = r[i][j + 1];
}

void SetRow4(double** g, int32_t row, double a, double b, double c, double d) {
    g[row][1] = a;
    g[row][2] = b;
    g[row][3] = c;
    g[row][4] = d;
}

void DopTriple(double** q, double out[3]) {
    // Horizontal, position and vertical DOP, from the diagonal in the order east, north, up. A
    // negative sum would give NaN, so NvKalmanComputeDop tests the first two terms beforehand.
    out[0] = std::sqrt(q[1][1] + q[2][2]);
    out[1] = std::sqrt(q[1][1] + q[2][2] + q[3][3]);
    out[2] = std::sqrt(q[3][3]);
}

// Unit vector from the reference towards the Earth's centre, east, north, up.
void DownVector(const double reference[3], double out[3]) {
    const double zero[3] = {0.0, 0.0, 0.0};
    double local[3];
    // The conversion yields north, east, up, while the geometry rows run east, north, up; hence
    // the swap below.
    NvEcefDifferenceToLocal(zero, reference, local);
    double norm = std::sqrt(local[0] * local[0] + local[1] * local[1] + local[2] * local[2]);
    // Guards the division for a reference at the Earth's centre.
    if (norm < 1e-9) norm = 0.1;
    out[0] = local[1] / norm;
    out[1] = local[0] / norm;
    out[2] = local[2] / norm;
}

}  // namespace

// Binds every matrix of the filter to its arena at full capacity. It has to run before any other
// step, and again after code that reshaped the views, such as the initial fix. n_meas is not set
// here; the caller supplies it before NvKalmanClearMatrices, which sizes its work by it.
NvStatus NvKalmanLayout(SNvKalman* k) {
    if (k == nullptr) return ENvInvalidArgument;
    SNvKalmanArena& a = k->arena;
    constexpr int R = kNvKalmanMaxRows;
    k->transition = NvNrArenaMatrix(N, N, a.transition);
    k->design = NvNrArenaMatrix(R, N, a.design);
    k->gain = NvNrArenaMatrix(N, R, a.gain);
    k->state = NvNrArenaMatrix(N, 2, a.state);
    k->state_pred = NvNrArenaMatrix(N, 2, a.state_pred);
    k->transition_t = NvNrArenaMatrix(N, N, a.transition_t);
    k->scratch_nn1 = NvNrArenaMatrix(N, N, a.scratch_nn1);
    k->scratch_nn2 = NvNrArenaMatrix(N, N, a.scratch_nn2);
    k->meas = NvNrArenaMatrix(R, 2, a.meas);
    k->scratch_pht = NvNrArenaMatrix(R, R, a.scratch_pht);
    k->scratch_ht = NvNrArenaMatrix(R, R, a.scratch_ht);
    k->scratch_s = NvNrArenaMatrix(R, R, a.scratch_s);
    k->scratch_ikh = NvNrArenaMatrix(N, N, a.scratch_ikh);
    k->meas_pred = NvNrArenaMatrix(R, 2, a.meas_pred);
    k->innovation = NvNrArenaMatrix(R, 2, a.innovation);
    k->innovation_saved = NvNrArenaMatrix(R, 2, a.innovation_saved);
    k->correction = NvNrArenaMatrix(N, 2, a.correction);
    k->range = NvNrArenaMatrix(R, 2, a.range);
    k->range_meas = NvNrArenaMatrix(R, 2, a.range_meas);
    k->range_aux = NvNrArenaMatrix(R, 2, a.range_aux);
    k->geometry = NvNrArenaMatrix(kNvKalmanGeometryRows, N, a.geometry);
    k->n_states = N;
    return ENvOk;
}

NvStatus NvKalmanCovLayout(SNvKalmanCov* cov, SNvKalmanCovArena* a, int32_t count) {
    if (cov == nullptr || a == nullptr) return ENvInvalidArgument;
    cov->p_vel = NvNrArenaMatrix(N, N, a->p_vel);
    cov->p_comb = NvNrArenaMatrix(N, N, a->p_comb);
    cov->q_vel = NvNrArenaMatrix(N, N, a->q_vel);
    cov->q_comb = NvNrArenaMatrix(N, N, a->q_comb);
    cov->r_vel = NvNrArenaMatrix(kNvKalmanMaxR, kNvKalmanMaxR, a->r_vel);
    cov->r_comb = NvNrArenaMatrix(kNvKalmanMaxR, kNvKalmanMaxR, a->r_comb);
    cov->aux60 = NvNrArenaMatrix(60, 2, a->aux60);
    cov->p_saved = NvNrArenaMatrix(N, N, a->p_saved);
    cov->n_states = N;
    // NvKalmanScreenResiduals takes this count as the size of the covariance it compacts.
    cov->n_meas = static_cast<int16_t>(std::clamp(count, 0, 60));
    return ENvOk;
}

NvStatus NvNavSolutionCopy(const SNvNavSolution* source, SNvNavSolution* target) {
    if (source == nullptr || target == nullptr) return ENvInvalidArgument;
    *target = *source;
    return ENvOk;
}

// n_meas must already hold the number of measurements. In mode 2 each has a pseudorange row and a
// Doppler row, hence the doubled sizes. The clearing is needed because NvKalmanBuildRows writes
// only the non-zero columns of a row, and entries of the last cycle would otherwise remain.
NvStatus NvKalmanClearMatrices(SNvKalman* k, int32_t mode) {
    const int32_t m = k->n_meas;
    if (mode == 2) {
        NvMatZero(k->design, 2 * m, N);
        NvMatZero(k->gain, N, 2 * m);
    } else {
        NvMatZero(k->design, m, N);
        NvMatZero(k->gain, N, m);
        NvMatZero(k->geometry, m, 4);
    }
    NvMatZero(k->state, N, 1);
    NvMatZero(k->state_pred, N, 1);
    NvMatZero(k->scratch_nn1, N, N);
    NvMatZero(k->scratch_nn2, N, N);
    NvMatZero(k->scratch_ikh, N, N);
    if (mode == 0) {
        NvMatZero(k->meas, m, 1);
        NvMatZero(k->meas_pred, m, 1);
        NvMatZero(k->innovation, m, 1);
    } else if (mode == 2) {
        NvMatZero(k->meas, m, 1);
        NvMatZero(k->meas_pred, m, 1);
        NvMatZero(k->innovation, 2 * m, 1);
        NvMatZero(k->range, m, 1);
        NvMatZero(k->range_meas, m, 1);
    }
    return ENvOk;
}

NvStatus NvKalmanLoadState(SNvKalman* k, const SNvNavSolution* solution) {
    // The state keeps position, velocity and acceleration of one axis side by side: east in 1 to
    // 3, north in 4 to 6, up in 7 to 9, then clock bias, drift and drift rate in 10 to 12. The
    // table converts from the solution's own order.
    for (int i = 0; i < 12; ++i) k->state[kNvSolutionToState[i]][1] = solution->value[i];
    return ENvOk;
}

NvStatus NvKalmanStoreState(SNvKalman* k, SNvNavSolution* solution) {
    // Only the twelve values are written; other members of the solution stay as they are.
    for (int i = 0; i < 12; ++i) solution->value[i] = k->state[kNvSolutionToState[i]][1];
    return ENvOk;
}

NvStatus NvKalmanStorePrediction(SNvKalman* k, SNvNavSolution* solution) {
    for (int i = 0; i < 12; ++i) solution->value[i] = k->state_pred[kNvSolutionToState[i]][1];
    return ENvOk;
}

void NvKalmanStorePredictionOnly(SNvKalman* k, SNvNavSolution* solution) {
    NvKalmanStorePrediction(k, solution);
    // Must follow the copy, which would fill these three entries again.
    solution->value[6] = solution->value[7] = solution->value[8] = 0.0;
}

// The format has to hold eight floating-point conversions, with east before north.
void NvKalmanTraceState(const char* format, const SNvNavSolution& s) {
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", format, s.value[4], s.value[3], s.value[5],
               s.value[9], s.value[10], s.value[11], s.value[7], s.value[6]);
}

// Four equal blocks, for east, north, up and clock, each with constant acceleration over dt. With
// dt = 2 a position gains 2 x velocity + 2 x acceleration. The transpose is stored too, because
// the double-precision prediction reads it; both must come from the same dt.
NvStatus NvKalmanSetTransition(SNvKalman* k, double dt) {
    NvMatZero(k->transition, N, N);
    for (int b = 1; b <= 10; b += 3) {
        k->transition[b][b] = k->transition[b + 1][b + 1] = k->transition[b + 2][b + 2] = 1.0;
        k->transition[b][b + 1] = k->transition[b + 1][b + 2] = dt;
        k->transition[b][b + 2] = dt * dt * 0.5;
    }
    NvMatTranspose(k->transition_t, k->transition, N, N);
    return ENvOk;
}

// Computes x = Fx and P = FPF' + Q, in single precision on the pad if it suffices, otherwise in
// double precision in the filter's own scratch matrices. The covariance is replaced in place, so a
// second call advances it twice.
NvStatus NvKalmanPredict(SNvKalman* k, SNvKalmanCov* cov, int32_t mode, uint8_t* pad,
                         uint32_t padSize) {
    double** P = CovP(cov, mode);
    double** Q = CovQ(cov, mode);
    PadCopy work(pad, padSize);
    float* x = work.Take(N);
    float* xp = x ? work.Take(N) : nullptr;
    float* A = xp ? work.Take(N * N) : nullptr;
    float* Qf = A ? work.Take(N * N) : nullptr;
    float* Pf = Qf ? work.Take(N * N) : nullptr;
    float* Pout = Pf ? work.Take(N * N) : nullptr;
    if (Pout != nullptr) {
        NvMathFloatFromMatrix(x, k->state, N, 1);
        NvMathFloatFromMatrix(A, k->transition, N, N);
        NvMathFloatFromMatrix(Qf, Q, N, N);
        NvMathFloatFromMatrix(Pf, P, N, N);
        NvMatVecMultiplyFloat(xp, A, x, N);
        // The unused rest of the pad serves as scratch. Results are copied back only on success,
        // so the fallback below still starts from the untouched covariance.
        if (NvKalmanCovPredictFloat(Pout, Pf, A, Qf, N, work.cursor, work.remaining) == ENvOk) {
            NvMathFloatToMatrix(k->state_pred, xp, N, 1);
            NvMathFloatToMatrix(P, Pout, N, N);
            return ENvOk;
        }
    }
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1fS");
    NvMatMultiply(k->state_pred, k->transition, k->state, N, N, N, 1);
    NvMatMultiply(k->scratch_nn1, P, k->transition_t, N, N, N, N);
    NvMatMultiply(k->scratch_nn2, k->transition, k->scratch_nn1, N, N, N, N);
    NvMatAdd(P, k->scratch_nn2, Q, N, N);
    return ENvOk;
}

// Forms K = PH'(HPH' + R)^-1 after bringing n_meas to the number of rows really present, which the
// screening and the aiding row leave to this call. The state and covariance updates rely on that
// count, so this step comes before them.
NvStatus NvKalmanComputeGain(SNvKalman* k, SNvKalmanCov* cov, int32_t mode, int32_t b, int32_t c,
                             int32_t e, int32_t keepCount, uint8_t* pad, uint32_t padSize) {
    if (mode == 2 && keepCount == 0) {
        // Eight satellites with b = 1 and c = 2 leave 16 - 3 = 13 rows; a non-zero e is instead
        // added to the present count. A non-zero keepCount leaves the count alone, for a repeated
        // call.
        k->n_meas = static_cast<int16_t>(e != 0 ? k->n_meas + e : 2 * k->n_meas - b - c);
    } else if (mode == 0) {
        // Eight rows with one dropped and an aiding row added, e = 1, make 8 again.
        k->n_meas = static_cast<int16_t>(k->n_meas - b + (e == 1 ? 1 : 0));
    }
    const int32_t m = k->n_meas;
    // Rows beyond the object's capacity are refused like an empty system.
    if (m <= 0 || m > kNvKalmanMaxRows) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1fX,%i,%i,%i", c, m, b);
        return ENvGeneralError;
    }
    double** P = CovP(cov, mode);
    double** R = CovR(cov, mode);
    PadCopy work(pad, padSize);
    float* K = work.Take(N * m);
    float* Pf = K ? work.Take(N * N) : nullptr;
    float* H = Pf ? work.Take(m * N) : nullptr;
    float* Rf = H ? work.Take(m * m) : nullptr;
    if (Rf != nullptr) {
        NvMathFloatFromMatrix(Pf, P, N, N);
        NvMathFloatFromMatrix(Rf, R, m, m);
        NvMathFloatFromMatrix(H, k->design, m, N);
        if (NvKalmanGainFloat(K, Pf, H, Rf, N, m, work.cursor, work.remaining) == ENvOk) {
            NvMathFloatToMatrix(k->gain, K, N, m);
            return ENvOk;
        }
    }
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1fY");
    // The row count can be larger or smaller than the twelve states, and scratch_ht serves first
    // as the transpose and then as the work matrix of the inversion, so it is shaped for the
    // larger of the two.
    const int32_t t = std::max(m, 2);
    k->scratch_ht = NvNrArenaMatrix(std::max(m, N), t, k->arena.scratch_ht);
    k->scratch_pht = NvNrArenaMatrix(std::max(N, m), t, k->arena.scratch_pht);
    k->scratch_s = NvNrArenaMatrix(t, t, k->arena.scratch_s);
    NvMatTranspose(k->scratch_ht, k->design, m, N);
    NvMatMultiply(k->scratch_pht, P, k->scratch_ht, N, N, N, m);
    NvMatMultiply(k->scratch_s, k->design, k->scratch_pht, m, N, N, m);
    NvMatAdd(k->scratch_s, k->scratch_s, R, m, m);
    // Inverts scratch_s in place. scratch_pht is not passed, so PH' is still there for the gain.
    const NvStatus st = NvMatInverse(k->scratch_s, m, k->scratch_ht, m);
    if (st < 0) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1fV");
        return st;
    }
    NvMatMultiply(k->gain, k->scratch_pht, k->scratch_s, N, m, m, m);
    return ENvOk;
}

// Applies x = predicted x + K x innovation. In mode 2 the two kinds of innovation are first joined
// into one column in the row order of the design matrix: pseudoranges, aiding row, Dopplers. Here
// b counts dropped Doppler rows, c dropped pseudorange rows and d the added aiding row.
NvStatus NvKalmanUpdateState(SNvKalman* k, const SNvNavMeasurements* nav, int32_t mode, int32_t b,
                             int32_t c, int32_t d) {
    k->correction = NvNrArenaMatrix(N, 2, k->arena.correction);
    const int32_t m = k->n_meas;
    if (mode == 2) {
        const int32_t count = nav->used_satellite_count;
        const int32_t kk = d - c;
        // With 8 satellites, b = 1, c = 2 and d = 1, kk is -1: 7 rows of pseudorange and aiding
        // plus 7 Dopplers, so m must be at least 14.
        if (m < kk + 2 * count - b || m > kNvKalmanMaxRows) {
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_DATA, "", "a1fH,%i,%i", 2 * count, 2 * m);
            return ENvGeneralError;
        }
        // The Doppler innovations go below the pseudorange block.
        for (int32_t i = count - b; i >= 1; --i)
            k->innovation[kk + count + i][1] = k->innovation[i][1];
        // Only after the Dopplers have moved down are their old rows free for this block.
        for (int32_t i = 1; i <= kk + count; ++i) k->innovation[i][1] = k->range_meas[i][1];
    }
    NvMatMultiply(k->correction, k->gain, k->innovation, N, m, m, 1);
    NvMatAdd(k->state, k->state_pred, k->correction, N, 1);
    return ENvOk;
}

// Computes P = (I - KH)P. The gain and design must still be those of the preceding gain step, with
// n_meas unchanged.
NvStatus NvKalmanUpdateCovariance(SNvKalman* k, SNvKalmanCov* cov, const SNvNavMeasurements* nav,
                                  int32_t mode, int32_t b, int32_t c, uint8_t* pad,
                                  uint32_t padSize) {
    const int32_t m = k->n_meas;
    const int32_t count = nav->used_satellite_count;
    if ((mode == 2 && m < 2 * count - b - c) || m <= 0 || m > kNvKalmanMaxRows) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_DATA, "", "a1g1,%i,%i", 2 * count, 2 * m);
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1fE");
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_DATA, "", "a1fD,%i,%i", 2 * count, 2 * m);
        return ENvGeneralError;
    }
    double** P = CovP(cov, mode);
    PadCopy work(pad, padSize);
    float* K = work.Take(N * m);
    float* Pf = K ? work.Take(N * N) : nullptr;
    float* H = Pf ? work.Take(m * N) : nullptr;
    if (H != nullptr) {
        NvMathFloatFromMatrix(K, k->gain, N, m);
        NvMathFloatFromMatrix(Pf, P, N, N);
        NvMathFloatFromMatrix(H, k->design, m, N);
        if (NvKalmanCovUpdateFloat(Pf, K, H, N, m, work.cursor, work.remaining) == ENvOk) {
            // The update runs on the float copy, so a failed attempt leaves the covariance intact
            // for the double-precision path.
            NvMathFloatToMatrix(P, Pf, N, N);
            return ENvOk;
        }
    }
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1fE");
    // A full identity: the work matrix may hold a product of an earlier update.
    NvMatZero(k->scratch_ikh, N, N);
    for (int i = 1; i <= N; ++i) k->scratch_ikh[i][i] = 1.0;
    NvMatMultiply(k->scratch_nn1, k->gain, k->design, N, m, m, N);
    NvMatSubtract(k->scratch_nn1, k->scratch_ikh, k->scratch_nn1, N, N);
    // The product needs a matrix of its own, since P is one of its factors; it is copied back
    // afterwards.
    NvMatMultiply(k->scratch_ikh, k->scratch_nn1, P, N, N, N, N);
    for (int i = 1; i <= N; ++i)
        for (int j = 1; j <= N; ++j) P[i][j] = k->scratch_ikh[i][j];
    return ENvOk;
}

// Linearises each satellite around the predicted position and packs the accepted ones without
// gaps. Mode 0 gives Doppler rows, mode 1 pseudorange rows and mode 2 both. The design matrix must
// have been cleared, and the prediction made, beforehand. built is counted in mode 0 only.
NvStatus NvKalmanBuildRows(SNvKalman* k, const SNvNavMeasurements* nav, const SNvSatState* satState,
                           const double (*measCorr)[3], const double (*measLos)[3], int32_t mode,
                           int32_t* built) {
    *built = 0;
    const int32_t used = std::min<int32_t>(nav->n_used, kNvMaxMeasurements);
    int32_t skipped = 0;
    for (int32_t j = 1; j <= used; ++j) {
        const int32_t prn = nav->used_satellites[j - 1];
        const int32_t flag = nav->drop_flag[j - 1];
        const int32_t stored = prn >= 0 && prn <= 32 ? satState[prn].satellite : -1;
        // The state table is indexed by satellite number; an entry that does not carry that
        // number, or a number outside 0 to 32, drops the measurement.
        if (flag == -1 || stored != prn) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1fK,%i,%i,%i", prn, flag, stored);
            ++skipped;
            continue;
        }
        const int32_t r = j - skipped;
        // Satellites begin at entry 1 of measCorr but at entry 0 of measLos.
        const double* pos = measCorr[j];     // north, east, up
        const double* vel = measLos[j - 1];  // north, east, up
        const double dE = pos[1] - k->state_pred[1][1];
        const double dN = pos[0] - k->state_pred[4][1];
        const double dU = pos[2] - k->state_pred[7][1];
        const double rho = std::sqrt(dE * dE + dN * dN + dU * dU);
        const double eE = dE / rho, eN = dN / rho, eU = dU / rho;
        // The satellite velocity along the line of sight. For 12,000 km north and 16,000 km up,
        // rho is 20,000 km and the direction 0.6 north, 0.8 up; 1,000 m/s north and 500 m/s up
        // then give 600 + 400 = 1,000 m/s.
        const double rate = vel[0] * eN + vel[1] * eE + vel[2] * eU;
        if (mode == 0) {
            // The receiver's velocity reduces the range rate along the line of sight, hence the
            // minus signs. Columns 2, 5, 8 and 11 are the velocities and the clock drift.
            k->design[r][2] = -eE;
            k->design[r][5] = -eN;
            k->design[r][8] = -eU;
            k->design[r][11] = 1.0;
            k->meas[r][1] = rate;
            SetRow4(k->geometry, r, -eE, -eN, -eU, 1.0);
            ++*built;
        } else {
            k->design[r][1] = -eE;
            k->design[r][4] = -eN;
            k->design[r][7] = -eU;
            k->design[r][10] = 1.0;
            if (mode == 2) {
                // The Doppler block starts n_used rows further down: with 8 measurements, row 3 is
                // paired with row 11.
                const int32_t s = nav->n_used + r;
                k->design[s][2] = -eE;
                k->design[s][5] = -eN;
                k->design[s][8] = -eU;
                k->design[s][11] = 1.0;
                k->meas[r][1] = rate;
                k->range[r][1] = rho;
            }
        }
    }
    return ENvOk;
}

// Replaces the satellite range rates in meas by measured Doppler minus range rate, then subtracts
// the predicted part. Since meas is overwritten, each NvKalmanBuildRows allows just one call. The
// median is reported but not removed from the innovations.
NvStatus NvKalmanDopplerInnovations(SNvKalman* k, const SNvNavMeasurements* nav, int32_t mode,
                                    double sortBuffer[60], double* median, double* mean,
                                    double* spread, double* residualSpread) {
    const int32_t count = std::clamp<int32_t>(nav->used_satellite_count, 0, kNvNavMeasSlots);
    for (int32_t i = 1; i <= count; ++i)
        k->meas[i][1] = static_cast<double>(nav->meas[i - 1].doppler) - k->meas[i][1];
    // Both divisors are at least 1, so zero or one satellite gives no division by zero.
    const double n1 = count > 1 ? count : 1;
    const double n2 = count - 1 > 1 ? count - 1 : 1;
    double sum = 0.0;
    for (int32_t i = 1; i <= count; ++i) sum += k->meas[i][1];
    const double m = sum / n1;
    double sq = 0.0;
    for (int32_t i = 1; i <= count; ++i) sq += (k->meas[i][1] - m) * (k->meas[i][1] - m);
    const double s = std::sqrt(sq / n2);
    // For a receiver at rest, what is left of each Doppler is the same clock drift. Remainders of
    // 50.1, 50.0, 49.9 and 50.0 spread by 0.08, so the prediction becomes standstill with a drift
    // of 50. Three satellites must agree more closely. This precedes the predicted measurements,
    // so the innovations refer to the corrected state.
    if (mode == 0 && ((s < 0.3 && count > 3) || (s < 0.2 && count == 3))) {
        // At rest: only the drift remains.
        for (int i = 1; i <= 10; ++i) k->state_pred[i][1] = 0.0;
        k->state_pred[11][1] = m;
        k->state_pred[12][1] = 0.0;
    }
    const int32_t rows = k->n_meas;
    if (mode == 2) {
        for (int32_t i = 1; i <= count; ++i) {
            // In mode 2 the Doppler rows lie below the pseudorange rows of the design matrix,
            // while meas and innovation keep them from row 1.
            double v = 0.0;
            for (int j = 1; j <= N; ++j) v += k->design[count + i][j] * k->state_pred[j][1];
            k->meas_pred[i][1] = v;
        }
    } else {
        NvMatMultiply(k->meas_pred, k->design, k->state_pred, rows, N, N, 1);
    }
    NvMatSubtract(k->innovation, k->meas, k->meas_pred, rows, 1);
    double med = 0.0;
    if (count > 0) {
        // Sorted in a copy, because the order of the innovations ties them to satellites and
        // design rows.
        for (int32_t i = 0; i < count; ++i) sortBuffer[i] = k->innovation[i + 1][1];
        NvHeapSort(sortBuffer, static_cast<uint32_t>(count), sizeof(double), NvCompareDouble);
        med = count % 2 == 1 ? sortBuffer[count / 2]
                             : (sortBuffer[count / 2 - 1] + sortBuffer[count / 2]) * 0.5;
    }
    double sum2 = 0.0;
    for (int32_t i = 1; i <= count; ++i) sum2 += k->innovation[i][1] - med;
    const double mean2 = sum2 / n1;
    double sq2 = 0.0;
    for (int32_t i = 1; i <= count; ++i) {
        const double d = (k->innovation[i][1] - med) - mean2;
        sq2 += d * d;
    }
    *median = med;
    *mean = m;
    *spread = s;
    *residualSpread = std::sqrt(sq2 / n2);
    return ENvOk;
}

// Removes rows with excessive residuals and closes the gaps in all matrices that are indexed by
// row. n_meas itself is not lowered: the counts returned are what NvKalmanComputeGain subtracts.
// Mode 0 must run before the combined mode, which takes its Doppler rejections from the negative
// sat_index marks set there.
NvStatus NvKalmanScreenResiduals(SNvKalman* k, SNvKalmanCov* cov, const SNvNavMeasurements* nav,
                                 int32_t n, int32_t* countA, int32_t* countB, int32_t mode,
                                 int32_t pass, float combinedThreshold, double T, int16_t* rowList,
                                 int16_t* flagList, int32_t noInflate, double w) {
    n = std::clamp<int32_t>(n, 0, mode == 0 ? kNvKalmanMaxRows : kNvKalmanMaxRows / 2);
    const int32_t nPrime = cov->n_meas;
    auto prnOf = [nav](int32_t row) {
        return row <= kNvNavMeasSlots ? nav->used_satellites[row - 1] : 0;
    };
    if (mode == 0) {
        int32_t A = 0;
        for (int32_t j = 1; j <= n; ++j) {
            const double v = k->innovation[j][1];
            if (std::fabs(v) <= T) continue;
            NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1e9,%i,%i,%3.3f,%i", j, prnOf(j), v,
                       pass);
            rowList[j] = 1;
            if (pass == 0) {
                k->sat_index[j] = -1;
            } else {
                for (int32_t s = j; s <= n; ++s) {
                    if (k->sat_index[s] > 0) {
                        k->sat_index[s] = -1;
                        break;
                    }
                }
            }
            ++A;
        }
        const int32_t m = std::min<int32_t>(k->n_meas, kNvKalmanMaxRows);
        // Each removal moves the later rows up, so the search starts afresh instead of using the
        // row numbers found above.
        for (int32_t removed = 0; removed < A; ++removed) {
            int32_t l = 0;
            for (int32_t j = 1; j <= n && l == 0; ++j)
                if (std::fabs(k->innovation[j][1]) > T) l = j;
            if (l == 0) break;
            for (int32_t i = l; i < n; ++i)
                for (int j = 1; j <= N; ++j) k->design[i][j] = k->design[i + 1][j];
            ShiftUp(k->innovation, l, m);
            ShiftUp(k->meas, l, m);
            if (pass == 1) ShiftUp(k->innovation_saved, l, m);
            RemoveSquare(cov->r_vel, l, nPrime, nPrime);
        }
        *countA = A;
        *countB = 0;
        return ENvOk;
    }

    const double Tc = combinedThreshold;
    const int32_t m = std::min<int32_t>(k->n_meas, kNvKalmanMaxRows);
    int32_t A = 0;
    for (int32_t j = 1; j <= n; ++j) {
        if (k->sat_index[j] >= 0) continue;
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1e8,%i,%i,%3.3f,%i", j, prnOf(j),
                   k->innovation[j][1], k->sat_index[j]);
        ++A;
    }
    int32_t L = 0;
    for (int32_t j = 1; j <= n; ++j) {
        const double v = k->range_aux[j][1];
        if (std::fabs(v) <= Tc) continue;
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_DATA, "", "a1e6,%i,%i,%3.3f", j, prnOf(j), v);
        flagList[j] = 1;
        ++L;
    }
    double** R = cov->r_comb;
    // One more than the two blocks, leaving room for an aiding row.
    const int32_t rSize = std::min<int32_t>(2 * nPrime + 1, kNvKalmanMaxR);
    int32_t kept = 0;
    for (int32_t rep = 0; rep < L; ++rep) {
        int32_t o = 0;
        for (int32_t j = 1; j <= n && o == 0; ++j)
            if (flagList[j] == 1 && std::fabs(k->range_aux[j][1]) > Tc) o = j;
        if (o == 0) break;
        if (noInflate == 0) {
            const double v = k->range_aux[o][1];
            // A moderate outlier is weakened rather than dropped. A residual of 100 m raises the
            // variance to 20,000 and stays; 160 m gives 51,200, above the limit, and the row goes.
            // With no larger variance present the border lies at 150 m.
            R[o][o] = std::max(R[o][o], 2.0 * v * v);
            if (R[o][o] < 45000.0) {
                // Without clearing the flag the next search would find this same row again.
                flagList[o] = 0;
                ++kept;
                continue;
            }
        }
        for (int32_t i = o; i < 2 * n; ++i)
            for (int j = 1; j <= N; ++j) k->design[i][j] = k->design[i + 1][j];
        ShiftUp(k->range_aux, o, m);
        ShiftUp(k->range_meas, o, m);
        // The flags travel with the residuals, so that the next search still matches the two.
        ShiftUpI16(flagList, o, m);
        RemoveSquare(R, o, std::min<int32_t>(2 * nPrime, kNvKalmanMaxR), rSize);
    }
    const int32_t B = L - kept;
    for (int32_t rep = 0; rep < A; ++rep) {
        int32_t h = 0;
        for (int32_t j = 1; j <= n && h == 0; ++j)
            if (k->sat_index[j] < 0) h = j;
        if (h == 0) break;
        // Dopplers follow the n - B pseudoranges that remain: n = 8, B = 1 and h = 3 give row 10.
        // The pseudorange removals therefore have to be finished first.
        const int32_t o = h + n - B;
        const int32_t end = 2 * n - B;
        for (int32_t i = o; i < end; ++i)
            for (int j = 1; j <= N; ++j) k->design[i][j] = k->design[i + 1][j];
        ShiftUp(k->innovation, h, m);
        ShiftUpI16(k->sat_index, h, m);
        RemoveSquare(R, o, std::min<int32_t>(end, kNvKalmanMaxR), rSize);
    }
    if (w > 0.0) {
        const int32_t last = std::min<int32_t>(2 * n - B - A - 1, kNvKalmanMaxR);
        for (int32_t i = n - B + 1; i <= last; ++i)
            for (int32_t j = n - B + 1; j <= last; ++j) R[i][j] *= 100.0 * w;
    }
    *countA = A;
    *countB = B;
    return ENvOk;
}

// Adds a height row to the combined filter or a zero-vertical-velocity row to the velocity filter.
// It follows the screening, whose counts place it: in mode 2 b is the number of dropped
// pseudoranges and c that of dropped Dopplers, the reverse of NvKalmanUpdateState. The row is not
// counted in n_meas here; the gain step adds it through e.
NvStatus NvKalmanInsertAidingRow(SNvKalman* k, SNvKalmanCov* cov, float value, int32_t count,
                                 int32_t b, int32_t c, int32_t mode, int32_t sigma) {
    if (mode == 2) {
        const int32_t kk = count - b;
        const int32_t total = 2 * count - c - b;
        if (kk < 0 || total + 1 > kNvKalmanMaxRows || total < kk) return ENvGeneralError;
        double** R = cov->r_comb;
        // From the bottom up, so that no row is overwritten before it has moved. With count = 8, b
        // = 1 and c = 2, rows 8 to 13 become 9 to 14 and row 8 is free.
        for (int32_t i = total; i >= kk + 1; --i)
            for (int j = 1; j <= N; ++j) k->design[i + 1][j] = k->design[i][j];
        const int32_t g = kk + 1;
        for (int j = 1; j <= N; ++j) k->design[g][j] = 0.0;
        k->design[g][7] = 1.0;
        // Column 7 is the up position, so the innovation is the aiding height minus the predicted
        // one.
        k->range_meas[g][1] = static_cast<double>(value) - k->state_pred[7][1];
        for (int32_t i = total; i >= g; --i)
            for (int32_t j = 1; j <= total + 1; ++j) R[i + 1][j] = R[i][j];
        for (int32_t j = total; j >= g; --j)
            for (int32_t i = 1; i <= total + 1; ++i) R[i][j + 1] = R[i][j];
        // Zero covariances make the height independent of the measurements, and clear what the
        // shift left behind.
        for (int32_t i = 1; i <= total + 1; ++i) R[g][i] = R[i][g] = 0.0;
        R[g][g] = static_cast<double>(sigma) * sigma;
        return ENvOk;
    }
    const int32_t g = count - c + 1;
    if (g < 1 || g > kNvKalmanMaxRows) return ENvGeneralError;
    for (int j = 1; j <= N; ++j) k->design[g][j] = 0.0;
    k->design[g][8] = 1.0;
    // The measured vertical velocity is zero, so the innovation is the negated prediction. The
    // innovations must already be computed, or they would overwrite this entry.
    k->innovation[g][1] = -k->state_pred[8][1];
    for (int32_t i = 1; i <= count - c; ++i) cov->r_vel[g][i] = cov->r_vel[i][g] = 0.0;
    cov->r_vel[g][g] = 9.0;  // zero vertical velocity, 3 m/s
    return ENvOk;
}

// Leaves the inverse of G'G in scratch_s. The inversion is fixed at size 4, so cols has to be 4.
// scratch_ht is consumed as work space, and every call builds the product anew from the geometry.
NvStatus NvKalmanGeometryInverse(SNvKalman* k, int32_t rows, int32_t cols) {
    NvMatTranspose(k->scratch_ht, k->geometry, rows, cols);
    NvMatMultiply(k->scratch_s, k->scratch_ht, k->geometry, cols, rows, rows, cols);
    const NvStatus st = NvMatInverse(k->scratch_s, 4, k->scratch_ht, 4);
    if (st < 0) NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1eS");
    return st;
}

// Computes the DOPs with a height row where few satellites are present, and for vertical = 0 also
// dop_plain without it. scratch_s holds the result of the last inversion on return, not
// necessarily the one behind dop.
NvStatus NvKalmanComputeDop(SNvNavRecord* record, SNvKalman* k, int32_t a, double dop[3],
                            const double reference[3], int32_t vertical) {
    record->dop_rows = static_cast<int16_t>(a);
    // Fewer than 3 rows, or more than the geometry holds: DOPs unchanged.
    if (a < 3 || a > kNvKalmanGeometryRows - 2) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1eR,%i", a);
        return ENvOk;
    }
    double down[3] = {0.0, 0.0, 0.0};
    int32_t b = a;
    if (vertical == 0) {
        if (a <= 10) {
            // With up to 10 satellites a row observing only the up direction is added; beyond that
            // the satellites stand alone.
            SetRow4(k->geometry, a + 1, 0.0, 0.0, 1.0, 0.0);
            b = a + 1;
        }
    } else {
        DownVector(reference, down);
        if (a == 3) {
            SetRow4(k->geometry, 4, down[0], down[1], down[2], 0.0);
            b = 4;
        }
    }
    // The two spare columns make room for the row that is appended below when more than 10
    // satellites are used.
    k->scratch_ht = NvNrArenaMatrix(4, std::max(b + 2, 4), k->arena.scratch_ht);
    k->scratch_s = NvNrArenaMatrix(4, 4, k->arena.scratch_s);
    // A failed inversion leaves a half-inverted matrix: keep the DOPs.
    if (NvKalmanGeometryInverse(k, b, 4) < 0) return ENvOk;
    double** q = k->scratch_s;
    // Rounding in a poor geometry can make a diagonal term negative; the caller's DOPs then stay
    // as they are.
    if (q[1][1] >= 0.0 && q[2][2] >= 0.0) DopTriple(q, dop);
    // With only four rows, leaving one out would make the four unknowns unsolvable.
    if (b <= 4) return ENvOk;
    if (vertical == 0) {
        if (a <= 10) {
            // Leaves out the added height row, so dop_plain describes the satellites alone; it
            // keeps its old value if they cannot be inverted.
            if (NvKalmanGeometryInverse(k, a, 4) == ENvOk)
                DopTriple(k->scratch_s, record->dop_plain);
        } else {
            for (int i = 0; i < 3; ++i) record->dop_plain[i] = dop[i];
            SetRow4(k->geometry, a + 1, 0.0, 0.0, 1.0, 0.0);
            NvKalmanGeometryInverse(k, a + 1, 4);
        }
    } else if (a <= 10) {
        NvKalmanGeometryInverse(k, b - 1, 4);
    } else {
        SetRow4(k->geometry, a + 1, down[0], down[1], down[2], 0.0);
        NvKalmanGeometryInverse(k, a + 1, 4);
    }
    return ENvOk;
}
