// Records the acquisition flows own: their working area, which the engine
// context holds by pointer (the flows' entry table makes and frees it). The
// snapshot request, the time reference and the prediction list are the
// engine core's and the navigation's; what the core writes for the flows is
// its own record (NvFmFlowInputs.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "BitDetect.h"
#include "NvEngineTypes.h"
#include "NvFmAwtArea.h"
#include "NvFmContext.h"
#include "NvFmMeasurement.h"
#include "NvFmSnapRequest.h"
#include "NvJobsExecutor.h"
#include "NvPackedEphemeris.h"
#include "NvSnapProcess.h"
#include "NvThread.h"
#include "NvTime.h"

// Source flags of a predicted entry: ephemeris or long-term ephemeris makes
// it "predicted".
constexpr uint16_t kNvSourcePredicted = ENvSatFromEphemeris | ENvSatFromLtEphemeris;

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

// The schedule record of the best measurement set so far; the set itself is
// the first-fix measurement set that the snapshot position fix reads.
struct SNvBestSnap {
    uint32_t valid;
    SNvSnapSlotRecord slot;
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
    int32_t iode;           // -1: none read yet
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
    float dopplerOffset;  // Hz
    int32_t captureOffsetMs;
    float subMsRemainder;  // ms
    float firstCodePhase;  // chips
    float firstDoppler;    // Hz
    uint8_t firstDetected;
    uint8_t earlyDetections;  // blocks 0..5 with a detection
    float level;              // of the block-0 detection
    // Hz: the latest block's detected Doppler less the channel's; the
    // subframe job's data lie seconds after block 0, where a moving
    // receiver's Doppler has drifted from its block-0 offset.
    float latestDopplerOffset;
};

// ---- Snapshot-position-fix satellite table ------------------------------------
constexpr int kNvFixSatEntries = 18;
constexpr int16_t kNvFrameOffsetNone = -255;
struct SNvFixSatEntry {
    uint8_t prn;
    uint8_t subframeSeen;  // bit per subframe index whose hand-over word was found
    SNvGpsTime captureTime;
    SNvGpsTime firstMeasurementTime;
    int16_t howBitOffset;  // 0: none
    float bitEdgeMs;
    float doppler;
    float codePhase;
    float frameTimeMs;  // bit offset x 20 + bit edge
    int32_t result;
    uint32_t valid;
};
struct SNvFixSatTable {
    uint8_t count;
    uint32_t retimeMask;
    SNvFixSatEntry entries[kNvFixSatEntries];
};

// Measurements the elevation filter took out of the last set.
constexpr uint32_t kNvDroppedLowSatsMax = 15;
struct SNvDroppedSats {
    uint8_t count;
    SNvSvMeasurement entries[kNvDroppedLowSatsMax];
};

// Keeps the last three values of a drift (NvFmJumpFilter, FlowChannels.h).
struct SNvJumpFilter {
    float values[3];
    uint32_t count;
};

// The fix an ultra-high-sensitivity snapshot of 1280 ms gave, kept for the
// shorter snapshots after it.
struct SNvUhsSavedFix {
    uint32_t valid;
    SNvNavResult solution;
};

// The tracking flow's working area, cleared whole at set-up and end.
struct SNvTrackingArea {
    uint32_t firstLoop;
    uint32_t firstCoherentCheck;
    uint16_t channelsPerSat;   // 1..3, a code half-range each
    uint32_t fewSatsWidening;  // channelsPerSat raised for fewer than 4 predicted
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
    uint32_t learningPeriodSaved;
    uint8_t settleCountdown;  // s of settling after set-up
    uint32_t criteriaScore;
    uint32_t lastCriteriaSecond;  // 0: no criteria step yet
    SNvDroppedSats droppedLowSats;
    // The snapshot plan of the cycle.
    uint16_t plannedKinds;         // bit k: kind k planned in the next multi-snapshot cycle
    uint8_t tapsPerChannel;        // 9 narrow, 15 wide: half-chips a channel covers
    uint8_t channelMode;           // 2 for every tracking snapshot
    uint16_t channelCount;         // channel records of the request in use
    uint8_t spareChannelPrn;       // PRN no predicted satellite uses, on the spare channels
    uint8_t fillerPrn;             // PRN of the filler channels; 0 none
    uint32_t bitsMode;             // how data bits are predicted (NvFmBitsModeDecide)
    uint32_t noFixRun;             // consecutive solutions with status 7
    uint32_t lookForNewSatsNext;   // s of week of the last look for new satellites
    SNvJumpFilter driftJump;       // three-sample jump filter of the drift correction
    uint32_t lastSaveSecond;       // s of week of the last position save request
    uint32_t badSnaps, goodSnaps;  // of the sensitivity switch
    SNvUhsSavedFix uhsSaved;       // fix of the last 1280-ms ultra-high-sensitivity snapshot
    uint32_t uhsLeftLongSnap;  // the switch left ultra-high sensitivity after a 1280-ms snapshot
};

// The navigation output's HDOP reset record: it asks for a navigation reset
// once more satellites are measured after a poor HDOP.
enum ENvHdopResetState : uint8_t {
    ENvHdopResetNone = 0,
    ENvHdopResetWaitSats = 1,
    ENvHdopResetRequested = 2,
    ENvHdopResetDone = 3,
    ENvHdopResetWatch = 4,
};
struct SNvHdopReset {
    uint16_t newSatsTarget;
    uint16_t satsAtReset;
    double hdop;
    uint8_t request;  // ENvHdopResetState
};

// The HOW verification words: the verify-HOW jobs on JOBE write them while
// the flow thread reads them, so they live outside the tracking area, which
// set-up clears whole.
struct SNvHowWords {
    std::atomic<uint32_t> state{0};       // 0 verified, 1 needed, 2 running
    std::atomic<uint32_t> good{0};        // satellites matched in the attempt
    std::atomic<uint32_t> failRounds{0};  // attempts without a match with more than 2 usable
    std::atomic<uint32_t> usableSats{0};  // satellites with five strong blocks in the attempt
};

// ---- HOW verification (Core/FM/VerifyHow) ----
constexpr uint8_t kNvVerifyHowJobType = 13;
constexpr uint32_t kNvVhRecords = 18;
constexpr uint32_t kNvVhBlocks = 5;
constexpr uint32_t kNvVhBlockMs = 512;
constexpr uint32_t kNvVhSnapMs = 2304;
constexpr uint32_t kNvVhMsPerEpoch = 2;  // the channel mode: one correlator output every 2 ms
constexpr uint32_t kNvVhEpochs = kNvVhSnapMs / kNvVhMsPerEpoch;
constexpr uint32_t kNvVhTaps = 3;  // kept around the measured code phase
constexpr float kNvVhStrongLevel = 6.0f;
// Where the hand-over word lies in the window when the time is right (ms).
constexpr float kNvVhExpectedPeakMs = 920.0f;
constexpr float kNvVhPeakToleranceMs = 1.5f;

enum ENvVhRecordUse : uint32_t { ENvVhFree = 0, ENvVhFilled = 1, ENvVhQueued = 2 };

// One satellite's verify-HOW job: the header first (the executor's record).
struct SNvVhJob {
    SNvJob header;
    uint32_t use;      // ENvVhRecordUse
    uint32_t lastJob;  // 1 on the record of the highest satellite
    uint8_t prn;
    SNvGpsTime time;  // capture time plus the snapshot offset
    float doppler;
    float range;            // predicted range term, m
    uint32_t strongBlocks;  // blocks with a level of at least 6.0
    float lastLevel;
    uint32_t epochs;  // epochs copied so far
    int16_t samples[kNvVhEpochs *
                    kNvVhTaps];  // per epoch three taps, each an (imaginary, real) byte pair
};

struct SNvVhRecords {
    SNvVhJob jobs[kNvVhRecords];
    uint32_t count;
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
    float reportedLevel;  // -1: none yet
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
    uint32_t pending;     // 1: not usable
    float dopplerOffset;  // Hz
    float bitEdge;        // ms into the first bit
    SNvGpsTime time;      // of the capture's first sample; week left 0
    uint16_t blockCounter;
    int16_t dataBitShift;  // -1: unset
};

struct SNvTimeSyncArea {
    uint32_t slotIndex;
    SNvTimeSyncSlot slots[kNvTimeSyncSlots];
    double results[kNvTimeSyncSlots];  // seconds of week
    uint32_t resultCount;
    uint32_t bitsStart;            // the bits jobs' start flag
    uint64_t newReferenceCounter;  // copy of the time reference set from the bits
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
    SNvSearchJob additionJob;    // its results: the additional-search result set
    NvEvent searchDone;          // set by the search job at its end (kept)
    SNvGpsTime searchSnapTime;   // of the last search or detection snapshot; 0: unset (kept)
    SNvGpsTime lastRefreshTime;  // (kept)
    uint32_t preciseOrbitMask;   // found satellites with ephemeris or long-term ephemeris orbits
    uint32_t timeSourceMask;
    uint32_t collectedMasks[3];
    uint8_t newSatellitesAllowed;  // by a search
    uint32_t savedCaptureMs;       // snapshot lengths saved for the additional search
    uint16_t savedProcessMs;
    uint8_t additionDone;
    uint32_t additionSent;
    uint8_t savedLogLevel;
    uint8_t noiseChannels;     // of the refresh capture: 1 or 2
    uint32_t positionUnknown;  // the engine's stored position was empty at set-up
    // The bits jobs write these while the capture loop reads them.
    std::atomic<uint16_t> captureBlocks;  // of the hand-over-word capture
    std::atomic<int16_t> timeBlocks;      // bit blocks for the time calculation
    std::atomic<uint16_t> lastBlockMs;    // processing length of the capture's last block
    std::atomic<uint32_t> captureEndMs;   // where a bits job ended the capture; 0 none
    std::atomic<uint32_t> frameFound;
    std::atomic<uint8_t> subframeIndex;
    std::atomic<int16_t> dataBitShift;  // the reference shift; -1 unset
    std::atomic<uint32_t> clearRecordsMark;
    uint32_t driftTimeFlag;
    // Cleared by whoever starts the time calculation (exchange), so that it
    // runs once per capture.
    std::atomic<uint8_t> bitsReady;
    // Bits jobs of this capture whose word search failed on data that could
    // hold a whole telemetry and hand-over word; from two on the jobs take
    // the capture's other satellites in turn.
    std::atomic<uint8_t> howJobFailures;
    uint8_t bitsJobRan;
    std::atomic<uint32_t> timeComputed;
    std::atomic<uint32_t> timeSynchronised;
    // The last time aiding when the flow began: a later one is the host's
    // time for an aided start.
    SNvGpsTime timeAidAtStart;
    // Set while the flow runs: every abort test of the flow thread then also
    // looks at the time aiding, so that the flow gives way at its next step.
    std::atomic<uint8_t> handOverWatch;
    // The work area lent to the time calculation and its bit records.
    uint8_t* bitsArea;
    uint32_t bitsAreaSize;
    SNvBitDetectInput bitInput;
    SNvBitDetectResult bitResult;
    int32_t timeCorrectionS;
    int32_t timeCorrectionNs;
    uint32_t failedHowSearches;  // (kept)
    // The time synchronisation's request word: request bit 0x200 clears it.
    std::atomic<uint32_t> timeSyncRequest;
    SNvGpsTime downloadStart;
    uint8_t requiredEphemeris;
    uint8_t processingSubframe;
    uint8_t resultsListByte;
    uint8_t downloadByte;
    uint32_t staleCapture;
    uint8_t firstPositionAttempts;
    // The subframe the running streamed capture serves (5: none) and the
    // capture time of the last stale-satellite capture.
    uint8_t subframeInCapture;
    SNvGpsTime staleCaptureTime;
    // The measurement of each satellite (index PRN - 1) in the last detected
    // block, stored for the blocks it is missing from.
    SNvSvMeasurement lastMeasurements[33];
    // Time of the next subframe capture planned after the time
    // synchronisation and its sub-millisecond remainder (ms).
    float subframeRemainderMs;
};

// ---- Autonomous start: download and first position -----------------------------
// The snapshot position fix job's record (type 17): a copy of the first-fix
// set, free while the header's state is 0.
constexpr int kNvInitialPositionJobs = 4;
struct SNvInitialPositionJob {
    SNvJob header;
    SNvMeasurementSet set;
};

// A subframe-download job's view of a shared record (type 8): 1024 bytes of
// 1-ms correlation values per 512-ms block in `blocks`, 52 blocks at most.
struct SNvDownloadJobFields {
    uint8_t subframeIndex;  // 0..4: subframe 1..5 the capture was timed to
    uint16_t blockCount;
    SNvGpsTime captureTime;
    SNvGpsTime firstMeasurementTime;
    float dopplerOffset;    // Hz, measured less requested
    float codePhase;        // chips, of the first measured block
    float doppler;          // Hz, of the first measured block
    int32_t firstMeasured;  // firstMeasurementTime is set
    uint8_t earlyBlocks;    // blocks 0..5 in which the satellite was measured
    int32_t captureLengthMs;
    float level;  // dB-Hz, of the first measured block
};

// What the subframe-download and snapshot-fix jobs keep per satellite (index
// PRN - 1) and hand to the first position. The jobs write it on JOBE; the
// flow reads the masks without a lock.
constexpr int kNvSatSlots = 33;
struct SNvAutonomousFixArea {
    SNvInitialPositionJob jobs[kNvInitialPositionJobs];
    std::atomic<uint32_t> bitSyncMask;
    float bitEdgeMs[kNvSatSlots];
    int16_t bitEdgeRoundedMs[kNvSatSlots];
    SNvGpsTime bitSyncTime[kNvSatSlots];  // capture time of the job that found the edge
    std::atomic<uint32_t> frameSyncMask;
    int16_t frameOffset[kNvSatSlots];  // bits
    uint32_t tlmWord[kNvSatSlots];     // 0: not decoded yet
    std::atomic<uint32_t> ephemerisCompleteMask;
    std::atomic<uint32_t> staleMask;    // satellites whose hand-over word is to be timed again
    std::atomic<uint32_t> captureStop;  // a job ended the streamed capture
    std::atomic<uint32_t> weekKnown;
    uint16_t decodedWeek;
    std::atomic<uint32_t> weekSyncStage;  // 1 coarse, 2 week decoded, 3 week applied
    uint32_t positionQuality;             // 0 good, 2 degraded
    int32_t timeBiasMs;
    int32_t timeBiasNs;
    double driftPpm;       // to apply
    uint8_t lastAttempts;  // attempt counter at the last fix
    uint8_t firstFixPending;
    // The first position: the larger of the counts of predicted satellites
    // with ephemeris and with long-term ephemeris, the first-fix set's
    // satellites among them, and the grade of the first fix (1 good, 2 poor).
    uint32_t orbitCount;
    uint32_t firstFixOrbitSats;
    uint32_t solutionGrade;
};

// Words of the flows' common area that the detection machines and set-ups read.
struct SNvFlowCommon {
    uint8_t wantedCount;    // satellites the search is asked for
    uint32_t verification;  // the detection verifies what it finds
    uint8_t scheduleOffset;
    uint32_t boardOffsetSwitch;   // capture times less the board's capture offset
    uint32_t navigationAttached;  // the navigation record has its work pad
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
    SNvSnapSlotRecord slot;          // planned-capture words of the capture
    SNvGpsTime time;                 // capture time
    SNvSatPredictionList predicted;  // the capture's predicted satellites
};

// What the flow hands a hot-start job beside the capture, so that the job
// reads no engine field the flow thread may write meanwhile.
struct SNvHotStartJobInputs {
    float driftPpm;  // the engine's drift estimate
    uint16_t spotSearchSatLimit;
    uint32_t verifyCount;
    float verifySnr;
    uint32_t firstPositionFailed;
    uint8_t almanacHealth[32];  // by PRN - 1; 0 healthy or unknown
    uint32_t driftKnown;        // 1: a calibrated drift tunes the captures
};

struct SNvHotStartJob {
    SNvJob header;
    SNvSnapRequest request;  // copy of the capture's request
    SNvHotStartJobInputs inputs;
    SNvSnapSlotRecord slot;
    uint32_t resultBit;           // 1, 2 search; 4, 8 tracking
    std::atomic<uint32_t> inUse;  // holds a capture or a result
    uint8_t* samples;             // the record's own sample area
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
    std::atomic<uint32_t> giveUp;  // the aiding was found wrong
    // A search found only aliases around the calibrated drift: the crystal
    // moved since, and the passes search as on an unknown drift.
    std::atomic<uint32_t> driftDoubted;
    std::atomic<uint32_t> spotRotation;
    // Flow-manager thread only.
    uint32_t solutionAvailable;
    uint32_t spotResult;  // the taken result came from a search
    uint32_t waited;
    uint32_t lowQualityHandled;
    uint32_t lowQualityResult;
    uint32_t lengthLimitTraced;
    SNvMeasurementSet previousSet;           // the last taken result
    std::atomic<int64_t> lastVerificationS;  // weeks x 604,800 + seconds; a job writes it too
    SNvGpsTime startTime;                    // front-end time at the pass's start
    uint32_t nextKind;                       // 6 search, 7 tracking
    SNvGpsTime noFixSince;                   // the first pass since the last fix; week 0: none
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
    uint8_t prn;  // 0: no correlation result
    float level;  // C/N0, dB-Hz
    float
        transmitOffsetMs;  // where the word starts less the travel time, satellite clock taken off
    int8_t tap;            // 0 early, 1 prompt, 2 late
    uint8_t confidence;    // 0..120 from the word search
    uint32_t status;       // ENvAidedHowStatus
    float rangeM;          // predicted range
    float codePhase;       // chips, from the measurement
    float bitEdgeMs;       // within the 20-ms bit
};

// The clock corrections of successive runs, kept across runs.
struct SNvBiasHistory {
    uint8_t failureCount;
    int32_t lastBiasMs;
    uint32_t lastSuccess;
};

constexpr uint8_t kNvAidedNcfixJobType = 15;
constexpr uint32_t kNvAidedCompressBytes = 27648;
constexpr uint32_t kNvAidedTwoMsBytes = 9216;

// The tracking job that looks for the predicted satellites while the aided
// snapshot's blocks arrive; it reads the samples in place.
struct SNvAidedNcfixJob {
    SNvJob header;
    SNvSnapRequest request;      // copy of the capture's request
    const uint8_t* firstSample;  // in the snap buffer
};

struct SNvAidedColdStartArea {
    // Snapshot phase and its tracking job.
    SNvMeasurementSet ncfixResults;          // the job's finds, under "AidedNcfixResultsLock"
    uint8_t resultLimit;                     // the blocks handled are the flows' block index
    std::atomic<uint32_t> samplesAvailable;  // ms of the snapshot the job may read
    std::atomic<uint32_t> jobDone;
    SNvAidedNcfixJob job;
    uint8_t* compressBuffer;  // the 2-ms series, then the 1-ms series
    uint8_t* oneMsSeries;
    const uint8_t* firstSample;  // of the aided snapshot
    // Hand-over-word correlation.
    SNvAidedHowRecord how[kNvAidedHowRecords];
    uint16_t currentSat;
    uint32_t satSuccess;
    uint32_t correlationDone;
    int32_t consensusCount;
    float firstLevel;
    int32_t correctionMs;
    int32_t correctionNs;
    SNvBiasHistory biasHistory;
    uint8_t satTarget;       // 2 fine time, 5 coarse time
    uint8_t lengthSelector;  // index into {2048, 512} ms
    // The drift (ppm) a hand-over from the autonomous search tuned the front
    // end for: saved once the start it handed over to fixes.
    float tunedDriftPpm;
};

// The working area of the acquisition flows.
// The (PRN, C/N0) pairs of the last snapshot solution: the snapshot
// solution's commit writes them, the range-Doppler channel plan reads them.
struct SNvSolutionLevel {
    uint8_t prn;
    float cn0;  // dB-Hz
};
struct SNvSolutionLevels {
    uint8_t count;
    SNvSolutionLevel entries[33];
};

// When a loop of the flows last passed, in engine ticks (ms).
struct SNvRetryMark {
    uint32_t tick = 0;
    bool set = false;
};

struct SNvFlowState {
    // What the flows keep beside the core's snapshot request.
    uint8_t sparePrn;            // satellite the detection adds as a noise reference
    SNvSnapSlotRecord snapSlot;  // schedule record of the requested slot
    uint32_t nextSnapSeconds;    // time to the next snapshot
    float detectThreshold;
    SNvGpsTime lastTimeEstimate;

    uint32_t ephemerisSatCount;
    uint32_t elevationSatCount;
    std::atomic<uint32_t> aidedSatMask;
    std::atomic<uint32_t> ephemerisSatMask;

    std::atomic<uint32_t> verifyState;  // ENvVerifyState; shared with the job
    SNvGpsTime verifyArmedTime;
    uint32_t verifySatLimit;
    SNvVerifyJob verifyJob;

    SNvAgpsHwTimeTag prevCaptureTag;
    uint8_t* sampleData;
    SNvCandidateList searchList;  // what the batch detection may search; 1 = left out
    SNvSavedSearchList savedSearchList;
    uint32_t searchPlanCounter;
    int8_t searchLevelOffset;
    uint16_t blockIndex;
    SNvBestSnap bestSnap;
    uint8_t bestSnapMinSats;
    uint32_t hwRecoveryRequest;     // ms; 0 none
    uint32_t captureFlags;          // bit 0: a snapshot was held up
    uint32_t readerForgaveTimeout;  // the snapshot reader tolerated one -54
    uint32_t coldStartShared[2];    // words the cold and hot start share
    uint32_t almanacPresent;        // the almanac working copy was written
    uint8_t almanacHealth[32];      // its health bytes, by PRN - 1
    SNvSnapSlotRecord historySlot;  // schedule record of the newest history entry
    uint8_t hwStatus[64];           // the front end's hardware-status area

    SNvTrackingArea tracking;
    SNvHowWords how;
    uint32_t sensitivitySwitchEnabled;  // 1: tracking may switch to ultra-high sensitivity and back
    SNvHdopReset hdopReset;
    SNvVhRecords verifyHow;
    SNvSvMeasurement verifyHowMeasurements[32];  // the last verify-HOW measurement, by PRN - 1
    uint32_t verifyHowLogHeld;                   // log flushing held until the jobs are sent
    SNvAwtArea awt;                              // aiding while tracking
    SNvMeasurementSet measurements;
    SNvExtraSats extraSats;  // also the autonomous best-measurement table
    SNvLevelList levels;
    SNvFlowSnapSlot multiSnapSlots[kNvMultiSnapSlots];
    SNvDecodeSlot decodeSlots[kNvDecodeSlots];
    std::atomic<uint32_t> decodedMasks[3];
    uint32_t sfNeed[5];  // autonomous needed / current-pass masks
    // Shared records of the autonomous start, the tracking flow and the
    // downloads while tracking.
    SNvFlowJobRecord jobRecords[kNvFlowJobRecords];
    SNvFixSatTable fixSats;
    SNvMeasurementSet
        firstFixSet;       // the best snapshot results: the measurements of the first position
    float clockParams[3];  // of the drift regression
    SNvGpsTime driftPairTime;
    uint64_t driftPairCounter;
    // Autonomous start and signal test.
    SNvDownloadList downloadList;
    SNvSignalTestState signalTest;
    SNvFlowCommon common;
    SNvTimeSyncArea timeSync;
    SNvAutonomousRecord autonomous;
    SNvAutonomousFixArea autonomousFix;

    // Hot start and aided cold start.
    std::atomic<uint32_t> firstPositionFailed;  // set by the aided cold start, cleared by its fix
    SNvHotStartArea hotStart;
    SNvAidedColdStartArea aided;
    // Snapshot solutions (range-Doppler plan and commit).
    SNvSolutionLevels solutionLevels;
    uint32_t navPadShortened;  // the navigation's work pad lost the Kalman object once
    // The loops that retry a failed pass: the search, the cold start's
    // autonomous flow, the download and the automatic mode's next choice.
    SNvRetryMark searchRetry, autonomousRetry, downloadRetry, choiceRetry;
};
