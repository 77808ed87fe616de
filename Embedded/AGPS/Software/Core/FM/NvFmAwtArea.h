// Working area of aiding while tracking: the pages wanted, the subframe job
// records, the decoder state and the almanac page assembly. It lives in the
// flows' records; what is still to be downloaded is in the core's record of
// the context (NvFmFlowInputs.h). The masks are written by the decoding jobs
// on JOBE and read by the flow thread, so they are atomics, and the page
// assembly has its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "NvAidingAlmanac.h"
#include "NvAidingIonosphere.h"
#include "NvFmMeasurement.h"
#include "NvFmSnapRequest.h"
#include "NvJobsExecutor.h"
#include "NvTime.h"

constexpr uint32_t kNvAwtJobRecords = 18;
// Correlator values a subframe job record holds: 104 rows of 256.
constexpr uint32_t kNvAwtJobValues = 104 * 256;
// Bytes of one page-25 health record of a transmitter (kind byte 1, health
// of satellite n at byte 33 + n).
constexpr uint32_t kNvAwtHealthBytes = 66;
constexpr uint8_t kNvAwtNoToa = 255;

// Job types of the decoding handlers: subframe index 0..4 is its own type.
constexpr uint8_t kNvAwtNcfixJobType = 5;
constexpr uint8_t kNvAwtTlmJobType = 6;
// Raw-sample bytes of an NC-fix capture the job record keeps.
constexpr uint32_t kNvAwtNcfixSampleBytes = 131072;

// Measured less predicted values of a satellite's last NC fix.
struct SNvAwtNcfixResult {
    float codePhaseCorrection;  // chips
    float dopplerCorrection;    // Hz
    SNvGpsTime measuredAt;
    float quality;
};

// Latest NC-fix measurement of each satellite, in arrival order.
struct SNvAwtCodePhaseList {
    uint16_t count;
    SNvSvMeasurement entries[32];
};

struct SNvAwtNcfixJob {
    SNvJob header;
    SNvSnapRequest request;  // its predicted list holds the satellites to measure
    uint8_t samples[kNvAwtNcfixSampleBytes];
    float predictedRange[33];    // m, by PRN
    float predictedDoppler[33];  // Hz, by PRN
};

// One satellite's correlator outputs of a download snapshot.
struct SNvAwtSubframeJob {
    SNvJob header;
    uint8_t prn;
    uint8_t subframeIndex;              // 0..4: subframes 1..5
    uint8_t page;                       // almanac page of the frame
    uint16_t blockCount;                // blocks whose values are stored
    uint8_t channelMode;                // 1: 1-ms values, 2: 2-ms values (of the snapshot)
    SNvGpsTime snapTime;                // time of the first block
    int8_t values[kNvAwtJobValues][2];  // (I, Q) per value, blocks one after the other
    float range;                        // predicted range at the first block, m
    float dopplerOffset;                // measured less planned Doppler, Hz
};

struct SNvAwtRefTime {
    uint32_t week;
    uint32_t seconds;
    uint32_t zero;
};

struct SNvAwtAlmanacRef {
    uint8_t toa;    // 4096 s; kNvAwtNoToa: none
    uint16_t week;  // full week
};

struct SNvAwtPendingPage {
    SNvAlmanacEntry almanac;  // toa kNvAwtNoToa: free
    uint8_t transmitter;
};

struct SNvAwtArea {
    std::atomic<uint32_t> tlmOnly;
    // Aiding kinds found wanted (0x1 almanac, 0x2 ephemeris, 0x4 ionosphere)
    // by the tracking flow's checks.
    std::atomic<uint32_t> needWord;
    std::atomic<uint32_t> sf4PagesWanted;  // bit n-1: page n
    std::atomic<uint32_t> sf5PagesWanted;
    uint8_t jobCount;
    uint8_t currentPage;      // 1..25
    uint8_t currentSubframe;  // 0..4
    uint8_t ncfixIdle;        // the NC-fix job record was free at the cycle's start
    uint8_t lastDownloadSubframe;
    uint8_t selectedSubframe;  // 99: a TLM download
    SNvGpsTime lastNcfixTime;
    uint32_t ncfixChosen;
    uint32_t downloadSnapTaken;
    uint16_t plannedKinds;  // snapshot kinds of the next multi-snapshot cycle

    // Download cycle.
    uint16_t blockIndex;                  // block being processed
    const uint8_t* blockSamples;          // correlator output of the current block
    uint32_t blockWaitTick;               // tick count when the block wait ended
    uint8_t downloadSats;                 // download satellites at the head of the channel list
    uint8_t extraSats;                    // code-phase-list satellites after them
    uint8_t spareChannels;                // 1 or 2
    float satRange[33];                   // predicted range, m, by PRN
    SNvSvMeasurement satMeasurement[33];  // last measurement in this download, by PRN
    int64_t biasNs;                       // clock-bias corrections of the download's solutions
    uint32_t biasCount;                   // solutions that added to it
    uint32_t logHeld;                     // the download holds the log's flush
    // Solution kept from a full-length block for the short last one.
    uint16_t keptUsed;
    uint8_t keptUsedList[16];
    double keptPdop, keptHdop, keptVdop;

    // NC-fix results: the type-5 job (and the fine time synchronisation)
    // write them while the flow prunes and reads them.
    std::mutex ncfixLock;
    SNvAwtCodePhaseList codePhaseList;
    SNvAwtNcfixResult ncfixResult[33];   // by PRN
    std::atomic<uint32_t> ncfixResults;  // bit PRN-1: ncfixResult holds a measurement
    SNvAwtNcfixJob ncfixJob;

    // Decoder state of the running job (JOBE runs one at a time).
    uint8_t* decodeBuffer;
    uint8_t* decodeBits;
    const int8_t* bitSamples;
    uint32_t bitSampleCount;
    float bitDoppler;
    uint32_t samplesPerBit;
    uint32_t decodeStatus;

    // Almanac page assembly: the jobs write it, the flow resets it.
    std::mutex almanacLock;
    SNvAlmanacEntry almanacScratch;
    uint32_t almanacRefKnown;
    SNvAwtPendingPage pendingPages[33];  // by subject PRN
    uint32_t pendingCount;
    SNvAwtRefTime newestAlmanacRef;
    SNvAwtRefTime healthRef;
    SNvAwtAlmanacRef almanacRef[33];  // by transmitter PRN
    uint8_t txHealth[33][kNvAwtHealthBytes];
    SNvIonosphere ionoRecord;
    SNvGpsTime lastTimeEstimate;  // of the last almanac job

    SNvAwtSubframeJob jobs[kNvAwtJobRecords];
};
