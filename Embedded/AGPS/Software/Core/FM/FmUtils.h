// Flow utilities: the operations every flow calls (satellite lists, time and
// drift arithmetic, the extra-satellite records, slot and mark lookups) and
// the state handlers and guards the flows share.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "NvFmFlowRecords.h"
#include "NvStatus.h"

struct SNvEngineContext;
struct SNvNavRecord;
struct SNvAlmanacCollection;
struct SNvPackedEphemeris;

// Orbit sources the flows ask the navigation's predictions for: almanac 1,
// ephemeris 2, long-term ephemeris 8.
constexpr uint32_t kNvFlowSourceAlmanac = 1;
constexpr uint32_t kNvFlowSourcesAll = 11;
// The navigation record, which the context keeps untyped.
SNvNavRecord* NvFmNavRecord(SNvEngineContext* context);

// CONFIG/AGPS-ELEVATION-LIMIT-DEG in radians.
double NvFmAgpsElevationLimit(const SNvEngineContext* context);

// A copy of the first-fix measurement set, taken under the lock the
// snapshot position fix's job writes it with.
SNvMeasurementSet NvFmFirstFixSet(SNvEngineContext* context);

// Visits each measurement set the engine's measurement history holds, newest
// first; returns how many it held.
int32_t NvFmMeasurementHistoryEach(SNvEngineContext* context, const std::function<void(SNvMeasurementSet*)>& visit);

// Abort test every shared handler and guard makes first.
bool NvFmAborted(const SNvEngineContext* context, NvStatus previousResult);

// Whole seconds a - b: weeks x 604800 + seconds, nanoseconds ignored.
int64_t NvFmWholeSecondsBetween(const SNvGpsTime& a, const SNvGpsTime& b);

// The core's time reference in the flows' terms: its sample counter (0 when
// none is latched) and its uncertainty in milliseconds.
uint64_t NvFmTimeRefCounter(const SNvTimeReference& reference);
double NvFmTimeRefUncertaintyMs(const SNvTimeReference& reference);
void NvFmTimeRefSetUncertaintyMs(SNvTimeReference* reference, double ms);

// ---- Operations -------------------------------------------------------------------
int8_t NvFmDriftBinIndex(float drift);
int NvFmClockParamsUsable(const float params[3]);
uint32_t NvFmPredictedMask(const SNvSatPredictionList* list);
bool NvFmIsPredicted(const SNvSatPrediction& entry);
// Waits on the flow thread until the aiding manager holds the kinds complete
// or timeoutUs passes; always 0.
NvStatus NvFmWaitAidingComplete(SNvEngineContext* context, uint32_t timeoutUs, uint32_t kinds);
NvStatus NvFmAverageLevel(const SNvMeasurementSet* set, float* average, uint32_t* count);
NvStatus NvFmTimeAddNanoseconds(SNvGpsTime* time, int32_t seconds, int32_t nanoseconds);
// Predicted entries first (list order), then the others by descending
// elevation, at most limit in all.
NvStatus NvFmPredictedListSort(SNvSatPredictionList* list, uint32_t limit);
uint32_t NvFmSubframeOfTime(uint32_t seconds);
NvStatus NvFmSlotTimeWord(uint32_t slotSeconds, uint32_t slotNanoseconds, double offset,
                          uint32_t* seconds, uint32_t* nanoseconds, uint32_t* index);
// decisions[r * 30 + i] of reception r sets bit r of mask[4 + i].
NvStatus NvFmBitsPack(const int8_t* decisions, uint8_t* mask, uint32_t length);
NvStatus NvFmCountByFlags(const SNvSatPredictionList* list, uint32_t* ephemeris, uint32_t* other,
                          uint32_t* ltEphemeris);
NvStatus NvFmLevelEstimates(SNvLevelList* levels, const SNvSatPredictionList* predicted,
                            const SNvMeasurementSet* set);
NvStatus NvFmExtraSatsCollect(SNvExtraSats* extra, const SNvMeasurementSet* set, int32_t ms,
                              uint8_t excludedPrn, float levelThreshold);
// Clears the records older than limitS (after taking offsetS off the age) at
// now and all beyond the ninth kept.
NvStatus NvFmExtraSatsAge(SNvExtraSats* extra, const SNvGpsTime* now, int32_t limitS, int32_t offsetS);
NvStatus NvFmExtraSatsShift(SNvExtraSats* extra, int32_t seconds, int32_t ms, float drift);
// The board value a download block's detections start from: asked of the
// front end only on a board whose name differs (0 otherwise); returns the
// front end's result.
NvStatus NvFmBlockBoardValue(SNvEngineContext* context, uint32_t* board);
// Bit of a satellite in a 32-bit mask; 0 outside PRN 1..32.
inline uint32_t NvFmPrnBit(uint8_t prn) { return prn >= 1 && prn <= 32 ? 1u << (prn - 1) : 0u; }
// The board offset the capture is corrected by: read from the front end
// into the request when the flows use it, else 0.
uint32_t NvFmBoardOffset(SNvEngineContext* context);
NvStatus NvFmMultiSnapSlotFind(const SNvFlowState* flow, uint32_t kind, uint32_t* slot);
// The schedule the snapshot service planned, as the flow's slot records.
void NvFmMultiSnapScheduleTake(SNvFlowState* flow, const SNvSnapSchedule* schedule);
// The needed masks of ephemeris subframes 1..3: the words the aiding-while-
// tracking flow downloads by (its sfNeed[].required), also the autonomous
// download's needed masks.
NvStatus NvFmSubframeDownloadMark(SNvFlowState* flow, uint8_t prn, uint32_t index, bool set);
bool NvFmSubframeDownloadIsMarked(const SNvFlowState* flow, uint8_t prn, uint32_t index);
NvStatus NvFmDecodeSlotFind(SNvFlowState* flow, uint8_t prn, uint32_t* slot);
NvStatus NvFmDecodeSlotClear(SNvFlowState* flow, uint8_t prn);
// Week of a decoded ephemeris: the 10-bit week resolved near referenceWeek,
// then moved by one across a week end between toe (16-s units) and the
// reference time of week.
uint16_t NvFmEphemerisWeek(uint16_t week10, uint16_t referenceWeek, uint16_t toe16,
                           uint32_t referenceSeconds);
// Moves a measurement set's time on by ms, carrying into seconds and week.
NvStatus NvFmSetTimeAdvance(SNvMeasurementSet* set, uint32_t ms);
NvStatus NvFmCurrentGpsTime(SNvEngineContext* context, SNvGpsTime* time);

// 1 when a coordinate of the engine's stored position lies outside +-0.001 m.
int NvFmPositionIsSet(const SNvEngineContext* context);
// Predicted satellites (ephemeris or long-term ephemeris) held in the table:
// counted, their bits ORed into mask.
NvStatus NvFmPredictedFoundCount(SNvExtraSats* table, const SNvSatPredictionList* list, uint32_t* count,
                                 uint32_t* mask);
// -3 when value exceeds limit.
NvStatus NvFmLimitCheck(uint32_t, uint32_t limit, uint32_t value);
// -2050 when fewer than minimum entries have ephemeris or long-term ephemeris.
NvStatus NvFmPredictedCountCheck(const SNvSatPredictionList* list, uint32_t minimum);
// Predicted satellites with an orbit and how many of them the results hold;
// with markCandidates, the candidates' exclusion marks become "tracked".
NvStatus NvFmTrackResultsCompare(SNvEngineContext* context, const SNvMeasurementSet* results,
                                 const SNvSatPredictionList* list, SNvCandidateList* candidates,
                                 uint32_t markCandidates, uint32_t seconds, uint32_t lengthMs, uint32_t* predicted,
                                 uint32_t* found);
// Packs count bits (bits[8i + j + 1], index 0 unused) into the bytes from
// entry[4] on, least significant bit first; clear bits stay as they were.
NvStatus NvFmBitsToBytes(const uint8_t* bits, uint8_t* entry, uint32_t count);
// The pending standby-exit check: without a measurement above the level the
// aiding brought nothing and the front end restarts.
NvStatus NvFmVerifyAidingCheck(SNvEngineContext* context, const SNvMeasurementSet* set, float levelThreshold);
// Writes the set into the table when it is at most 44 s old at now, then
// ages the table (45 s).
NvStatus NvFmExtraSatsUpdate(SNvExtraSats* extra, const SNvMeasurementSet* set, const SNvGpsTime* now);
// Adds what the sample clock lost against GPS time since the last pair to
// the real-time-clock delta and keeps the new pair.
NvStatus NvFmClockDriftUpdate(SNvEngineContext* context, const SNvGpsTime* time, uint64_t counter);
// A code phase (chips) moved by biasNs and wrapped into 0..1023.
float NvFmBiasWrap(float codePhase, double biasNs);

// Extra bytes of work pad the tracking check needs beside the tracker's own.
constexpr uint32_t kNvTrackVerifyPadExtra = 3768;
// Re-tracks up to 10 detections, 5 at a time, 1 kHz above and below their
// Doppler on a copy of the request cut to 64 ms; a clearly stronger
// alternative at another Doppler replaces the detection (engine-state
// 0x100). -5 when the pad is too small, -22 when cancelled.
NvStatus NvFmTrackVerify(SNvEngineContext* context, const uint8_t* samples, SNvMeasurementSet* set,
                         uint8_t* workPad, uint32_t size, const std::atomic<int32_t>* cancel, uint32_t lengthMs,
                         uint32_t processLengthMs);
// The same on a copy of the given request (a job's own copy).
NvStatus NvFmTrackVerifyRequest(SNvEngineContext* context, const SNvSnapRequest& request, const uint8_t* samples,
                                SNvMeasurementSet* set, uint8_t* workPad, uint32_t size,
                                const std::atomic<int32_t>* cancel, uint32_t lengthMs, uint32_t processLengthMs);

// Drift (ppm) the searches assume: the snapshot service's at the best
// result's time (or now when an initial time is set) once the drift is
// known, else the configured error budget.
float NvFmSearchDrift(SNvEngineContext* context);
// After a recovery: the capture time tag becomes the time reference (1 ms)
// and the running flow is aborted.
NvStatus NvFmRecoveryTimeReference(SNvEngineContext* context);
// Entries of the list and how many of them were measured; in mode 1 marks[prn
// - 1] becomes 1 for a measured satellite of the list and 0 for the others.
NvStatus NvFmCountRequestedFound(const SNvMeasurementSet* set, const SNvSatPredictionList* list, uint8_t* marks,
                                 uint32_t mode, uint32_t* requested, uint32_t* found);

// Predicted entries (ephemeris or long-term ephemeris) whose almanac slot is
// in use: counted, their bits ORed into mask.
NvStatus NvFmCountWithAlmanac(const SNvAlmanacCollection* almanac, const SNvSatPredictionList* list,
                              uint32_t* count, uint32_t* mask);
// Sums consecutive pairs of count signed-byte I/Q pairs into count / 2 pairs;
// output may be the input. -1 for an odd count.
NvStatus NvFmPairSum(int8_t* output, const int8_t* input, uint32_t count);
// The shared job record of a PRN: find 0 claims the first free record
// (cleared, filled state, the PRN written), otherwise the PRN's record being
// filled is found. -1 when none.
int32_t NvFmVhBlockSlot(SNvEngineContext* context, uint8_t prn, uint32_t find);
// The same for the capture blocks of the autonomous start: block 0 claims,
// later blocks find.
int32_t NvFmBitsJobSlotFind(SNvEngineContext* context, uint8_t prn, uint32_t block);
// Writes the time mark of a bits job's satellite into its snapshot-position
// fix entry when the frame offset is neither 0 nor -255 and the bit edge is
// above 1e-7; 1 when written, else 0.
int NvFmBitSyncStore(SNvFixSatEntry* entry, const SNvFlowJobRecord* record, int32_t frameOffset, float bitEdgeMs,
                     int32_t nanoseconds);
// Moves the first-fix set and every set of the measurement history back by
// the time bias (ms + ns) and their code phases by the ns part in chips.
NvStatus NvFmHistoryBiasShift(SNvEngineContext* context, int32_t nanoseconds, int32_t milliseconds);
// For every satellite of the list whose prediction carries a range (almanac
// flag): code-phase and Doppler residuals against the prediction, with its
// time (times[PRN - 1]) less the bias, into the aiding-while-tracking area's ncfixResult (by PRN) and ncfixResults, under its lock.
NvStatus NvFmBiasFromDetections(SNvEngineContext* context, const SNvMeasurementSet* list,
                                const SNvSatPredictionList* predicted, const SNvGpsTime* times, int32_t nanoseconds,
                                int32_t milliseconds);

// Snapshot preparation of the hot start: navigation restarted, the visible
// satellites at the time tag predicted into the request above the aiding
// elevation limit; -22 with too few of them with an orbit; on a 6-s boundary
// at 678..681 ms the hand-over word's time bits go into the request's bits.
NvStatus NvFmHotStartSnapPrepare(SNvEngineContext* context);
// Correlator channels of the measured satellites (the last one dropped above
// 12 of them) at the capture's time tag, then the noise channel.
NvStatus NvFmRangeDopplerSnapPrepare(SNvEngineContext* context);
// Makes the current snapshot solution the engine's: time tag moved by the
// clock bias, filtered drift into the request and the set, position, the
// (PRN, C/N0) pairs; publish = 1 also sets the fine time reference (500 ms),
// attaches the navigation again after a lost fix and publishes.
NvStatus NvFmSnapSolutionCommit(SNvEngineContext* context, uint32_t publish);

// One reception of a subframe as the bit detection left it.
struct SNvBitReception {
    const uint8_t* transitions;
    const uint8_t* confidences;
    int32_t bitCount;
    int32_t span;        // bit shifts tried around the hand-over word: 0 or 2
    int32_t resetCount;  // failed receptions after which the merge starts again
};
// Merges a reception of subframe index 0..2 into the satellite's decode slot
// (taken when it has none: -3 when all are used). missing: bit k for
// subframe k + 1 not decoded yet; bitSyncLost: the merge started again. An
// issue-of-data change is reported to the host. The merge's status.
NvStatus NvFmSubframeDecode(SNvEngineContext* context, uint8_t prn, uint32_t subframe, void* workPad, uint32_t size,
                            const SNvBitReception* reception, int16_t* howOffset, uint8_t* missing,
                            uint8_t* bitSyncLost);
// Stores a decoded ephemeris (its 10-bit week resolved against time and moved
// across a week end by its toe) as ephemeris aiding; -3 when its satellite
// has no decode slot.
NvStatus NvFmEphemerisStore(SNvEngineContext* context, const SNvPackedEphemeris* decoded, const SNvGpsTime* time);

// ---- Shared states --------------------------------------------------------------
NvStatus NvFmStatePassResult(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus RequestNoneTrackingSnap(uintptr_t prepare, void* context, NvStatus previousResult, uintptr_t);
NvStatus NvFmSnapPrepareClear(void* context);
NvStatus FmServiceSnapWait(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus CheckSnapHoldupTime(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
int NvFmFirstBlockGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
NvStatus SatellitesSearchInitialize(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SearchMoreSatellitesPrepareSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SearchMoreSatellitesRequestSnap(uintptr_t prepare, void* context, NvStatus previousResult,
                                         uintptr_t);
NvStatus SearchMoreSatellitesSMTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SaveMeasureHistory(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus SaveBestSnapResults(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
int NvFmBetterSnapGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmHistoryGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmHistoryEvenBlockGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
NvStatus EnableRegression(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus CreateReqSatsList(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus CopyAidingFromResults(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus DetectSatellitesPrepareSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus CheckDownloadList(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus HandleHardwareRecovery(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// Takes the search-more capture (kind 4) when the plan holds it and its slot
// is due within 100 tracking periods (ms): 0 (jump); else 1.
int NvFmSearchMoreGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);

// One row of a search plan table.
struct SNvSearchPlanRow {
    uint16_t snapLengthMs;
    uint16_t processLengthMs;
    uint32_t searchWindow;
    int8_t levelIncrement;
    uint8_t pad[3];
    uint32_t aided;
};
static_assert(sizeof(SNvSearchPlanRow) == 16);

enum ENvSearchPlan { ENvPlanA, ENvPlanB, ENvPlanC, ENvPlanD, ENvPlanE, ENvPlanF, ENvPlanG, ENvPlanCount };
// Rows of a plan table and their number.
const SNvSearchPlanRow* NvFmSearchPlan(ENvSearchPlan plan, uint32_t* rows);

// Engine-state bits the shared states use.
constexpr uint32_t kNvStateSignalTest = 0x40;
constexpr uint32_t kNvStateNoTrackVerify = 0x80;
constexpr uint32_t kNvStateTrackReplaced = 0x100;
constexpr uint32_t kNvStateRegression = 0x400;
constexpr uint32_t kNvStateAidedProcessing = 0x800;
constexpr uint32_t kNvStateBestSaved = 0x4000;
constexpr uint32_t kNvStateHardwareFailure = 0x80000;
