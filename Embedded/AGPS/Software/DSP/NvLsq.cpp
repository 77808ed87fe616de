/*
 * Solves small least-squares problems in two ways: one pass through the normal equations, or that
 * solve repeated with rows weighted by the inverse of their last residuals. The robust entry lays
 * out its working matrices in the record's arenas, sets unit weights for the rows that take part,
 * then alternates solving and re-weighting until the residuals settle. The member e links the two
 * steps: the solve writes residual magnitudes there and the weight step reads them back.
 */
#include "NvLsq.h"

#include <cmath>

#include "MathUtiles.h"
#include "NvLog.h"

namespace {

constexpr int kMaxPasses = 50;
constexpr double kResidualFloor = 1e-4;
constexpr float kRobustTolerance = 0.005f;

}  // namespace

NvStatus NvLsqSetWeights(SNvLsqRecord* rec, int32_t a, int32_t rebuild) {
    const int32_t rows = rec->rows;
    if (rebuild == 0) {
        rec->W = NvNrArenaMatrix(rows, rows, rec->arenaW);
        NvMatZero(rec->W, rows, rows);
        // Unit scales make the first pass an unweighted solve over rows 1..a. Rows above a keep
        // the zero weight W was cleared to, in later passes too.
        for (int32_t i = 1; i <= rows; ++i) rec->e[i][1] = 1.0;
    }
    if (a > rows) a = rows;
    for (int32_t i = 1; i <= a; ++i) {
        if (rec->e[i][1] == 0.0) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a19T,%i", i);
            return ENvGeneralError;
        }
        rec->W[i][i] = 1.0 / rec->e[i][1];
    }
    return ENvOk;
}

NvStatus NvLsqIterate(SNvLsqRecord* rec, int32_t* converged, int32_t a, double tolerance) {
    const int32_t rows = rec->rows;
    const int32_t cols = rec->columns;
    rec->ePrev = NvNrArenaMatrix(rows, 1, rec->arenaEPrev);
    rec->Hx = NvNrArenaMatrix(rows, 1, rec->arenaHx);
    NvMatZero(rec->e, rows, 1);
    NvMatZero(rec->ePrev, rows, 1);
    NvMatZero(rec->Hx, rows, 1);

    int32_t passes = 0;
    double dMax = 0.0;
    // Weighting by 1/|e| turns the sum of squares into a sum of magnitudes: a residual of 2 gets
    // weight 0.5 and adds 2 x 2 x 0.5 = 2. Reaching the pass limit still returns ENvOk, with
    // *converged at 0.
    while (passes < kMaxPasses) {
        *converged = 0;
        NvMatTranspose(rec->Ht, rec->H, rows, cols);
        NvMatMultiply(rec->HtW, rec->Ht, rec->W, cols, rows, rows, rows);
        NvMatMultiply(rec->N, rec->HtW, rec->H, cols, rows, rows, cols);
        if (NvMatInverse2(rec->N, cols, rec->K, 1) < 0) return ENvGeneralError;
        NvMatMultiply(rec->b, rec->HtW, rec->z, cols, rows, rows, 1);
        NvMatMultiply(rec->x, rec->N, rec->b, cols, cols, cols, 1);
        NvMatMultiply(rec->Hx, rec->H, rec->x, rows, cols, cols, 1);
        NvMatSubtract(rec->e, rec->z, rec->Hx, rows, 1);
        NvMatNegate(rec->e, rec->e, rows, 1);
        dMax = 0.0;
        for (int32_t i = 1; i <= rows; ++i) {
            double v = std::fabs(rec->e[i][1]);
            // The floor caps a weight near 10000 and keeps NvLsqSetWeights from meeting a zero e.
            if (v < kResidualFloor) v = kResidualFloor;
            rec->e[i][1] = static_cast<double>(static_cast<float>(v));
            const double d = std::fabs(rec->e[i][1] - rec->ePrev[i][1]);
            if (d > dMax) dMax = d;
        }
        // ePrev starts at zero, so the first pass can converge only if the residuals themselves
        // are below the tolerance.
        if (dMax < tolerance) {
            *converged = 1;
            break;
        }
        for (int32_t i = 1; i <= rows; ++i) rec->ePrev[i][1] = rec->e[i][1];
        if (NvLsqSetWeights(rec, a, 1) < 0) return ENvGeneralError;
        ++passes;
    }
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "a19S,%i,%f", passes, dMax);
    return ENvOk;
}

NvStatus NvLsqRobustSolve(SNvLsqRecord* rec, int32_t a) {
    const int32_t rows = rec->rows;
    const int32_t cols = rec->columns;
    // e has to be laid out before NvLsqSetWeights, which lays out W itself but writes the unit
    // scales straight into e.
    rec->e = NvNrArenaMatrix(rows, 1, rec->arenaE);
    rec->Ht = NvNrArenaMatrix(cols, rows, rec->arenaHt);
    rec->HtW = NvNrArenaMatrix(cols, rows, rec->arenaHtW);
    rec->K = NvNrArenaMatrix(cols, rows, rec->arenaK);
    rec->N = NvNrArenaMatrix(cols, cols, rec->arenaN);
    rec->b = NvNrArenaMatrix(cols, cols, rec->arenaB);
    NvMatZero(rec->K, cols, 1);
    if (NvLsqSetWeights(rec, a, 0) < 0) return ENvGeneralError;
    int32_t converged = 0;
    return NvLsqIterate(rec, &converged, a, static_cast<double>(kRobustTolerance));
}

NvStatus NvLsqPlainSolve(double** H, double** Ht, double** K, double** z, double** N, double** b,
                         double** x, int32_t rows, int32_t columns) {
    NvMatTranspose(Ht, H, rows, columns);
    NvMatMultiply(N, Ht, H, columns, rows, rows, columns);
    if (NvMatInverse(N, columns, K, 1) < 0) return ENvGeneralError;
    NvMatMultiply(b, Ht, z, columns, rows, rows, 1);
    NvMatMultiply(x, N, b, columns, columns, columns, 1);
    return ENvOk;
}
