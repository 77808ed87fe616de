// Pieces of the aided cold start: the clock correction from the
// hand-over-word consensus and its history across runs, the satellite clock
// term, the bit window of the word search, the verification of the decoded
// words and the channel plan of the compressed-solution capture.
#pragma once

#include <cstdint>

#include "NvCaptureChannel.h"
#include "NvFmFlowRecords.h"
#include "NvStateMachine.h"
#include "NvStatus.h"

struct SNvEngineContext;

constexpr int32_t kNvAcsCorrelationFailed = -2054;
constexpr uint32_t kNvAcsSnapLengthMs = 3072;
// 2-ms values of the compressed series.
constexpr int32_t kNvAcsTwoMsValues = 1536;
// Fine time: a clock uncertainty of at most this (ms).
constexpr uint32_t kNvAcsFineTimeMs = 125000;
// The aiding-change bit of a new position.
constexpr uint32_t kNvAidingPositionChanged = 0x100;

extern const SNvStateMachine AidedSnapSM;
extern const SNvStateMachine ProcessBlockSM;
extern const SNvStateMachine WaitForSatellitesSM;
extern const SNvStateMachine FindCorrelationSM;
extern const SNvStateMachine CorrelateHowSM;
extern const SNvStateMachine AcsVerifyHowSM;
extern const SNvStateMachine RangeDopplerSolutionSM;
extern const SNvStateMachine CompressSolutionSM;

bool NvFmAcsFineTime(const SNvEngineContext* context);
// The measurement set's count and one of its entries (a copy; an empty one
// past the count), read under "AidedNcfixResultsLock": the job merges into
// the set while the flow reads it.
uint32_t NvFmAcsMeasuredCount(SNvEngineContext* context);
SNvSvMeasurement NvFmAcsMeasurementAt(SNvEngineContext* context, uint32_t index);
// Asks the aided snapshot's job to stop and waits until it has ended.
void NvFmAcsStopJob(SNvEngineContext* context);

// ---- Set-up, snapshot and job ------------------------------------------------------------
NvStatus AidedColdStartCleanJobs(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus AidedColdStartInitialize(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus AidedPrepareSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// The visible satellites at the capture's time tag into the request.
NvStatus NvFmAidedSnapPrepare(SNvEngineContext* context);
NvStatus SingleBlockWait(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SendNcfixToProcess(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus UpdateNcfixProcess(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus ProcessBlockSMTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus WaitForNcfix(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus AidedSnapSMTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus UpdateSatellitesList(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
int NvFmAidedBlockGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmAidedWaitGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmAidedSatellitesWaitGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
// The job's finds not yet measured whose prediction had an orbit, appended to
// the measurement set under the results lock.
NvStatus NvFmAidedNcfixMerge(SNvEngineContext* context);
NvStatus AidedColdStartTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

// ---- Hand-over-word search --------------------------------------------------------------
NvStatus FindCorrelationSMInitialize(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SingleSatelliteCompressRaw(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SingleSatellitesHowCorrelation(uintptr_t, void* context, NvStatus previousResult,
                                        uintptr_t);
NvStatus AcsBitSync(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus AcsBitDetectInitilize(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus AcsCopyTheBits(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus AcsBitDetect(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus FindHow(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus AidedUpdateBias(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus FindCorrelationSMTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
int NvFmCorrelationGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmCorrelateNextGuard(uintptr_t, void* context, uint32_t repeatCount, NvStatus previousResult);
int NvFmHowCorrelatedGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmCoarseTimeGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmCorrelationDoneGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
// Whole samples and quarter of the first of three taps around a code phase.
NvStatus NvFmCodePhaseSplit(float codePhase, int32_t* whole, int32_t* quarter);

// ---- Solutions ----------------------------------------------------------------------------
// The snapshot position fix of the verified satellites: the position, or
// the fix's failure.
NvStatus NvFmAcsSnapshotFix(SNvEngineContext* context, double position[3]);
// A stored position is known: the host or a saved fix gave it (source CONFIG,
// AIDING or LAST) and the automatic mode still counts it usable. The aided
// cold start then takes it as its first position instead of the snapshot fix.
bool NvFmStoredPositionKnown(const SNvEngineContext* context);
NvStatus InitialPosition(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
int NvFmInitialPositionGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmRangeDopplerGuard(uintptr_t, void* context, uint32_t repeatCount, NvStatus previousResult);
NvStatus RangeDopplerSolutionPrepareSnap(uintptr_t, void* context, NvStatus previousResult,
                                         uintptr_t);
NvStatus RangeDopplerSolutionRequestSnap(uintptr_t, void* context, NvStatus previousResult,
                                         uintptr_t);
NvStatus RangeDopplerSolutionDoStcNc(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus CompressSolutionPrepareSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus CompressSolutionRequestSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus CompressSolutionDoStcNc(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

// Whole-millisecond clock correction from the consensus's common value
// (ms part e, nanosecond part f).
int32_t NvFmAcsBiasMs(int32_t e, int32_t f);
// 0 when 0 < bias <= the snapshot length, else -2054.
NvStatus NvFmAcsBiasCheck(int32_t biasMs, uint32_t snapLengthMs);

// The history after a run: done when a consensus was reached, consensus its
// size, firstLevel the first gathered C/N0, goodSats the measured satellites
// above 5 dB-Hz.
void NvFmAcsBiasHistoryUpdate(SNvBiasHistory* history, uint32_t done, int32_t consensus,
                              float firstLevel, int32_t correctionMs, uint32_t goodSats);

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
NvStatus NvFmCompressSnapPrepare(SNvEngineContext* context);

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
