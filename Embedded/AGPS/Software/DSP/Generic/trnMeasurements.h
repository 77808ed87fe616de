// The prepared measurements of one navigation cycle (member nav_meas of the
// navigation record): what the measurement preparation hands both filters.
#pragma once

#include <cstdint>

#include "NvFmMeasurement.h"

// Slots of the prepared-measurement arrays; a set never fills more than 33.
constexpr int kNvNavMeasSlots = 60;

struct SNvNavMeasurements {
    double sat_clock_corr[kNvNavMeasSlots];   // s, the satellite state's clock correction
    double sat_clock_drift[kNvNavMeasSlots];  // s/s
    double elevation_deg[kNvNavMeasSlots];    // sine of the elevation x 180/pi, single precision
    // Prepared copies: codePhase holds the corrected pseudorange (m), doppler
    // the range rate (m/s), level the quality, coherent the signal flag byte.
    SNvSvMeasurement meas[kNvNavMeasSlots];
    int16_t used_satellites[kNvNavMeasSlots];  // PRN of each prepared measurement
    int16_t drop_flag[kNvNavMeasSlots];        // by set entry: -1 skips the entry in the assembly
    int16_t n_used;                            // measurements the filters use
    int16_t used_satellite_count;              // prepared measurements
};
