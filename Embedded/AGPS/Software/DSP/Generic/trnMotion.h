// Steps run after the velocity filter of every cycle: the motion level and
// the Doppler noise of the combined filter, the smoothed speed, and the
// height hold that ties the combined filter to a smoothed height.
#pragma once

#include <cstdint>

#include "NvStatus.h"
#include "trnKalman.h"

struct SNvNavRecord;

// Doppler variances into r_vel by signal level; speed (m/s) picks the ladder.
NvStatus NvKalmanRefreshDopplerNoise(SNvKalmanCov* cov, const SNvNavMeasurements* nav,
                                     double speed);
NvStatus NvNavMotionAndDopplerNoise(SNvNavRecord* nav);
NvStatus NvNavDopplerNoiseAfterFailure(SNvNavRecord* nav);

void NvNavSmoothSpeed(SNvNavRecord* nav);
NvStatus NvNavHeightHold(SNvNavRecord* nav, float* heightRef, int16_t* heightSigma,
                         double smoothedSpeed, double velTrust);
