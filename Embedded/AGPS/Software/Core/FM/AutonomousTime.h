// The time of week from the decoded hand-over words of the time-sync slots:
// each slot's time of the capture's first sample, the reference data-bit
// shift they must agree with, and the combination of the slots' times into
// the time correction.
#pragma once

#include <cstdint>

#include "BitDetect.h"
#include "NvStateMachine.h"
#include "NvStatus.h"
#include "NvTime.h"

struct SNvEngineContext;
struct SNvFlowJobRecord;

// The time of week from the hand-over words of up to four time-sync slots
// (CalculateTimeDecodingSM per slot), combined into the engine clock and the
// time reference. Runs on the flow-manager thread or inside a bits job.
extern const SNvStateMachine CalculateTimeSM;
extern const SNvStateMachine CalculateTimeDecodingSM;

// Bytes of the bits work area before the detector's own pad; the bit
// transitions and confidences lie at 4 and 669 bytes into it (665 bits).
constexpr uint32_t kNvBitsAreaHead = 27960;
constexpr uint32_t kNvBitsTransitionsAt = 4;
constexpr uint32_t kNvBitsConfidencesAt = 669;
constexpr uint32_t kNvBitsRoom = 665;
// Correlation values (1 ms each) per capture block of the hand-over-word capture.
constexpr uint32_t kNvHowBlockMs = 1024;

// Runs CalculateTimeSM with the work area lent to it (a bits job's pad or
// the flow manager's); its result.
NvStatus NvFmCalculateTime(SNvEngineContext* context, uint8_t* area, uint32_t size);
// The bits-job record of a PRN being filled among the first count records;
// null when none.
SNvFlowJobRecord* NvFmBitsRecordOf(SNvEngineContext* context, uint8_t prn, uint32_t count);
// The bits of ms 1-ms correlation values from value edge on: a copy (an
// allocation named name) summed in pairs, 10 a bit, detected with the pad
// into result's arrays (kNvBitsRoom transitions at most).
NvStatus NvFmBitsFromValues(const int8_t* values, uint32_t ms, uint32_t edge, float doppler,
                            const char* name, uint8_t* pad, uint32_t padSize,
                            SNvBitDetectInput* input, SNvBitDetectResult* result);
// The hand-over word in detected bits: the start of its subframe (s of week)
// and the data-bit shift (bits before the telemetry word).
NvStatus NvFmHowDecode(SNvEngineContext* context, const SNvBitDetectInput& input,
                       const SNvBitDetectResult& result, uint32_t* start, int16_t* shift);
// Subframe index 0..4 of a subframe starting at s seconds of week.
uint8_t NvFmSubframeIndex(int64_t seconds);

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
// travel time, less the board's capture offset. A capture that began before
// the week of the subframe lies at the end of the week before.
void NvFmSlotFirstSampleTime(int64_t subframeStart, float edgeMs, int16_t shift,
                             uint32_t boardOffsetMs, uint32_t* seconds, uint32_t* nanoseconds);

// Appends a slot's time (s of week); -3 when four are held.
NvStatus NvFmTimeResultAdd(double* results, uint32_t* count, uint32_t seconds,
                           uint32_t nanoseconds);

// The time the slots agree on: the only one, or the mean of the first pair
// less than 25 ms apart. -6 when none.
NvStatus NvFmTimeResultsCombine(const double* results, uint32_t count, double* time);

// The new time of the capture's first sample from the combined time x and
// the capture's old time: whole seconds from x, the nanoseconds moved by
// whole milliseconds only. The correction: whole seconds, and nanoseconds
// rounded to the millisecond.
void NvFmTimeCorrectionOf(double x, uint32_t oldSeconds, uint32_t oldNanoseconds,
                          uint32_t* newSeconds, uint32_t* newNanoseconds, int32_t* correctionS,
                          int32_t* correctionNs);

// The capture's week for the found seconds of week: the week of the old
// time tag, or the one before or after when the old time lay within an hour
// of the week's end on the other side (a capture across the week's end).
// *correctionS is moved by the week taken.
uint16_t NvFmNearestWeek(uint16_t week, int32_t* correctionS);

// Moves a time by the time correction (whole seconds and milliseconds, so
// exactly); from week 1 again when the shifted time falls before week 0.
void NvFmTimeCorrectionApply(int32_t correctionS, int32_t correctionNs, SNvGpsTime* time);

// States of the time calculation.
NvStatus UpdateValidSatAndSafeBits(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus CalculateTimeInitilize(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus FindDeltaForTheFirstBit(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus DetectingTheBitsNew(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus DecodeTheBits(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SaveTimeResults(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// Combines the slots' times and sets the engine clock and the time reference
// from them (-6 when they do not agree).
NvStatus AnalyzeTimeResults(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
int NvFmTimeSlotGuard(uintptr_t, void* context, uint32_t repeatCount, NvStatus previousResult);
int NvFmTimeSlotPendingGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
