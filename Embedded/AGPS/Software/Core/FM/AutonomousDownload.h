// The autonomous start's navigation-data download: the subframe-download job
// that turns one satellite's streamed subframe capture into data bits, merges
// its subframes and stores the ephemeris once subframes 1 to 3 are in.
#pragma once

#include <cstdint>

#include "NvStateMachine.h"
#include "NvStatus.h"
#include "NvTime.h"

struct SNvEngineContext;
struct SNvFlowJobRecord;
struct SNvMeasurementSet;
struct SNvJob;

constexpr uint8_t kNvDownloadSubFrameJobType = 8;
// Snapshot kinds of the download's subframe captures.
constexpr uint32_t kNvSnapSubframeShort = 1;
constexpr uint32_t kNvSnapSubframeLong = 2;
// Room of each of the job's two bit buffers (transitions, confidences).
constexpr uint32_t kNvDownloadBitsRoom = 358;

// One satellite's correlation values (one signed I/Q byte pair a ms) of a
// capture timed to a subframe, as the subframe jobs (types 8 and 12) hand
// them to their shared processing.
struct SNvSubframeData {
    uint8_t prn;
    uint8_t subframeIndex;  // 0..4: subframe 1..5 the capture was timed to
    const int8_t* values;
    int32_t lengthMs;     // values held
    float dopplerOffset;  // Hz
    float remainderMs;    // sub-millisecond start of the planned capture
    SNvGpsTime captureTime;
    SNvGpsTime firstMeasurementTime;
    float codePhase;      // chips, of the first measured block
    float doppler;        // Hz
    uint8_t earlyBlocks;  // of the first six blocks, those with a measurement
    float level;          // dB-Hz, of the first measurement
    bool howCorrelation;  // the hand-over word is looked for by correlation
};

// Bit sync, bits, subframe merge and ephemeris of one satellite's capture;
// the hand-over word and the time mark of the snapshot position fix once its
// frame is found.
NvStatus NvFmSubframeBitsProcess(SNvEngineContext* context, const SNvSubframeData& data,
                                 uint8_t* workPad, uint32_t size);

// The shared operations of the subframe jobs.
// One block of 2n bytes for n transitions and n confidences.
NvStatus NvFmDiffBitsAllocate(void** block, uint32_t n);
// Looks for the hand-over word of the subframe whose telemetry word starts
// at bit frameOffset (a synchronised frame: once; else from bit 4, five
// tries a bit apart); its time must be expectedSeconds. A search that ends
// on good bits (quality 45 or more) without the word counts as failed.
bool NvFmHowSearch(SNvEngineContext* context, uint8_t* workPad, uint32_t size, uint8_t prn,
                   uint32_t expectedSeconds, int16_t frameOffset, bool frameSynchronised,
                   const uint8_t* transitions, const uint8_t* confidences, int32_t bitCount);
// Seconds of week at which the subframe starts whose telemetry word begins
// at bit frameOffset after the edge of a capture (signal travel time taken off).
uint32_t NvFmSubframeStartSeconds(const SNvGpsTime& captureTime, float edgeMs, int32_t frameOffset);
// Stores the satellite's telemetry word as telemetry aiding.
NvStatus NvFmTlmAidingStore(SNvEngineContext* context, uint8_t prn, uint32_t word,
                            const SNvGpsTime& time);
// Writes the satellite's time mark (capture time, first measurement, edge
// and frame offset) into its snapshot-position-fix entry, taking a free one
// when it has none; a written mark takes the satellite out of the re-time
// and stale masks. True when written.
bool NvFmFixTableTimeUpdate(SNvEngineContext* context, const SNvSubframeData& data, float edgeMs,
                            int32_t frameOffset, int32_t nanoseconds);
// The predicted bits of the hand-over word (for the capture time's next
// second) correlated with the 2-ms sums of the data from the rounded bit
// edge edgeMs; a match 660 to 760 ms into the data gives the frame offset
// that times the satellite's fix-table mark. True when it did.
bool NvFmHowCorrelation(SNvEngineContext* context, const SNvSubframeData& data, int16_t edgeMs,
                        uint8_t* workPad, uint32_t size, int32_t* frameOffset);
// Frame offset (bits: the bit before the subframe's first) of a hand-over
// word found p ms into the data, whose bits begin edgeMs (0 to 20) into it;
// false outside 660 to 760 ms.
bool NvFmHowFrameOffset(float positionMs, float edgeMs, int32_t* frameOffset);

// Ends a streamed subframe capture that is still running (a subframe capture
// kind, the stream bit set, no stop asked yet): the stream bit is cleared,
// the capture-stop flag set and a read size of 0 asked of the front end.
// True when it asked.
bool NvFmSubframeStreamStop(SNvEngineContext* context);

// ---- The download's bookkeeping ----------------------------------------------------
// Whole seconds a download-list measurement may age before it is dropped.
constexpr int64_t kNvDownloadAgeLimitS = 45;
// Whole seconds after which the download gives up.
constexpr int64_t kNvDownloadLimitS = 900;
// Age (whole s) of a fix-table time mark that makes its satellite stale.
constexpr int64_t kNvFixMarkStaleS = 60;

// Guard of the download: passes while the position is pending, the fix has
// not given up and the download began less than 900 s ago.
int NvFmDownloadDataGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
// State: week switch, additional-search results merged, the list aged, the
// current-pass masks, the stale satellites and the plan; the aging's result.
NvStatus DownloadDataPrepareFlags(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

// The additional search's status-4 results merged into the download list and
// the requested-satellite list; captureCounter: the board's counter at the
// capture they were found in.
void NvFmDownloadListMerge(SNvEngineContext* context, const SNvMeasurementSet& found,
                           uint64_t captureCounter);
// Drops the satellites without a complete ephemeris whose measurement aged
// more than 45 s since its last refresh, then compacts the list.
NvStatus NvFmDownloadListAge(SNvEngineContext* context);
// The current-pass masks of subframes 1 to 3 from the needed and collected
// masks (subframe 2 is timed for every collected satellite too).
void NvFmDownloadPassMasks(SNvEngineContext* context);
// Fix-table satellites whose time mark is 60 s old or flagged to re-time
// become stale.
void NvFmStaleFixSatellitesMark(SNvEngineContext* context);
// The multi-snapshot plan mask of the next pass (also stored in the context).
uint32_t NvFmDownloadPlanSet(SNvEngineContext* context);

// Guard of the block machine: passes while the repeat counter (stored as the
// block index) is below the capture's block count and the previous block
// ended with no capture error that stops the stream.
int NvFmDownloadBlockGuard(uintptr_t, void* context, uint32_t repeat, NvStatus previousResult);
// The job record of a satellite's capture: block 0 claims a free one (fill
// state 1), later blocks find the one being filled; nullptr when none.
SNvFlowJobRecord* NvFmDownloadJobSlot(SNvEngineContext* context, uint8_t prn,
                                      uint32_t subframeIndex, uint16_t blockIndex);
// State: every record being filled is queued on JOBE as a subframe-download
// job (back to free when refused); the previous result.
NvStatus DownloadSubFrameProcessJobs(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// State: JOBE throttled; two failed hand-over-word searches end the flow
// (-22) with the time invalidated.
NvStatus DownloadDataSMTermination(uintptr_t, void* context, NvStatus previousResult, uintptr_t);

// ---- The download's passes -----------------------------------------------------------

// One plan: the flags, the schedule, then the tracking pass, the streamed
// subframe capture or the search for more satellites.
extern const SNvStateMachine DownloadDataSM;
extern const SNvStateMachine CSTrackSatellitesSM;
extern const SNvStateMachine DownloadSubFrameSM;
extern const SNvStateMachine DownloadBlockSM;
extern const SNvStateMachine SearchMoreSatellitesSM;

// Snap preparation of the download's captures: a channel per download-list
// satellite at its carried code phase, then one noise channel (two when the
// satellites are even in number). The tracking flow's channel plan already
// bears the name the download's would have.
NvStatus NvFmDownloadSnapPrepare(void* context);
// Whether the planned slot of kind (1 short, 2 long) is due within 1.5 s and
// falls in a subframe the pass wants (stale: any subframe that re-times a
// hand-over word); *index the subframe index.
bool NvFmSubframeSlotUsable(SNvEngineContext* context, uint32_t kind, bool stale, uint32_t* index);
// Capture length of a subframe capture (ms): 6220 for subframe 1, 5020 for
// 2 and 3, 3072 otherwise or when the pass has no satellite for it.
uint32_t NvFmSubframeCaptureMs(uint32_t subframeIndex, bool passEmpty);

int NvFmSubframeDownloadGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
int NvFmStaleSubframeGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult);
NvStatus DownloadDataCalculateMultiSnapsTime(uintptr_t, void* context, NvStatus previousResult,
                                             uintptr_t);
NvStatus CSTrackSatellitesPrepareSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus TrackSatellitesDetect(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus DownloadSubFramePrepareSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus DownloadSubFrameRequestSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// Reads the next block; -54 once a job has ended the streamed capture.
NvStatus DownloadBlockSnapWait(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus DownloadBlockDetect(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// The detection again over the block (lengthMs of it) with its last flag
// set, for the measurements of the first position; the hand-over-word
// capture and the download both use it.
NvStatus NvFmFirstFixDetect(SNvEngineContext* context, int32_t lengthMs);
NvStatus DetectSatellitesForFirstFixSolution(uintptr_t, void* context, NvStatus previousResult,
                                             uintptr_t);
// Each wanted satellite's correlation data of the block into its job record.
NvStatus DownloadBlockSaveCodePhase(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
NvStatus DownloadSubFrameTermination(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
