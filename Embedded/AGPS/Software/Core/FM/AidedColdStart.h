// Pieces of the aided cold start: the clock correction from the
// hand-over-word consensus and its history across runs, the satellite clock
// term, the bit window of the word search, the verification of the decoded
// words and the channel plan of the compressed-solution capture.
#pragma once

#include <cstdint>

#include "NvCaptureChannel.h"
#include "NvFmFlowRecords.h"
#include "NvStatus.h"

struct SNvEngineContext;

constexpr int32_t kNvAcsCorrelationFailed = -2054;
constexpr uint32_t kNvAcsSnapLengthMs = 3072;
// 2-ms values of the compressed series.
constexpr int32_t kNvAcsTwoMsValues = 1536;

// Whole-millisecond clock correction from the consensus's common value
// (ms part e, nanosecond part f).
int32_t NvFmAcsBiasMs(int32_t e, int32_t f);
// 0 when 0 < bias <= the snapshot length, else -2054.
NvStatus NvFmAcsBiasCheck(int32_t biasMs, uint32_t snapLengthMs);

// The history after a run: done when a consensus was reached, consensus its
// size, firstLevel the first gathered C/N0, goodSats the measured satellites
// above 5 dB-Hz.
void NvFmAcsBiasHistoryUpdate(SNvBiasHistory* history, uint32_t done, int32_t consensus, float firstLevel,
                              int32_t correctionMs, uint32_t goodSats);

// The state after the satellite loop: the run's outcome into the history.
NvStatus UpdateCorrelationFlags(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

// A satellite's clock words as the engine keeps them.
struct SNvAcsClockWords {
    int32_t af0;     // 2^-31 s
    int16_t af1;     // 2^-43 s/s
    int8_t af2;      // 2^-55 s/s^2
    uint16_t toc16;  // clock reference time, 16-s units
    int8_t tgd;      // 2^-31 s
};
// Satellite clock correction less the group delay (ms) at the second of
// week; the time from toc is taken across a week end.
float NvFmAcsSatClockMs(const SNvAcsClockWords& words, uint32_t secondOfWeek);

// The 2-ms value at which the word reaches the receiver: floor((offset +
// range / c x 1000) / divisor + 0.5). -3 unless range > 0 and divisor >= 1.
NvStatus NvFmBitWindowStart(float offsetMs, float rangeM, float divisor, int32_t* start);
// First of the 330 values (33 bits) read for the word search: -8 when the
// word comes too early (offset 60 ms or less) or the window leaves the
// series.
NvStatus NvFmAcsBitWindow(float offsetMs, float rangeM, int32_t* first);

// The consensus of the correlated satellites up to the current one: the
// clock correction, -2054 without one or when it falls outside the snapshot.
NvStatus CheckHowCorrelation(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

// Doubt over the tried satellites' words: 0 when the time stands, -19 when
// it must go.
NvStatus NvFmAcsHowScore(const SNvAidedHowRecord* records, uint32_t tried);
// The state: -19 also invalidates the time.
NvStatus HowVerification(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

// The aiding-verification counter after a 512-ms aided capture: p predicted
// satellites with an orbit, k of them found, n results in all.
uint32_t NvFmAcsAidingCounter(uint32_t counter, bool fineTime, uint32_t p, uint32_t k, uint32_t n);
// -19 with the time invalidated when the tracking found an aliased Doppler
// (engine-state 0x100), else the previous result.
NvStatus CheckVerifyHypo(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// -19 with the time invalidated when the aiding-verification counter reached
// 2, else the previous result.
NvStatus CheckVerifyAiding(uintptr_t, void* context, NvStatus previousResult, uintptr_t);


// The compressed-solution capture: up to 11 channels of the predicted
// satellites with an orbit, then the noise channel.
NvStatus NvFmCompressSnapPrepare(void* context);

// ---- Fixes --------------------------------------------------------------------------------
// One solution from the range-Doppler capture with the snapshot-fix refusals;
// an accepted one clears the first-position-failed flag.
NvStatus NvFmRangeDopplerFix(SNvEngineContext* context);
// A validating solution and the fix from the compressed-solution capture,
// published; -1127 when refused.
NvStatus NvFmCompressFix(SNvEngineContext* context);
// The states: an accepted fix becomes the engine's position and is committed
// (the range-Doppler fix without publication).
NvStatus RangeDopplerNavSolution(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus CompressSolutionNavSolution(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
