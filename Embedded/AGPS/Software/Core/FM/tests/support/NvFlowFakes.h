// Call-recording, scripted fakes of everything the flows call of their
// neighbours (snapshot service and time reference, navigation, front end,
// signal processing, aiding), as a table of the flows' services. A test
// resets them (which puts the table in place), scripts results and the
// values they hand back, runs a flow and reads the calls.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "NvAidingAlmanac.h"
#include "NvAidingBits.h"
#include "NvAidingEphemeris.h"
#include "NvAidingTlm.h"
#include "NvFmFlowRecords.h"
#include "NvCommMessage.h"
#include "NvFmFlowServices.h"
#include "NvNcFix.h"
#include "NvEngineTypes.h"
#include "NvStatus.h"
#include "NvLock.h"
#include "NvThread.h"
#include "NvNcFix.h"
#include "NvNavTracking.h"
#include "NvSnapRecords.h"
#include "trnRegression.h"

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
    SNvGpsTime gpsTime{};               // the front end's current GPS time
    uint64_t gpsTimeCounter = 0;        // the counter it was read for
    SNvSatPredictionList visible{};     // visibility prediction
    SNvSatPredictionList above0{};      // above 0 degrees
    SNvSatPredictionList aboveLimit{};  // above the elevation limit
    // Asked below the horizon: every satellite with an orbit, wherever it
    // lies (a mask of -90 degrees), and those above the mask (any other
    // negative one).
    SNvSatPredictionList withOrbit{};
    SNvSatPredictionList aboveNegative{};
    float searchDrift = 0.0f;
    uint32_t readTimeoutMs = 0;
    uint32_t trackWorkSize = 4096;  // the tracker's work-area size
    uint32_t clockHz = 0;           // the front end's sample clock
    // Tracking: a level per satellite (absent: not found).
    std::map<uint8_t, float> trackLevels;
    // When set, the level found at a satellite and Doppler (0: not found).
    std::function<float(uint8_t prn, float doppler)> trackLevelAt;
    // Carriers by PRN, each at its trackLevels level: tracking finds what of
    // them the request's window reaches (half the search width either side
    // of the requested Doppler): the carrier, else its alias a kilohertz off
    // (6 dB weaker), or the carrier up to two bins beyond the edge, found at
    // that edge (3 dB weaker): the strongest of them.
    std::map<uint8_t, float> carrierHz;
    // Snapshot read: sample data to point at and the capture tag to write.
    uint8_t* samples = nullptr;
    // Shared flow operations: what the aiding store was given.
    std::vector<SNvFlowAidingStore> aidingStores;
    // Tracking flow: the solution the navigation writes into the context
    // (unset: a valid fix from every measurement), whether the drift
    // regression lost the time, and the channel detection (unset: every
    // channel whose satellite has a trackLevels entry is measured once).
    std::function<void(SNvEngineContext*)> navSolution;
    uint32_t driftTimeNotKept = 0;
    // Start-up requests: the bits whose action reports its own bit as a kind cleared.
    uint32_t startupRefresh = 0;
    std::function<void(SNvEngineContext*, uint16_t channelCount, SNvMeasurementSet*)> detect;
    uint16_t maxChannels = 16;  // channels the front end runs at its clock
    // Called by the snapshot request before the flow's preparation (the
    // service plans the capture time there).
    std::function<void(SNvEngineContext*)> onSnapRequest;
    // The keep-navigation argument of each snapshot request, in order.
    std::vector<uint32_t> snapKeepNavigation;
    // The engine clock setter (nothing by default).
    std::function<void(SNvEngineContext*, const SNvGpsTime*)> onSetSystemTime;
    // The HOW correlation of a satellite's record (unset: no bits predicted).
    std::function<NvStatus(uint8_t prn, float* peakMs)> howCorrelate;
    // The channel passes in call order: "NC" or "COH", the length and the
    // PRNs taking part.
    struct TrackPass {
        std::string pass;
        uint32_t lengthMs;
        std::vector<uint8_t> prns;
    };
    std::vector<TrackPass> trackPasses;
    // Level of the coherent pass by PRN (absent: the trackLevels entry).
    std::map<uint8_t, float> coherentLevels;
    // Satellites whose data of a kind the aiding manager finds expired.
    std::map<uint32_t, uint32_t> admExpired;
    // Satellites the almanac-only prediction leaves out (bit PRN - 1).
    uint32_t missingFromAlmanac = 0;
    // The aiding data's stored TLM words and navigation bits.
    SNvTlmCollection tlm{};
    SNvBitsRecord bitsRecord{};

    // ---- Aiding while tracking: the decoding jobs ----
    // Signal processing's bit detection and word decoders are the real ones.
    // One aiding store as the jobs made it.
    struct Stored {
        uint32_t kind;
        uint32_t mode;
        std::vector<uint8_t> data;
        SNvGpsTime time;
    };
    std::vector<Stored> Stores();
    void AddStore(const Stored& s);
    // Subframe decoding into the decode slot (absent: the call is scripted
    // and leaves all three subframes missing).
    std::function<NvStatus(uint8_t prn, uint32_t subframeIndex, const uint8_t* transitions,
                           const uint8_t* confidences, uint32_t count, uint32_t* missing,
                           int32_t* start)>
        subframeDecode;
    // The aiding manager's active data of almanac (1) and ephemeris (2), and
    // what it reports as required, by kind (bit per satellite; 1 for the
    // ionosphere).
    SNvAlmanacCollection almanac{};
    SNvEphemerisCollection ephemeris{};
    std::map<uint32_t, uint32_t> admRequired;
    // NC-fix tracking: code phases of the satellites found (by PRN; absent
    // 0) and the Doppler found less the listed one.
    std::map<uint8_t, float> trackCodePhases;
    float trackDopplerOffset = 0.0f;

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
    std::vector<uint32_t> publishedFixStates;  // beside published, in its order
    // The history the navigation was last attached with.
    SNvHistory* attachedHistory = nullptr;

    // ---- Hot start ----
    SNvSnapSchedule schedule{};                   // what the multi-snapshot plan writes
    std::vector<SNvSvMeasurement> searchFinds;    // what a search finds
    int16_t searchStrong = 0;                     // its strong detections
    std::vector<SNvSvMeasurement> retryResults;   // what the Doppler-hypothesis search finds
    std::vector<SNvSvMeasurement> detectResults;  // what the channel detection finds
    std::vector<SNvNavResult> navSolutions;       // successive solutions; the last repeats
    uint32_t navSolutionCalls = 0;
    SNvSatPredictionList lastSearchList{};  // the list the last search was given
    SNvSatPredictionList lastTrackList{};   // the list the last tracking was given
    uint32_t lastTrackLengthMs = 0;
    std::vector<uint32_t> trackLengthsMs;  // every tracking pass's, in order
    uint16_t lastRetryCandidates = 0;
    int32_t lastEarlyStopOff = -1;  // the last search's early-stop switch (-1: no search)

    // ---- Aided cold start ----
    // The job's streamed tracking (unset: nothing found, the call's script
    // result). It adds results under the lock as the flow makes samples
    // available, as the real tracker does.
    std::function<int(SNvSnapRequest* request, uint16_t* count, SNvSnapResult* results,
                      std::atomic<int32_t>* cancel, NvLock lock, NvEvent blocksEvent,
                      std::atomic<uint32_t>* capturedMs, uint8_t limit, NvEvent resultsEvent)>
        trackSnapshot;
    // The hand-over-word correlation of a satellite's series, known by its
    // predicted range (unset: no match, -2453).
    std::function<int32_t(float rangeM, float* timeMs, int8_t* tap)> howSeries;
    std::optional<float> bitEdgeMs;  // what the bit synchronisation finds (unset: the real one)
    // The word search (unset: the call's script result, time and confidence 0).
    std::function<NvStatus(uint32_t expectedSeconds, uint8_t* confidence)> findHow;
    std::vector<uint8_t> compressedPrns;  // satellites compressed, in order
    // ---- Autonomous start: download and first position ----
    // The snapshot position fix (unset: the call is scripted and writes
    // nothing); what the last call was handed.
    struct NcFixOutcome {
        SNvNcFixSolution solution{};
        uint32_t errorFlags = 0;
        uint32_t rejected = 0;
        double pdop[2] = {}, hdop[2] = {}, vdop[2] = {};
        int32_t used = 0;
    };
    std::function<NvStatus(const SNvMeasurementSet& set, const SNvNcFixSatList& list,
                           NcFixOutcome* out)>
        ncFix;
    SNvMeasurementSet ncFixSet{};
    SNvNcFixSatList ncFixList{};
    uint32_t ncFixAllowed = 0;
    // The real code-phase save instead of the tap copy (a test's own samples).
    bool realCodePhaseSave = false;
    // ---- Autonomous start: the first position ----
    // Each navigation cycle of the first position as it was asked for; the
    // solutions come from navSolutions (the last repeats), else a fix from
    // every measurement, with firstFixAccuracy as the accuracy estimate.
    struct FirstFixRun {
        uint32_t options;
        int32_t quality;
        SNvMeasurementSet set;
        bool external;
        SNvNavExternalSolution fit;
    };
    std::vector<FirstFixRun> firstFixRuns;
    float firstFixAccuracy = 10.0f;
    // The regression's points; the navigation's own fit runs on them.
    std::vector<SNvRegressionPoint> regressionPoints;

private:
    std::vector<Stored> stores_;
    std::mutex lock_;
    std::vector<std::string> calls_;
    std::map<std::string, std::deque<NvStatus>> scripts_;
};
