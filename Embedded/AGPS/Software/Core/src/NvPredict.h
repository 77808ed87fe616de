// The satellite state service as the navigation calls it: one satellite's
// state at a requested time from the best source the request flags allow.
#pragma once

#include <cstdint>

#include "NvOrbit.h"
#include "NvStatus.h"
#include "NvTime.h"

// Request flags and the source numbers reported back.
constexpr uint32_t kNvPredictAlmanac = 1;
constexpr uint32_t kNvPredictEphemeris = 2;
constexpr uint32_t kNvPredictLtEphemeris = 8;
constexpr uint32_t kNvPredictUsedEphemeris = 1;
constexpr uint32_t kNvPredictUsedLtEphemeris = 4;
constexpr uint32_t kNvPredictUsedAlmanac = 8;
constexpr NvStatus kNvPredictNoSource = -27;

// Fills state for time from ephemeris, then long-term ephemeris, then
// almanac, as the flags allow; *sourceUsed is 0 when none succeeded and the
// result is then the last source's error (-27 with no flag set). force is
// combined with the service's own flag; noCache goes to the almanac source.
NvStatus NvPredictSatellite(void* info, uint8_t satellite, SNvSatState* state, const double rxEcef[3],
                            const double rxGeodetic[3], const SNvGpsTime* time, uint32_t requestFlags,
                            uint32_t* sourceUsed, int32_t force, int32_t noCache);
