/*
 * Finds a time offset by comparing how much the values of several trials scatter.
 * NvNavCopyWarmStartMeasurements collects the values of one trial, and NvNavWarmStartTimeFit turns
 * each trial's values into one scatter figure, fits a cubic over the trial offsets and picks a
 * stationary point of the curve within the window. The caller provides the work area, at least
 * NvNavWarmStartAreaSize bytes.
 */
#include "trnWarmStart.h"

#include <algorithm>
#include <cmath>

#include "NvLog.h"
#include "trnRegression.h"

namespace {

constexpr uint32_t kOriginalAreaSize = 156880;
constexpr int32_t kCountEntry = 17;
constexpr double kWindow = 1.2;
constexpr double kSpreadMargin = 5.0;

// The trial whose own offset is nearest t (the first on ties); -1 when none
// is within 1000 s.
int32_t Nearest(const SNvWarmStartTrial* trials, int32_t count, double t) {
    int32_t best = -1;
    double distance = 1000.0;
    for (int32_t j = 0; j < count; ++j) {
        const double d = std::fabs(trials[j].time_offset - t);
        if (d < distance) {
            distance = d;
            best = j;
        }
    }
    return best;
}

}  // namespace

uint32_t NvNavWarmStartAreaSize(void) {
    return std::max(kOriginalAreaSize, NvNavRegressionAreaSize());
}

NvStatus NvNavCopyWarmStartMeasurements(SNvNavRecord* nav, int32_t* count,
                                        double values[kNvWarmStartValues]) {
    const double* v = nav->kalman.row_contribution;
    // Entry 17 holds the count and the values start at entry 1. The count is also limited to the
    // used satellites, so a negative one gives an empty list.
    int32_t n = static_cast<int32_t>(v[kCountEntry]);
    n = std::clamp<int32_t>(n, 0, std::max<int32_t>(nav->nav_meas.used_satellite_count, 0));
    // The list has 16 places; more values would run past it.
    n = std::min(n, kNvWarmStartValues);
    for (int32_t i = 0; i < n; ++i) values[i] = v[i + 1];
    *count = n;
    return ENvOk;
}

// The outputs are preset to -1 and 0 and stay so on each failure.
NvStatus NvNavWarmStartTimeFit(void* area, uint32_t areaSize, const SNvWarmStartTrial* trials,
                               int32_t count, const double (*values)[kNvWarmStartValues],
                               const int32_t* valueCounts, int32_t* trialIndex,
                               double* timeOffset) {
    *trialIndex = -1;
    *timeOffset = 0.0;
    if (area == nullptr || areaSize < NvNavWarmStartAreaSize()) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1f3,%i,%i",
                   static_cast<int>(kOriginalAreaSize), static_cast<int>(areaSize));
        return ENvGeneralError;
    }
    if (count < 2 || count + 2 > kNvLsqMaxRows) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_DATA, "", "a1f2,%i", count);
        return ENvGeneralError;
    }
    SNvLsqRecord* rec = NvNavLsqArea(area, areaSize, "a1f3");
    rec->rows = static_cast<int16_t>(count);
    rec->columns = 4;
    rec->H = NvNrArenaMatrix(count + 2, 4, rec->arenaH);
    rec->z = NvNrArenaMatrix(count + 2, 1, rec->arenaZ);
    for (int32_t j = 0; j < count; ++j) {
        const int32_t n = std::clamp(valueCounts[j], 0, kNvWarmStartValues);
        const int32_t divisor = std::max(n, 1);
        double sum = 0.0;
        for (int32_t i = 0; i < n; ++i) sum += values[j][i];
        const double mean = sum / divisor;
        double squares = 0.0;
        for (int32_t i = 0; i < n; ++i) squares += (values[j][i] - mean) * (values[j][i] - mean);
        const double t = trials[j].time_offset;
        // The root of the summed squares is divided by n, not by its root: values 1 and 3 give
        // sqrt(2) / 2, about 0.71. A trial without values gives 0.
        rec->z[j + 1][1] = std::sqrt(squares) / divisor;
        rec->H[j + 1][1] = t * t * t;
        rec->H[j + 1][2] = t * t;
        rec->H[j + 1][3] = t;
        rec->H[j + 1][4] = 1.0;
    }
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
    const NvStatus status = NvLsqSolve(rec, count, &a, &b, &c, &d);
    if (status < 0) return status;

    // Stationary points solve 3at² + 2bt + c = 0. With a = 1, b = 0 and c = -3, disc is 9 and the
    // points are -1 and 1. A zero a would divide by zero below.
    const double disc = b * b - 3.0 * a * c;
    if (disc < 0.0 || a == 0.0) return ENvGeneralError;
    const double t1 = -(b + std::sqrt(disc)) / (3.0 * a);
    const double t2 = -(b - std::sqrt(disc)) / (3.0 * a);
    const bool in1 = t1 >= -kWindow && t1 <= kWindow;
    const bool in2 = t2 >= -kWindow && t2 <= kWindow;
    double chosen = 0.0;
    if (in1 && in2) {
        const int32_t j1 = Nearest(trials, count, t1), j2 = Nearest(trials, count, t2);
        // With both points in the window, t1 is kept unless the trial nearest to it scatters at
        // least 5 more than the one nearest to t2.
        chosen = (j1 >= 0 && j2 >= 0 && rec->z[j1 + 1][1] >= rec->z[j2 + 1][1] + kSpreadMargin)
                     ? t2
                     : t1;
    } else if (in1 || in2) {
        chosen = in1 ? t1 : t2;
    } else {
        return ENvGeneralError;
    }
    // The reported index is the trial closest to the fitted offset, while *timeOffset keeps the
    // fitted value itself.
    const int32_t index = Nearest(trials, count, chosen);
    if (index < 0) return ENvGeneralError;
    *trialIndex = index;
    *timeOffset = chosen;
    return status;
}
