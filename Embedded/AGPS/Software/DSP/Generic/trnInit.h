// First state of every navigation cycle: the initialisation of both filters
// from a first fix (or an external solution), or the re-expression of the
// track in the reference frame; then the cycle's noise, time step and
// transition.
#pragma once

#include <cstdint>

#include "NvStatus.h"
#include "trnKalman.h"

struct SNvNavRecord;

// State handler; context is the navigation record. 0, or -6 on failure.
NvStatus TrackingNavSolutionInit(uintptr_t userData, void* context, NvStatus previousResult,
                                 uintptr_t runArg);

// n measurements, k large residuals, P = max(sigma, 7) x max(HDOP, 0.5).
NvStatus NvNavVelocityAcceptable(int16_t n, int16_t k, SNvNavRecord* nav, double product,
                                 int16_t* flag);
// Every term but the clock bias within 10,000 in magnitude, else -6.
NvStatus NvNavSolutionCheckBounds(const SNvNavSolution* solution);
NvStatus NvKalmanClearNoise(SNvKalman* k, SNvKalmanCov* cov, int32_t initialise);
NvStatus NvNavSatelliteToLocal(const double position[3], const double velocity[3],
                               const double reference[3], double localPosition[3],
                               double localVelocity[3]);
NvStatus NvNavHeightHoldRefresh(SNvNavRecord* nav);
// Stores this epoch's geometry beside the newest history entry for the
// multi-epoch velocity (velocities handed on, not read).
void NvNavStoreVelocityEpoch(SNvNavRecord* nav, double north, double east, double up,
                             int16_t unused);
