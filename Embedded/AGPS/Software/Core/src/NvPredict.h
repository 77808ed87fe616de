// The satellite state service: where a satellite is at a time and how far it
// is from the receiver, from the best fresh aiding source (ephemeris, then
// long-term ephemeris, then almanac), with a per-satellite range cache and a
// short propagation of recent states.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "NvOrbit.h"
#include "NvSatStateService.h"
#include "NvStatus.h"
#include "NvTime.h"

struct SNvAdmRecord;

// Request flags and the source numbers reported back.
constexpr uint32_t kNvPredictAlmanac = 1;
constexpr uint32_t kNvPredictEphemeris = 2;
constexpr uint32_t kNvPredictLtEphemeris = 8;
constexpr uint32_t kNvPredictUsedEphemeris = 1;
constexpr uint32_t kNvPredictUsedLtEphemeris = 4;
constexpr uint32_t kNvPredictUsedAlmanac = 8;
constexpr NvStatus kNvPredictNoSource = -27;

struct SNvPredictCacheEntry {
    double value;      // last computed range, m
    SNvGpsTime time;   // of that value
    uint32_t source;   // 0 none
    double elevation;  // rad, seen from where the range was computed
};

struct SNvPredictedSatInfo {
    SNvAdmRecord* adm;
    uint32_t cacheAgeLimitMs;
    SNvPredictCacheEntry cache[33];  // by satellite number 0..32
    std::atomic<uint16_t> forceRecompute;
    std::mutex cacheLock;
};

uint32_t NvPredictGetContextSize(void);
// Constructs the service in info's memory (NvPredictGetContextSize bytes)
// and installs the service's table for the navigation.
NvStatus NvPredictInit(void* info, SNvAdmRecord* adm, uint32_t limitSeconds);
NvStatus NvPredictCacheSet(SNvPredictedSatInfo* info, uint32_t satellite, double value,
                           const SNvGpsTime* time, uint32_t source);
NvStatus NvPredictCacheClear(SNvPredictedSatInfo* info);

NvStatus NvPredictFromEphemeris(SNvPredictedSatInfo* info, uint32_t satellite, SNvSatState* state,
                                const double rxEcef[3], const double rxGeodetic[3],
                                const SNvGpsTime* time, uint32_t force);
NvStatus NvPredictFromLtEphemeris(SNvPredictedSatInfo* info, uint32_t satellite, SNvSatState* state,
                                  const double rxEcef[3], const double rxGeodetic[3],
                                  const SNvGpsTime* time, uint32_t force);
NvStatus NvPredictFromAlmanac(SNvPredictedSatInfo* info, uint32_t satellite, SNvSatState* state,
                              const double rxEcef[3], const double rxGeodetic[3],
                              const SNvGpsTime* time, uint32_t force, uint32_t noCache);
// The entry points the navigation reaches through the table of
// NvSatStateService.h (SNvSatStateService says what each does), which
// NvPredictInit installs. info is the service.
NvStatus NvPredictSatellite(void* info, int32_t satellite, SNvSatState* state,
                            const double rxEcef[3], const double rxGeodetic[3],
                            const SNvGpsTime* time, uint32_t flags, uint32_t* sourceUsed,
                            int32_t force, int32_t noCache);
NvStatus NvPredictSatelliteWithPropagation(void* info, int32_t satellite, SNvSatState* state,
                                           const double rxEcef[3], const double rxGeodetic[3],
                                           const SNvGpsTime* time, uint32_t flags,
                                           uint32_t* sourceUsed, int32_t force, int32_t hold,
                                           int32_t noCache);
NvStatus NvPredictSatelliteRange(void* info, int32_t satellite, SNvSatState* state,
                                 const double rxEcef[3], const double rxGeodetic[3],
                                 const SNvGpsTime* time, double* range, uint32_t flags,
                                 uint32_t* sourceUsed);
NvStatus NvPredictClearForce(void* info);
NvStatus NvPredictGetIonosphere(void* info, const SNvIonosphere** record);
NvStatus NvPredictPropagate(SNvPredictedSatInfo* info, uint32_t satellite, SNvSatState* state,
                            const double rxEcef[3], const double rxGeodetic[3],
                            const SNvGpsTime* time, uint32_t force);
