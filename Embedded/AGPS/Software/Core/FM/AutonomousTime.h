// The time of week from the decoded hand-over words of the time-sync slots:
// each slot's time of the capture's first sample, the reference data-bit
// shift they must agree with, and the combination of the slots' times into
// the time correction.
#pragma once

#include <cstdint>

#include "NvStatus.h"
#include "NvTime.h"

struct SNvEngineContext;

// Most a slot's shift may differ from the reference shift (bits).
constexpr int32_t kNvShiftTolerance = 3;
// Most two slot times may differ to be averaged (s, exclusive).
constexpr double kNvSlotTimeAgreement = 0.025;

// Brings a slot's data-bit shift d and subframe start t (s of week) to the
// reference shift: the first decoded slot sets the reference; a later one is
// moved by whole subframes (300 bits, 6 s). -3 when it still differs by more
// than 3 bits.
NvStatus NvFmSlotShiftReconcile(int16_t* reference, int16_t* shift, int64_t* subframeStart);

// Time of the capture's first sample from a slot: the subframe start less
// the bit edge and the bits before the telemetry word, plus the signal's
// travel time, less the board's capture offset.
void NvFmSlotFirstSampleTime(int64_t subframeStart, float edgeMs, int16_t shift, uint32_t boardOffsetMs,
                             uint32_t* seconds, uint32_t* nanoseconds);

// Appends a slot's time (s of week); -3 when four are held.
NvStatus NvFmTimeResultAdd(double* results, uint32_t* count, uint32_t seconds, uint32_t nanoseconds);

// The time the slots agree on: the only one, or the mean of the first pair
// less than 25 ms apart. -6 when none.
NvStatus NvFmTimeResultsCombine(const double* results, uint32_t count, double* time);

// The new time of the capture's first sample from the combined time x and
// the capture's old time: whole seconds from x, the nanoseconds moved by
// whole milliseconds only. The correction: whole seconds, and nanoseconds
// rounded to the millisecond.
void NvFmTimeCorrectionOf(double x, uint32_t oldSeconds, uint32_t oldNanoseconds, uint32_t* newSeconds,
                          uint32_t* newNanoseconds, int32_t* correctionS, int32_t* correctionNs);

// State: combines the slots' times and sets the engine clock and the time
// reference from them (-6 when they do not agree).
NvStatus AnalyzeTimeResults(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
