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
// snapshot longer than 512 ms, negative for a negative Doppler (the
// correlator's step direction); 32767 otherwise and when it does not fit.
int16_t NvFmHalfChipDriftMs(float doppler, uint32_t snapLengthMs);
// Channel count the filler channels bring a plan of channelsPerSat up to.
uint32_t NvFmFillerTarget(uint32_t channels, uint32_t channelsPerSat);

// Takes the measurements of satellites predicted at or below limitRad out of
// the set, lowest first, never below 6 measurements; they go to dropped.
NvStatus NvFmElevationFilter(SNvMeasurementSet* set, const SNvSatPredictionList* predicted,
                             double limitRad, SNvDroppedSats* dropped);
// The cycle's filter state: the set against the request's prediction and
// CONFIG/ELEVATION-LIMIT; passes the previous result on.
NvStatus FilterByElevation(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// On the channels with predicted bits: the coherent detection against the
// cycle's measurements; passes the previous result on.
NvStatus EphemerisBitsVerification(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// First loop: asks for the built-in almanac when the almanac misses
// satellites the ephemerides predict (and drops it when it is wrong); 0.
NvStatus CheckAndUpdateAlmanacData(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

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

struct SNvTlmCollection;
struct SNvBitsRecord;

// What the navigation bits of a snapshot's channels are predicted from.
struct SNvTrackBitsSource {
    uint32_t seconds;  // the snapshot's time tag
    uint32_t nanoseconds;
    uint8_t antiSpoof;            // CONFIG/DEBUG/SPOOF-BIT
    uint32_t bitsEnable;          // CONFIG/DEBUG/BITS-ENABLE
    const SNvTlmCollection* tlm;  // stored TLM words (null: none)
    const SNvBitsRecord* record;  // stored subframe bits (null: none)
};
// The bits bitsMode predicts for a satellite's channel, one byte a bit
// (+1, -1) from the window's first bit boundary: 1 the HOW's remaining
// prefix, 2 the stored TLM word and the HOW with its parity (all 60 or
// none), 4 the stored subframe bits. Returns the index of the last
// predicted bit, -1 for none.
int32_t NvFmPredictChannelBits(uint32_t bitsMode, uint8_t prn, const SNvTrackBitsSource& source,
                               uint32_t snapLengthMs, int8_t* bits60);

// Milliseconds from the 20-ms bit grid to a block's first sample: a block of
// a longer capture starts that far past the edges its channels' bit offsets
// (the capture's) give. The time tags lie 1 ms short of the grid (x.679).
int16_t NvFmBlockBitShift(const SNvAgpsHwTimeTag& tag);
// Milliseconds of block `index` of a streamed capture (the last is short).
uint32_t NvFmBlockMs(const SNvSnapRequest& request, uint32_t index);
// A channel's predicted bits for the request's time tag and the tracking
// area's bitsMode: predictedBits and bitsKnown (-1 for none).
void NvFmChannelBitsPredict(SNvEngineContext* context, SNvCaptureChannel* channel);
// The coherent detector's widest window, in taps, and the fewest predicted
// bits that it takes a channel with.
constexpr uint32_t kNvFmCoherentMaxTaps = 25;
constexpr uint32_t kNvFmCoherentMinBits = 11;
// How many predicted bits a channel carries. The record holds the last one's
// index (-1 none), which is what the detector reads.
uint32_t NvFmChannelBitCount(const SNvCaptureChannel& channel);
// Coherent processing length for a channel's bits: all of them and the
// stretch before the first bit edge, at most the snapshot.
uint32_t NvFmCoherentLengthMs(uint32_t snapLengthMs, uint32_t bitCount);

// What a tracking snapshot's channels are planned from.
struct SNvTrackPlanInput {
    uint32_t channelsPerSat;   // 1..3
    uint32_t taps;             // tapsPerChannel
    uint32_t channelsAllowed;  // by the front end at its clock
    uint32_t bitsMode;
    uint32_t snapLengthMs;
    uint32_t oldDriver;              // integration class 0
    const SNvLevelList* levels;      // level estimates (may be null)
    const SNvTrackBitsSource* bits;  // null: no bits predicted
    uint32_t snapshotKind;           // gives the level increment of the integration class
};
// Channel records for the predicted satellites, then the spare and filler
// channels; *count records written (at most 16).
NvStatus NvFmTrackChannelPlan(const SNvSatPredictionList& predicted, const SNvTrackPlanInput& in,
                              SNvCaptureChannel* channels, uint16_t* count, uint8_t* sparePrn,
                              uint8_t* fillerPrn);
// Appends a detection's results to the set, all but the filler channels'.
void NvFmAppendMeasured(SNvMeasurementSet* set, const SNvMeasurementSet& results, uint8_t fillerPrn,
                        const char* fillerTrace);
// Start code phase (chips, half-chip grid) of a predicted range (m).
double NvFmRangeCodePhase(float rangeM);
// The detection of the cycle's channels again at lengthMs without predicted
// bits (the n half-ranges of a satellite as one window); appends to the
// measurement set, the filler channels' results left out.
NvStatus NvFmTrackNonCoherentPass(SNvEngineContext* context, uint32_t lengthMs);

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
// A cycle whose solution failed still reports its second, as no fix: left
// out, the output thread would fill that second and the next ones from the
// fix before it, carried on along a velocity that no longer holds.
void NvFmPublishFailedCycle(SNvEngineContext* context, SNvMeasurementSet* set,
                            const SNvNavResult& solution, const SNvSatPredictionList* list);
NvStatus RequestNavReset(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
int NvFmAwtEntryGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmVerifyHowGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmEarlySolutionGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmLateSolutionGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);

// ---- Sensitivity switch, channel records and the HDOP reset (the download
// sub-flows while tracking call these too) ----
// Guard of SwitchSensitivity in the tracking cycle; userData non-zero lets
// normal tracking switch to ultra-high sensitivity after bad snapshots.
int NvFmSensitivitySwitchGuard(uintptr_t userData, void* context, uint32_t,
                               NvStatus previousResult);
// Guard of SwitchSensitivity in the download sub-flows: enabled, normal
// tracking and enough bad snapshots.
int NvFmSensitivityBadGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
// Toggles between normal and ultra-high-sensitivity tracking; returns 0.
NvStatus SwitchSensitivity(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// Correlator channels the front end allows at its clock for the snapshot
// being planned (0 when it is not a channel capture).
uint16_t NvFmChannelsAllowed(SNvEngineContext* context);
// Fills the request's next channel record (at the tracking area's
// channelCount, which it advances; -3 when all are in use) for a predicted
// satellite at the request's timeTag: Doppler plus dopplerOffset, bit phase,
// the navigation bits bitsMode predicts (bitsOn non-zero; bitsKnown is the
// index of the last predicted bit, -1 for none), the integration class by
// the level estimate (the snapshot kind gives the level increment) and the
// carrier word. The caller places its codePhase.
NvStatus NvFmTrackChannelFill(SNvEngineContext* context, const SNvSatPrediction& satellite,
                              float dopplerOffset, uint32_t bitsOn, uint32_t snapshotKind);
// Ultra-high sensitivity: keeps the fix of a 1280-ms snapshot; a shorter
// snapshot's fix with fewer satellites (not at a 6-s boundary) takes it back.
void NvFmUhsFixKeep(SNvEngineContext* context);
int NvFmHdopResetGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
// Steps the navigation output's HDOP reset record; returns 0.
NvStatus CheckHDopResetReq(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// Marks for download the ephemeris of satellites above the mask that have
// none, once a LOOK-FOR-NEW-SATS-PERIOD; passes the previous result on.
NvStatus LookForNewSatsAbove(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

// Whether aiding while tracking goes on (its own unit); 1 to go on.
uint32_t NvFmAwtContinueCheck(SNvEngineContext* context);
