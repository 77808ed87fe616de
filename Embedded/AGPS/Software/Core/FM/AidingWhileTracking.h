// Aiding while tracking: while the engine tracks, it downloads what its
// aiding lacks (ephemeris subframes, almanac and ionosphere pages, TLM words)
// from the satellites it tracks. Here: the page and mask bookkeeping of the
// mode and the decoding jobs' steps; the handlers are in NvFmFlows.h.
#pragma once

#include <cstdint>

#include "NvFmAwtArea.h"
#include "NvFmDownloadMarks.h"
#include "NvFmFlowInputs.h"
#include "NvStateMachine.h"
#include "NvStatus.h"
#include "NvTime.h"

struct SNvEngineContext;

// Almanac pages the satellites 25..32 occupy in subframe 4.
constexpr uint8_t kNvAwtSubframe4Pages[8] = {2, 3, 4, 5, 7, 8, 9, 10};

// Subject PRN of page `page` of subframe index 3 or 4; 0 when the page
// carries no satellite's almanac.
uint8_t NvFmAwtAlmanacSubject(uint32_t subframeIndex, uint32_t page);
// The full week nearest referenceWeek whose low 8 bits are week8.
uint16_t NvFmAwtWeekNear(uint8_t week8, uint16_t referenceWeek);

// Page (1..25) and subframe index (0..4) of the 30-s frame at GPS seconds
// (one second on unless post-processing).
void NvFmAwtCurrentPage(SNvAwtArea* area, uint32_t seconds, uint32_t postProcessing);
// The wanted pages of subframes 4 and 5 from the required almanacs, the
// ionosphere and page 25.
void NvFmAwtAlmanacPageMasks(SNvAwtArea* area, const SNvFlowInputs& needs);
// The almanac of prn arrived: neither it nor its page is wanted any more.
NvStatus NvFmAwtAlmanacPageDone(SNvEngineContext* context, uint8_t prn);
// Forgets every transmitter's almanac reference time; full also drops the
// pages waiting for one.
NvStatus NvFmAwtAlmanacPagesReset(SNvEngineContext* context, uint32_t full);

// The 2-ms correlator value at which the first whole data bit of a record
// starts, from the snapshot time and the satellite's range. -3 for a range
// that is not a positive number.
NvStatus NvFmAwtBitOffset(SNvEngineContext* context, const SNvGpsTime& snapTime, uint32_t* offset,
                          float range);

// ---- NC fix -------------------------------------------------------------------
// The results live under the area's ncfixLock: the job writes them on JENF
// while the flow prunes and reads them.

// Replaces the PRN's entry of the code-phase list, or appends the
// measurement when its quality is above 0. The caller holds ncfixLock.
NvStatus NvFmAwtCodePhaseListPut(SNvAwtArea* area, const SNvSvMeasurement& measurement);
// Stores the corrections of each measurement of the set against the job's
// predictions, with the job's request time.
NvStatus NvFmAwtNcfixResultsStore(SNvEngineContext* context, const SNvAwtNcfixJob* job,
                                  const SNvMeasurementSet& set);

// The NC-fix capture: one raw 512-ms block, in the kind-4 slot when a
// multi-snapshot cycle is planned (-3 without one).
NvStatus NCFixPrepareSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// Asks for it; user data: the preparation callback.
NvStatus RequestNcfixSnap(uintptr_t prepare, void* context, NvStatus previousResult, uintptr_t);
// Satellites below the horizon are not downloaded: their TLM and subframe
// needs are dropped (PRN 1..32).
void NvFmAwtDropInvisible(SNvEngineContext* context, const SNvSatPredictionList& visible);
// After the NC-fix capture: the satellites to measure (no ephemeris, a
// subframe needed, no recent result) become the requested list; -3 when
// there is none.
NvStatus NCFixCreateReqSatsList(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// Queues the NC-fix job on JENF with the capture's first samples; a refused
// record is freed again.
NvStatus SendNcfixJob(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

// ---- Steps of PrepareFlags ------------------------------------------------------
// Drops NC-fix results older than 360 s at now.
void NvFmAwtNcfixResultsExpire(SNvEngineContext* context, const SNvGpsTime& now);
// Removes the code-phase entries of satellites that need no ephemeris subframe.
void NvFmAwtCodePhaseListPrune(SNvEngineContext* context);
// Candidates of subframes 1..3: the requested satellites whose code phase is
// known (ephemeris or an NC-fix result) among those that need the subframe.
void NvFmAwtSubframeCandidates(SNvEngineContext* context, const SNvSatPredictionList& requested);
// Page masks, then whether this frame's page of subframe 4 or 5 is wanted.
void NvFmAwtAlmanacCandidates(SNvEngineContext* context);
void NvFmAwtTlmOnlyMask(SNvAwtArea* area, const SNvFlowInputs& needs);
// 1 when an NC-fix cycle is due at now.
uint32_t NvFmAwtNcfixDue(SNvEngineContext* context, const SNvSatPredictionList& requested,
                         const SNvGpsTime& now);
// The kinds of the next multi-snapshot cycle.
void NvFmAwtPlanSnapshotKinds(SNvEngineContext* context, const SNvSatPredictionList& requested,
                              const SNvGpsTime& now);
// State handler: the cycle's flags and masks from what the jobs left.
NvStatus PrepareFlags(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

// ---- Download cycles ------------------------------------------------------------
// Block loop of a subframe download: blocks 0..10 unless aborted or a
// standby is requested.
int NvFmAwtBlockGuard(uintptr_t, void* context, uint32_t repeat, NvStatus previousResult);
// Block loop of a TLM download: blocks 0..2.
int NvFmAwtTlmBlockGuard(uintptr_t, void* context, uint32_t repeat, NvStatus previousResult);
// The bits verification runs at block 2 of a subframe 2 download only.
int NvFmAwtBitsVerifyGuard(uintptr_t, void* context, uint32_t repeat, NvStatus previousResult);
// The bias navigation is disabled only while post-processing.
int NvFmAwtBiasGuard(uintptr_t, void* context, uint32_t repeat, NvStatus previousResult);
// Queue the filled job records (TLM: those with more than 2 blocks; the
// others are freed). A record JOBE refuses is freed again; the result is the
// first refusal, else the last record's.
NvStatus ProcessJobs(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus ProcessTlmJob(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

// ---- Choice of the cycle's sub-flow ---------------------------------------------
// Guards of ChooseTrackingSnapType, tried in this order: 0 takes the
// sub-flow (ephemeris or almanac subframe download, TLM download, NC fix).
int NvFmAwtGuardEphSf(uintptr_t, void* context, uint32_t repeat, NvStatus previousResult);
int NvFmAwtGuardAlmanacSf(uintptr_t, void* context, uint32_t repeat, NvStatus previousResult);
int NvFmAwtGuardTlm(uintptr_t, void* context, uint32_t repeat, NvStatus previousResult);
int NvFmAwtGuardNcfix(uintptr_t, void* context, uint32_t repeat, NvStatus previousResult);
// No sub-flow: an ordinary tracking snapshot (kind 8 when one is planned
// after a download at another second).
NvStatus ChooseTrackingSnapType(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

// ---- The mode loop ------------------------------------------------------------
NvStatus AidingWhileTrackingInitilize(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// 1 while tracking allows the mode: not ultra-high sensitivity, no outage
// watch, code windows not widened for long-term orbits, no navigation reset.
uint32_t NvFmAwtContinueCheck(SNvEngineContext* context);
int NvFmAwtLoopGuard(uintptr_t, void* context, uint32_t repeat, NvStatus previousResult);
NvStatus AidingWhileTrackingLoopTermination(uintptr_t, void* context, NvStatus previousResult,
                                            uintptr_t);
// End of a cycle: the queued job counts, the re-checks of what aiding
// updates changed, the updates received meanwhile, and a held-up snapshot's
// forced time reference (-19).
NvStatus AidingWhileTrackingTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

// ---- Machines -------------------------------------------------------------------
// The mode (entered from the tracking loop), its cycle and the sub-flows of
// a cycle.
extern const SNvStateMachine AidingWhileTracking;
extern const SNvStateMachine HandleEphSF;
extern const SNvStateMachine HandleAlmanacSF;
extern const SNvStateMachine DownloadTlm;
extern const SNvStateMachine Ncfix;
extern const SNvStateMachine ProcessEphBlock;
extern const SNvStateMachine ProcessAlmanacBlock;
extern const SNvStateMachine ProcessTlmBlocks;
extern const SNvStateMachine ProcessForSatellitesWithoutEphemeris;
extern const SNvStateMachine ProcessAndNavSolution;

// Plans the cycle's snapshots for plannedKinds (a timer roll-up pauses 10 ms).
NvStatus CalculateMultiSnapsTime(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

// ---- Download snapshots and channel plans ---------------------------------------
// Subframe download: 5320 ms in 512-ms blocks, in the kind-10 slot.
NvStatus PrepareSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// TLM download: 1344 ms in the kind-3 slot.
NvStatus DownloadTlmPrepareSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// Ask for the capture; user data: the channel plan.
NvStatus RequestSnap(uintptr_t prepare, void* context, NvStatus previousResult, uintptr_t);
NvStatus RequestSnapOnHow(uintptr_t prepare, void* context, NvStatus previousResult, uintptr_t);
// Channel plans, called by the snapshot request before the capture.
NvStatus NvFmAwtEphSnapPrepare(SNvEngineContext* context);
NvStatus NvFmAwtAlmanacSnapPrepare(SNvEngineContext* context);
NvStatus NvFmAwtTlmSnapPrepare(SNvEngineContext* context);
// Weakest measured first (unmeasured first of all), in place.
void NvFmAwtSortBySignal(SNvEngineContext* context, SNvSatPrediction* list, uint32_t n);
// Requested-list indices of NC-fix satellites: fewest subframes needed
// first, then strongest.
void NvFmAwtSortCodePhaseSats(SNvEngineContext* context, uint8_t* list, uint32_t n);
// Code-phase centre (chips, half-chip grid) of a predicted range with the
// light-millisecond given.
double NvFmAwtRangeCentre(float range, double lightMs);
// The block wait and the end of the cycle's download.
NvStatus SnapWait(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus UpdateBias(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

// ---- Block processing -------------------------------------------------------------
NvStatus DetectSatellitesWithoutEphemeris(uintptr_t, void* context, NvStatus previousResult,
                                          uintptr_t);
NvStatus SaveEphemerisCodePhase(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus AWTDetectSatellites(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SaveCodePhase(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SaveCodePhaseForTlm(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus NavSolution(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// The record of prn in state 1 (find != 0), or a free one cleared and taken
// for it (find 0); -1 when none.
int32_t NvFmAwtJobSlot(SNvEngineContext* context, uint8_t prn, uint32_t find);
// The download's cycle end: releases the log hold a failed download left.
NvStatus NvFmAwtDownloadEnd(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// Guards of the tracking cycle's states the block solution shares.
int NvFmElevationFilterGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
NvStatus EphemerisBitsVerification(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
