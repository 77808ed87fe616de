// GPS time record and the arithmetic the lowest layers need.
#pragma once

#include <cstdint>

#include "NvOsTypes.h"
#include "NvStatus.h"

// GPS time since 6 January 1980 00:00:00; also used for durations.
struct SNvGpsTime {
    uint16_t week;         // full week number since the GPS epoch
    uint32_t seconds;      // seconds of week, 0..604799
    uint32_t nanoseconds;  // 0..999999999
};

constexpr uint32_t kNvSecondsPerWeek = 604800;

// Adds signed seconds with carries and borrows; -3 when the result would
// fall before week 0 (the time is then not meaningful); -1 null.
NvStatus NvTimeAddSeconds(SNvGpsTime* time, double seconds);
