// The state handlers and guards the flows share, and the engine-state bits
// they use.
#pragma once

#include <cstdint>

#include "NvStatus.h"

// Declares the steps and guards that capture flows share, with the engine-state bits they use. A
// step receives the previous step's result and returns a status; a guard returns 0 or 1. Steps
// that use the context cast it to SNvEngineContext without a null test, so it must be a live
// engine context, with its flow state set where they reach into it. A search capture goes through
// initialize, prepare, request and wait in that order.
NvStatus NvFmStatePassResult(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus RequestNoneTrackingSnap(uintptr_t prepare, void* context, NvStatus previousResult,
                                 uintptr_t);
NvStatus NvFmSnapPrepareClear(void* context);
NvStatus FmServiceSnapWait(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus CheckSnapHoldupTime(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
int NvFmFirstBlockGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
NvStatus SatellitesSearchInitialize(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SearchMoreSatellitesPrepareSnap(uintptr_t, void* context, NvStatus previousResult,
                                         uintptr_t);
NvStatus SearchMoreSatellitesRequestSnap(uintptr_t prepare, void* context, NvStatus previousResult,
                                         uintptr_t);

NvStatus SearchMoreSatellitesSMTerminate(uintptr_t, void* context, NvStatus previousResult,
                                         uintptr_t);
NvStatus SaveMeasureHistory(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SaveBestSnapResults(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
int NvFmBetterSnapGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmHistoryGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmHistoryEvenBlockGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
NvStatus EnableRegression(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus CreateReqSatsList(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus CopyAidingFromResults(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus DetectSatellitesPrepareSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus CheckDownloadList(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

// Takes the search-more capture (kind 4) when the plan holds it and its slot
// is due within 100 tracking periods (ms): 0 (jump); else 1.
int NvFmSearchMoreGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);

// Engine-state bits the shared states use.
constexpr uint32_t kNvStateSignalTest = 0x40;
constexpr uint32_t kNvStateNoTrackVerify = 0x80;
constexpr uint32_t kNvStateTrackReplaced = 0x100;
// Decided afresh by each EnableRegression call that is not aborted.
constexpr uint32_t kNvStateRegression = 0x400;
// Follows the aided flag of the chosen search row and drops again if no satellite is predicted.
// DetectSatellitesPrepareSnap raises it too, except in signal test.
constexpr uint32_t kNvStateAidedProcessing = 0x800;
// Raised by SaveBestSnapResults once the best record is stored.
constexpr uint32_t kNvStateBestSaved = 0x4000;
