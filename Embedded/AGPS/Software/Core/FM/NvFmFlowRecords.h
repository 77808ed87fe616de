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
#include "NvPackedEphemeris.h"
#include "NvSnapProcess.h"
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
constexpr uint32_t kNvDecodeMergeBytes = 4432;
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
    // The bit merge's history of the satellite (its context, which the signal
    // processing defines) and the ephemeris it assembles.
    alignas(8) uint8_t merge[kNvDecodeMergeBytes];
    SNvPackedEphemeris ephemeris;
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

// ---- Shared job records -----------------------------------------------------
// One of the 18 records that the bits, subframe and subframe-download jobs of
// the autonomous start, the verify-HOW jobs and the download jobs while
// tracking take in turn. The header's state doubles as the fill state (0 free,
// 1 being filled, 2 queued). Each user keeps its own fields in `fields`
// (NvFmJobFields) and its correlation data in `blocks`.
constexpr uint32_t kNvFlowJobFieldBytes = 256;
struct SNvFlowJobRecord {
    SNvJob header;
    uint8_t prn;
    alignas(8) uint8_t fields[kNvFlowJobFieldBytes];
    alignas(8) uint8_t blocks[kNvFlowJobBlockBytes];
};

template <class T>
T* NvFmJobFields(SNvFlowJobRecord* record) {
    static_assert(sizeof(T) <= kNvFlowJobFieldBytes && alignof(T) <= 8);
    return reinterpret_cast<T*>(record->fields);
}
template <class T>
const T* NvFmJobFields(const SNvFlowJobRecord* record) {
    static_assert(sizeof(T) <= kNvFlowJobFieldBytes && alignof(T) <= 8);
    return reinterpret_cast<const T*>(record->fields);
}

// The bits job's and the subframe job's view of a record (2048 bytes of
// correlation data per 1024-ms block in `blocks`, 26 blocks at most).
struct SNvBitsJobFields {
    uint8_t subframeIndex;
    uint16_t blockCount;
    SNvGpsTime captureTime;
    SNvGpsTime firstDetectionTime;
    float dopplerOffset;        // Hz
    int32_t captureOffsetMs;
    float subMsRemainder;       // ms
    float firstCodePhase;       // chips
    float firstDoppler;         // Hz
    uint8_t firstDetected;
    uint8_t earlyDetections;    // blocks 0..5 with a detection
    float level;                // of the block-0 detection
};

// ---- Snapshot-position-fix satellite table ------------------------------------
constexpr int kNvFixSatEntries = 18;
constexpr int16_t kNvFrameOffsetNone = -255;
struct SNvFixSatEntry {
    uint8_t prn;
    uint8_t subframeSeen;        // bit per subframe index whose hand-over word was found
    SNvGpsTime captureTime;
    SNvGpsTime firstMeasurementTime;
    int16_t howBitOffset;        // 0: none
    float bitEdgeMs;
    float doppler;
    float codePhase;
    float frameTimeMs;           // bit offset x 20 + bit edge
    int32_t result;
    uint32_t valid;
};
struct SNvFixSatTable {
    uint8_t count;
    uint32_t retimeMask;
    SNvFixSatEntry entries[kNvFixSatEntries];
};

// Measured minus predicted values of a satellite, by the NC fix while
// tracking or the autonomous start's fine time synchronisation.
struct SNvNcfixResult {
    float codePhaseCorrection;  // chips
    float dopplerCorrection;    // Hz
    SNvGpsTime measuredAt;
    float quality;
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
    // Shared records of the autonomous start, the tracking flow and the
    // downloads while tracking.
    SNvFlowJobRecord jobRecords[kNvFlowJobRecords];
    SNvFixSatTable fixSats;
    SNvMeasurementSet firstFixSet;       // the measurements of the first position
    SNvNcfixResult ncfixResult[kNvExtraSatRecords];  // by PRN - 1
    std::atomic<uint32_t> ncfixResults;  // bit PRN-1: ncfixResult holds a measurement
    float clockParams[3];          // of the drift regression
    SNvGpsTime driftPairTime;
    uint64_t driftPairCounter;
};
