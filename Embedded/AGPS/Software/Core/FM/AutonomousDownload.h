// The autonomous start's navigation-data download: the subframe-download job
// that turns one satellite's streamed subframe capture into data bits, merges
// its subframes and stores the ephemeris once subframes 1 to 3 are in.
#pragma once

#include <cstdint>

#include "NvStatus.h"

struct SNvEngineContext;
struct SNvFlowJobRecord;
struct SNvMeasurementSet;

constexpr uint8_t kNvDownloadSubFrameJobType = 8;
// Snapshot kinds of the download's subframe captures.
constexpr uint32_t kNvSnapSubframeShort = 1;
constexpr uint32_t kNvSnapSubframeLong = 2;
// Room of each of the job's two bit buffers (transitions, confidences).
constexpr uint32_t kNvDownloadBitsRoom = 358;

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
// the requested-satellite list.
void NvFmDownloadListMerge(SNvEngineContext* context, const SNvMeasurementSet& found);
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
SNvFlowJobRecord* NvFmDownloadJobSlot(SNvEngineContext* context, uint8_t prn, uint32_t subframeIndex,
                                      uint16_t blockIndex);
// State: every record being filled is queued on JOBE as a subframe-download
// job (back to free when refused); the previous result.
NvStatus DownloadSubFrameProcessJobs(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
// State: JOBE throttled; two failed hand-over-word searches end the flow
// (-22) with the time invalidated.
NvStatus DownloadDataSMTermination(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
