// The link between the front end's sample counter and GPS time, and the
// snapshot request that a flow's preparation fills before each capture.
#pragma once

#include <cstdint>

#include "NvAgpsHwTimeTag.h"
#include "NvCaptureChannel.h"
#include "NvSatPrediction.h"
#include "NvTime.h"

struct SNvTimeReference {
    uint32_t counterLow;  // sample counter, low word first
    uint32_t counterHigh;
    SNvGpsTime time;         // what the counter value stands for
    SNvGpsTime uncertainty;  // a duration
};

// Snapshot kinds (snapshotKind; bit k of plannedKinds).
enum ENvSnapshotKind : uint8_t {
    ENvSnapTracking = 0,
    ENvSnapTlmDownload = 3,
    ENvSnapNcFix = 4,
    ENvSnapUltraHigh = 5,
    ENvSnapHotStartMulti = 6,
    ENvSnapImmediate = 8,
    ENvSnapVerifyHow = 9,
    ENvSnapSubframe = 10,
    ENvSnapSingle = 11,  // also ends a schedule's kind list
};

constexpr uint32_t kNvMultiSnapSlots = 11;
constexpr uint32_t kNvMaxCaptureChannels = 16;
// Predicted navigation bits of a snapshot: the 22 up to the hand-over word,
// and one more that a taper reaching past them may read.
constexpr uint32_t kNvSnapPredictedBits = 24;

// Multi-snapshot schedule: slot kinds end with ENvSnapSingle.
struct SNvSnapSchedule {
    uint8_t kinds[kNvMultiSnapSlots + 1];
    uint8_t periodsTenths[kNvMultiSnapSlots];
    double offsetsS[kNvMultiSnapSlots];
    double marginsS[kNvMultiSnapSlots];
    SNvAgpsHwTimeTag timeTags[kNvMultiSnapSlots];
    uint32_t startDelaysMs[kNvMultiSnapSlots];
    uint32_t count;  // slots in use
};

// Filled by the flows' preparation callbacks (who sets each field is noted).
struct SNvSnapRequest {
    uint8_t snapTracking;      // 1 tracking and verify-HOW, 0 search and detection
    uint32_t snapLengthMs;     // capture length
    uint32_t blockLengthMs;    // processing block, 0 = whole snapshot
    uint16_t processLengthMs;  // processing length
    uint32_t searchWindow;
    SNvAgpsHwTimeTag timeTag;            // planned start, by the time tag
    uint8_t snapPeriodTenths;            // alignment period, tenths of a second
    float timingOffsetS;                 // single snapshot's timing offset
    float snapDrift;                     // ppm the front end is tuned with
    float driftCorrection;               // ppm of the running flow
    SNvSatPredictionList predictedList;  // sorted by elevation before the capture
    SNvSatPredictionList searchPredictedList;
    uint32_t boardParam;  // read for tracking snapshots on other boards
    uint32_t boardParamArg;
    uint32_t channelWord;
    uint8_t detectOnly;
    uint16_t blockSizeCode;
    SNvCaptureChannel channels[kNvMaxCaptureChannels];
    SNvSnapSchedule schedule;                     // multi-snapshot slots
    uint32_t startDelayMs;                        // request to capture start, by the time tag
    uint32_t predictedBitsCount;                  // navigation-bit prediction: bits written
    uint8_t predictedBits[kNvSnapPredictedBits];  // one per 20 ms: 1 for +1, 255 for -1, 0 none
    // Layout of a correlator-channel capture that its flow sets itself (the
    // signal test's and the time synchronisation's tracking captures).
    uint8_t tapsPerChannel;  // 15, or 30 with a satellite's two windows merged
    uint8_t subBlockMs;      // sub-block length
    uint16_t channelCount;   // records of channels in use
    uint16_t slotCount;
    uint8_t noisePrn;  // the noise reference's satellite
};
