// The signal test: find one satellite in a raw snapshot, then track it with
// short correlator-channel captures and report its signal level about once
// a second, until a new command stops it.
#pragma once

#include <cstdint>

#include "NvStateMachine.h"
#include "NvStatus.h"

struct SNvEngineContext;

extern const SNvStateMachine SignalTestSM;
extern const SNvStateMachine FindSatellitesSM;
extern const SNvStateMachine TrackSatellitesSM;
extern const SNvStateMachine TrackSatellitesHandleBlockSM;

// What the reports add to a measured C/N0 (dB).
constexpr float kNvSignalTestLevelOffset = 20.0f;

// Reports the measured satellite (its C/N0 + offset, through the level
// filter) as a SAT-INFO-RESULT message; the send's status.
NvStatus NvFmSignalTestReport(SNvEngineContext* context, float offset);
// Reports that no satellite is measured (an empty SAT-INFO-RESULT).
NvStatus NvFmSignalTestReportEmpty(SNvEngineContext* context);
// The level filter: a reading f moves the reported level to the running
// mean only when it lies 3 dB or more from it. Returns the reported level.
float NvFmSignalLevelFilter(float* reported, float* mean, float reading);

NvStatus SignalTestCleanJobs(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SignalTestInitilize(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SignalTestPrepareSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus FindSatellitesCheckResults(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SignalTestPrepareVerifySnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus TrackSatellitesPrepareSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SyncSystemBitDetectSatellites(uintptr_t, void* context, NvStatus previousResult,
                                       uintptr_t);
NvStatus SignalTestTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
