// Records the acquisition flows own: their working area inside the engine
// context. The snapshot request, the time reference and the prediction list
// are the engine core's and the navigation's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "NvFmMeasurement.h"
#include "NvFmSnapRequest.h"
#include "NvJobsExecutor.h"
#include "NvSnapProcess.h"
#include "NvThread.h"
#include "NvTime.h"

// Source flags of a predicted entry: ephemeris or long-term ephemeris makes
// it "predicted".
constexpr uint16_t kNvSourcePredicted = ENvSatFromEphemeris | ENvSatFromLtEphemeris;

struct SNvSavedSystemTime {
    SNvGpsTime time;
    double uncertaintyMs;
};

// Five-word schedule record of a multi-snapshot slot; words 3..5 are the
// slot's planned GPS time.
struct SNvSnapSlotRecord {
    uint32_t kind;
    uint32_t counterLow;
    uint16_t week;
    uint16_t pad;
    uint32_t seconds;
    uint32_t nanoseconds;
};
static_assert(sizeof(SNvSnapSlotRecord) == 20);

// ---- Flow-owned parts of the engine context --------------------------------
constexpr int kNvSearchListMax = kNvPredMaxEntries;
constexpr int kNvLevelListMax = 16;
constexpr int kNvExtraSatRecords = 33;
constexpr int kNvDecodeSlots = 18;
constexpr int kNvFlowJobRecords = 18;
constexpr uint32_t kNvFlowJobBlockBytes = 53248;
constexpr uint32_t kNvVerifyCopyBytes = 32 * 1024;

struct SNvSavedSearchEntry {
    uint8_t prn;
    uint8_t pad[3];
    float doppler;
    uint8_t spare[8];
};
static_assert(sizeof(SNvSavedSearchEntry) == 16);

struct SNvSavedSearchList {
    uint8_t present;
    uint16_t count;
    SNvSavedSearchEntry entries[kNvSearchListMax];
};

// Best measurement set so far and its schedule record.
struct SNvBestSnap {
    uint32_t valid;
    SNvSnapSlotRecord slot;
    SNvMeasurementSet set;  // bestSnapSet
};

// One satellite's best recent measurement (indexed by PRN - 1).
struct SNvExtraSat {
    uint8_t prn;  // 0: empty
    float doppler;
    float codePhase;
    float level;
    SNvGpsTime time;
};

struct SNvExtraSats {
    std::mutex lock;
    uint32_t count;
    SNvExtraSat records[kNvExtraSatRecords];
};

struct SNvLevelEstimate {
    uint8_t prn;
    float level;
};

struct SNvLevelList {
    uint8_t count;  // at most 16
    SNvLevelEstimate entries[kNvLevelListMax];
};

struct SNvFlowSnapSlot {
    uint32_t kind;
    SNvSnapSlotRecord record;
    uint32_t delayMs;  // 0: not scheduled
};

struct SNvDecodeSlot {
    uint8_t prn;  // 0: free
    uint32_t state;
    int32_t iode;  // -1: none read yet
    uint16_t timeOfWeek16;  // toe of the decoded subframes, 16-s units
};

// Satellite state of the automatic mode's verify-conditions check.
enum ENvVerifyState : uint32_t {
    ENvVerifyIdle = 0,
    ENvVerifyArmed = 1,
    ENvVerifyDue = 2,
    ENvVerifySubmitted = 4,
};

// The verify job: header, a copy of the snapshot request, the first 32 KiB
// of the snap buffer.
struct SNvVerifyJob {
    SNvJob header;
    SNvSnapRequest request;
    uint8_t samples[kNvVerifyCopyBytes];
};

// Settings the flows read that the engine core does not keep elsewhere.
struct SNvFlowSettings {
    uint32_t forceInitialPosition;    // CONFIG/COLD-START/AGPS-FORCE-INI-POS
    uint32_t aidedColdStartRetries;   // CONFIG/COLD-START/AIDED-COLD-START-RETRIES
    uint32_t networkAvailable;        // CONFIG/DEBUG/NETWORK-AVAILABLE
    float verifyAidingSnr;            // CONFIG/HOT-START/VERIFY-AIDING/SNR
    uint32_t searchWindow;            // configured search window (default 1000)
    uint32_t multiSnapActive;         // a multi-snapshot plan is active
    uint32_t trackVerifyEnabled;      // tracking verification of detections
};

// Measurements the elevation filter took out of the last set.
constexpr uint32_t kNvDroppedLowSatsMax = 15;
struct SNvDroppedSats {
    uint8_t count;
    SNvSvMeasurement entries[kNvDroppedLowSatsMax];
};

// The tracking flow's working area, cleared whole at set-up and end.
struct SNvTrackingArea {
    uint32_t firstLoop;
    uint32_t firstCoherentCheck;
    uint16_t channelsPerSat;        // 1..3, a code half-range each
    uint32_t fewSatsWidening;       // channelsPerSat raised for fewer than 4 predicted
    uint32_t goodRun;
    uint32_t solutionRun;
    uint32_t skipPostProcessingOnce;
    uint32_t postProcessing;
    int32_t lastCycleResult;
    uint32_t outageWatch;
    uint16_t outageCountdown;
    uint16_t resetAttempts;
    uint16_t satCountSums[2];
    uint8_t satCountHistory[32];
    uint32_t satMaskHistory[10];
    uint32_t deltaRangeSats;
    uint32_t deltaRangeSatsPrev;
    uint16_t maxProcessingMs;
    uint32_t failCount;
    uint32_t timeFailCount;
    uint32_t howState;              // 0 verified, 1 needed, 2 running
    uint32_t howGood;
    uint32_t howFailRounds;
    uint32_t learningPeriodSaved;
    uint8_t settleCountdown;        // s of settling after set-up
    uint32_t criteriaScore;
    uint32_t lastCriteriaSecond;    // 0: no criteria step yet
    SNvDroppedSats droppedLowSats;
};

// ---- Autonomous start and signal test ---------------------------------------
// The satellites being downloaded, with when each was measured and its age
// at the last refresh (by PRN - 1).
struct SNvDownloadList {
    SNvMeasurementSet set;
    SNvGpsTime times[kNvExtraSatRecords];
    int32_t ages[kNvExtraSatRecords];
};

// What the signal test keeps between its captures. The level filter lives
// here, not process-wide, so that two engines in one process do not share it.
struct SNvSignalTestState {
    float reportedLevel;       // -1: none yet
    float meanLevel;
    uint16_t noSatelliteCount;  // captures that measured nothing
    uint32_t bitSynchronised;   // handed to the detection as bit-aligned
    uint32_t blockCounter;      // captures of the current tracking run
};

// Time synchronisation: what each decoded satellite's hand-over word says
// about the capture's first sample.
constexpr int kNvTimeSyncSlots = 4;
struct SNvTimeSyncSlot {
    uint8_t prn;
    uint32_t pending;      // 1: not usable
    float dopplerOffset;   // Hz
    float bitEdge;         // ms into the first bit
    SNvGpsTime time;       // of the capture's first sample; week left 0
    uint16_t blockCounter;
    int16_t dataBitShift;  // -1: unset
};

struct SNvTimeSyncArea {
    uint32_t slotIndex;
    SNvTimeSyncSlot slots[kNvTimeSyncSlots];
    double results[kNvTimeSyncSlots];  // seconds of week
    uint32_t resultCount;
    uint32_t bitsStart;                // the bits jobs' start flag
    uint64_t newReferenceCounter;       // copy of the time reference set from the bits
    SNvGpsTime newReferenceTime;
};

// A search job (type 16) or additional-search job (type 7): a copy of the
// request and of the first 128 KiB of the capture, so that the snap buffer
// can take the next capture while the job runs.
constexpr uint32_t kNvSearchJobSampleBytes = 128 * 1024;
struct SNvSearchJob {
    SNvJob header;
    SNvSnapRequest request;
    uint8_t samples[kNvSearchJobSampleBytes];
    SNvMeasurementSet results;
    int8_t planOffset;
    uint8_t newSatellites;  // most satellites the job may add
};

// The autonomous start's own record (what its clean-jobs state does not
// clear is noted).
struct SNvAutonomousRecord {
    SNvSearchJob searchJob;
    SNvSearchJob additionJob;        // its results: the additional-search result set
    NvEvent searchDone;              // set by the search job at its end (kept)
    SNvGpsTime searchSnapTime;       // of the last search or detection snapshot; 0: unset (kept)
    SNvGpsTime lastRefreshTime;      // (kept)
    uint32_t preciseOrbitMask;       // found satellites with ephemeris or long-term ephemeris orbits
    uint32_t timeSourceMask;
    uint32_t collectedMasks[3];
    uint8_t newSatellitesAllowed;    // by a search
    uint32_t savedCaptureMs;         // snapshot lengths saved for the additional search
    uint16_t savedProcessMs;
    uint8_t additionDone;
    uint32_t additionSent;
    uint8_t savedLogLevel;
    uint8_t noiseChannels;           // of the refresh capture: 1 or 2
    uint32_t positionUnknown;        // the engine's stored position was empty at set-up
    uint16_t captureBlocks;          // of the hand-over-word capture
    int16_t timeBlocks;              // bit blocks for the time calculation
    uint32_t frameFound;
    uint8_t subframeIndex;
    int16_t dataBitShift;            // the reference shift; -1 unset
    uint32_t clearRecordsMark;
    uint32_t driftTimeFlag;
    uint8_t bitsReady;
    uint8_t bitsJobRan;
    uint32_t timeComputed;
    uint32_t timeSynchronised;
    int32_t timeCorrectionS;
    int32_t timeCorrectionNs;
    uint32_t failedHowSearches;      // (kept)
    SNvGpsTime downloadStart;
    uint8_t requiredEphemeris;
    uint8_t processingSubframe;
    uint8_t resultsListByte;
    uint8_t downloadByte;
    uint32_t staleCapture;
    uint8_t firstPositionAttempts;
};

// Words of the flows' common area that the detection machines and set-ups read.
struct SNvFlowCommon {
    uint8_t wantedCount;       // satellites the search is asked for
    uint32_t verification;     // the detection verifies what it finds
    uint8_t scheduleOffset;
    uint32_t boardOffsetSwitch;  // capture times less the board's capture offset
    uint32_t navigationAttached;  // the navigation record has its work pad
};

// The working area of the acquisition flows.
struct SNvFlowState {
    SNvFlowSettings settings;
    // What the flows keep beside the core's snapshot request.
    uint8_t sparePrn;               // satellite the detection adds as a noise reference
    SNvSnapSlotRecord snapSlot;     // schedule record of the requested slot
    uint32_t nextSnapSeconds;       // time to the next snapshot
    float detectThreshold;
    SNvSavedSystemTime savedSystemTime;  // system time saved at suspend
    uint32_t savedSystemTimeValid;
    uint32_t resumeMarked;
    uint64_t resumeTick;                 // ms tick of the suspend
    SNvGpsTime lastTimeEstimate;

    uint32_t ephemerisSatCount;
    uint32_t elevationSatCount;
    std::atomic<uint32_t> aidedSatMask;
    std::atomic<uint32_t> ephemerisSatMask;
    uint32_t waitAidingAtInit;          // 1 until the first init waited for aiding

    std::atomic<uint32_t> verifyState;  // ENvVerifyState; shared with the job
    SNvGpsTime verifyArmedTime;
    uint32_t verifySatLimit;
    SNvVerifyJob verifyJob;

    SNvAgpsHwTimeTag captureTag;
    SNvAgpsHwTimeTag prevCaptureTag;
    uint8_t* sampleData;
    SNvCandidateList searchList;  // what the batch detection may search; 1 = left out
    SNvSavedSearchList savedSearchList;
    uint32_t searchPlanCounter;
    int8_t searchLevelOffset;
    uint16_t blockIndex;
    SNvBestSnap bestSnap;
    uint8_t bestSnapMinSats;
    uint32_t hwRecoveryRequest;   // ms; 0 none
    uint32_t captureFlags;        // bit 0: a snapshot was held up
    uint32_t readerForgaveTimeout;  // the snapshot reader tolerated one -54
    uint32_t verifyAidingPending;
    uint32_t coldStartShared[2];  // words the cold and hot start share
    uint32_t downloadListCount;
    uint32_t almanacPresent;        // the almanac working copy was written
    uint8_t almanacHealth[32];      // its health bytes, by PRN - 1
    SNvSnapSlotRecord historySlot;  // schedule record of the newest history entry
    uint8_t hwStatus[64];           // the front end's hardware-status area

    SNvTrackingArea tracking;
    SNvMeasurementSet measurements;
    SNvExtraSats extraSats;        // also the autonomous best-measurement table
    SNvLevelList levels;
    SNvFlowSnapSlot multiSnapSlots[kNvMultiSnapSlots];
    std::atomic<uint32_t> downloadMasks[3];  // subframes 1..3, bit PRN-1
    SNvDecodeSlot decodeSlots[kNvDecodeSlots];
    std::atomic<uint32_t> decodedMasks[3];
    uint32_t sfNeed[5];            // autonomous needed / current-pass masks
    float clockParams[3];          // of the drift regression
    SNvGpsTime driftPairTime;
    uint64_t driftPairCounter;
    // Autonomous start and signal test.
    SNvDownloadList downloadList;
    SNvSignalTestState signalTest;
    SNvFlowCommon common;
    SNvTimeSyncArea timeSync;
    SNvAutonomousRecord autonomous;
};
