/*
 * Checks the held height against a series of fresh fixes made while the receiver moves.
 * NvNavHeightCheck drives the work: each cycle it lets the check arm, computes a fix, stores its
 * height in a 55-slot ring and, once enough good records exist, fits them against time. An
 * accepted fit corrects or reports the held height according to the size of the gap, then ends the
 * check and empties the ring. State, ring and statistics of the last fit live in the SNvNavRecord,
 * so a check spans many calls, and those statistics decide whether a finished check may arm again.
 */
#include "trnHeightCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "MathUtiles.h"
#include "NvGeodesy.h"
#include "NvLog.h"
#include "trnInitialFix.h"
#include "trnNavRecord.h"
#include "trnRegression.h"

namespace {

constexpr double kMovingSpeed = 2.5;       // m/s
constexpr double kUsableSigma = 20.0;      // m
constexpr double kUsableProduct = 1000.0;  // m
constexpr double kUsableVdop = 50.0;
// Records that span no more than this are fitted with a constant height; a longer span also gets a
// slope.
constexpr double kOffsetOnlySpan = 40.0;  // s
constexpr size_t kRecordBytes = 40;

// Byte offsets of the fields in a ring record.
constexpr size_t kOffSats = 0, kOffHeight = 8, kOffTime = 16, kOffVdop = 24, kOffLevel = 32;

// Rounds halves away from zero on both sides, so 2.5 gives 3 and -2.5 gives -3.
double RoundHalfAway(double v) {
    return v < 0.0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
}

// Zeroing the whole matrix first drops the correlations between states; every state then starts
// from the same variance. Indices run from 1, and p_comb must already be laid out.
void SetCombinedCovariance(SNvKalmanCov* cov, double diagonal) {
    NvMatZero(cov->p_comb, kNvKalmanStates, kNvKalmanStates);
    for (int32_t i = 1; i <= kNvKalmanStates; ++i) cov->p_comb[i][i] = diagonal;
}

}  // namespace

// Copies field by field because the ring is raw bytes with fixed offsets, independent of the
// struct's own padding. The position is not checked, so it must lie in 0 to 54.
SNvHeightRecord NvNavHeightRecordGet(const uint8_t (*ring)[40], int32_t position) {
    const uint8_t* b = ring[position];
    SNvHeightRecord r{};
    std::memcpy(&r.satellites, b + kOffSats, sizeof r.satellites);
    std::memcpy(&r.height, b + kOffHeight, sizeof r.height);
    std::memcpy(&r.time, b + kOffTime, sizeof r.time);
    std::memcpy(&r.vdop, b + kOffVdop, sizeof r.vdop);
    std::memcpy(&r.level, b + kOffLevel, sizeof r.level);
    return r;
}

void NvNavHeightRecordPut(uint8_t (*ring)[40], int32_t position, const SNvHeightRecord& r) {
    uint8_t* b = ring[position];
    // The fields do not fill all 40 bytes; clearing first keeps stale bytes out of the gaps.
    std::memset(b, 0, kRecordBytes);
    std::memcpy(b + kOffSats, &r.satellites, sizeof r.satellites);
    std::memcpy(b + kOffHeight, &r.height, sizeof r.height);
    std::memcpy(b + kOffTime, &r.time, sizeof r.time);
    std::memcpy(b + kOffVdop, &r.vdop, sizeof r.vdop);
    std::memcpy(b + kOffLevel, &r.level, sizeof r.level);
}

// Reads slots 0 to count - 1, which works because the ring fills from slot 0. The order of the
// records does not matter here.
NvStatus NvNavHeightHistoryMeanLevel(const uint8_t (*ring)[40], int32_t count, float* mean) {
    float sum = 0.0f;
    for (int32_t i = 0; i < count; ++i) sum += NvNavHeightRecordGet(ring, i).level;
    *mean = count > 0 ? sum / static_cast<float>(count) : 0.0f;
    return ENvOk;
}

NvStatus NvNavMeanSignalLevel(const SNvNavMeasurements* nav, float* mean) {
    // The clamp keeps the loop inside meas when the count exceeds the slots.
    const int32_t n = std::clamp<int32_t>(nav->used_satellite_count, 0, kNvNavMeasSlots);
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) sum += nav->meas[i].level;
    *mean = n > 0 ? sum / static_cast<float>(n) : 0.0f;
    return ENvOk;
}

// Arms only from idle or an ended state, and only while height_check_armed is 1; arming clears
// that flag, so the next arming needs it set again.
NvStatus NvNavHeightCheckArm(SNvNavRecord* nav) {
    const int32_t state = nav->height_check_state;
    if (nav->height_check_armed != 1 ||
        (state != kNvHeightCheckIdle && state < kNvHeightCheckEndedWeak))
        return ENvOk;
    const int32_t n = nav->nav_meas.used_satellite_count;
    const int32_t k = nav->height_check_stats_count;
    bool arm = true;
    // With no more satellites than the last fit averaged, a new check must promise a better
    // geometry: after a mean VDOP of 4.0, the current one must be below 2.0 with at least 4
    // satellites.
    if (k >= n)
        arm =
            nav->dop_plain[2] < 0.5 * static_cast<double>(nav->height_check_stats_value) && n >= 4;
    if (!arm) return ENvOk;
    nav->height_check_armed = 0;
    nav->height_check_state = kNvHeightCheckArmed;
    nav->height_check_runs = 1;
    nav->height_check_stats_value = 0.0f;
    nav->height_check_stats_count = 0;
    return ENvOk;
}

// Returns 1 when the ring holds enough records for a fit. With runs at 1, that takes 15 records of
// six or more satellites, or 20 of five or more.
int32_t NvNavHeightCheckReady(SNvNavRecord* nav) {
    const int32_t a = nav->height_check_runs;
    const int32_t count = std::min<int32_t>(nav->height_history_count, kNvHeightRingSize);
    double inverse = 0.0;
    int32_t c6 = 0, c5 = 0;
    for (int32_t i = 0; i < count; ++i) {
        const SNvHeightRecord r = NvNavHeightRecordGet(nav->height_history, i);
        inverse += 1.0 / std::max(r.vdop, 1e-9);
        c6 += r.satellites > 5 ? 1 : 0;
        c5 += r.satellites == 5 ? 1 : 0;
    }
    // VDOPs combine like parallel resistors: ten records of VDOP 5 give 1 / 2 = 0.5, which passes.
    // An empty ring gives a huge value, and the negated test also turns away NaN.
    const double combined = 1.0 / (1e-9 + inverse);
    if (!(combined < 1.0)) return 0;
    return (2 * a + 12 < c6 || 2 * a + 17 < c6 + c5 || 4 * a + 20 < c6 + c5) ? 1 : 0;
}

NvStatus NvNavHeightRegression(void* area, uint32_t areaSize, const uint8_t (*ring)[40],
                               int32_t newest, int32_t last, double* estimate, int16_t* reject,
                               float* meanVdop, int16_t* meanSats) {
    SNvLsqRecord* rec = NvNavLsqArea(area, areaSize, "a1er");
    if (rec == nullptr) return ENvGeneralError;
    const int32_t n = std::min(last + 1, kNvHeightRingSize);
    // Leaves the outputs untouched, so reject keeps the 1 that NvNavHeightCheck gave it.
    if (last < 2) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1eq,%i", last);
        return ENvGeneralError;
    }
    const int32_t rows = n + 2;
    rec->H = NvNrArenaMatrix(rows, 3, rec->arenaH);
    rec->z = NvNrArenaMatrix(rows, 1, rec->arenaZ);
    const SNvHeightRecord b = NvNavHeightRecordGet(ring, newest);
    double zs[kNvHeightRingSize], vdops[kNvHeightRingSize];
    double span = 0.0, sats = 0.0;
    for (int32_t i = 1; i <= n; ++i) {
        // Walks from the oldest record at i = 1 to the newest at i = n. The second modulo is
        // needed because a C++ remainder can be negative: newest 2, n 55, i 1 gives -52, then slot
        // 3.
        const int32_t pos =
            ((newest - n + i) % kNvHeightRingSize + kNvHeightRingSize) % kNvHeightRingSize;
        const SNvHeightRecord r = NvNavHeightRecordGet(ring, pos);
        // Column 1 is the record's age and z its height below the newest one, so the fit's value
        // at age 0 refers to the newest record.
        rec->H[i][1] = b.time - r.time;
        rec->z[i][1] = b.height - r.height;
        span = std::max(span, rec->H[i][1]);
        zs[i - 1] = rec->z[i][1];
        vdops[i - 1] = r.vdop;
        sats += r.satellites;
    }
    const bool slope = span > kOffsetOnlySpan;
    for (int32_t i = 1; i <= n; ++i) {
        // Without a slope the ages in column 1 are overwritten by ones, leaving the offset as the
        // only unknown.
        if (slope)
            rec->H[i][2] = 1.0;
        else
            rec->H[i][1] = 1.0;
    }
    // Sorts a copy; rec->z must keep its order because its rows pair with those of H.
    NvHeapSort(zs, static_cast<uint32_t>(n), sizeof(double), NvCompareDouble);
    const double median = n % 2 == 1 ? zs[n / 2] : 0.5 * (zs[n / 2 - 1] + zs[n / 2]);
    double deviations[kNvHeightRingSize];
    for (int32_t i = 0; i < n; ++i) deviations[i] = std::fabs(rec->z[i + 1][1] - median);
    NvHeapSort(deviations, static_cast<uint32_t>(n), sizeof(double), NvCompareDouble);
    // The share of deviations that must lie within the limit falls as records grow, so more
    // outliers are tolerated. For n = 20, j is 15 and the spread is the 15th smallest deviation;
    // for n = 3 it is the largest.
    const double p = n < 10 ? 0.9 : n < 20 ? 0.8 : 0.75;
    const int32_t j = static_cast<int32_t>(RoundHalfAway(n * p));
    const int32_t q = j < 2 ? 1 : j - 1;
    const double spread = deviations[q];

    rec->rows = static_cast<int16_t>(n);
    rec->columns = slope ? 2 : 1;
    double c1 = 0.0, c2 = 0.0;
    // The offset is c2 with a slope and c1 without. It is subtracted from the newest height: 130 m
    // with an offset of 10 gives an estimate of 120.
    const NvStatus st = NvLsqSolve(rec, n, &c1, &c2, nullptr, nullptr);
    *estimate = b.height - (slope ? c2 : c1);

    const double ns = sats / std::max(static_cast<double>(n), 1.0);
    NvHeapSort(vdops, static_cast<uint32_t>(n), sizeof(double), NvCompareDouble);
    const int32_t best = static_cast<int32_t>(std::floor(0.4 * n));
    // Averages the lowest 40 percent of the VDOPs; 25 records use the best ten.
    // NvNavHeightCheckArm later compares against this figure.
    double vsum = 0.0;
    for (int32_t i = 0; i < best; ++i) vsum += vdops[i];
    const double vb = vsum / std::max(0.4 * n, 1.0);
    // Fewer satellites on average allow a wider spread. A mean level of 18 or less is accepted
    // only from 51 records on.
    const double limit = ns < 5.0 ? 140.0 : ns < 6.0 ? 120.0 : 100.0;
    float level = 0.0f;
    NvNavHeightHistoryMeanLevel(ring, n, &level);
    *reject = (spread < limit && (level > 18.0f || last >= 50)) ? 0 : 1;
    NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1em,%5.3f,%2.2f,%4.3f,%4.3f,%4.3f",
               *estimate, span, spread, vb, ns);
    *meanSats = static_cast<int16_t>(RoundHalfAway(ns));
    *meanVdop = static_cast<float>(vb);
    return st;
}

// A requested check sets the armed flag again, so it can be followed by another; an armed one
// returns to idle with the flag still cleared. The history is emptied in every state.
NvStatus NvNavHeightCheckFinish(SNvNavRecord* nav) {
    if (nav->height_check_state == kNvHeightCheckRequested) {
        nav->height_check_armed = 1;
        nav->height_check_state =
            (nav->dop_plain[2] > 2.5 || nav->nav_meas.used_satellite_count < 6)
                ? kNvHeightCheckEndedWeak
                : kNvHeightCheckEnded;
    } else if (nav->height_check_state == kNvHeightCheckArmed) {
        nav->height_check_state = kNvHeightCheckIdle;
    }
    std::memset(nav->height_history, 0, sizeof nav->height_history);
    nav->height_history_count = 0;
    return ENvOk;
}

NvStatus NvNavHeightCheck(SNvNavRecord* nav, SNvKalman* k) {
    // The fix runs with height_aid_mode at 0, and the caller's mode must be restored before
    // returning. The early return below comes before the change.
    const int32_t keptMode = nav->height_aid_mode;
    double estimate = static_cast<double>(nav->hold_height);
    NvNavHeightCheckArm(nav);
    const int32_t n = nav->nav_meas.used_satellite_count;
    if ((nav->height_check_state != kNvHeightCheckArmed &&
         nav->height_check_state != kNvHeightCheckRequested) ||
        n < 5)
        return ENvOk;
    nav->state_restored = 0;
    nav->height_aid_mode = 0;
    // The fix starts from a copy of the reference position and delivers its result there.
    double p[3] = {nav->reference_ecef[0], nav->reference_ecef[1], nav->reference_ecef[2]};
    double clockBias = 0.0, sigma = 0.0;
    const NvStatus fix = NvNavInitialFix(nav, k, &k->cov, p, &clockBias, &sigma);
    // Sigma and HDOP have floors, so a very small value cannot make the fix look better than 7 m
    // times 0.5.
    const double s = sigma > 7.0 ? sigma : 7.0;
    NvNavFixDop(nav, s);
    const double hdop = nav->dop_plain[0] > 0.5 ? nav->dop_plain[0] : 0.5;
    // An unusable fix adds no record and is not reported as an error; the check simply waits for
    // the next cycle.
    const bool usable = sigma < kUsableSigma && fix >= 0 && s * hdop < kUsableProduct &&
                        nav->dop_plain[2] < kUsableVdop;
    NvStatus result = ENvOk;
    if (usable && nav->smoothed_speed > kMovingSpeed) {
        double geodetic[3];
        NvEcefToGeodetic(p, geodetic);
        SNvHeightRecord r{};
        r.satellites = static_cast<int16_t>(n);
        r.height = geodetic[2];
        r.time = static_cast<double>(nav->fix_time.seconds);
        r.vdop = nav->dop_plain[2];
        NvNavMeanSignalLevel(&nav->nav_meas, &r.level);
        // The count keeps growing past 55 while the slot wraps: at count 57 the record goes to
        // slot 2. Readers therefore clamp the count.
        const int32_t position = nav->height_history_count % kNvHeightRingSize;
        NvNavHeightRecordPut(nav->height_history, position, r);
        ++nav->height_history_count;
        if (NvNavHeightCheckReady(nav) == 1) {
            const int32_t last = std::max(nav->height_history_count - 1, 0);
            int16_t reject = 1;
            result = NvNavHeightRegression(
                nav->work_pad, nav->work_pad_size, nav->height_history, position, last, &estimate,
                &reject, &nav->height_check_stats_value, &nav->height_check_stats_count);
            // A failed or rejected fit leaves the state and ring alone, so the next usable record
            // tries again.
            if (result >= 0 && reject == 0) {
                const double d = std::fabs(estimate - static_cast<double>(nav->hold_height));
                const float e = static_cast<float>(estimate);
                // Above 100 m the held height is kept and the divergence only reported. Between 25
                // and 100 m the estimate replaces it: held 100, estimate 170 gives d = 70 and a
                // variance of 1200. Up to 25 m nothing is corrected.
                if (d > 100.0) {
                    nav->height_check_result = e;
                    nav->divergence_reported = 1;
                    SetCombinedCovariance(&k->cov, 2500.0);
                } else if (d > 60.0) {
                    nav->hold_height = nav->aiding_height = nav->height_check_result = e;
                    nav->height_known = 1;
                    SetCombinedCovariance(&k->cov, 1200.0);
                } else if (d > 25.0) {
                    nav->hold_height = nav->aiding_height = nav->height_check_result = e;
                    nav->height_known = 1;
                    SetCombinedCovariance(&k->cov, 600.0);
                }
                // Runs for every accepted fit, even one that confirms the held height, and must
                // follow the corrections above as it closes the check.
                NvNavHeightCheckFinish(nav);
            }
        }
    }
    nav->height_aid_mode = keptMode;
    return result;
}
