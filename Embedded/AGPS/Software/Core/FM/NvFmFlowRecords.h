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


// ---- Hot start ----------------------------------------------------------------------
// Records 0, 1 search (job 9, JOBE), 2, 3 tracking (job 10, JENF).
constexpr uint32_t kNvHotStartRecords = 4;
constexpr uint32_t kNvHotStartSearchBytes = 128 * 1024;
constexpr uint32_t kNvHotStartTrackBytes = 64 * 1024;
constexpr uint8_t kNvHotStartSearchJobType = 9;
constexpr uint8_t kNvHotStartTrackJobType = 10;

// What a hot-start job leaves for the flow to take.
struct SNvHotStartResult {
    SNvMeasurementSet set;
    SNvSnapSlotRecord slot;             // planned-capture words of the capture
    SNvGpsTime time;                    // capture time
    SNvSatPredictionList predicted;     // the capture's predicted satellites
};

// What the flow hands a hot-start job beside the capture, so that the job
// reads no engine field the flow thread may write meanwhile.
struct SNvHotStartJobInputs {
    float driftPpm;                     // the engine's drift estimate
    uint16_t spotSearchSatLimit;
    uint32_t verifyCount;
    float verifySnr;
    uint32_t firstPositionFailed;
    uint8_t almanacHealth[32];          // by PRN - 1; 0 healthy or unknown
};

struct SNvHotStartJob {
    SNvJob header;
    SNvSnapRequest request;             // copy of the capture's request
    SNvHotStartJobInputs inputs;
    SNvSnapSlotRecord slot;
    uint32_t resultBit;                 // 1, 2 search; 4, 8 tracking
    std::atomic<uint32_t> inUse;        // holds a capture or a result
    uint8_t* samples;                   // the record's own sample area
    uint32_t sampleBytes;
    SNvHotStartResult result;
};

// Aiding verification stage.
enum ENvHotStartVerify : uint32_t {
    ENvHsVerifyNone = 0,
    ENvHsVerified = 1,
    ENvHsVerifyDue = 2,
    ENvHsVerifySubmitted = 4,
};

struct SNvHotStartArea {
    SNvHotStartJob jobs[kNvHotStartRecords];
    uint8_t searchSamples[2][kNvHotStartSearchBytes];
    uint8_t trackSamples[2][kNvHotStartTrackBytes];
    // Shared with the jobs.
    std::atomic<uint32_t> pendingMask;
    std::atomic<uint32_t> resultTaken;
    std::atomic<uint32_t> verifyStage;  // ENvHotStartVerify
    std::atomic<uint32_t> verifyCounter;
    std::atomic<uint32_t> giveUp;       // the aiding was found wrong
    std::atomic<uint32_t> spotRotation;
    // Flow-manager thread only.
    uint32_t solutionAvailable;
    uint32_t spotResult;                // the taken result came from a search
    uint32_t waited;
    uint32_t lowQualityHandled;
    uint32_t lowQualityResult;
    uint32_t lengthLimitTraced;
    SNvMeasurementSet previousSet;      // the last taken result
    std::atomic<int64_t> lastVerificationS;  // weeks x 604,800 + seconds; a job writes it too
    SNvGpsTime startTime;               // front-end time at the pass's start
    uint32_t nextKind;                  // 6 search, 7 tracking
};


// ---- Aided cold start ---------------------------------------------------------------
constexpr uint32_t kNvAidedHowRecords = 16;

// Status of a hand-over-word record.
enum ENvAidedHowStatus : uint32_t {
    ENvHowUnverified = 0,  // not verified, or left out of the consensus
    ENvHowNotFound = 2,
    ENvHowBeyondWeek = 3,  // found, with a time of week beyond one week
    ENvHowFound = 4,
};

// One measured satellite's hand-over-word correlation (by its position in
// the measurement set).
struct SNvAidedHowRecord {
    uint8_t prn;            // 0: no correlation result
    float level;            // C/N0, dB-Hz
    float transmitOffsetMs; // where the word starts less the travel time, satellite clock taken off
    int8_t tap;             // 0 early, 1 prompt, 2 late
    uint8_t confidence;     // 0..120 from the word search
    uint32_t status;        // ENvAidedHowStatus
    float rangeM;           // predicted range
    float codePhase;        // chips, from the measurement
    float bitEdgeMs;        // within the 20-ms bit
};

// The clock corrections of successive runs, kept across runs.
struct SNvBiasHistory {
    uint8_t failureCount;
    int32_t lastBiasMs;
    uint32_t lastSuccess;
};

struct SNvAidedColdStartArea {
    SNvAidedHowRecord how[kNvAidedHowRecords];
    uint16_t currentSat;
    uint32_t satSuccess;
    uint32_t correlationDone;
    int32_t consensusCount;
    float firstLevel;
    int32_t correctionMs;
    int32_t correctionNs;
    SNvBiasHistory biasHistory;
    uint8_t satTarget;          // 2 fine time, 5 coarse time
    uint8_t lengthSelector;     // index into {2048, 512} ms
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

    // Hot start and aided cold start.
    std::atomic<uint32_t> firstPositionFailed;  // set by the aided cold start, cleared by its fix
    SNvHotStartArea hotStart;
    SNvAidedColdStartArea aided;
};
