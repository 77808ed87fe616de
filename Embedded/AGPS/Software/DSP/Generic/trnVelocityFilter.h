// The velocity filter's own steps: Doppler noise by signal level and speed,
// the two adaptive screening thresholds, the residual root mean square, the
// cycle's quality and trust, the turn limit and the vertical-motion test.
#pragma once

#include <cstdint>

#include "NvStatus.h"
#include "trnKalman.h"

struct SNvNavRecord;

// Floor of the second threshold by D (4 and up; above 15 as 8 to 15).
double NvVelocityScreenFactor(int32_t d);

// r_vel diagonal for the first min(N, n_meas) measurements; speed is the
// predicted horizontal speed (m/s).
NvStatus NvKalmanDopplerNoise(SNvKalmanCov* cov, const SNvNavMeasurements* nav, double speed);
// Writes vel_screen_threshold from the first d innovations; returns the
// spread factor h (1.0, 2.0, 2.5 or 3.0).
double NvKalmanFirstScreenThreshold(SNvNavRecord* nav, SNvKalman* k, int32_t d);
// Residuals of count rows after the first update; threshold and flags
// (excluded_list2) of the second screening.
NvStatus NvKalmanSecondScreenThreshold(SNvNavRecord* nav, SNvKalman* k, int32_t count, int32_t d,
                                       int32_t a1, double* threshold, int32_t* a2);
int32_t NvKalmanFlagLargeResiduals(double** column, int16_t* list, int32_t count, double threshold);
// Smallest |value| among flagged rows (1e10 when none); row untouched when none.
double NvKalmanSmallestFlagged(double** column, const int16_t* list, int32_t count, int32_t* row);
NvStatus NvKalmanResidualRms(SNvKalman* k, const SNvKalmanCov* cov, int32_t count, double* rms,
                             int32_t* large);
struct SNvVelocityQualityInput {
    int32_t m, a1, a2;
    double rms;  // -1 when the second pass did not run
    double spreadFactor;
    double mean, spread;  // of the Doppler innovations
    int32_t offsetRemoved;
    double speed;
    int32_t large;
    int32_t cycleCount;
};
NvStatus NvKalmanVelocityQuality(SNvNavRecord* nav, SNvKalman* k,
                                 const SNvVelocityQualityInput& in);
double NvWrapAngle(double angle);
void NvKalmanLimitTurn(SNvNavRecord* nav, SNvKalman* k, double speed);
int32_t NvKalmanVerticalMotionSuspect(const SNvKalman* k);

// One cycle of the velocity filter on the record's prepared measurements,
// filter object and velocity_solution. 0 (also with no Doppler rows or when
// the first screening removed every row), -6 when both screenings leave no
// row, or the negative status of the prediction or of a gain step.
NvStatus NvKalmanVelocityFilter(SNvNavRecord* nav);
