// After the time synchronisation of the autonomous start: the subframe jobs
// that decode the hand-over-word capture's data from the next subframe on
// (SendJobsToProcessSM submits them with the snapshot position fix).
#pragma once

#include <cstdint>

#include "NvJobsExecutor.h"
#include "NvStateMachine.h"
#include "NvStatus.h"
#include "NvTime.h"

struct SNvEngineContext;

extern const SNvStateMachine SendJobsToProcessSM;

constexpr uint8_t kNvSubframeJobType = 12;

// Values (ms) a subframe job decodes: 6220 for subframes 1 to 3, else 3072.
uint32_t NvFmSubframeJobLengthMs(uint32_t subframeIndex);
// The subframe capture planned after the reference (the hand-over-word
// capture's first sample): the next point of the 6-s grid 0.72 s on; the
// whole ms to it less the board offset, and what is left of it (ms).
void NvFmSubframePlan(const SNvGpsTime& reference, int32_t boardOffsetMs, SNvGpsTime* planned,
                      int32_t* captureOffsetMs, float* remainderMs);

// State: once the frame is found and the time synchronised, every bits-job
// record being filled becomes a subframe job on JOBE; the others are freed.
NvStatus SubFrameSendJobs(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
