// One entry of the navigation's measurement history: the measurement set of
// an epoch (added by the measurement preparation) and the satellite geometry
// that the multi-epoch velocity solution stores beside it.
#pragma once

#include <cstdint>

#include "NvFmMeasurement.h"

constexpr int kNvVelocityEpochRows = 15;

struct SNvVelocityRow {
    int16_t satellite;
    int16_t flag;          // 0 takes part, -1 excluded
    float coefficient[5];  // design-matrix columns 1..5
    float z;               // observation, m/s
    float rangeRate;       // measured, m/s
    float sigma;           // m/s
};

struct SNvVelocityEpoch {
    SNvMeasurementSet set;  // the preparation adds only this
    uint16_t entryCount;    // row entries in use, at most 15
    uint16_t usedCount;     // rows this epoch contributes
    SNvVelocityRow rows[kNvVelocityEpochRows];
    double lineOfSight[kNvVelocityEpochRows][3];  // receiver to satellite, north, east, up (m)
    double satVelocity[kNvVelocityEpochRows][3];  // north, east, up (m/s)
    double epochValues[3];                        // handed in by the caller, not read
    float sigmas[kNvVelocityEpochRows];           // m/s
    float extraFloats[kNvVelocityEpochRows];      // handed in per satellite, not read
    double extraDoubles[kNvVelocityEpochRows];    // handed in per satellite, not read
};

// Entries of the navigation's measurement history.
constexpr int32_t kNvVelocityEpochHistoryEntries = 6;
