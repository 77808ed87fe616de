// The warm start's choice of the measurement time: trials of the run with
// the time tag shifted, and a cubic through the spread of each trial's
// residuals whose stationary point gives the offset.
#pragma once

#include <cstdint>

#include "trnNavRecord.h"

constexpr int32_t kNvWarmStartValues = 16;
// What the fit lays out in its work area (the original figure, or more when
// the least-squares record needs it).
uint32_t NvNavWarmStartAreaSize(void);

// At most kNvWarmStartValues residuals of the trial's last filter step.
NvStatus NvNavCopyWarmStartMeasurements(SNvNavRecord* nav, int32_t* count,
                                        double values[kNvWarmStartValues]);

// One trial: the shift of its time tag (s).
struct SNvWarmStartTrial {
    double time_offset;
};

// The stationary point of the spread within +-1.2 s and the trial nearest
// it. -6 (index -1, offset 0) for an area smaller than
// NvNavWarmStartAreaSize, fewer than 2 trials, no stationary point or none
// in the window; a failed solve returns its status the same way.
NvStatus NvNavWarmStartTimeFit(void* area, uint32_t areaSize, const SNvWarmStartTrial* trials,
                               int32_t count, const double (*values)[kNvWarmStartValues],
                               const int32_t* valueCounts, int32_t* trialIndex, double* timeOffset);
