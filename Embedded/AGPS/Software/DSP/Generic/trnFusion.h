// Fusion of the two tracking filters into the record's ECEF position,
// velocity and clock, with speed-dependent process noise for the next cycle.
#pragma once

#include "trnNavRecord.h"

// Acceleration and third-clock-term diagonals of the two process-noise
// matrices; the velocity filter's only when setVelocity is 1.
NvStatus NvKalmanSetProcessNoise(SNvKalmanCov* cov, double dt, double accelVel, double clockVel,
                                 double accelComb, double clockComb, int32_t setVelocity);
// The smoother's status, or the conversion's when the combined filter
// produced nothing this cycle (comb_status -1).
NvStatus NvKalmanFuseSolutions(SNvNavRecord* nav);
