// The autonomous start's hand-over-word search: a 13-s channel capture of
// the found satellites, kept block by block per satellite, and the bits jobs
// that find the data-bit edge, detect the bits and decode the hand-over word
// of the strongest satellite. The first decoded word gives the subframe and
// the data-bit shift of the capture, shortens it to the end of that subframe
// and may compute the time of week itself.
#pragma once

#include <cstdint>

#include "NvJobsExecutor.h"
#include "NvStateMachine.h"
#include "NvStatus.h"

struct SNvEngineContext;

// The capture (FindHowSM) and its per-block pass (FindHowBlockDataSM).
extern const SNvStateMachine FindHowSM;
extern const SNvStateMachine FindHowBlockDataSM;

constexpr uint8_t kNvBitsJobType = 11;
constexpr uint16_t kNvHowCaptureBlocks = 13;
constexpr uint32_t kNvBitsJobPriority = 3;
// Blocks a failed bits job needs before it tries the time calculation.
constexpr uint32_t kNvBitsJobTimeBlocks = 8;
// Blocks from which a bits job's failed word search counts against its
// satellite: the first whole telemetry and hand-over word of a capture that
// starts with a subframe's data ends 2.6 s in.
constexpr uint32_t kNvBitsJobFailureBlocks = 3;
// Failures after which the bits jobs leave the strongest satellite.
constexpr uint8_t kNvBitsJobFailuresToRotate = 2;
// A data-bit shift below this puts the telemetry word at the very start of
// the capture: too early for a whole subframe.
constexpr int16_t kNvEarliestShift = 4;

// End of the data the time synchronisation needs (ms from the capture's
// start) for subframe index s and data-bit shift d, moved to 128 ms into its
// block when it lies before that; *lastBlockMs: 128 when the end lies in
// the first half of its block, else unchanged.
uint32_t NvFmHowCaptureEnd(uint8_t subframeIndex, int16_t shift, uint16_t* lastBlockMs);

// The found satellites as the capture's measurement set (strongest first)
// and requested list, each marked for the three subframes.
NvStatus NvFmFindHowListBuild(SNvEngineContext* context);
// Snap preparation: a channel per measurement, in the set's order, and one
// or two noise channels.
NvStatus NvFmFindHowSnapPrepare(void* context);

NvStatus FindHowPrepareSnapNew(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus FmWaitBlockCompletion(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus FindHowDetectSatellites(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SaveCodePhaseFromBlock(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SendDetectHowJob(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
int NvFmFindHowBlockGuard(uintptr_t, void* context, uint32_t repeatCount, NvStatus previousResult);
int NvFmDetectHowJobGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);

// Stops the running capture (capture-stop flag, read size 0, the read
// time-out kept for the front end's restart) unless a restart is pending.
void NvFmHowCaptureStop(SNvEngineContext* context);

// Job type 11 on JOBE: the bit edge, bits and hand-over word of one
// satellite's blocks; the outcome is left in the engine context (always 0).
NvStatus NvFmBitsDetectJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size);
