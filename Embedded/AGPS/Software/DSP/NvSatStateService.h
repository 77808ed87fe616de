// The engine core's satellite state service as the navigation calls it: the
// core defines these; navigation tests link a fake in their place.
#pragma once

#include <cstdint>

#include "NvAidingIonosphere.h"
#include "NvOrbit.h"
#include "NvStatus.h"
#include "NvTime.h"

// Source request flags and the sources reported back.
enum : uint32_t {
    kNvSourceAlmanac = 1,
    kNvSourceEphemeris = 2,
    kNvSourceLtEphemeris = 8,
};
enum : uint32_t {
    kNvSourceUsedEphemeris = 1,
    kNvSourceUsedLtEphemeris = 4,
    kNvSourceUsedAlmanac = 8,
};

// Fills state (ECEF position, velocity, elevation seen from the receiver,
// clock terms, satellite) for time from the best source that flags allow.
// 0 or more on success; the last source's error otherwise (-27 without flags).
NvStatus NvPredictSatellite(void* info, int32_t satellite, SNvSatState* state,
                            const double rxEcef[3], const double rxGeodetic[3],
                            const SNvGpsTime* time, uint32_t flags, uint32_t* sourceUsed,
                            int32_t force, int32_t noCache);
// As NvPredictSatellite, first trying a short propagation of the cached state.
NvStatus NvPredictSatelliteWithPropagation(void* info, int32_t satellite, SNvSatState* state,
                                           const double rxEcef[3], const double rxGeodetic[3],
                                           const SNvGpsTime* time, uint32_t flags,
                                           uint32_t* sourceUsed, int32_t force, int32_t hold,
                                           int32_t noCache);
// The state and its range through the service's cache; the elevation is the
// state's own.
NvStatus NvPredictSatelliteRange(void* info, int32_t satellite, SNvSatState* state,
                                 const double rxEcef[3], const double rxGeodetic[3],
                                 const SNvGpsTime* time, double* range, uint32_t flags,
                                 uint32_t* sourceUsed);
NvStatus NvPredictClearForce(void* info);
// The aiding data's ionosphere record; *record is null when there is none.
NvStatus NvPredictGetIonosphere(void* info, const SNvIonosphere** record);
