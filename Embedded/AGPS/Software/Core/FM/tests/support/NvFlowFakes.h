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
#include "NvFmFlowServices.h"
#include "NvStatus.h"

struct SNvEngineContext;

// One call of the aiding store: kind, mode, publish flag, time and, for an
// ephemeris, the record's bytes.
struct SNvFlowAidingStore {
    uint32_t kindMask;
    uint32_t mode;
    uint32_t publish;
    SNvGpsTime time;
    std::vector<uint8_t> data;
};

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
    // Shared flow operations (FmUtils): what the aiding store was given.
    std::vector<SNvFlowAidingStore> aidingStores;

private:
    std::mutex lock_;
    std::vector<std::string> calls_;
    std::map<std::string, std::deque<NvStatus>> scripts_;
};
