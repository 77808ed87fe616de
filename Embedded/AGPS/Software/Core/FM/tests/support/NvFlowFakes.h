// Call-recording, scripted fakes of everything the flows call of their
// neighbours (snapshot service and time reference, navigation, front end,
// signal processing, aiding), as a table of the flows' services. A test
// resets them (which puts the table in place), scripts results and the
// values they hand back, runs a flow and reads the calls.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "NvFmFlowRecords.h"
#include "NvCommMessage.h"
#include "NvFmFlowServices.h"
#include "NvStatus.h"

struct SNvEngineContext;

class NvFlowFakes {
public:
    static NvFlowFakes& Get();
    // The fakes' table of the flows' services.
    static const SNvFmFlowServices& Services();
    void Reset();

    // Next results of a named call (the call's name as the flows spell it);
    // once used up the call returns 0.
    void Script(const std::string& call, std::initializer_list<NvStatus> results);
    NvStatus Next(const std::string& call);
    void Record(const std::string& call);
    std::vector<std::string> Calls();
    int Count(const std::string& call);

    // What the fakes hand back.
    SNvGpsTime gpsTime{};                        // the front end's current GPS time
    SNvSatPredictionList visible{};              // visibility prediction
    SNvSatPredictionList above0{};               // above 0 degrees
    SNvSatPredictionList aboveLimit{};           // above the elevation limit
    float searchDrift = 0.0f;
    uint32_t readTimeoutMs = 0;
    uint32_t trackWorkSize = 4096;                // the tracker's work-area size
    uint32_t clockHz = 0;                         // the front end's sample clock
    // Tracking: a level per satellite (absent: not found).
    std::map<uint8_t, float> trackLevels;
    // When set, the level found at a satellite and Doppler (0: not found).
    std::function<float(uint8_t prn, float doppler)> trackLevelAt;
    // Snapshot read: sample data to point at and the capture tag to write.
    uint8_t* samples = nullptr;

    // ---- Autonomous start and signal test ----
    std::mutex fakeLock;  // held around the records below
    // What a channel detection was handed.
    struct DetectCall {
        uint8_t taps;
        uint16_t records;
        uint16_t slots;
        int32_t lengthMs;
        int32_t singleDecisionLength;
        int32_t bitAligned;
        int32_t subBlockMs;
        int16_t startMs;
        std::vector<SNvCaptureChannel> channels;
    };
    std::vector<DetectCall> detectCalls;
    // Measurements of the next channel detections, one list a call (none left:
    // nothing measured).
    std::deque<std::vector<SNvSvMeasurement>> detections;
    // Called with the name of every scripted call after it was recorded (a
    // test acts at a chosen point of a flow from here).
    std::function<void(const std::string&)> onCall;
    // Called after each channel detection with the number of detections so
    // far (a test stops its flow from here).
    std::function<void(size_t)> onDetect;
    // What the Doppler-hypothesis search finds (cut to the wanted count):
    // the next of searches while there is one, else searchResults.
    std::vector<SNvSvMeasurement> searchResults;
    std::deque<std::vector<SNvSvMeasurement>> searches;
    uint32_t boardOffsetMs = 0;
    // Payloads of the SAT-INFO-RESULT messages sent.
    std::vector<SNvSatInfoResult> satInfoSent;
    // Sets handed to the navigation-information publication.
    std::vector<SNvMeasurementSet> published;

private:
    std::mutex lock_;
    std::vector<std::string> calls_;
    std::map<std::string, std::deque<NvStatus>> scripts_;
};
