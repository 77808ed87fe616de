/*
 * Supplies a replacement velocity when the filter's own result is missing or has recently been
 * bad. NvNavVelocityCheck updates the bad-cycle counter and trust level, then tries a one-cycle
 * Doppler least-squares solution if at least four satellites are used, and otherwise, or if that
 * is rejected, the multi-epoch solution. The Doppler solver leaves residual magnitudes in
 * scratch60, which the counting step then sorts and tests, so the solve has to come first. An
 * accepted velocity goes through NvNavLoadLsqVelocity, which also resets the counter and trust.
 */
#include "trnVelocityCheck.h"

#include <algorithm>
#include <cmath>

#include "MathUtiles.h"
#include "NvLog.h"
#include "NvLsqVelocity.h"
#include "trnNavRecord.h"
#include "trnRegression.h"

namespace {

constexpr int32_t kColumns = 4;
constexpr double kStationarySpread = 0.6;       // m/s, first solution
constexpr double kStationarySpreadAfter = 0.5;  // m/s, second solution
constexpr double kLargeResidual = 2.0;          // m/s
constexpr double kFastSpeed = 80.0;             // m/s
// Solution fields.
constexpr int kNorth = 3, kEast = 4, kUp = 5, kDrift = 11;

// Divides by the row count, not by one less: 1, 2 and 3 give mean 2 and deviation sqrt(2/3), about
// 0.82. With no rows both results are 0, because the divisor is held at 1.
void Spread(double** z, int32_t rows, double* mean, double* sd) {
    const int32_t n = std::max(rows, 1);
    double sum = 0.0;
    for (int32_t i = 1; i <= rows; ++i) sum += z[i][1];
    *mean = sum / n;
    double ss = 0.0;
    for (int32_t i = 1; i <= rows; ++i) ss += (z[i][1] - *mean) * (z[i][1] - *mean);
    *sd = std::sqrt(ss / n);
}

void SetVelocity(SNvNavSolution* out, double east, double north, double up, double drift) {
    out->value[kEast] = east;
    out->value[kNorth] = north;
    out->value[kUp] = up;
    out->value[kDrift] = drift;
}

void Dops(SNvNavRecord* nav, int32_t rows, int32_t skipDop) {
    if (skipDop != 0) return;
    // Passing a local copy means that writes through this argument do not reach nav->dop_aided.
    double aided[3] = {nav->dop_aided[0], nav->dop_aided[1], nav->dop_aided[2]};
    NvKalmanComputeDop(nav, &nav->kalman, rows, aided, nav->reference_ecef, 0);
}

double Residual(double** H, double** z, double** x, int32_t row) {
    double fitted = 0.0;
    for (int32_t c = 1; c <= kColumns; ++c) fitted += H[row][c] * x[c][1];
    return z[row][1] - fitted;
}

}  // namespace

// The two early returns, for too few satellites and for no work area, write none of the outputs,
// so the caller must initialise them.
NvStatus NvNavDopplerLsqVelocity(SNvNavRecord* nav, double* drift, int16_t* accepted,
                                 int32_t storeResiduals, SNvNavSolution* out, int32_t skipDop,
                                 float changeLimit, int32_t* largeResiduals) {
    const int32_t l = nav->nav_meas.n_used;
    if (l < 3) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1ez,%i", l);
        return ENvGeneralError;
    }
    const int32_t satellites = std::min<int32_t>(l, kNvKalmanGeometryRows - 2);
    SNvLsqRecord* rec = NvNavLsqArea(nav->work_pad, nav->work_pad_size, "a1ez");
    if (rec == nullptr) return ENvGeneralError;
    // Three satellites cannot fix four unknowns, so a fourth row is added below that sets up
    // velocity to 0.
    int32_t rows = satellites == 3 ? 4 : satellites;
    rec->rows = static_cast<int16_t>(rows);
    rec->columns = kColumns;
    rec->H = NvNrArenaMatrix(rows, kColumns, rec->arenaH);
    rec->z = NvNrArenaMatrix(rows, 1, rec->arenaZ);
    rec->x = NvNrArenaMatrix(kColumns + 1, kColumns + 1, rec->arenaX);
    NvMatZero(rec->x, kColumns + 1, kColumns + 1);
    SNvKalman* k = &nav->kalman;
    k->geometry = NvNrArenaMatrix(kNvKalmanGeometryRows, kNvKalmanStates, k->arena.geometry);
    // meas_corr is indexed from 1 here, while meas_los and meas are indexed from 0.
    for (int32_t i = 1; i <= satellites; ++i) {
        const double* p = nav->meas_corr[i];  // north, east, up
        const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const double eN = -p[0] / r, eE = -p[1] / r, eU = -p[2] / r;
        const double* v = nav->meas_los[i - 1];
        // The part of the Doppler already explained by v is taken out: with p = (0, 0, -2) and v =
        // (0, 0, 3), eU is 1, s is -3 and z is the Doppler plus 3.
        const double s = -(v[0] * eN + v[1] * eE + v[2] * eU);
        // Columns run east, north, up, drift, although p and v are in north, east, up order; the
        // solution x follows the column order.
        const double row[4] = {eE, eN, eU, 1.0};
        for (int32_t c = 1; c <= kColumns; ++c) rec->H[i][c] = k->geometry[i][c] = row[c - 1];
        rec->z[i][1] = static_cast<double>(nav->nav_meas.meas[i - 1].doppler) - s;
    }
    if (satellites == 3) {
        const double row[4] = {0.0, 0.0, 1.0, 0.0};
        for (int32_t c = 1; c <= kColumns; ++c) rec->H[4][c] = k->geometry[4][c] = row[c - 1];
        rec->z[4][1] = 0.0;
    }
    *largeResiduals = 0;
    // Rejection still computes the DOPs. It leaves *largeResiduals as it stands, and st may be
    // non-negative, so a caller must look at *accepted and not only at the status.
    auto fail = [&](NvStatus st) {
        SetVelocity(out, 0.0, 0.0, 0.0, 0.0);
        *drift = 0.0;
        *accepted = 0;
        Dops(nav, rows, skipDop);
        return st;
    };

    double mean, sd;
    Spread(rec->z, rows, &mean, &sd);
    // Nearly equal values in z need no motion to explain them: their mean is taken as drift and
    // the velocity is set to 0.
    if (sd < kStationarySpread) {
        SetVelocity(out, 0.0, 0.0, 0.0, mean);
        *drift = mean;
        *accepted = 1;
        // Zero residuals let the later counts treat these rows as perfect fits.
        if (storeResiduals != 0)
            for (int32_t i = 0; i < std::min(rows, 60); ++i) nav->scratch60[i] = 0.0;
        Dops(nav, rows, skipDop);
        return ENvOk;
    }
    const NvStatus robust = NvLsqRobustSolve(rec, rows);
    if (robust < 0) return fail(robust);
    double first[kColumns + 1];
    // The plain solve below overwrites rec->x, so the robust solution is saved for the changeLimit
    // test.
    for (int32_t c = 1; c <= kColumns; ++c) first[c] = rec->x[c][1];
    double firstResidual[kNvKalmanMaxRows + 1] = {};
    int32_t marked = 0;
    for (int32_t i = 1; i <= rows; ++i) {
        firstResidual[i] = std::fabs(Residual(rec->H, rec->z, rec->x, i));
        marked += firstResidual[i] > kLargeResidual ? 1 : 0;
    }
    *largeResiduals = marked;
    // Rows that leave keep their first residual magnitude in the store.
    double keptResidualOf[kNvKalmanMaxRows + 1] = {};
    int32_t kept = rows;
    if (satellites > 4) {
        // More than two large residuals, or fewer than four good satellites, reject the solution.
        // Two bad out of five leave 3 and fail; two out of six leave 4 and pass.
        if (marked > 2 || satellites - marked < 4) return fail(robust);
        kept = 0;
        // Compacts in place. kept never exceeds i, so no row is overwritten before it has been
        // read.
        for (int32_t i = 1; i <= rows; ++i) {
            if (firstResidual[i] > kLargeResidual) continue;
            ++kept;
            for (int32_t c = 1; c <= kColumns; ++c) {
                rec->H[kept][c] = rec->H[i][c];
                k->geometry[kept][c] = k->geometry[i][c];
            }
            rec->z[kept][1] = rec->z[i][1];
        }
        // Removed rows are placed after the kept ones. If rows 2 and 5 of 6 leave, their
        // magnitudes go to places 5 and 6, so scratch60 no longer follows satellite order.
        int32_t tail = kept;
        for (int32_t i = 1; i <= rows; ++i)
            if (firstResidual[i] > kLargeResidual) keptResidualOf[++tail] = firstResidual[i];
        rows = kept;
        rec->rows = static_cast<int16_t>(rows);
    }
    const NvStatus plain =
        NvLsqPlainSolve(rec->H, rec->Ht, rec->K, rec->z, rec->N, rec->b, rec->x, rows, kColumns);
    if (plain < 0) return fail(plain);
    *accepted = 1;
    // Each of the three velocity components and the drift must agree between the robust and plain
    // solutions.
    for (int32_t c = 1; c <= kColumns; ++c)
        if (std::fabs(rec->x[c][1] - first[c]) > static_cast<double>(changeLimit)) *accepted = 0;
    if (storeResiduals != 0) {
        for (int32_t i = 1; i <= std::min(rows, 60); ++i)
            nav->scratch60[i - 1] = std::fabs(Residual(rec->H, rec->z, rec->x, i));
        // Keeps one entry per satellite, so removed rows still count as large in
        // NvNavDopplerResidualCounts.
        for (int32_t i = rows + 1; i <= std::min(satellites, 60); ++i)
            nav->scratch60[i - 1] = keptResidualOf[i];
    }
    // The spread is taken again, since removing rows may reveal a stationary receiver that the
    // first test missed. This does not change *accepted.
    Spread(rec->z, rows, &mean, &sd);
    if (sd < kStationarySpreadAfter) {
        SetVelocity(out, 0.0, 0.0, 0.0, mean);
        *drift = mean;
    } else {
        SetVelocity(out, rec->x[1][1], rec->x[2][1], rec->x[3][1], rec->x[4][1]);
        *drift = rec->x[4][1];
    }
    Dops(nav, rows, skipDop);
    return plain;
}

NvStatus NvNavLoadLsqVelocity(SNvNavRecord* nav, SNvNavSolution* work,
                              const SNvNavSolution* velocity) {
    *work = SNvNavSolution{};
    // The other fields of work stay 0 after the reset above.
    for (int f : {kNorth, kEast, kUp, kDrift}) work->value[f] = velocity->value[f];
    nav->vel_trust = kNvVelTrusted;
    nav->vel_bad_count = 0;
    // NvKalmanLimitTurn reads this flag and then takes the new heading without limiting the turn.
    nav->vel_from_lsq = 1;
    // A one-time request: both saved solutions receive the velocity once, and the flag is cleared.
    if (nav->vel_copy_pending == 1) {
        for (int f : {kNorth, kEast, kUp, kDrift}) {
            nav->saved_sol_b.value[f] = velocity->value[f];
            nav->saved_sol_a.value[f] = velocity->value[f];
        }
        nav->vel_copy_pending = 0;
    }
    return ENvOk;
}

NvStatus NvNavDopplerResidualCounts(SNvNavRecord* nav, double* ratio, int16_t* below05,
                                    int16_t* below10, const SNvNavSolution* solution,
                                    int16_t* fast) {
    const int32_t n = std::clamp<int32_t>(nav->nav_meas.n_used, 0, 60);
    NvHeapSort(nav->scratch60, static_cast<uint32_t>(n), sizeof(double), NvCompareDouble);
    int16_t c05 = 0, c10 = 0;
    for (int32_t i = 0; i < n; ++i) {
        c05 += nav->scratch60[i] < 0.5 ? 1 : 0;
        c10 += nav->scratch60[i] < 1.0 ? 1 : 0;
    }
    *below05 = c05;
    *below10 = c10;
    const double vN = solution->value[kNorth], vE = solution->value[kEast],
                 vU = solution->value[kUp];
    double h = std::sqrt(vN * vN + vE * vE);
    const double v3 = std::sqrt(vN * vN + vE * vE + vU * vU);
    // The floor keeps slow receivers from giving huge ratios: up 3 over horizontal 2 gives 3/4 =
    // 0.75, not 1.5.
    if (!(h > 4.0)) h = 4.0;
    *ratio = std::fabs(vU) / h;
    *fast = 0;
    if (v3 > kFastSpeed) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1eu,%4.4f", v3);
        *fast = 1;
    }
    return ENvOk;
}

NvStatus NvNavVelocityCheck(SNvNavRecord* nav, SNvNavSolution* velocitySolution,
                            SNvNavSolution* work, int32_t filterResult) {
    if (nav->cycle_disabled == 1) nav->vel_bad_count = 0;
    nav->vel_from_lsq = 0;
    // A good filter result with no bad cycles outstanding leaves work, velocitySolution and trust
    // untouched.
    if (filterResult > 0 && nav->vel_bad_count < 1) return ENvOk;

    for (int f = 6; f <= 8; ++f) work->value[f] = 0.0;
    *velocitySolution = *work;
    // Up to 3, a non-zero result steps the counter down. From 4 on it rises whatever the result,
    // until a least-squares velocity is loaded or cycle_disabled clears it.
    if (filterResult != 0 && nav->vel_bad_count <= 3)
        --nav->vel_bad_count;
    else
        ++nav->vel_bad_count;
    if (filterResult == -1) nav->vel_bad_count = 4;
    const int16_t bad = nav->vel_bad_count;
    // Uses the updated counter: a count of 2 with result 0 becomes 3 and gives 3.0, while with a
    // positive result it becomes 1 and gives 0.75.
    nav->vel_trust = bad >= 4 ? kNvVelUntrusted : bad == 3 ? 3.0 : bad == 2 ? 1.5 : kNvVelTrusted;

    double ratio = 0.0;
    int16_t c05 = 0, c10 = 0, fast = 0;
    if (nav->nav_meas.used_satellite_count >= 4) {
        SNvNavSolution lsq{};
        double drift = 0.0;
        // Stays 0 if the solver returns early, so the acceptance test below then fails.
        int16_t accepted = 0;
        int32_t large = 0;
        NvNavDopplerLsqVelocity(nav, &drift, &accepted, 1, &lsq, 0, 2.0f, &large);
        const NvStatus st = NvNavDopplerResidualCounts(nav, &ratio, &c05, &c10, &lsq, &fast);
        // Needs at least four residuals below 0.5 or five below 1.0, so with exactly four
        // satellites all four must be below 0.5.
        if ((c05 > 3 || c10 > 4) && ratio < 0.5 && accepted == 1 && fast == 0) {
            NvNavLoadLsqVelocity(nav, work, &lsq);
            return st;
        }
    }
    double velocity[3] = {0.0, 0.0, 0.0}, drift = 0.0, quality = 0.0;
    const NvStatus st =
        NvLsqVelocitySolve(nav->work_pad, nav->work_pad_size, nav->nav_meas.used_satellites,
                           nav->meas_history, velocity, &drift, &quality);
    SNvNavSolution epochs{};
    epochs.value[kNorth] = velocity[0];
    epochs.value[kEast] = velocity[1];
    epochs.value[kUp] = velocity[2];
    epochs.value[kDrift] = drift;
    // Only ratio and fast are used for this solution; the counts are not tested.
    NvNavDopplerResidualCounts(nav, &ratio, &c05, &c10, &epochs, &fast);
    if (st >= 0 && ratio < 0.5 && fast == 0) NvNavLoadLsqVelocity(nav, work, &epochs);
    // The solver's status is returned even when the limits kept its velocity out of work.
    return st;
}
