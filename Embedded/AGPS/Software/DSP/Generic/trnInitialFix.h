// The first fix of a navigation cycle: a position and clock bias from the
// cycle's code phases around an a-priori position, and the quality gate that
// decides whether it becomes the filters' reference position.
#pragma once

#include <cstdint>

#include "NvStatus.h"
#include "trnKalman.h"

struct SNvNavRecord;

// The fix takes at most this many measurements (its local arrays).
constexpr int32_t kNvInitialFixMaxMeas = 15;
// Weight of the altitude row (a sigma of 25 m).
constexpr double kNvInitialFixAltitudeWeight = 0.0016;

// position: in the a-priori position, out the fix (ECEF, m); clockBias (m),
// sigma (m). Status of the last least-squares step, or -6 with fewer than 3
// usable measurements (outputs untouched).
NvStatus NvNavInitialFix(SNvNavRecord* nav, SNvKalman* k, SNvKalmanCov* cov, double position[3],
                         double* clockBias, double* sigma);
// One weighted least-squares step over kalman.n_meas - excluded rows with
// `parameters` columns; residualFlag 1 stores the residuals in
// row_contribution (1..n, n in entry 17).
NvStatus NvNavFixLsqStep(SNvKalman* k, SNvKalmanCov* cov, int32_t excluded, int32_t unused1,
                         int32_t unused2, int32_t parameters, int32_t residualFlag);
// Diagonal weights of the kept measurements by signal level, for the first
// `count` prepared measurements; excluded[j] = 1 skips measurement j.
NvStatus NvNavFixWeights(SNvKalmanCov* cov, const SNvNavMeasurements* nav, const int16_t* excluded,
                         int32_t count);

// DOPs of the fix geometry at the reference position and the result's height
// uncertainty; sigma is max(sigma of the fix, 7).
NvStatus NvNavFixDop(SNvNavRecord* nav, double sigma);
// The verdict goes to comb_reset_flag: 0 accepted (position becomes the
// reference), 1 rejected.
NvStatus NvNavFixGate(SNvNavRecord* nav, const double position[3], double sigma,
                      NvStatus fixStatus);
// 0 when max(dop, 0.5) x the sigma used for n passes 150 m, else -6.
NvStatus NvNavFixDopGate(double dop, double sigma, int16_t n);
// The altitude-aiding condition shared by the fix and the gate.
int32_t NvNavFixAltitudeAided(int32_t n, int32_t heightAidMode);
// The same for the record: never while its height is unknown.
int32_t NvNavFixAltitudeRow(const SNvNavRecord* nav, int32_t n);
