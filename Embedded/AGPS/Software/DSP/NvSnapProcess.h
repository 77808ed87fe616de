// Snapshot processing pass: finds requested satellites' code phase, Doppler
// and SNR in a snapshot of one-bit I/Q samples, 16 milliseconds at a time,
// either over a complete snapshot or while the capture still arrives.
// Everything runs on the caller's thread in the caller's work area.
#pragma once

#include <atomic>
#include <cstdint>

#include "NvLock.h"
#include "NvSnapRecords.h"
#include "NvFmSnapRequest.h"
#include "NvThread.h"

constexpr int kNvSnapRowBytes = 1024;                    // one four-bit row: 1024 complex samples
constexpr int kNvSnapGroupBytes = 16 * kNvSnapRowBytes;  // the 16 Doppler rows of a 16-ms group
constexpr int kNvSnapGridBytes = 16 * 1024 * 2;  // 16 rows of 1024 int16 accumulated magnitudes
constexpr int kNvSnapMaxGroupsWhole = 8;         // kinds 0 and 1 keep all groups: 128 ms
constexpr int kNvSnapMaxSatsWhole = 7;
constexpr int kNvSnapMaxSatsByGroup = 10;
constexpr int kNvSnapMaxGroups = 256;  // 4096 ms
constexpr int kNvSnapPrnSlots = 37;    // noise store: one entry per PRN 1..37
constexpr int kNvSnapCodeSlots = 32;   // code cache: the PRNs that have a C/A code here
constexpr int kNvSnapRowArea =
    kNvSnapMaxGroupsWhole * kNvSnapGroupBytes + kNvSnapMaxSatsWhole * kNvSnapGridBytes;
static_assert(kNvSnapRowArea == 2 * kNvSnapGroupBytes + kNvSnapMaxSatsByGroup * kNvSnapGridBytes,
              "both layouts end where the scratch begins");
constexpr int kNvHypListCapacity = 48;  // a work list holds at most 32 entries plus one batch

// Kinds of pass.
enum ENvSnapKind : int32_t {
    ENvSnapReuseRows = 0,  // like whole, reusing the four-bit rows a whole pass left
    ENvSnapWhole = 1,      // one outer step over all groups (at most 128 ms)
    ENvSnapByGroup = 2,    // one outer step per group
};

// Candidate of a peak search: at most one per call.
struct SNvSnapCandidate {
    float codeIndex;
    float row;
    float snrDb;
};

// The candidate PRNs a Doppler-hypothesis search may try.
struct SNvCandidateList {
    uint16_t count;  // candidates still to try
    uint16_t prn[32];
    uint8_t excluded[32];  // nonzero: skip the candidate at this position
};

// A list of results with its count, for the trackers' work lists.
struct SNvSnapResultList {
    uint16_t count;
    SNvSnapResult entries[kNvHypListCapacity];
};

// The caller's work area of the pass and the trackers.
struct alignas(16) SNvTrackWork {
    // Four-bit rows from the start; the correlation grids after the rows'
    // room (8 groups for kinds 0 and 1, 2 groups for kind 2).
    uint8_t rows[kNvSnapRowArea];
    int32_t gridGroups;  // 8 or 2: where the grids of the running pass start
    // Scratch.
    int32_t columns[8 * 16 * 2];
    int16_t rowIn[16 * 2];
    int16_t spectra16[8 * 16 * 2];
    int32_t wide[1024 * 2];
    int16_t vector[1024 * 2];
    int16_t product[1024 * 2];
    int16_t correlation[1024 * 2];
    int32_t window[16];  // window of the Doppler transform
    int32_t shift;       // Doppler-transform shift; -100: estimate on the first block
    SNvSnapCandidate candidates[1];
    int32_t candidateCount;
    int32_t codeSteps[kNvSnapMaxGroups];  // per group of the snapshot, samples
    int8_t phasors[16][1024 * 2];         // bin k turns at -62.5 k Hz, Q6
    int16_t codeSpectra[kNvSnapMaxSatsByGroup][1024 * 2];
    float noise[kNvSnapPrnSlots];  // per-PRN noise power of cache mode 1
    int16_t codeCache[kNvSnapCodeSlots]
                     [1024 * 2];  // the trackers' code-spectrum cache, entry PRN - 1
    // The trackers' areas.
    SNvSnapResult spare[2][kNvMaxMeasurements];
    SNvSatPredictionList listCopy;   // the caller's satellite-list record
    SNvCandidateList candidateCopy;  // the caller's candidate list
    SNvSatPredictionList savedList;  // the request's list, put back at the end
    SNvSnapResultList hypLists[3];   // A accumulated, B one pass, C the current hypothesis
};

// Synchronisation record of the streamed pass, filled by the caller.
struct SNvSnapSync {
    NvLock lock;                        // with flag 0x08: held around each change of the results
    NvEvent blocksEvent;                // set by the capture side when milliseconds arrive
    std::atomic<uint32_t>* capturedMs;  // milliseconds captured so far, never decreasing
    std::atomic<int32_t>* stopFlag;     // the job's abort word: nonzero stops the pass
    NvEvent resultsEvent;               // set with flag 0x40 when results were added
    uint32_t resultLimit;               // result count of the flag-0x02 completion test
    uint32_t flags;                     // ENvSnapSyncFlags
};

enum ENvSnapSyncFlags : uint32_t {
    ENvSyncSliceSum = 0x01,      // complete when the slice sum reaches field 3
    ENvSyncResultLimit = 0x02,   // complete when the result count reaches the limit
    ENvSyncWait = 0x04,          // wait for captured milliseconds
    ENvSyncLock = 0x08,          // hold the lock around each change of the results
    ENvSyncSort = 0x10,          // sort the results at the end (kind 2)
    ENvSyncStop = 0x20,          // honour the stop flag
    ENvSyncResultsEvent = 0x40,  // set the results event when results were added
};

// Fills the 16 bin phasor tables of the work area.
void NvSnapBinPhasorTables(SNvTrackWork* work);

// Plain pass over a complete snapshot. 0, or -1 on a bad request.
int NvSnapProcess(const SNvSnapRequest* request, const uint8_t* samples, SNvTrackWork* work,
                  const float* frequencyOffset, int32_t kind, SNvSnapThresholds* thresholds,
                  int32_t binWidth, uint16_t* resultCount, SNvSnapResult* results,
                  int16_t* codeCache, int16_t cacheMode);
// Streamed pass. 1 when stopped or complete; 0 when the snapshot ended
// incomplete; -1, -3 or the error of setting the results event on failure.
int NvSnapProcessStreamed(const SNvSnapRequest* request, const uint8_t* samples, SNvTrackWork* work,
                          const float* frequencyOffset, int32_t kind, SNvSnapThresholds* thresholds,
                          int32_t binWidth, uint16_t* resultCount, SNvSnapResult* results,
                          int16_t* codeCache, int16_t cacheMode, const SNvSnapSync* sync);

// Drivers with frequency retries. 1, or the pass's negative result.
int NvSnapProcessWithRetries(const SNvSnapRequest* request, const uint8_t* samples,
                             SNvTrackWork* work, float* frequencyOffset, int32_t kind,
                             SNvSnapThresholds* thresholds, int32_t binWidth, uint16_t* resultCount,
                             SNvSnapResult* results, int16_t* codeCache, int16_t cacheMode,
                             uint8_t* auxiliary);
int NvSnapProcessStreamedWithRetries(const SNvSnapRequest* request, const uint8_t* samples,
                                     SNvTrackWork* work, float* frequencyOffset, int32_t kind,
                                     SNvSnapThresholds* thresholds, int32_t binWidth,
                                     uint16_t* resultCount, SNvSnapResult* results,
                                     int16_t* codeCache, int16_t cacheMode, const SNvSnapSync* sync,
                                     uint8_t* auxiliary);

// Checkpoint of the streamed pass (index 0..5): 128 .. 3072 ms. 0 or -1.
int NvSnapCheckpointLength(uint32_t* lengthMs, int32_t index);
// Waits (flag 0x04) until msNeeded milliseconds are captured. 0, -22 when
// the stop flag is set, or the event wait's own failure.
int NvSnapWaitForBlocks(const SNvSnapSync* sync, uint32_t msNeeded);

// Completion tests: 1 complete, 0 not yet.
int NvTrackSlicesReached(uint16_t count, const SNvSnapResult* results,
                         const SNvSnapThresholds* thresholds);
int NvTrackPassComplete(uint16_t count, const SNvSnapResult* results,
                        const SNvSnapThresholds* thresholds, const SNvSnapSync* sync);
