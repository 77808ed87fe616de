/*
 * Estimates receiver velocity and clock drift from the Doppler measurements of several successive
 * epochs. Storing an epoch completes the newest history entry with geometry, satellite velocities
 * and range rates. Solving copies the recent entries into the work area, turns them into rows of
 * one linear system, runs a robust fit and writes the epochs back with their outlier marks. The
 * six unknowns are three velocity components, two horizontal accelerations and the drift. The
 * history carries state from one call to the next, while the work area is cleared at the start of
 * each store or solve.
 */
#include "NvLsqVelocity.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>

#include "MathUtiles.h"
#include "NvLog.h"
#include "NvMemory.h"

namespace {

constexpr int32_t kColumns = 6;
constexpr int32_t kConstraintRows = 3;
// Metres per cycle with the sign turned, because a positive Doppler means a shrinking range: 1000
// Hz gives a range rate of about -190.3 m/s.
constexpr float kMinusL1Wavelength = -0.19029367f;
constexpr double kStationarySpread = 0.5;
constexpr double kVelocityTolerance = 0.09;
constexpr int32_t kMaxPasses = 50;

// Aligns the caller's pointer inside its block. The space given to std::align is the required
// size, not the caller's actual one, so CheckSize has to pass before this is used.
SNvVelocityWork* WorkOf(void* work) {
    void* p = work;
    size_t space = NvLsqVelocityWorkSize();
    return static_cast<SNvVelocityWork*>(
        std::align(alignof(SNvVelocityWork), sizeof(SNvVelocityWork), p, space));
}

// Zero-fills the work area; null when it cannot be used.
SNvVelocityWork* ClearWork(void* work, uint32_t workSize) {
    if (NvMemoryZero(work, workSize) < 0) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a19B,%i", static_cast<int>(workSize));
        return nullptr;
    }
    return WorkOf(work);
}

bool CheckWork(void* work) {
    if (work == nullptr) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "a19F");
        return false;
    }
    return true;
}

// A history whose entries cannot hold an epoch (a history of measurement sets
// handed by mistake) would be written and read past its block.
bool CheckHistory(const SNvHistory* history) {
    if (history == nullptr) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "a19E");
        return false;
    }
    if (history->entrySize < static_cast<int32_t>(sizeof(SNvVelocityEpoch))) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "a19E,%i", history->entrySize);
        return false;
    }
    return true;
}

bool CheckSize(uint32_t workSize) {
    if (workSize < NvLsqVelocityWorkSize()) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "a19C");
        return false;
    }
    return true;
}

// Starts measurement rows at weight 1/sigma (w) and constraint rows at 1. A row that BuildRows
// left empty has w = 0, so its e becomes infinite and its weight 0. Needs e laid out and w filled
// beforehand.
void SetFirstWeights(SNvLsqRecord* rec, const SNvVelocityWork* w) {
    const int32_t rows = rec->rows;
    rec->W = NvNrArenaMatrix(rows, rows, rec->arenaW);
    NvMatZero(rec->W, rows, rows);
    for (int32_t i = 1; i <= rows; ++i) {
        rec->e[i][1] = i > w->measurementRows ? 1.0 : 1.0 / rec->w[i][1];
        rec->W[i][i] = 1.0 / rec->e[i][1];
    }
}

// Weights a measurement by w/e, so its prior sigma keeps counting in later passes. The first
// constraint row gets 1/e and the two acceleration rows half of that: at e = 0.5 the weights are
// 2, 1 and 1.
void Reweight(SNvLsqRecord* rec, const SNvVelocityWork* w) {
    const int32_t T = w->measurementRows;
    for (int32_t i = 1; i <= T; ++i) rec->W[i][i] = rec->w[i][1] / rec->e[i][1];
    rec->W[T + 1][T + 1] = 1.0 / rec->e[T + 1][1];
    rec->W[T + 2][T + 2] = 1.0 / (2.0 * rec->e[T + 2][1]);
    rec->W[T + 3][T + 3] = 1.0 / (2.0 * rec->e[T + 3][1]);
}

// The robust passes with the velocity solution's re-weighting.
NvStatus Iterate(SNvLsqRecord* rec, const SNvVelocityWork* w, int32_t* converged) {
    const int32_t rows = rec->rows;
    const int32_t cols = rec->columns;
    rec->ePrev = NvNrArenaMatrix(rows, 1, rec->arenaEPrev);
    rec->Hx = NvNrArenaMatrix(rows, 1, rec->arenaHx);
    NvMatZero(rec->ePrev, rows, 1);
    NvMatZero(rec->Hx, rows, 1);
    *converged = 0;
    // Same scheme as NvLsqIterate, but re-weighted through Reweight. Both ENvOk exits leave in e
    // the residual magnitudes of the last x, which MarkOutliers and NvLsqVelocityQuality read;
    // running out of passes shows only in *converged staying 0.
    for (int32_t pass = 0; pass < kMaxPasses; ++pass) {
        NvMatTranspose(rec->Ht, rec->H, rows, cols);
        NvMatMultiply(rec->HtW, rec->Ht, rec->W, cols, rows, rows, rows);
        NvMatMultiply(rec->N, rec->HtW, rec->H, cols, rows, rows, cols);
        if (NvMatInverse2(rec->N, cols, rec->K, 1) < 0) return ENvGeneralError;
        NvMatMultiply(rec->b, rec->HtW, rec->z, cols, rows, rows, 1);
        NvMatMultiply(rec->x, rec->N, rec->b, cols, cols, cols, 1);
        NvMatMultiply(rec->Hx, rec->H, rec->x, rows, cols, cols, 1);
        double dMax = 0.0;
        for (int32_t i = 1; i <= rows; ++i) {
            double v = std::fabs(rec->z[i][1] - rec->Hx[i][1]);
            // Keeps Reweight from dividing by zero when a row fits exactly.
            if (v < 1e-4) v = 1e-4;
            rec->e[i][1] = static_cast<double>(static_cast<float>(v));
            dMax = std::max(dMax, std::fabs(rec->e[i][1] - rec->ePrev[i][1]));
        }
        if (dMax < kVelocityTolerance) {
            *converged = 1;
            return ENvOk;
        }
        for (int32_t i = 1; i <= rows; ++i) rec->ePrev[i][1] = rec->e[i][1];
        Reweight(rec, w);
    }
    return ENvOk;
}

// The measurement of the set carrying the satellite, or null.
SNvSvMeasurement* MeasurementOf(SNvVelocityEpoch* epoch, int32_t satellite) {
    const int32_t count = std::min<int32_t>(epoch->set.count, kNvMaxMeasurements);
    for (int32_t j = 0; j < count; ++j)
        if (epoch->set.entries[j].prn == satellite) return &epoch->set.entries[j];
    return nullptr;
}

// Marks measurements whose residual is too large. BuildRows stacks the oldest epoch first, so the
// newest one owns the last rows: with T = 24, U0 = 8 and U1 = 7 the newest has rows 17..24 and the
// one before it rows 10..16. The residuals compared here are plain magnitudes, not scaled by
// sigma.
void MarkOutliers(SNvVelocityWork* w) {
    SNvLsqRecord* rec = &w->lsq;
    SNvVelocityEpoch* newest = &w->epochs[0];
    SNvVelocityEpoch* older = &w->epochs[1];
    const int32_t T = w->measurementRows;
    const int32_t U0 = newest->usedCount, U1 = older->usedCount;
    int32_t marked = 0;
    // Each row goes to the measurement of its own satellite: rows follow the
    // entries, not the set's order.
    for (int32_t row = T - U0 + 1; row <= T; ++row) {
        const double e = rec->e[row][1];
        SNvSvMeasurement* m = MeasurementOf(newest, w->rowSatellite[row]);
        if (m == nullptr || e <= 3.0) continue;
        m->status = kNvVelocityMarkNewest;
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "a1bA,%i,%i,%i,%i,%f,%4.3f", row, m->prn, 125,
                   static_cast<int>(newest->set.seconds), e, static_cast<double>(m->doppler));
        ++marked;
        if (e > 4.0) {
            m->status = kNvVelocityMarkNewestGross;
            NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "a1bz,%i,%i,%i,%i,%f", row, m->prn, 127,
                       static_cast<int>(newest->set.seconds), e);
        }
    }
    // usedCount has to fall with the marks, because BuildRows sizes the epoch's block of rows by
    // it in the next solve.
    newest->usedCount = static_cast<uint16_t>(U0 - marked);
    // The previous epoch is examined only when the newest had an outlier, and then at the lower
    // limit of 2.5. Measurements already above the mark limit are passed over so that they are not
    // subtracted twice.
    if (marked == 0) return;
    int32_t olderMarked = 0;
    for (int32_t row = T - U0 - U1 + 1; row <= T - U0; ++row) {
        if (row < 1) continue;
        const double e = rec->e[row][1];
        SNvSvMeasurement* m = MeasurementOf(older, w->rowSatellite[row]);
        if (m == nullptr || m->status > kNvVelocityMarkLimit || e <= 2.5) continue;
        m->status = kNvVelocityMarkOlder;
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "a1by,%i,%i,%i,%i,%f,%4.3f", row, m->prn, 123,
                   static_cast<int>(older->set.seconds), e, static_cast<double>(m->doppler));
        ++olderMarked;
    }
    older->usedCount = static_cast<uint16_t>(U1 - olderMarked);
}

// Stacks the unflagged entries of the epochs into H, z and w, oldest slot first, and appends the
// constraint rows. Each slot takes exactly usedCount rows, and w->rowSatellite records which
// satellite a row came from so that MarkOutliers can find its measurement again.
NvStatus BuildRows(SNvVelocityWork* w, int32_t slots) {
    SNvLsqRecord* rec = &w->lsq;
    int32_t flagged = 0, used = 0, entries = 0;
    for (int32_t s = 0; s < slots; ++s) {
        const SNvVelocityEpoch& ep = w->epochs[s];
        for (int32_t k = 0; k < ep.entryCount; ++k) flagged += ep.rows[k].flag == -1 ? 1 : 0;
        used += ep.usedCount;
        entries += ep.entryCount;
    }
    if (flagged + used != entries)
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a1bC,%i,%i",
                   static_cast<int>(w->epochs[0].set.seconds),
                   static_cast<int>(w->epochs[slots - 1].set.seconds));
    const int32_t T = used;
    // Clamped to what the arenas hold. NvLsqVelocityRun later refuses a system whose constraint
    // rows did not fit.
    const int32_t rows = std::min(T + kConstraintRows, kNvLsqMaxRows);
    w->measurementRows = T;
    rec->rows = static_cast<int16_t>(rows);
    rec->columns = kColumns;
    rec->H = NvNrArenaMatrix(rows, kColumns, rec->arenaH);
    rec->z = NvNrArenaMatrix(rows, 1, rec->arenaZ);
    rec->w = NvNrArenaMatrix(rows, 1, rec->arenaWPrior);
    NvMatZero(rec->H, rows, kColumns);
    NvMatZero(rec->z, rows, 1);
    NvMatZero(rec->w, rows, 1);
    int32_t R = 0;
    for (int32_t s = slots - 1; s >= 0; --s) {
        const SNvVelocityEpoch& ep = w->epochs[s];
        int32_t skipped = 0;
        for (int32_t k = 1; k <= ep.entryCount; ++k) {
            const SNvVelocityRow& entry = ep.rows[k - 1];
            if (entry.flag != 0) {
                ++skipped;
                continue;
            }
            // Flagged entries leave no gap: with flags 0, -1, 0 the first entry goes to row R + 1
            // and the third to R + 3 - 1 = R + 2.
            const int32_t row = R + k - skipped;
            // A block holds the slot's used count: entries beyond it stay out.
            if (row < 1 || row > rows || row > R + ep.usedCount) {
                NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a1bB,%i,%i", row, rows);
                return ENvGeneralError;
            }
            for (int32_t c = 1; c <= 5; ++c) rec->H[row][c] = entry.coefficient[c - 1];
            // Column 6 is the drift, which shifts the range rates of all satellites alike.
            rec->H[row][6] = 1.0;
            rec->z[row][1] = entry.z;
            rec->w[row][1] = 1.0 / entry.sigma;
            w->rowSatellite[row] = entry.satellite;
            w->rowSlot[row] = static_cast<int16_t>(s);
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a1xZ,%5.6f,%5.6f,%d,%5.6f",
                       static_cast<double>(entry.z), static_cast<double>(entry.sigma),
                       entry.satellite, static_cast<double>(entry.coefficient[0]));
        }
        R += ep.usedCount;
    }
    // With z left at 0, these rows pull column 3 (vertical velocity) and columns 4 and 5
    // (horizontal accelerations) towards zero, which steadies the fit when the geometry says
    // little about them.
    for (int32_t c = 0; c < kConstraintRows; ++c)
        if (T + 1 + c <= rows) rec->H[T + 1 + c][3 + c] = 1.0;
    return ENvOk;
}

}  // namespace

// The extra alignof bytes let WorkOf align the structure wherever the caller's block starts.
uint32_t NvLsqVelocityWorkSize(void) {
    return static_cast<uint32_t>(sizeof(SNvVelocityWork) + alignof(SNvVelocityWork));
}

// Fills history entry 0, whose measurement set must already be there, since the range rates are
// taken from it. The arrays must hold count elements; sigmas, extraFloats, extraDoubles and
// epochValues may be null and then leave zeros.
NvStatus NvLsqVelocityStoreEpoch(void* work, uint32_t workSize, const double (*lineOfSight)[3],
                                 const double (*satVelocity)[3], const int16_t* satellites,
                                 SNvHistory* history, const double* sigmas,
                                 const double* extraFloats, const double* extraDoubles,
                                 const double epochValues[3], int32_t count) {
    if (!CheckWork(work)) return ENvGeneralError;
    if (lineOfSight == nullptr) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "a1aF");
        return ENvGeneralError;
    }
    if (!CheckHistory(history)) return ENvGeneralError;
    if (satVelocity == nullptr) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "a1bp");
        return ENvGeneralError;
    }
    if (satellites == nullptr) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "a19D");
        return ENvGeneralError;
    }
    if (!CheckSize(workSize)) return ENvGeneralError;
    SNvVelocityWork* w = ClearWork(work, workSize);
    if (w == nullptr) return ENvGeneralError;
    void* entryPtr = nullptr;
    if (NvHistoryGet(history, 0, &entryPtr) < 0 || entryPtr == nullptr) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a19K");
        return ENvGeneralError;
    }
    auto* entry = static_cast<SNvVelocityEpoch*>(entryPtr);
    // Clears only from entryCount on, so members laid out before it survive. The clearing also
    // resets the row flags to 0, meaning usable.
    const size_t after = offsetof(SNvVelocityEpoch, entryCount);
    std::memset(reinterpret_cast<uint8_t*>(entry) + after, 0, sizeof(SNvVelocityEpoch) - after);
    SNvVelocityEpoch* ep = &w->epochs[0];
    std::memcpy(ep, entry, sizeof *ep);
    // An epoch without satellites is still valid: it is stored with zero counts and adds no rows
    // to a later solve.
    if (count < 1) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a19J,%i,%i", count, 1);
        std::memcpy(entry, ep, sizeof *ep);
        return ENvOk;
    }
    if (count > kNvVelocityEpochRows) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a19I,%i,%i", count, kNvVelocityEpochRows);
        count = kNvVelocityEpochRows;
    }
    for (int32_t b = 0; b < count; ++b) {
        ep->rows[b].satellite = satellites[b];
        for (int i = 0; i < 3; ++i) {
            ep->lineOfSight[b][i] = lineOfSight[b][i];
            ep->satVelocity[b][i] = satVelocity[b][i];
        }
        ep->sigmas[b] = sigmas != nullptr ? static_cast<float>(sigmas[b]) : 0.0f;
        ep->extraFloats[b] = extraFloats != nullptr ? static_cast<float>(extraFloats[b]) : 0.0f;
        ep->extraDoubles[b] = extraDoubles != nullptr ? extraDoubles[b] : 0.0;
    }
    if (epochValues != nullptr)
        for (int i = 0; i < 3; ++i) ep->epochValues[i] = epochValues[i];
    ep->entryCount = ep->usedCount = static_cast<uint16_t>(count);
    for (int32_t b = 0; b < count; ++b) {
        // A satellite missing from the set keeps range rate 0; NvLsqVelocityPrepareEpoch later
        // flags its entry, so that zero never reaches the fit.
        const SNvSvMeasurement* m = MeasurementOf(ep, ep->rows[b].satellite);
        if (m != nullptr) ep->rows[b].rangeRate = m->doppler * kMinusL1Wavelength;
    }
    const int32_t n = std::min<int32_t>(ep->set.count, kNvMaxMeasurements);
    // Old marks must go, or the new epoch would lose satellites before its first solve.
    for (int32_t j = 0; j < n; ++j) ep->set.entries[j].status = 0;
    std::memcpy(entry, ep, sizeof *ep);
    return ENvOk;
}

// Computes the coefficients, sigma and z of each usable entry. dt is the epoch's time relative to
// the newest one, so it is zero or negative in a normal history. Line-of-sight vectors need not
// have unit length, but must not be zero because they are divided by their norm.
NvStatus NvLsqVelocityPrepareEpoch(SNvVelocityEpoch* epoch, double dt, double bias) {
    if (epoch->entryCount > kNvVelocityEpochRows) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a19R,%i", epoch->entryCount);
        epoch->entryCount = kNvVelocityEpochRows;
    }
    if (epoch->set.count > kNvMaxMeasurements) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a19Q,%i", epoch->set.count);
        epoch->set.count = kNvMaxMeasurements;
    }
    // An entry that no measurement of the set prepares (its satellite is not
    // in the set, or an earlier entry took it) carries no sigma, so no finite
    // weight: it stays out.
    bool prepared[kNvVelocityEpochRows] = {};
    for (int32_t j = 0; j < epoch->set.count; ++j) {
        const SNvSvMeasurement& m = epoch->set.entries[j];
        int32_t k = 0;
        while (k < epoch->entryCount && epoch->rows[k].satellite != m.prn) ++k;
        if (k == epoch->entryCount) continue;
        SNvVelocityRow& entry = epoch->rows[k];
        // The flag is sticky: NvLsqVelocitySolve writes epochs back to the history, so an entry
        // once excluded stays out of later solves.
        if (m.status > kNvVelocityMarkLimit || entry.flag == -1) {
            entry.flag = -1;
            continue;
        }
        prepared[k] = true;
        const double* g = epoch->lineOfSight[k];
        const double norm = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
        // The sign is turned because moving towards a satellite shortens the range. Components 0
        // and 1 swap places in the coefficients, which NvLsqVelocitySolve undoes when it reads x.
        const double uN = -g[0] / norm, uE = -g[1] / norm, uU = -g[2] / norm;
        entry.coefficient[0] = static_cast<float>(uE);
        entry.coefficient[1] = static_cast<float>(uN);
        entry.coefficient[2] = static_cast<float>(uU);
        // Velocity is modelled as the newest epoch's value plus acceleration times dt. At dt = -1
        // and uE = 0.6 the coefficient is -0.6; at the newest epoch both terms vanish.
        entry.coefficient[3] = static_cast<float>(dt * uE);
        entry.coefficient[4] = static_cast<float>(dt * uN);
        entry.sigma = epoch->sigmas[k];
        const double* v = epoch->satVelocity[k];
        const float projected =
            static_cast<float>((v[0] * g[0] + v[1] * g[1] + v[2] * g[2]) / norm);
        // Removes the satellite's own motion along the line of sight, leaving receiver motion and
        // drift: a range rate of -190 with a projection of -200 gives z = 10.
        entry.z = (entry.rangeRate - static_cast<float>(bias)) - projected;
    }
    for (int32_t k = 0; k < epoch->entryCount; ++k)
        if (!prepared[k]) epoch->rows[k].flag = -1;
    return ENvOk;
}

NvStatus NvLsqVelocityRun(SNvVelocityWork* w, int32_t slots) {
    SNvLsqRecord* rec = &w->lsq;
    const NvStatus built = BuildRows(w, slots);
    if (built < 0) return built;
    const int32_t rows = rec->rows, cols = rec->columns;
    // With six columns at least 9 rows are needed, three of them constraints, hence six
    // measurement rows: five give 8 - 2 = 6, which is refused.
    if (rows - 2 <= cols || w->measurementRows + kConstraintRows > kNvLsqMaxRows) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a1bu,%i,%i", rows, cols);
        return ENvGeneralError;
    }
    rec->e = NvNrArenaMatrix(rows, 1, rec->arenaE);
    SetFirstWeights(rec, w);
    rec->Ht = NvNrArenaMatrix(cols, rows, rec->arenaHt);
    rec->HtW = NvNrArenaMatrix(cols, rows, rec->arenaHtW);
    rec->K = NvNrArenaMatrix(cols, rows, rec->arenaK);
    rec->N = NvNrArenaMatrix(cols, cols, rec->arenaN);
    rec->b = NvNrArenaMatrix(cols, cols, rec->arenaB);
    rec->x = NvNrArenaMatrix(cols, cols, rec->arenaX);
    NvMatZero(rec->x, cols, cols);

    double sum = 0.0;
    for (int32_t i = 1; i <= rows; ++i) sum += rec->z[i][1];
    const double mean = sum / rows;
    double ss = 0.0;
    for (int32_t i = 1; i <= rows; ++i) ss += (rec->z[i][1] - mean) * (rec->z[i][1] - mean);
    // When z varies by less than 0.5 rms about its mean, the receiver is taken as standing still:
    // velocity is zero and the mean becomes the drift. No residuals are formed here, so e still
    // holds the first-weight scales and nothing is marked.
    if (std::sqrt(ss / rows) < kStationarySpread) {
        for (int32_t c = 1; c <= 5; ++c) rec->x[c][1] = 0.0;
        rec->x[6][1] = mean;
        return ENvOk;
    }
    int32_t converged = 0;
    const NvStatus st = Iterate(rec, w, &converged);
    // Residuals that have not settled are no basis for rejecting measurements, so marking waits
    // for convergence.
    if (st >= 0 && converged == 1) MarkOutliers(w);
    return st;
}

// Combines the mean residual with the largest diagonal term of the unweighted inverse normal
// matrix, a measure of geometry: a mean of 0.5 and a largest term of 4 give 0.5 x 2 = 1. If the
// inversion fails, *quality keeps the caller's value.
NvStatus NvLsqVelocityQuality(SNvLsqRecord* rec, double* quality) {
    const int32_t rows = rec->rows, cols = rec->columns;
    const int32_t m = std::max(rows - 4, 1);
    double s = 0.0;
    for (int32_t i = 1; i <= m; ++i) {
        // Caps in place, so one gross residual cannot dominate the mean. This has to come after
        // MarkOutliers, whose test for e > 4 would no longer succeed on capped values.
        if (rec->e[i][1] > 4.0) rec->e[i][1] = 4.0;
        s += rec->e[i][1];
    }
    s /= m;
    NvMatTranspose(rec->Ht, rec->H, rows, cols);
    NvMatMultiply(rec->N, rec->Ht, rec->H, cols, rows, rows, cols);
    NvMatZero(rec->K, cols, 1);
    if (NvMatInverse2(rec->N, cols, rec->K, 1) < 0) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a19A");
        return ENvGeneralError;
    }
    double dMax = 0.0;
    for (int32_t i = 1; i <= cols; ++i) {
        const double d = rec->N[i][i];
        if (d < 0.0) NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a19z,%i,%5.5f", i, d);
        // Starting from 0, dMax cannot turn negative, so the square root below stays defined even
        // after a negative diagonal term was traced.
        dMax = std::max(dMax, d);
    }
    *quality = std::fabs(s) * std::sqrt(dMax);
    return ENvOk;
}

// Needs at least two epochs in the history. Failures before the fit leave velocity and drift
// untouched; a failed fit or an excessive speed sets them to zero.
NvStatus NvLsqVelocitySolve(void* work, uint32_t workSize, const void* satList, SNvHistory* history,
                            double velocity[3], double* drift, double* quality) {
    if (!CheckWork(work)) return ENvGeneralError;
    if (!CheckHistory(history)) return ENvGeneralError;
    if (satList == nullptr) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "a19D");
        return ENvGeneralError;
    }
    if (!CheckSize(workSize)) return ENvGeneralError;
    SNvVelocityWork* w = ClearWork(work, workSize);
    if (w == nullptr) return ENvGeneralError;
    int32_t n = 0;
    if (NvHistoryGetCount(history, &n) < 0) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a19o");
        return ENvGeneralError;
    }
    if (n < 2) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a19p,%i", n);
        return ENvGeneralError;
    }
    const int32_t m = std::min(n, kNvVelocityEpochsSolved);
    SNvVelocityEpoch* entries[kNvVelocityEpochsSolved] = {};
    int32_t copied = 0;
    // Index 0 is the newest entry and negative indices go back in time. Stopping at the first gap
    // keeps the copied slots contiguous.
    for (; copied < m; ++copied) {
        void* p = nullptr;
        if (NvHistoryGet(history, -copied, &p) < 0 || p == nullptr) break;
        entries[copied] = static_cast<SNvVelocityEpoch*>(p);
        std::memcpy(&w->epochs[copied], p, sizeof(SNvVelocityEpoch));
    }
    if (copied < 2) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a19n,%i",
                   static_cast<int>(w->epochs[0].set.seconds));
        return ENvGeneralError;
    }
    for (int32_t j = 0; j < copied; ++j) {
        const SNvMeasurementSet& s = w->epochs[j].set;
        // Whole seconds stay exact in a float up to 16777216; the fraction is converted separately
        // so that it is not rounded away against them.
        w->times[j] = static_cast<double>(static_cast<float>(s.seconds)) +
                      static_cast<double>(static_cast<float>(s.nanoseconds * 1e-9));
    }
    // Runs downwards so that times[0] is subtracted from itself last: 100, 99, 98 become 0, -1,
    // -2. Going upwards would zero it first and leave the others absolute.
    for (int32_t j = copied - 1; j >= 0; --j) w->times[j] -= w->times[0];
    for (int32_t j = 0; j < copied; ++j) NvLsqVelocityPrepareEpoch(&w->epochs[j], w->times[j], 0.0);
    if (NvLsqVelocityRun(w, copied) < 0) {
        for (int i = 0; i < 3; ++i) velocity[i] = 0.0;
        *drift = 0.0;
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a19r");
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a19n,%i",
                   static_cast<int>(w->epochs[0].set.seconds));
        return ENvGeneralError;
    }
    double** x = w->lsq.x;
    // Restores the component order of lineOfSight, since x holds components 1 and 0 in its first
    // two rows.
    velocity[0] = x[2][1];
    velocity[1] = x[1][1];
    velocity[2] = x[3][1];
    *drift = x[6][1];
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "a19s,%5.5f,%5.5f,%5.5f,%5.5f", velocity[1],
               velocity[0], velocity[2], *drift);
    // Hands flags, marks and reduced used counts back to the history for the next solve. It
    // happens before the speed check, so marks persist even when this solution is rejected.
    for (int32_t j = 0; j < copied; ++j)
        std::memcpy(entries[j], &w->epochs[j], sizeof(SNvVelocityEpoch));
    if (quality != nullptr) NvLsqVelocityQuality(&w->lsq, quality);
    const double speed = std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1] +
                                   velocity[2] * velocity[2]);
    // A rejected speed clears velocity and drift, but a quality already computed stays as it is.
    if (speed > kNvVelocityMaxSpeed) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a19m,%3.3f,%i", speed,
                   static_cast<int>(w->epochs[0].set.seconds));
        for (int i = 0; i < 3; ++i) velocity[i] = 0.0;
        *drift = 0.0;
        return ENvGeneralError;
    }
    return ENvOk;
}
