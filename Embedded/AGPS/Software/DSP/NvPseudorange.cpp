/*
 * Rebuilds full pseudoranges from code phases that are known only within one light-millisecond.
 * Each predicted range supplies the whole milliseconds, the common offset is estimated as a
 * circular mean of the residuals, and Align then repairs results that landed a millisecond off.
 * The two public variants differ in how they index satellites and in whether the offset stays in
 * the result.
 */
#include "NvPseudorange.h"

#include <cmath>

#include "NvLog.h"
#include "NvMathFloat.h"
#include "NvOsSystemServices.h"

namespace {

constexpr double kC = 299792458.0;
constexpr double kLightMs = 299792.458;  // m
constexpr double kInvLightMs = 3.3356409519815205e-06;
constexpr double kHalfLightMs = 149896.229;
// Two pi over one light-millisecond, so residuals a whole millisecond apart map to the same angle.
constexpr double kRadPerMetre = 2.0958450219516817e-05;
constexpr double kMetrePerRad = 47713.45159236942;

// Predicted range, and the pseudorange with the predicted whole milliseconds.
void Rebuild(const double sat[3], const double rx[3], double clock, float codePhase,
             double* predicted, double* pseudorange) {
    const double P = NvPointDistance(sat[0], sat[1], sat[2], rx[0], rx[1], rx[2]) - kC * clock;
    // A predicted range of 21,000,000 m is 70.05 light-milliseconds, so 70 whole ones are added to
    // the code phase, which is in metres.
    const double m = NvOsFloor(P * kInvLightMs);
    *predicted = P;
    *pseudorange = static_cast<double>(codePhase) + m * kLightMs;
}

// Moves R - b to within half a light-millisecond of P.
double Align(double R, double P, double b) {
    R = R - b;
    // Shifts by one light-millisecond at most. A difference of 200,000 m becomes about -99,792 m.
    if (R - P < -kHalfLightMs) R = R + kLightMs;
    if (R - P > kHalfLightMs) R = R - kLightMs;
    return R;
}

}  // namespace

double NvPointDistance(double x1, double y1, double z1, double x2, double y2, double z2) {
    const double dx = x1 - x2, dy = y1 - y2, dz = z1 - z2;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

NvStatus NvCodePhaseToPseudorange(const double satPos[][3], const double rxPos[3],
                                  const SNvSvMeasurement* meas, double* predicted,
                                  double* pseudorange, const double* satClock, int32_t count,
                                  const int16_t* satNumbers) {
    // Summing unit vectors avoids the wrap: residuals of 149,000 and -149,000 m are really just
    // 1,792 m apart, yet a plain mean would give 0.
    double sumCos = 0.0, sumSin = 0.0;
    int32_t k = 0;
    for (int32_t j = 0; j < count; ++j) {
        if (satNumbers[j] == -1) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "a1az,%i,%i", j, -1);
            continue;
        }
        Rebuild(satPos[j], rxPos, satClock[j], meas[k].codePhase, &predicted[k], &pseudorange[k]);
        const double a = (pseudorange[k] - predicted[k]) * kRadPerMetre;
        sumCos += std::cos(a);
        sumSin += std::sin(a);
        ++k;
    }
    if (k == 0) return ENvGeneralError;
    // Both sums are divided by the same positive number, which leaves the angle unchanged.
    const double b = NvMathAtan2(sumSin / count, sumCos / count) * kMetrePerRad;
    // b is removed for the alignment and then put back.
    for (int32_t i = 0; i < k; ++i) pseudorange[i] = Align(pseudorange[i], predicted[i], b) + b;
    return ENvOk;
}

NvStatus NvCodePhaseToPseudorangeAndBias(const double satPos[][3], const double rxPos[3],
                                         const SNvSvMeasurement* meas, double* predicted,
                                         double* pseudorange, const double* satClock, int32_t count,
                                         const int16_t* skip, double* offset) {
    double sumCos = 0.0, sumSin = 0.0;
    int32_t computed = 0;
    for (int32_t j = 0; j < count; ++j) {
        if (skip[j] == 1) continue;
        Rebuild(satPos[j], rxPos, satClock[j], meas[j].codePhase, &predicted[j], &pseudorange[j]);
        const double a = (pseudorange[j] - predicted[j]) * kRadPerMetre;
        sumCos += std::cos(a);
        sumSin += std::sin(a);
        ++computed;
    }
    // Returns before *offset is written, and before a division by zero.
    if (computed == 0) return ENvGeneralError;
    const double b = NvMathAtan2(sumSin / computed, sumCos / computed) * kMetrePerRad;
    for (int32_t j = 0; j < count; ++j) {
        if (skip[j] == 1) continue;
        pseudorange[j] = Align(pseudorange[j], predicted[j], b);
    }
    *offset = b;
    return ENvOk;
}
