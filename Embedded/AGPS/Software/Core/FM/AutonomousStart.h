// The autonomous start: the cold start without usable aiding. Finds
// satellites in raw snapshots, verifies them, synchronises to their data
// bits for the time of week, downloads ephemerides and computes a first
// position.
#pragma once

#include <cstdint>

#include "NvStateMachine.h"
#include "NvStatus.h"

struct SNvEngineContext;

// The flow's top machine is the automatic mode's AutonomousNew
// (AutomaticMode.h).

constexpr uint32_t kNvFlowModeAutonomous = 1;
// Found satellites with precise orbits that end the search.
constexpr uint32_t kNvSearchEnoughPrecise = 3;
// Age (whole s) past which a found satellite is verified again.
constexpr int64_t kNvVerifyAfterS = 20;
// Log level of the download.
constexpr uint8_t kNvDownloadLogLevel = 5;

NvStatus AutonomousCleanJobs(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus AutonomousInitilizeNew(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus CheckIfTimeSynchronize(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus UpdateSatellitesResultsList(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus AutonomousTermination(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

int NvFmSearchSatellitesGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmVerificationGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmSnapProcessGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmTimeSyncSearchGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmCalculateTimeGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmPositionSyncGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
