// The flows' view of the engine context: the navigation record, the
// configured elevation limit, the first-fix set and measurement history, the
// abort test, the stored position and the wait for aiding.
#pragma once

#include <cstdint>
#include <functional>

#include "NvFmFlowRecords.h"
#include "NvStatus.h"

struct SNvEngineContext;
struct SNvNavRecord;

// The navigation record, which the context keeps untyped.
SNvNavRecord* NvFmNavRecord(SNvEngineContext* context);

// CONFIG/AGPS-ELEVATION-LIMIT-DEG in radians.
double NvFmAgpsElevationLimit(const SNvEngineContext* context);

// A copy of the first-fix measurement set, taken under the lock the
// snapshot position fix's job writes it with.
SNvMeasurementSet NvFmFirstFixSet(SNvEngineContext* context);

// Visits each measurement set the engine's measurement history holds, newest
// first; returns how many it held.
int32_t NvFmMeasurementHistoryEach(SNvEngineContext* context,
                                   const std::function<void(SNvMeasurementSet*)>& visit);

// Abort test every shared handler and guard makes first. On the flow thread,
// while the autonomous flow runs, time aiding that lets the aided cold start
// run sets the abort word here (NvFmAidedStartHandOver).
bool NvFmAborted(SNvEngineContext* context, NvStatus previousResult);

// Called where a loop of the flows starts its next pass: after a failed pass
// that took no engine time, waits kNvFmRetryWaitMs first, so that nothing is
// retried at the instant it failed. Marks the pass.
constexpr uint32_t kNvFmRetryWaitMs = 100;
void NvFmRetryPace(SNvRetryMark* mark, NvStatus previousResult);

// Waits on the flow thread until the aiding manager holds the kinds complete
// or timeoutUs passes; always 0.
NvStatus NvFmWaitAidingComplete(SNvEngineContext* context, uint32_t timeoutUs, uint32_t kinds);

// 1 when a coordinate of the engine's stored position lies outside +-0.001 m.
int NvFmPositionIsSet(const SNvEngineContext* context);
