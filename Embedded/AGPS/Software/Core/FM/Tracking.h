// The tracking flow: a short snapshot every cycle around the predicted
// satellites, a solution, and the checks that widen the search or give up.
#pragma once

#include <cstdint>

#include "NvFmFlowRecords.h"
#include "NvFmSnapRequest.h"
#include "NvStateMachine.h"
#include "NvStatus.h"

struct SNvEngineContext;

// Score that widens the code search per channel a satellite holds.
constexpr uint32_t kNvTrackChannelWeights[3] = {300, 600, 200};
constexpr uint16_t kNvTrackMaxChannelsPerSat = 3;

// One criteria step after a solution with satsUsed satellites at the
// capture's second: 0 to go on, -19 to give up tracking.
NvStatus NvFmCriteriaStep(SNvEngineContext* context, uint32_t satsUsed, uint32_t captureSecond);

// How data bits are predicted for the snapshot: 0 none, 1 TLM/HOW word, 2
// TLM/HOW from the stored TLM, 4 stored ephemeris subframe bits.
uint32_t NvFmBitsModeDecide(const SNvSnapRequest& request, uint32_t ultraHighSensitivity);
// Milliseconds for the code to drift half a chip at the Doppler in a
// snapshot longer than 512 ms; 32767 otherwise and when it does not fit.
int16_t NvFmHalfChipDriftMs(float doppler, uint32_t snapLengthMs);
// Channel count the filler channels bring a plan of channelsPerSat up to.
uint32_t NvFmFillerTarget(uint32_t channels, uint32_t channelsPerSat);

// Takes the measurements of satellites predicted at or below limitRad out of
// the set, lowest first, never below 6 measurements; they go to dropped.
NvStatus NvFmElevationFilter(SNvMeasurementSet* set, const SNvSatPredictionList* predicted, double limitRad,
                             SNvDroppedSats* dropped);
// The cycle's filter state: the set against the request's prediction and
// CONFIG/ELEVATION-LIMIT; passes the previous result on.
NvStatus FilterByElevation(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

// ---- Machines --------------------------------------------------------------------
extern const SNvStateMachine TrackLoop;
extern const SNvStateMachine SingleTrack;
// Entered by the loop: aiding while tracking and the HOW verification.
extern const SNvStateMachine FmAidingWhileTrackingMode;
extern const SNvStateMachine VerifyHowSM;

// Weighted-window outage watch of the output after each detection.
NvStatus NvFmOutputFilterDecide(SNvEngineContext* context);
// Re-decides channelsPerSat from the predicted count (fewer than 4 widens).
NvStatus NvFmChannelsDecide(SNvEngineContext* context);
// -3 when a slot's delay (ms) is beyond the limit, else 0.
NvStatus NvFmCheckSlotDelay(uint32_t, uint32_t delayMs, uint32_t limitMs);
// Keeps a valid fix as the last position; mode 1 and 2 also set the engine
// clock from the snapshot (1) or the front end's counter (2).
NvStatus NvFmFixUpdate(SNvEngineContext* context, uint32_t mode);
// The snapshot request's preparation of a tracking cycle.
NvStatus NvFmTrackSnapPrepare(SNvEngineContext* context);

// What a tracking snapshot's channels are planned from.
struct SNvTrackPlanInput {
    uint32_t channelsPerSat;   // 1..3
    uint32_t taps;             // tapsPerChannel
    uint32_t channelsAllowed;  // by the front end at its clock
    uint32_t bitsMode;
    uint32_t snapLengthMs;
    uint32_t oldDriver;        // integration class 0
    const SNvLevelList* levels;  // level estimates (may be null)
};
// Channel records for the predicted satellites, then the spare and filler
// channels; *count records written (at most 16).
NvStatus NvFmTrackChannelPlan(const SNvSatPredictionList& predicted, const SNvTrackPlanInput& in,
                              SNvCaptureChannel* channels, uint16_t* count, uint8_t* sparePrn, uint8_t* fillerPrn);
// Appends a detection's results to the set, all but the filler channels'.
void NvFmAppendMeasured(SNvMeasurementSet* set, const SNvMeasurementSet& results, uint8_t fillerPrn,
                        const char* fillerTrace);
// Start code phase (chips, half-chip grid) of a predicted range (m).
double NvFmRangeCodePhase(float rangeM);

// Handlers and guards of the machines.
NvStatus UpdateRequiredFlags(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus TrackingCleanJobs(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus GlobalTrackInit(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus TrackingLoopTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus TrackingTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SingleTrackRequestMultiSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SingleTrackMakeDecision(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SingleTrackPrepareSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SingleTrackRequestSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SingleTrackSTC(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SingleTrackNavSolution(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SingleTrackCheckCriteria(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus UpdateFailureCounter(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SingleTrackTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus DisableBiasNavSolution(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus RequestNavReset(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
int NvFmAwtEntryGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmVerifyHowGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmEarlySolutionGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmLateSolutionGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);

// Whether aiding while tracking goes on (its own unit); 1 to go on.
uint32_t NvFmAwtContinueCheck(SNvEngineContext* context);
