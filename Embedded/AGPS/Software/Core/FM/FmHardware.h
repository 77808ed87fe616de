// The front end seen from the flows: board values and offsets, and the
// recovery after a hardware failure.
#pragma once

#include <cstdint>

#include "NvFmFlowRecords.h"
#include "NvStatus.h"

struct SNvEngineContext;

// The board value a download block's detections start from: asked of the
// front end only on a board whose name differs (0 otherwise); returns the
// front end's result.
NvStatus NvFmBlockBoardValue(SNvEngineContext* context, uint32_t* board);

// The board offset the capture is corrected by: read from the front end
// into the request when the flows use it, else 0.
uint32_t NvFmBoardOffset(SNvEngineContext* context);

// The pending standby-exit check: without a measurement above the level the
// aiding brought nothing and the front end restarts.
NvStatus NvFmVerifyAidingCheck(SNvEngineContext* context, const SNvMeasurementSet* set,
                               float levelThreshold);

// After a recovery: the capture time tag becomes the time reference (1 ms)
// and the running flow is aborted.
NvStatus NvFmRecoveryTimeReference(SNvEngineContext* context);
NvStatus HandleHardwareRecovery(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
constexpr uint32_t kNvStateHardwareFailure = 0x80000;
