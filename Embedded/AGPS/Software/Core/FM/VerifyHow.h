// HOW verification: one 2304-ms capture in 512-ms blocks, the correlator
// output of each satellite around its measured code phase kept per block,
// and one job a satellite (type 13 on JOBE) that looks for the predicted
// hand-over word where the engine's time puts it.
#pragma once

#include <cstdint>

#include "NvFmFlowRecords.h"
#include "NvJobsExecutor.h"
#include "NvStateMachine.h"
#include "NvStatus.h"
#include "NvTime.h"

struct SNvEngineContext;

extern const SNvStateMachine ProcessVHBlockSM;
extern const SNvStateMachine VHProcessAndNavSolution;

// Copies the three taps around tap i0 of channel k for each epoch of the
// block into the record; false (nothing copied) when they do not all lie in
// the channel's taps.
bool NvFmVhCopyTaps(SNvVhJob* job, const int16_t* block, uint32_t epochs, uint32_t channels,
                    uint32_t taps, uint32_t k, int32_t i0);
// The start tap of the three kept: twice the code-phase difference (chips)
// between the channel and the measurement, rounded.
int32_t NvFmVhStartTap(double channelCodePhase, float measuredCodePhase);

NvStatus VerifyHowPrepareSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus VerifyHowRequestSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus NvFmVhSnapPrepare(SNvEngineContext* context);
NvStatus VerifyHowSnapWait(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus DetectSatellitesForVerifyHow(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus VHSaveCodePhase(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus VerifyHowSendJobs(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus VerifyHowSMTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// Shared with the download blocks of aiding while tracking.
NvStatus PredictNextBlockSnapTime(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus DetectSatellitesForNavSolution(uintptr_t, void* context, NvStatus previousResult,
                                        uintptr_t);
NvStatus UpdateExitTrackingTables(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
int NvFmAwtNavBlockGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmVhPendingSolutionGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmVhBlockGuard(uintptr_t, void* context, uint32_t repeatCount, NvStatus previousResult);
int NvFmVhAllBlocksGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
