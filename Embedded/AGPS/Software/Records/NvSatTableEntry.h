// The engine's table of the latest measurement of each satellite.
#pragma once

#include <cstdint>

#include "NvFmMeasurement.h"
#include "NvTime.h"

// The latest measurement of one satellite (index = PRN).
struct SNvSatTableEntry {
    SNvSvMeasurement measurement;
    SNvGpsTime time;
};
constexpr uint32_t kNvSatTableSize = 33;
