// The engine core's satellite state service as the navigation reaches it: a
// table of its functions that the core installs when its service starts (a
// simulator or a navigation test's fake installs its own instead), so that the
// navigation does not link the core.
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

// The service's functions, each taking the service's own context (info).
// satellite fills state (ECEF position, velocity, elevation seen from the
// receiver, clock terms, satellite) for time from the best source that flags
// allow: 0 or more on success, the last source's error otherwise (-27 without
// flags). satelliteWithPropagation first tries a short propagation of the
// cached state. satelliteRange gives the state and its range through the
// service's cache (the elevation is the state's own). getIonosphere hands out
// the aiding data's ionosphere record (null when there is none).
struct SNvSatStateService {
    NvStatus (*satellite)(void* info, int32_t satellite, SNvSatState* state, const double rxEcef[3],
                          const double rxGeodetic[3], const SNvGpsTime* time, uint32_t flags,
                          uint32_t* sourceUsed, int32_t force, int32_t noCache);
    NvStatus (*satelliteWithPropagation)(void* info, int32_t satellite, SNvSatState* state,
                                         const double rxEcef[3], const double rxGeodetic[3],
                                         const SNvGpsTime* time, uint32_t flags,
                                         uint32_t* sourceUsed, int32_t force, int32_t hold,
                                         int32_t noCache);
    NvStatus (*satelliteRange)(void* info, int32_t satellite, SNvSatState* state,
                               const double rxEcef[3], const double rxGeodetic[3],
                               const SNvGpsTime* time, double* range, uint32_t flags,
                               uint32_t* sourceUsed);
    NvStatus (*clearForce)(void* info);
    NvStatus (*getIonosphere)(void* info, const SNvIonosphere** record);
};

// Makes service (kept by pointer, so it must outlive its use) the one every
// later call reaches; null takes it out.
void NvSatStateServiceInstall(const SNvSatStateService* service);
// The installed service. With none, every function fails with
// ENvInvalidArgument (and hands out no ionosphere record), as the service
// does when it has no context.
const SNvSatStateService* NvSatStateServiceGet(void);
