// The low-speed position and heading smoother: the published position,
// carried forward by the latency, and the published heading.
#pragma once

#include "trnNavRecord.h"

// gain = |a|^0.6 x 0.588... - 0.11, within 0.1..0.9.
NvStatus NvNavAccelerationGain(double acceleration, double* gain);
// Moves previous towards measured by gain, the step first limited to
// maxStepDeg; angles in radians, the result within -pi..pi.
NvStatus NvNavFilterHeading(double measured, double previous, double gain, double maxStepDeg,
                            double* out);
double NvNavWrapPositive(double value, double modulus);
// Straight line through the window newest ring epochs of one axis (0 east,
// 1 north), x in seconds before the newest; NvLinearFit's status.
NvStatus NvNavRingLineFit(SNvFusionState* state, int32_t window, int32_t axis, int32_t recentOnly,
                          double* slope, double* intercept);
NvStatus NvNavSmoothPosition(SNvNavRecord* nav, SNvFusionState* state, int32_t week,
                             uint32_t seconds, uint32_t nanoseconds, const double ecefPosition[3],
                             const SNvNavSolution* velocitySolution, double motionLevel,
                             double velTrust, int32_t cycleCount, double fixGeodetic[3],
                             double outputGeodetic[3], double* coastingOut, double latency);
