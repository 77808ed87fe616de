/*
 * Replaces the engine's neighbours (core, signal processing, navigation, hardware and aiding) with
 * functions that log their calls and answer from values a test has set. One shared object holds
 * the scripts, hooks and recordings, because the replacements are plain functions in a service
 * table. A typical fake fills its outputs from that object and then asks Next for its status,
 * which is the next scripted one or ENvOk. Reset installs the table and restores the defaults, so
 * it comes before a test sets its values. Call log, status scripts and aiding stores are guarded
 * by one lock, and some recordings by a second; other fields are read without a lock and belong to
 * the test until the flow runs.
 */
#include "NvFlowFakes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "BitSync.h"
#include "FmSatLists.h"
#include "FmSnapSolution.h"
#include "FmSubframes.h"
#include "FmTime.h"
#include "NvAgpsADM.h"
#include "NvAidingBits.h"
#include "NvAidingIonosphere.h"
#include "NvAidingTlm.h"
#include "NvBitMerge.h"
#include "NvCodePhaseSave.h"
#include "NvCommMessage.h"
#include "NvCompress.h"
#include "NvDspServices.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvHistory.h"
#include "NvHowCorrelate.h"
#include "NvNavBits.h"
#include "NvNavWords.h"
#include "VerifyHow.h"
#include "trnHeightCheck.h"

// The detector's data pointer (its header also declares the detection this
// file fakes).
NvStatus NvDetectSetDataPointer(void* area, uint32_t ignored);

// Built at first use, so it does not depend on the order in which the test files' static objects
// are constructed.
NvFlowFakes& NvFlowFakes::Get() {
    static NvFlowFakes fakes;
    return fakes;
}

// Call this while no flow or job thread is running: the lock held here does not cover the fakes'
// own reads of fields such as trackLevels or the hooks. The table is installed again as well,
// which removes one a previous test put in its place.
void NvFlowFakes::Reset() {
    NvFmFlowServicesInstall(&Services());
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
    scripts_.clear();
    gpsTime = {};
    gpsTimeCounter = 0;
    onSetSystemTime = nullptr;
    // With empty lists the flows see no satellites until the test fills them.
    visible = above0 = aboveLimit = withOrbit = aboveNegative = {};
    searchDrift = 0.0f;
    readTimeoutMs = 0;
    // The flows get their tracker work size from this value, so it has to be nonzero by default
    // although the fake tracker uses no work area.
    trackWorkSize = 4096;
    clockHz = 0;
    trackLevels.clear();
    trackLevelAt = nullptr;
    carrierHz.clear();
    samples = nullptr;
    aidingStores.clear();
    navSolution = nullptr;
    driftTimeNotKept = 0;
    startupRefresh = 0;
    detect = nullptr;
    // The fake front end offers this many channels until a test says otherwise.
    maxChannels = 16;
    onSnapRequest = nullptr;
    snapKeepNavigation.clear();
    howCorrelate = nullptr;
    trackPasses.clear();
    coherentLevels.clear();
    admExpired.clear();
    missingFromAlmanac = 0;
    tlm = {};
    bitsRecord = {};
    stores_.clear();
    subframeDecode = nullptr;
    almanac = {};
    ephemeris = {};
    admRequired.clear();
    trackCodePhases.clear();
    trackDopplerOffset = 0.0f;
    detectCalls.clear();
    detections.clear();
    onDetect = nullptr;
    onCall = nullptr;
    searchResults.clear();
    searches.clear();
    boardOffsetMs = 0;
    satInfoSent.clear();
    published.clear();
    publishedFixStates.clear();
    // Hot start.
    schedule = {};
    searchFinds.clear();
    searchStrong = 0;
    retryResults.clear();
    detectResults.clear();
    navSolutions.clear();
    firstFixRuns.clear();
    firstFixAccuracy = 10.0f;
    regressionPoints.clear();
    navSolutionCalls = 0;
    lastSearchList = lastTrackList = {};
    lastTrackLengthMs = 0;
    trackLengthsMs.clear();
    lastRetryCandidates = 0;
    lastEarlyStopOff = -1;
    // Aided cold start.
    trackSnapshot = nullptr;
    howSeries = nullptr;
    // Without a scripted edge the real bit synchronisation runs on the test's data.
    bitEdgeMs.reset();
    findHow = nullptr;
    compressedPrns.clear();
    ncFix = nullptr;
    ncFixSet = {};
    ncFixList = {};
    ncFixAllowed = 0;
    // While this is false, CodePhaseSave copies one tap per output itself and does not call the
    // engine's function.
    realCodePhaseSave = false;
}

// Returns a copy made under the lock, so a test can look at the stores while job threads still add
// to them.
std::vector<NvFlowFakes::Stored> NvFlowFakes::Stores() {
    std::lock_guard<std::mutex> hold(lock_);
    return stores_;
}

void NvFlowFakes::AddStore(const Stored& s) {
    std::lock_guard<std::mutex> hold(lock_);
    stores_.push_back(s);
    detectCalls.clear();
    detections.clear();
    onDetect = nullptr;
    onCall = nullptr;
    searchResults.clear();
    searches.clear();
    boardOffsetMs = 0;
    satInfoSent.clear();
    published.clear();
    publishedFixStates.clear();
    attachedHistory = nullptr;
}

// Statuses are appended to what is already queued for the call and used up one per call. Scripting
// {ENvOk, ENvGeneralFailure} for NvFmSnapReadBlock makes only the second read fail; from the third
// on the answer is ENvOk again. The key must be the exact string the fake passes to Next,
// including any argument after a colon.
void NvFlowFakes::Script(const std::string& call, std::initializer_list<NvStatus> results) {
    std::lock_guard<std::mutex> hold(lock_);
    auto& q = scripts_[call];
    q.insert(q.end(), results.begin(), results.end());
}

// Logs the call and takes its status in one locked step, so that concurrent calls of the same name
// each use up a different scripted status.
NvStatus NvFlowFakes::Next(const std::string& call) {
    NvStatus r = ENvOk;
    {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back(call);
        auto it = scripts_.find(call);
        if (it != scripts_.end() && !it->second.empty()) {
            r = it->second.front();
            it->second.pop_front();
        }
    }
    // Runs after the lock is released, because a hook that uses Script, Count or Calls would
    // otherwise deadlock on the same non-recursive mutex. The status is already chosen, so a
    // script added by the hook counts from the next call on.
    if (onCall) onCall(call);
    return r;
}

// Only logs: no status is used up and the onCall hook does not run. Fakes use it to keep arguments
// in the log while the plain name stays available for Script and Count.
void NvFlowFakes::Record(const std::string& call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(call);
}

std::vector<std::string> NvFlowFakes::Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
}

// Whole strings are compared, so counting "TrackDetect" leaves out the entries that carry taps,
// channels and length after the name.
int NvFlowFakes::Count(const std::string& call) {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

namespace {
NvFlowFakes& F() {
    return NvFlowFakes::Get();
}

// A scripted failure skips both the hook and the prepare step. On success the hook goes first, so
// it can set the time tag or the abort word that prepare then sees, and the status of prepare
// becomes the result.
NvStatus NvFmSnapRequest(SNvEngineContext* context, uint32_t keepNavigation,
                         PFNvSnapPrepare prepare) {
    F().snapKeepNavigation.push_back(keepNavigation);
    const NvStatus r = F().Next("NvFmSnapRequest");
    if (r == ENvOk && F().onSnapRequest) F().onSnapRequest(context);
    if (r == ENvOk && prepare != nullptr) return prepare(context);
    return r;
}

// Hands out the test's own buffer without a copy, the same one for every block, even when the
// scripted status is a failure. The buffer must live as long as the flow may read it.
NvStatus NvFmSnapReadBlock(SNvEngineContext*, uint32_t timeoutMs, uint8_t** sampleData,
                           SNvAgpsHwCaptureRequest*, uint32_t blockCount) {
    F().Record("NvFmSnapReadBlock:" + std::to_string(timeoutMs) + ":" + std::to_string(blockCount));
    *sampleData = F().samples;
    return F().Next("NvFmSnapReadBlock");
}

// Makes two log entries, one with the code for checking and one without it, under which the status
// is scripted.
NvStatus NvFmHardwareEventReport(SNvEngineContext*, int32_t code) {
    F().Record("NvFmHardwareEventReport:" + std::to_string(code));
    return F().Next("NvFmHardwareEventReport");
}

NvStatus NvFmHardwareRestart(SNvEngineContext*) {
    return F().Next("NvFmHardwareRestart");
}

NvStatus NvAgpsHwGetClockFrequency(SNvAgpsHwContext*, uint32_t* hz) {
    *hz = F().clockHz;
    return F().Next("NvAgpsHwGetClockFrequency");
}

// The log keeps the second for which the drift was wanted, so a test can check which time the flow
// used.
NvStatus NvFmDriftForSearch(SNvEngineContext*, float* drift, const SNvGpsTime* time) {
    *drift = F().searchDrift;
    F().Record("NvFmDriftForSearch:" + std::to_string(time->seconds));
    return F().Next("NvFmDriftForSearch");
}

// The time class and the 1000 ms uncertainty change before the status is looked up, so a scripted
// failure still leaves the time unknown.
NvStatus NvFmTimeInvalidate(SNvEngineContext* context) {
    context->timeClass = ENvTimeClassUnknown;
    NvFmTimeRefSetUncertaintyMs(&context->timeReference, 1000.0);
    return F().Next("NvFmTimeInvalidate");
}

NvStatus NvFmTimeTagFromCounter(SNvEngineContext* context, uint16_t week, uint32_t seconds,
                                uint32_t nanoseconds, uint32_t uncertaintyMs) {
    const NvStatus r = F().Next("NvFmTimeTagFromCounter");
    // Only a successful tag touches the reference. It is tied to the fixed counter value 1, so
    // checks of the counter have a known number to compare with.
    if (r == ENvOk) {
        context->timeReference.counterLow = 1;
        context->timeReference.counterHigh = 0;
        context->timeReference.time = {week, seconds, nanoseconds};
        NvFmTimeRefSetUncertaintyMs(&context->timeReference, uncertaintyMs);
    }
    return r;
}

NvStatus NvFmTimeReferenceSet(SNvEngineContext* context, uint32_t counterLow, uint32_t counterHigh,
                              uint16_t week, uint32_t seconds, uint32_t nanoseconds,
                              uint32_t uncertaintyMs) {
    // Written before the status is looked up: unlike the tag from the counter, a scripted failure
    // here leaves the new reference in place.
    context->timeReference.counterLow = counterLow;
    context->timeReference.counterHigh = counterHigh;
    context->timeReference.time = {week, seconds, nanoseconds};
    NvFmTimeRefSetUncertaintyMs(&context->timeReference, uncertaintyMs);
    return F().Next("NvFmTimeReferenceSet");
}

NvStatus NvFmRequestTime(SNvEngineContext*) {
    return F().Next("NvFmRequestTime");
}

NvStatus NvFmSendNotification(SNvEngineContext*, int32_t code) {
    // The code is part of the name, so tests can count or script one notification apart from the
    // others.
    return F().Next("NvFmSendNotification:" + std::to_string(code));
}

NvStatus NvFmSendStatus(SNvEngineContext*, const char* text) {
    // The text is appended to the name and must not be null.
    return F().Next(std::string("NvFmSendStatus:") + text);
}

NvStatus NvFmAidingUpdatesApply(SNvEngineContext*) {
    return F().Next("NvFmAidingUpdatesApply");
}

NvStatus NvFmNavigationRestart(SNvEngineContext*) {
    return F().Next("NvFmNavigationRestart");
}

NvStatus NvAdmIsComplete(SNvAdmRecord*, uint32_t mask) {
    return F().Next("NvAdmIsComplete:" + std::to_string(mask));
}

// Gives the list in visible whatever time and mask are asked for. When the source flags equal the
// almanac flag exactly, the copy is also marked as almanac data and loses the satellites in
// missingFromAlmanac; with further flags set the list stays as scripted.
NvStatus NvNavPredictVisibleSatellites(SNvNavRecord*, const SNvGpsTime*, double,
                                       SNvSatPredictionList* list, uint32_t sourceFlags, int32_t,
                                       int32_t) {
    *list = F().visible;
    if (sourceFlags ==
        kNvFlowSourceAlmanac) {  // almanac only: every listed satellite, as an almanac entry
        for (uint32_t i = 0; i < list->count; ++i) list->entries[i].source = ENvSatFromAlmanac;
        // Tracking flow: less those the almanac misses.
        uint16_t kept = 0;
        // Closes the gaps in place. kept is never ahead of i, so no entry is overwritten before it
        // has been read, and only the caller's copy shrinks.
        for (uint32_t i = 0; i < list->count; ++i) {
            const uint8_t prn = list->entries[i].prn;
            // Bit prn - 1 stands for the satellite: the value 4 removes PRN 3. The range check
            // keeps the shift valid, so a PRN outside 1 to 32 stays in the list.
            if (prn >= 1 && prn <= 32 && ((F().missingFromAlmanac >> (prn - 1)) & 1u)) continue;
            list->entries[kept++] = list->entries[i];
        }
        list->count = kept;
    }
    return F().Next("NvNavPredictVisibleSatellites");
}

// The mask angle, in radians, picks one of four lists: -pi/2 or lower gives withOrbit, other
// negative angles aboveNegative, exactly 0 above0, and positive angles aboveLimit. The limit is
// written slightly above -pi/2, so a mask of exactly -pi/2 still falls in the first group.
NvStatus NvNavListSatsAboveMask(SNvNavRecord*, const SNvGpsTime*, double mask,
                                SNvSatPredictionList* list, uint32_t) {
    *list = mask <= -1.5707963 ? F().withOrbit
            : mask < 0.0       ? F().aboveNegative
            : mask == 0.0      ? F().above0
                               : F().aboveLimit;
    return F().Next("NvNavListSatsAboveMask");
}

// The tag to convert is ignored. The scripted time and counter are returned for whatever was
// asked.
NvStatus NvAgpsHwGetGpsTime(SNvAgpsHwContext*, const SNvAgpsHwTimeTag*, SNvAgpsHwTimeTag* out) {
    out->week = F().gpsTime.week;
    out->seconds = F().gpsTime.seconds;
    out->nanoseconds = F().gpsTime.nanoseconds;
    out->counter = F().gpsTimeCounter;
    return F().Next("NvAgpsHwGetGpsTime");
}

NvStatus NvAgpsHwPowerUp(SNvAgpsHwContext*, float, uint32_t*) {
    return F().Next("NvAgpsHwPowerUp");
}

NvStatus NvAgpsHwRestart(SNvAgpsHwContext*, float, uint32_t) {
    return F().Next("NvAgpsHwRestart");
}

NvStatus NvAgpsHwAbortCapture(SNvAgpsHwContext*) {
    return F().Next("NvAgpsHwAbortCapture");
}

// The timeout is written even when the status is scripted to fail, and the block length becomes
// part of the name.
NvStatus NvAgpsHwSetReadSize(SNvAgpsHwContext*, uint32_t blockMs, uint32_t* readTimeoutMs) {
    *readTimeoutMs = F().readTimeoutMs;
    return F().Next("NvAgpsHwSetReadSize:" + std::to_string(blockMs));
}

uint32_t NvTrackGetMinWorkSize(void) {
    return F().trackWorkSize;
}

// Shares its value with the minimum work size above, so one field sets both.
uint32_t NvTrackJobGetWorkPadSize(void) {
    return F().trackWorkSize;
}

namespace {

// What of a carrier a window of half-width reach around doppler finds: the
// strongest of the carrier, its aliases and its edge image within reach.
bool FindCarrier(float carrier, float level, float doppler, float reach, float* foundHz,
                 float* foundLevel) {
    // How far beyond the window's edge a carrier may lie and still leave an image there.
    constexpr float kEdgeReachHz = 125.0f;  // two tracking bins
    // Half of a 62.5 Hz tracking bin.
    constexpr float kHalfBinHz = 31.25f;
    constexpr float kAliasLossDb = 6.0f;
    constexpr float kEdgeLossDb = 3.0f;
    // The edge on the carrier's side. For a window of 500 Hz around 0 and a carrier at 590, the
    // carrier itself is out of reach, its alias at -410 is seen 6 dB down, and the edge image at
    // 500, 90 Hz away, only 3 dB down. The function therefore reports 500 Hz.
    const float edge = carrier > doppler ? doppler + reach : doppler - reach;
    // Past the centre of the outermost bin the carrier is found at that
    // centre: the bin beyond, that would place it between the two, is out.
    const float outerBin = carrier > doppler ? edge - kHalfBinHz : edge + kHalfBinHz;
    // For a carrier at 480 Hz in a window of 500 Hz around 0, the distance exceeds 468.75, so it
    // is reported at 468.75, the centre of the outermost bin.
    const float inside = std::fabs(carrier - doppler) > reach - kHalfBinHz ? outerBin : carrier;
    const struct {
        float hz, level;
        bool reached;
    } seen[] = {
        {inside, level, std::fabs(carrier - doppler) <= reach},
        {carrier - 1000.0f, level - kAliasLossDb, std::fabs(carrier - 1000.0f - doppler) <= reach},
        {carrier + 1000.0f, level - kAliasLossDb, std::fabs(carrier + 1000.0f - doppler) <= reach},
        {edge, level - kEdgeLossDb, std::fabs(carrier - edge) <= kEdgeReachHz},
    };
    bool found = false;
    for (const auto& s : seen) {
        // The level found so far is read only once something was found, so callers need not
        // initialise it. On equal levels the earlier entry wins, and the carrier itself, having no
        // loss, wins whenever it is in reach.
        if (!s.reached || (found && s.level <= *foundLevel)) continue;
        *foundHz = s.hz;
        *foundLevel = s.level;
        found = true;
    }
    // When this is false both outputs are left as they were.
    return found;
}

}  // namespace

// Answers for each listed satellite in one of three ways: from a scripted carrier and level, from
// the trackLevelAt hook, or from the plain level map at the predicted Doppler. Results keep the
// order of the request, and results must have room for as many entries as the list.
int NvTrackBatch(SNvSnapRequest* request, const uint8_t*, SNvTrackWork*, const SNvSnapThresholds*,
                 uint16_t* resultCount, SNvSnapResult* results, uint8_t*, float*, int32_t,
                 const std::atomic<int32_t>*) {
    uint16_t n = 0;
    const SNvSatPredictionList& requested = request->predictedList;
    // The request is kept before it is answered, so a test can check the last list and every
    // length asked for even when the pass finds nothing.
    F().lastTrackList = requested;
    F().lastTrackLengthMs = request->snapLengthMs;
    F().trackLengthsMs.push_back(request->snapLengthMs);
    for (uint32_t i = 0; i < requested.count; ++i) {
        const uint8_t prn = requested.entries[i].prn;
        auto carrier = F().carrierHz.find(prn);
        auto carrierLevel = F().trackLevels.find(prn);
        // A carrier without a level entry does not count as scripted; the satellite then goes the
        // plain way below.
        if (carrier != F().carrierHz.end() && carrierLevel != F().trackLevels.end()) {
            // The reach is half the search window: a window of 3000 gives 1500 Hz to either side,
            // and other values are treated as 1000 Hz wide.
            const float reach = request->searchWindow == 3000 ? 1500.0f : 500.0f;
            float hz = 0.0f, level = 0.0f;
            if (!FindCarrier(carrier->second, carrierLevel->second, requested.entries[i].doppler,
                             reach, &hz, &level))
                continue;
            results[n] = SNvSvMeasurement{};
            results[n].prn = prn;
            results[n].level = level;
            results[n].doppler = hz;
            ++n;
            continue;
        }
        float level = 0.0f;
        if (F().trackLevelAt) {
            level = F().trackLevelAt(requested.entries[i].prn, requested.entries[i].doppler);
        } else {
            auto it = F().trackLevels.find(requested.entries[i].prn);
            if (it != F().trackLevels.end()) level = it->second;
        }
        // Written as a negated comparison so that a NaN level is dropped together with zero and
        // negative ones.
        if (!(level > 0.0f)) continue;
        results[n] = SNvSvMeasurement{};
        results[n].prn = requested.entries[i].prn;
        results[n].level = level;
        results[n].doppler = requested.entries[i].doppler;
        ++n;
    }
    *resultCount = n;
    return F().Next("NvTrackBatch");
}

// ---- Tracking flow ----
// One slot per kind of the mask, 100 ms apart from 100 ms on.
// A scripted schedule, when there is one, is taken as it stands.
NvStatus NvFmMultiSnapSchedule(SNvEngineContext* context) {
    // The status comes first: on a scripted failure the schedule in the request stays as it was.
    const NvStatus r = F().Next("NvFmMultiSnapSchedule");
    if (r != ENvOk) return r;
    if (F().schedule.count != 0) {
        context->snapRequest.schedule = F().schedule;
        return ENvOk;
    }
    SNvSnapSchedule& s = context->snapRequest.schedule;
    s = SNvSnapSchedule{};
    // Slot k is taken when bit k of the mask is set, and the delays count only the slots taken.
    // The mask 5 gives kinds 0 and 2 at 100 and 200 ms.
    for (uint32_t k = 0; k < kNvMultiSnapSlots; ++k) {
        if (!((context->multiSnapSlotMask >> k) & 1u)) continue;
        s.kinds[s.count] = static_cast<uint8_t>(k);
        s.startDelaysMs[s.count] = 100 * (s.count + 1);
        ++s.count;
    }
    // Closes the list with an entry just past the counted ones. It is not part of count, so kinds
    // needs one element more than there are slots.
    s.kinds[s.count] = ENvSnapSingle;
    return ENvOk;
}

// Successive scripted solutions (the last repeats), else the hook, else a
// valid fix from every measurement.
NvStatus NvFmRunNavSolution(SNvEngineContext* context) {
    auto& list = F().navSolutions;
    // The counter is shared with NavRunFirstFix, so a flow that uses both takes its solutions from
    // one common sequence.
    const size_t call = F().navSolutionCalls++;
    if (!list.empty()) {
        // With two scripted solutions, calls 0, 1, 2 and 3 get solutions 0, 1, 1 and 1.
        context->navSolution = list[std::min<size_t>(call, list.size() - 1)];
    } else if (F().navSolution) {
        F().navSolution(context);
    } else {
        // A cleared result keeps nothing from the previous fix; only the satellite count is then
        // filled in.
        context->navSolution = SNvNavResult{};
        context->navSolution.satellitesUsed = context->measurementSet.count;
    }
    return F().Next("NvFmRunNavSolution");
}

// Keeps a copy of each run's options, quality, measurements and external solution, then answers
// from the same scripted sequence as NvFmRunNavSolution. The log name is NvNavRunTrackingSolution
// with the options behind it, which is the key to use in Script and Count.
NvStatus NavRunFirstFix(SNvEngineContext* c, const SNvMeasurementSet* set, uint32_t options,
                        int32_t quality, const SNvNavExternalSolution* external,
                        SNvNavResult* solution, float* accuracy) {
    // The navigation keeps each epoch it prepares, as its measurement step does.
    if (c != nullptr && c->resultHistory != nullptr)
        NvHistoryAdd(c->resultHistory, set, sizeof *set);
    // The external solution is copied by value because the caller's object may be gone when the
    // test looks. A missing one is stored as an empty solution with its flag false.
    F().firstFixRuns.push_back({options, quality, *set, external != nullptr,
                                external != nullptr ? *external : SNvNavExternalSolution{}});
    auto& list = F().navSolutions;
    const size_t call = F().navSolutionCalls++;
    if (!list.empty()) {
        *solution = list[std::min<size_t>(call, list.size() - 1)];
    } else {
        *solution = SNvNavResult{};
        solution->satellitesUsed = set->count;
    }
    // The accuracy output is optional; the solution output is not.
    if (accuracy != nullptr) *accuracy = F().firstFixAccuracy;
    return F().Next("NvNavRunTrackingSolution:" + std::to_string(options));
}

// Runs the engine's real fit, after keeping the points it was given. The status is the fit's own
// and does not pass through Next, so it cannot be scripted.
NvStatus RegressionFit(void*, uint32_t, const SNvRegressionPoint* points, int32_t count,
                       SNvNavExternalSolution* fit) {
    F().regressionPoints.assign(points, points + count);
    // The real fit works in an area of its own, sized by the navigation, and the flow's area is
    // left untouched.
    std::vector<uint8_t> area(NvNavRegressionAreaSize());
    const NvStatus st =
        NvNavRegressionFit(area.data(), static_cast<uint32_t>(area.size()), points, count, fit);
    F().Record("NvNavRegressionFit");
    return st;
}

// As with the fit above, the real height regression runs in its own area and gives its own status.
// Only the call is logged.
NvStatus HeightRegression(void*, uint32_t, const uint8_t (*ring)[40], int32_t newest, int32_t last,
                          double* estimate, int16_t* reject, float* meanVdop, int16_t* meanSats) {
    std::vector<uint8_t> area(NvNavRegressionAreaSize());
    const NvStatus st = NvNavHeightRegression(area.data(), static_cast<uint32_t>(area.size()), ring,
                                              newest, last, estimate, reject, meanVdop, meanSats);
    F().Record("NvNavHeightRegression");
    return st;
}

NvStatus NvFmDriftRegressionUpdate(SNvEngineContext*, uint32_t* timeNotKept) {
    *timeNotKept = F().driftTimeNotKept;
    return F().Next("NvFmDriftRegressionUpdate");
}

NvStatus NvFmDriftRegressionReset(SNvEngineContext*) {
    return F().Next("NvFmDriftRegressionReset");
}

// Sets counter and time as NvFmTimeReferenceSet does but leaves the uncertainty unchanged, so
// checks of it see the earlier value.
NvStatus NvFmTimeReferenceSetFine(SNvEngineContext* context, uint32_t counterLow,
                                  uint32_t counterHigh, uint16_t week, uint32_t seconds,
                                  uint32_t nanoseconds, uint32_t) {
    context->timeReference.counterLow = counterLow;
    context->timeReference.counterHigh = counterHigh;
    context->timeReference.time = {week, seconds, nanoseconds};
    return F().Next("NvFmTimeReferenceSetFine");
}

// Like the core's, forcing the time reference aborts the flow and fails.
NvStatus NvFmTimeReferenceForce(SNvEngineContext* context, uint32_t counterLow, uint32_t, uint16_t,
                                uint32_t seconds, uint32_t) {
    F().Record("NvFmTimeReferenceForce:" + std::to_string(counterLow) + ":" +
               std::to_string(seconds));
    // Set before the status lookup, so an onCall hook already sees the flow aborted.
    context->abortWord = ENvAbortFlow;
    const NvStatus r = F().Next("NvFmTimeReferenceForce");
    // ENvOk cannot come out of this call: a scripted or default success becomes ENvFatalError, and
    // another scripted status passes unchanged.
    return r == ENvOk ? ENvFatalError : r;
}

NvStatus NvFmTimeReferenceRestore(SNvEngineContext*) {
    return F().Next("NvFmTimeReferenceRestore");
}

void TrackPassRecord(const char* pass, const SNvEngineContext* context, uint16_t channelCount,
                     uint32_t lengthMs) {
    // Keeps the PRNs in channel order and leaves out empty channels, so positions in the list
    // match channel numbers only while no empty channel lies between.
    NvFlowFakes::TrackPass p{pass, lengthMs, {}};
    for (uint16_t i = 0; i < channelCount && i < kNvMaxCaptureChannels; ++i)
        if (context->snapRequest.channels[i].prn != 0)
            p.prns.push_back(context->snapRequest.channels[i].prn);
    F().trackPasses.push_back(p);
}

// Each channel whose satellite has a level entry is measured once.
void TrackMeasure(const SNvEngineContext* context, uint16_t channelCount, SNvMeasurementSet* set,
                  bool coherent = false) {
    // Bounded by the channel array as well as by the count passed in, since the count comes from
    // the flow under test.
    for (uint16_t i = 0; i < channelCount && i < kNvMaxCaptureChannels; ++i) {
        const SNvCaptureChannel& ch = context->snapRequest.channels[i];
        auto it = F().trackLevels.find(ch.prn);
        bool found = it != F().trackLevels.end();
        float level = found ? it->second : 0.0f;
        auto coh = F().coherentLevels.find(ch.prn);
        // In a coherent pass the coherent level replaces the plain one, and it makes a satellite
        // found that has no plain level at all. This lets a test script a satellite that only the
        // coherent pass detects.
        if (coherent && coh != F().coherentLevels.end()) {
            found = true;
            level = coh->second;
        }
        // Empty channels, satellites without a level and measurements beyond the set's capacity
        // are skipped. New entries go after those already in the set, whose count is not reset
        // here.
        if (ch.prn == 0 || !found || set->count >= kNvMaxMeasurements) continue;
        SNvSvMeasurement m{};
        m.prn = ch.prn;
        m.level = level;
        // Doppler and code phase repeat the channel's prediction, so the flow sees no prediction
        // error unless a test uses its own detection.
        m.doppler = ch.doppler;
        m.codePhase = static_cast<float>(ch.codePhase);
        set->entries[set->count++] = m;
    }
}

// The arguments are logged under the long name and the status is taken under the plain one. The
// measurements are added before the status is looked up, so a scripted failure comes with a filled
// set.
NvStatus TrackReprocess(SNvEngineContext* context, const uint8_t*, uint8_t taps,
                        uint16_t channelCount, uint32_t lengthMs, SNvMeasurementSet* set) {
    F().Record("TrackReprocess:" + std::to_string(taps) + ":" + std::to_string(channelCount) + ":" +
               std::to_string(lengthMs));
    TrackPassRecord("COH", context, channelCount, lengthMs);
    TrackMeasure(context, channelCount, set, true);
    return F().Next("TrackReprocess");
}

NvStatus TrackReprocessBlock(SNvEngineContext* context, const uint8_t*, uint8_t taps,
                             uint16_t channelCount, uint32_t lengthMs, int16_t startMs,
                             int16_t bitShiftMs, int16_t blockIndex, SNvMeasurementSet* set) {
    F().Record("TrackReprocessBlock:" + std::to_string(taps) + ":" + std::to_string(channelCount) +
               ":" + std::to_string(lengthMs) + ":" + std::to_string(startMs) + ":" +
               std::to_string(bitShiftMs) + ":" + std::to_string(blockIndex));
    TrackPassRecord("COH", context, channelCount, lengthMs);
    TrackMeasure(context, channelCount, set, true);
    // Shares its script with TrackReprocess, so one script covers coherent passes through either
    // entry; the long log entry tells the two apart.
    return F().Next("TrackReprocess");
}

NvStatus NvFmDpmUnregister(SNvEngineContext*, SNvThread*) {
    return F().Next("NvFmDpmUnregister");
}

// Both periods are part of the name, in the order in which they are passed.
NvStatus NvFmSlotSchedulerStart(SNvEngineContext*, SNvThread*, uint32_t periodA, uint32_t periodB) {
    return F().Next("NvFmSlotSchedulerStart:" + std::to_string(periodA) + ":" +
                    std::to_string(periodB));
}

NvStatus NvFmSlotSchedulerStop(SNvEngineContext*) {
    return F().Next("NvFmSlotSchedulerStop");
}

NvStatus NvAdmCheckExpired(SNvAdmRecord*, uint32_t mask, const SNvGpsTime*, uint32_t* out,
                           uint32_t satMask) {
    *out = 0;
    // Walks through the bits of the mask; kind becomes 0 once the top bit is shifted out, which
    // ends the loop. A kind is reported when one of the wanted satellites is in its mask: with
    // admExpired[2] = 4, mask 3 and satMask 4, the result is 2.
    for (uint32_t kind = 1; kind != 0; kind <<= 1)
        if ((mask & kind) && (F().admExpired[kind] & satMask)) *out |= kind;
    return F().Next("NvAdmCheckExpired");
}

// One request message of each kind asked for.
NvStatus NvAdmBuildRequest(SNvAdmRecord*, uint32_t mask, SNvCommMessageList* list) {
    list->count = 0;
    for (uint32_t kind = 1; kind != 0 && list->count < kNvCommMaxSendMessages; kind <<= 1)
        if (mask & kind) list->messages[list->count++].key = kNvCommRequestBit;
    return F().Next("NvAdmBuildRequest:" + std::to_string(mask));
}

NvStatus NvAdmMarkPublish(SNvAdmRecord*, uint32_t mask) {
    return F().Next("NvAdmMarkPublish:" + std::to_string(mask));
}
NvStatus PredictCacheClear(SNvEngineContext*) {
    return F().Next("NvPredictCacheClear");
}

// Returns pointers to the shared object's own fields, so what a test changes there is seen by a
// flow that kept the pointers. The call is not logged.
NvStatus NavBitsSources(SNvEngineContext*, const SNvTlmCollection** tlm,
                        const SNvBitsRecord** bits) {
    *tlm = &F().tlm;
    *bits = &F().bitsRecord;
    return ENvOk;
}

// Both detection entries: the test's detection, else the scripted measurements.
NvStatus DetectPass(SNvEngineContext* context, uint16_t channelCount, uint32_t lengthMs,
                    SNvMeasurementSet* set) {
    TrackPassRecord("NC", context, channelCount, lengthMs);
    // A test's detection takes the place of the level map completely and receives the context, so
    // it can read the channels the flow has set up.
    if (F().detect) {
        F().detect(context, channelCount, set);
    } else {
        TrackMeasure(context, channelCount, set);
    }
    // Both entries take their status from the name TrackDetect, after the set has been filled.
    return F().Next("TrackDetect");
}

NvStatus TrackDetect(SNvEngineContext* context, const uint8_t*, uint8_t taps, uint16_t channelCount,
                     uint32_t lengthMs, SNvMeasurementSet* set) {
    F().Record("TrackDetect:" + std::to_string(taps) + ":" + std::to_string(channelCount) + ":" +
               std::to_string(lengthMs));
    return DetectPass(context, channelCount, lengthMs, set);
}

NvStatus TrackDetectBlock(SNvEngineContext* context, const uint8_t*, uint8_t taps,
                          uint16_t channelCount, uint32_t lengthMs, int16_t startMs,
                          int16_t countSteps, SNvMeasurementSet* set) {
    // The entry lists taps, channels, length, start and count steps in this order. It is separate
    // from the plain name used for the status, so counting TrackDetect counts the passes of both
    // entries.
    F().Record("TrackDetectBlock:" + std::to_string(taps) + ":" + std::to_string(channelCount) +
               ":" + std::to_string(lengthMs) + ":" + std::to_string(startMs) + ":" +
               std::to_string(countSteps));
    return DetectPass(context, channelCount, lengthMs, set);
}

NvStatus NvFmSetSystemTime(SNvEngineContext* c, const SNvGpsTime* time, uint32_t) {
    // The hook sees the time before the status is decided, so it is called even when the setting
    // is scripted to fail.
    if (F().onSetSystemTime) F().onSetSystemTime(c, time);
    return F().Next("NvFmSetSystemTime");
}

NvStatus NvAgpsHwGetMaxChannels(SNvAgpsHwContext*, const SNvAgpsHwCaptureRequest* request,
                                uint16_t* count) {
    // As the front end: a raw capture has no channels.
    if (request == nullptr || request->mode != 1) return ENvInvalidArgument;  // 1: channels
    *count = F().maxChannels;
    // A refused request returns before this point and leaves no trace in the log.
    return F().Next("NvAgpsHwGetMaxChannels");
}

// May run on several JOBE threads at once, so a test's hook must only read data that does not
// change meanwhile. Without a hook the answer is ENvNotSupported and the peak stays unwritten.
NvStatus HowCorrelate(SNvEngineContext*, const SNvVhJob* job, float, uint8_t*, uint32_t,
                      float* peakMs) {
    F().Record("HowCorrelate:" + std::to_string(job->prn));
    if (!F().howCorrelate) return ENvNotSupported;
    return F().howCorrelate(job->prn, peakMs);
}
// ---- Aiding while tracking: the decoding jobs ----
NvStatus NvFmSubframeDecode(SNvEngineContext*, uint8_t prn, uint32_t subframeIndex,
                            const uint8_t* transitions, const uint8_t* confidences, uint32_t count,
                            uint8_t*, uint32_t, uint32_t* missing, int32_t* start) {
    F().Record("NvFmSubframeDecode:" + std::to_string(prn) + ":" + std::to_string(subframeIndex));
    // A hook gives both outputs and status itself, and the script for this call is then not
    // consulted.
    if (F().subframeDecode)
        return F().subframeDecode(prn, subframeIndex, transitions, confidences, count, missing,
                                  start);
    *missing = 7;
    *start = 0;
    return F().Next("NvFmSubframeDecode");
}

NvStatus NvFmEphemerisStore(SNvEngineContext*, uint8_t prn, const SNvGpsTime*) {
    return F().Next("NvFmEphemerisStore:" + std::to_string(prn));
}

// Size of one record of a kind as the jobs store it.
size_t StoredSize(uint32_t kind) {
    // The cases are single bits of the kind mask. Another kind, or several bits together, gives 0,
    // and the store is then kept without data; the ephemeris, kind 2, is one of these and is
    // copied separately in NvFmAidingStore.
    switch (kind) {
        case 1:
            return sizeof(SNvAlmanacEntry);
        case 4:
            return sizeof(SNvIonosphere);
        case 512:
            return sizeof(SNvBitsSubframeUpdate);
        case 1024:
            return sizeof(SNvTlmEntry);
        default:
            return 0;
    }
}

// Copies the record's bytes, because the caller may reuse its buffer as soon as the call returns.
// data must therefore point to a whole record of the kind's size, or be null, which keeps the call
// without bytes.
NvStatus NvFmAidingStore(SNvEngineContext*, uint32_t kindMask, uint32_t mode, void* data,
                         const SNvGpsTime* time, uint32_t publish) {
    // A store without a time is kept with the zero time.
    const SNvGpsTime at = time != nullptr ? *time : SNvGpsTime{};
    const auto* bytes = static_cast<const uint8_t*>(data);
    SNvFlowAidingStore store{kindMask, mode, publish, at, {}};
    // Only a packed ephemeris has its bytes kept in aidingStores; entries of other kinds there
    // have empty data and show just mask, mode, publish flag and time.
    if (kindMask == 2 && bytes != nullptr)
        store.data.assign(bytes, bytes + sizeof(SNvPackedEphemeris));
    F().aidingStores.push_back(store);
    NvFlowFakes::Stored s{kindMask, mode, {}, at};
    if (bytes != nullptr) s.data.assign(bytes, bytes + StoredSize(kindMask));
    F().AddStore(s);
    return F().Next("NvFmAidingStore:" + std::to_string(kindMask));
}

// The mask must be exactly 1 or 2: a combination such as 3 gives a null pointer and
// ENvInvalidArgument. The pointer leads to the shared object's own record, which the test fills
// in.
NvStatus NvAdmGetActiveData(SNvAdmRecord*, uint32_t mask, void** out) {
    *out = mask == 1   ? static_cast<void*>(&F().almanac)
           : mask == 2 ? static_cast<void*>(&F().ephemeris)
                       : nullptr;
    return *out != nullptr ? ENvOk : ENvInvalidArgument;
}

// admRequired is looked up by the exact mask asked for, not bit by bit. Its value is a satellite
// mask cut down to the wanted satellites: 10 with satMask 2 gives 2. Kind 4, the ionosphere, does
// not belong to single satellites, so its value passes uncut.
NvStatus NvAdmCheckRequired(SNvAdmRecord*, uint32_t mask, const SNvGpsTime*, uint32_t* out,
                            uint32_t satMask) {
    auto it = F().admRequired.find(mask);
    *out = it == F().admRequired.end() ? 0 : (mask == 4 ? it->second : it->second & satMask);
    return F().Next("NvAdmCheckRequired:" + std::to_string(mask));
}

NvStatus NvAdmClear(SNvAdmRecord*, uint32_t mask, uint32_t satMask) {
    // Both masks are part of the name, so a test can tell which satellites' data were dropped.
    return F().Next("NvAdmClear:" + std::to_string(mask) + ":" + std::to_string(satMask));
}

// ---- Aiding while tracking: the NC-fix job ----
// Finds the listed satellites that have a level, at their predicted Doppler
// shifted by the scripted offsets.
int TrackListed(SNvSnapRequest* request, uint16_t* resultCount, SNvSnapResult* results) {
    // Answers from trackLevels in the order of the list. An entry is enough to be found, even with
    // level 0, whereas NvTrackBatch requires a level above 0.
    uint16_t n = 0;
    const SNvSatPredictionList& requested = request->predictedList;
    for (uint32_t i = 0; i < requested.count; ++i) {
        const uint8_t prn = requested.entries[i].prn;
        auto level = F().trackLevels.find(prn);
        if (level == F().trackLevels.end()) continue;
        results[n] = SNvSvMeasurement{};
        results[n].prn = prn;
        results[n].level = level->second;
        auto cp = F().trackCodePhases.find(prn);
        // A satellite without a scripted code phase is still found, at phase 0.
        results[n].codePhase = cp == F().trackCodePhases.end() ? 0.0f : cp->second;
        // One offset serves all satellites, like a common clock drift that the prediction did not
        // know.
        results[n].doppler = requested.entries[i].doppler + F().trackDopplerOffset;
        ++n;
    }
    *resultCount = n;
    return F().Next("NvTrackInBatches");
}

// ---- Aiding while tracking: end of a cycle ----
NvStatus NvFmCheckEphemerisRequired(SNvEngineContext*) {
    return F().Next("NvFmCheckEphemerisRequired");
}
NvStatus NvFmCheckTlmRequired(SNvEngineContext*) {
    return F().Next("NvFmCheckTlmRequired");
}
NvStatus NvFmCheckAlmanacRequired(SNvEngineContext*) {
    return F().Next("NvFmCheckAlmanacRequired");
}
NvStatus NvFmCheckIonosphereRequired(SNvEngineContext*) {
    return F().Next("NvFmCheckIonosphereRequired");
}

// Aiding while tracking: block processing of the downloads. The channel's
// tap nearest the measured code phase, every output of the block.
NvStatus CodePhaseSave(void* work, uint32_t workSize, int8_t* destination,
                       const SNvCaptureChannel* satellite, const SNvSvMeasurement* measurement,
                       const int8_t* block, int32_t taps, int32_t channels, int32_t lengthMs,
                       int32_t blockIndex, int32_t driftOffset, int32_t samplesPerOutput,
                       int32_t msPerOutput, int32_t channelIndex) {
    F().Record("NvCodePhaseSave:" + std::to_string(satellite->prn) + ":" +
               std::to_string(blockIndex) + ":" + std::to_string(channelIndex));
    // The status is taken before the choice of the real function, so the call is logged under its
    // plain name either way. With the real one, a scripted status is used up but does not decide
    // the result.
    const NvStatus r = F().Next("NvCodePhaseSave");
    if (F().realCodePhaseSave)
        return NvCodePhaseSave(work, workSize, destination, satellite, measurement, block, taps,
                               channels, lengthMs, blockIndex, driftOffset, samplesPerOutput,
                               msPerOutput, channelIndex);
    // A scripted failure or a missing block leaves the destination untouched, and the check on
    // msPerOutput guards the division below.
    if (r != ENvOk || block == nullptr || msPerOutput <= 0) return r;
    // Clamped into the channel's taps, so a measurement far from the channel reads an outer tap
    // and not a neighbouring channel. taps must be at least 1 for the clamp to be valid.
    const int32_t z =
        std::clamp(NvFmVhStartTap(satellite->codePhase, measurement->codePhase), 0, taps - 1);
    for (int32_t o = 0; o < lengthMs / msPerOutput; ++o) {
        // Samples are pairs of signed bytes, ordered by output, then channel, then tap. For output
        // 1, channel 2 of 6 and tap 3 of 15 the pair is number (1 * 6 + 2) * 15 + 3 = 123, at byte
        // 246.
        const int8_t* pair =
            block + 2 * ((static_cast<size_t>(o) * channels + channelIndex) * taps + z);
        // Two bytes are written per output, so 512 ms at 2 ms per output needs 512 bytes in the
        // destination.
        destination[2 * o] = pair[0];
        destination[2 * o + 1] = pair[1];
    }
    return ENvOk;
}

// Autonomous start and signal test.
NvStatus NvFmNavInfoPublish(SNvEngineContext*, SNvMeasurementSet* set, const SNvNavResult* solution,
                            const SNvSatPredictionList*) {
    {
        // Held only for the two lists and released before Next takes the other lock, so the two
        // locks are not nested here.
        std::lock_guard<std::mutex> hold(F().fakeLock);
        F().published.push_back(*set);
        // A missing solution is kept as all ones, so that this list stays in step with published
        // and the same index means the same call.
        F().publishedFixStates.push_back(solution != nullptr ? solution->fixState : ~0u);
    }
    return F().Next("NvFmNavInfoPublish");
}

NvStatus NvFmSatTableUpdate(SNvEngineContext*, SNvSvMeasurement*, uint32_t, uint16_t, uint32_t,
                            uint32_t) {
    return F().Next("NvFmSatTableUpdate");
}

NvStatus NvFmSetBasePriority(SNvEngineContext*, uint32_t priority) {
    return F().Next("NvFmSetBasePriority:" + std::to_string(priority));
}

NvStatus CommSend(SNvEngineContext*, SNvCommMessageList* list) {
    {
        // The payload is copied now because it belongs to the caller's message and may be gone
        // afterwards. Messages with other keys are not kept; they show only in the logged call.
        std::lock_guard<std::mutex> hold(F().fakeLock);
        for (uint32_t i = 0; i < list->count; ++i)
            if (list->messages[i].key == ENvCommKeySatInfoResult)
                F().satInfoSent.push_back(
                    *static_cast<const SNvSatInfoResult*>(list->messages[i].payload));
    }
    return F().Next("NvCommMgrSend");
}

NvStatus NvNavAttach(void*, uint8_t*, uint32_t, void*, SNvHistory* history, void*) {
    // Keeps the pointer, not a copy, so a test sees what is added to the history later.
    F().attachedHistory = history;
    return F().Next("NvNavAttach");
}

NvStatus NvAgpsHwGetBoardParam(SNvAgpsHwContext*, uint32_t* value, uint32_t mode, uint32_t) {
    *value = F().boardOffsetMs;
    return F().Next("NvAgpsHwGetBoardParam:" + std::to_string(mode));
}

// Has two scripts. A filled detectResults is returned by every call, from the first entry on,
// without recording the arguments. Otherwise the call is recorded in detectCalls and takes the
// next list from detections, which is added behind the *countOut entries already present, so the
// caller must have set that count.
NvStatus NvDetectStcNc(uint8_t n, uint16_t* countOut, SNvSvMeasurement* entries,
                       SNvCaptureChannel* records, uint16_t m, uint16_t slots15, const int8_t*,
                       int32_t lengthMs, int32_t singleDecisionLength, int32_t bitAligned,
                       int32_t e, void*, uint32_t, const SNvSpThresholds*, const SNvGpsTime*,
                       int16_t startMs, int16_t, int16_t*) {
    if (!F().detectResults.empty()) {
        uint16_t k = 0;
        for (const SNvSvMeasurement& r : F().detectResults)
            if (k < kNvMaxMeasurements) entries[k++] = r;
        *countOut = k;
        return F().Next("NvDetectStcNc");
    }
    std::vector<SNvSvMeasurement> found;
    size_t calls = 0;
    {
        // Recording the call and taking its list happen together under the lock, so the lists are
        // handed out in the order of the recorded calls.
        std::lock_guard<std::mutex> hold(F().fakeLock);
        F().detectCalls.push_back({n, m, slots15, lengthMs, singleDecisionLength, bitAligned, e,
                                   startMs, std::vector<SNvCaptureChannel>(records, records + m)});
        if (!F().detections.empty()) {
            found = F().detections.front();
            F().detections.pop_front();
        }
        // The number of this call, starting at 1, taken while the lock still keeps other calls
        // from adding theirs.
        calls = F().detectCalls.size();
    }
    // Called without the lock, so the hook may take it to look at the recorded calls. It runs
    // before the results are written.
    if (F().onDetect) F().onDetect(calls);
    // Writes to the whole array, used or not, so entries must have kNvMaxMeasurements elements.
    // The scripted entries copied next bring their own source value.
    for (int i = 0; i < kNvMaxMeasurements; ++i) entries[i].source = 2;
    for (size_t i = 0; i < found.size() && i < kNvMaxMeasurements; ++i)
        entries[*countOut + i] = found[i];
    *countOut = static_cast<uint16_t>(*countOut + found.size());
    return F().Next("NvDetectStcNc");
}

// Hands out the scripted search results, at most the wanted count.
int TrackScripted(uint16_t* resultCount, SNvSnapResult* results, uint8_t* wantedCount) {
    // Works on a copy taken under the lock, so the results are written without holding it.
    std::vector<SNvSvMeasurement> found;
    {
        std::lock_guard<std::mutex> hold(F().fakeLock);
        found = F().searchResults;
        // Queued searches go first, one per call, and an empty list in the queue stands for a
        // search that finds nothing. Once the queue is used up, searchResults answers each further
        // call.
        if (!F().searches.empty()) {
            found = F().searches.front();
            F().searches.pop_front();
        }
    }
    // wantedCount is the limit on the way in and the number found on the way out. Five scripted
    // finds with 3 wanted give the first three, and both counts become 3.
    const size_t n = std::min<size_t>(found.size(), *wantedCount);
    for (size_t i = 0; i < n; ++i) results[i] = found[i];
    *resultCount = static_cast<uint16_t>(n);
    *wantedCount = static_cast<uint8_t>(n);
    // The number found is part of the name, so a scripted status must be keyed by it, for example
    // NvTrackInBatches:3.
    return F().Next("NvTrackInBatches:" + std::to_string(n));
}

// The Doppler-hypothesis search's scripted finds, at most the wanted count.
int TrackRetry(const SNvCandidateList* candidates, uint16_t* resultCount, SNvSnapResult* results,
               uint8_t* wantedCount) {
    // Keeps how many Doppler hypotheses the flow offered, whatever is found.
    F().lastRetryCandidates = candidates != nullptr ? candidates->count : 0;
    uint16_t n = 0;
    // The limit is compared before each copy, and the count is written back only after the loop,
    // so the original limit holds throughout.
    for (const SNvSvMeasurement& m : F().retryResults)
        if (n < *wantedCount) results[n++] = m;
    *resultCount = n;
    *wantedCount = static_cast<uint8_t>(n);
    return F().Next("NvTrackInBatches");
}

// The tracker: a plain batch pass (no wanted count, no candidates: the NC
// fix) by the satellites' scripted levels when there are any; else by the
// scripted Doppler-hypothesis finds, or the scripted search results when only
// those are given.
int NvTrackInBatches(SNvSnapRequest* request, const uint8_t*, SNvTrackWork*, uint32_t,
                     const SNvSnapThresholds*, float, uint16_t* resultCount, SNvSnapResult* results,
                     uint8_t* auxiliary, float*, uint8_t* wantedCount, const SNvSatPredictionList*,
                     const SNvCandidateList* candidates, const std::atomic<int32_t>*, uint8_t,
                     int32_t earlyStopOff) {
    // Kept before the argument check, so it is known for a refused call too.
    F().lastEarlyStopOff = earlyStopOff;
    // The tracker's own argument check refuses a missing auxiliary byte or
    // candidate list.
    if (auxiliary == nullptr || candidates == nullptr || wantedCount == nullptr) {
        // Refusals have a name of their own, and no scripted status is used up by them.
        F().Record("NvTrackInBatches:refused");
        return ENvInvalidArgument;
    }
    if (*wantedCount == 0 && candidates->count == 0 && !F().trackLevels.empty())
        return TrackListed(request, resultCount, results);
    // With nothing scripted at all this branch is taken as well: it reports no results and logs
    // the call under the plain name.
    if (!F().retryResults.empty() || (F().searches.empty() && F().searchResults.empty()))
        return TrackRetry(candidates, resultCount, results, wantedCount);
    return TrackScripted(resultCount, results, wantedCount);
}
// Standby exit after a suspend (GoToStandby).
NvStatus NvFmWakeFromStandby(SNvEngineContext*) {
    return F().Next("NvFmWakeFromStandby");
}
// ---- Hot start ----
NvStatus NvFmSatTableMarkMeasured(SNvEngineContext*, SNvSatPredictionList*, const SNvGpsTime*) {
    return F().Next("NvFmSatTableMarkMeasured");
}

int32_t NvSearchInit(SNvSearchContext*, const SNvSnapRequest*, SNvMeasurementSet*) {
    return F().Next("NvSearchInit");
}

void SearchFinds(const SNvSnapRequest* request, SNvMeasurementSet* set) {
    // The list is kept for the test, and the set is emptied first, so finds of an earlier search
    // do not add up. Finds beyond the set's capacity are dropped.
    F().lastSearchList = request->predictedList;
    set->count = 0;
    for (const SNvSvMeasurement& m : F().searchFinds)
        if (set->count < kNvMaxMeasurements) set->entries[set->count++] = m;
}

int32_t NvSearchSatellites(SNvSearchContext*, uint32_t, const uint8_t*,
                           const SNvSnapRequest* request, int, const SNvSatTableEntry*, uint16_t,
                           uint32_t, SNvMeasurementSet* set, const SNvSpThresholds*, int16_t*,
                           float, uint32_t, int16_t* strongCount, const std::atomic<int32_t>*) {
    SearchFinds(request, set);
    *strongCount = F().searchStrong;
    return F().Next("NvSearchSatellites");
}

int32_t NvSearchSatellitesLoop(SNvSearchContext*, const uint8_t*, const SNvSnapRequest* request,
                               int, SNvMeasurementSet* set, const SNvSpThresholds*, int16_t*,
                               uint32_t, const std::atomic<int32_t>*) {
    SearchFinds(request, set);
    return F().Next("NvSearchSatellitesLoop");
}

// The grade is fixed at 1 whatever the position, so a test steers the flow through the status
// alone.
NvStatus NvFmSolutionValidate(SNvEngineContext*, const double*, double, double, double,
                              uint32_t* grade) {
    *grade = 1;
    return F().Next("NvFmSolutionValidate");
}

NvStatus NvFmSolutionQualityGrade(SNvEngineContext*, const SNvNavResult*, uint32_t,
                                  uint32_t* grade) {
    *grade = 1;
    return F().Next("NvFmSolutionQualityGrade");
}

NvStatus NvFmSnapSolutionCommit(SNvEngineContext*, uint32_t publish) {
    // The publish flag is part of the name, so commits with and without publishing are counted
    // apart.
    return F().Next("NvFmSnapSolutionCommit:" + std::to_string(publish));
}

NvStatus NvFmRangeDopplerSnapPrepare(SNvEngineContext*) {
    return F().Next("NvFmRangeDopplerSnapPrepare");
}

// ---- Aided cold start ----
int TrackSnapshot(SNvSnapRequest* request, const uint8_t*, SNvTrackWork*, const SNvSnapThresholds*,
                  uint16_t* count, SNvSnapResult* results, uint8_t*, float*, int32_t,
                  std::atomic<int32_t>* cancel, NvLock lock, NvEvent blocksEvent,
                  std::atomic<uint32_t>* capturedMs, uint8_t limit, NvEvent resultsEvent) {
    // Logged on entry, so the call is visible while a hook is still running. The scripted status
    // has its own key, NvTrackSnapshot:result.
    F().Record("NvTrackSnapshot");
    // The hook receives the cancel word, lock, events and captured time, so it can act as a
    // tracker that works along with the capture. Its return value is the result, and the script is
    // not consulted.
    if (F().trackSnapshot)
        return F().trackSnapshot(request, count, results, cancel, lock, blocksEvent, capturedMs,
                                 limit, resultsEvent);
    return F().Next("NvTrackSnapshot:result");
}

NvStatus NvFmNavResultsReset(SNvEngineContext*) {
    return F().Next("NvFmNavResultsReset");
}
NvStatus NvFmSatTableClear(SNvEngineContext*) {
    return F().Next("NvFmSatTableClear");
}
NvStatus NvFmDpmRegister(SNvEngineContext*, SNvThread*, int32_t priorityLevel, uint32_t,
                         int32_t requestLevel) {
    return F().Next("NvFmDpmRegister:" + std::to_string(priorityLevel) + ":" +
                    std::to_string(requestLevel));
}

int32_t CompressSingleSatelliteRaw(int8_t*, int8_t*, const SNvCompressRequest* request,
                                   const uint8_t*, void*, int32_t*, uint32_t flags) {
    {
        std::lock_guard<std::mutex> hold(F().fakeLock);
        // Only the first PRN of the request is kept, in the order in which the calls arrive.
        F().compressedPrns.push_back(static_cast<uint8_t>(request->prn[0]));
    }
    return F().Next("NvCompressSingleSatelliteRaw:" + std::to_string(flags));
}

// The peak repeats the level passed in. The time and the tap come only from the hook; without one
// they stay unwritten and a fixed negative code is returned.
int32_t HowCorrelateSeries(void*, uint32_t, const int8_t*, int32_t, int32_t, int32_t, int32_t,
                           int32_t, const int8_t*, int32_t, float rangeM, float level, float* peak,
                           float* timeMs, float*, float*, int8_t* tap) {
    F().Record("NvHowCorrelate");
    *peak = level;
    if (F().howSeries) return F().howSeries(rangeM, timeMs, tap);
    return -2453;
}

// Bit synchronisation and the detector's data pointer are plain arithmetic
// on the test's own data: the real ones serve unless an edge is scripted.
float BitSyncFindEdge(const int8_t* block, int32_t reserved1, int32_t reserved2,
                      float residualDopplerHz, int32_t lengthMs, int32_t msPerValue, void* scratch,
                      int16_t* flag) {
    F().Record("NvBitSyncFindEdge");
    if (!F().bitEdgeMs)
        return NvBitSyncFindEdge(block, reserved1, reserved2, residualDopplerHz, lengthMs,
                                 msPerValue, scratch, flag);
    // The flag is optional. A scripted edge clears it, while on the other path the real function
    // sets it.
    if (flag != nullptr) *flag = 0;
    return *F().bitEdgeMs;
}

NvStatus DetectSetDataPointer(void* area, uint32_t ignored) {
    // The real detector gets the area even when the scripted status is a failure. A null area is
    // logged but not passed on.
    if (area != nullptr) NvDetectSetDataPointer(area, ignored);
    return F().Next("NvDetectSetDataPointer");
}

NvStatus NavBitsFindHow(uint8_t*, void*, const SNvSpThresholds*, uint32_t expectedSeconds, void*,
                        void*, uint16_t, const uint8_t*, const uint8_t*, uint32_t* timeOut,
                        int16_t*, uint8_t* quality) {
    // The log keeps the second the flow expected, so a test can check which HOW was searched for.
    F().Record("NvNavBitsFindHow:" + std::to_string(expectedSeconds));
    *timeOut = 0;
    *quality = 0;
    // The hook gives only a status and a quality, so the time output stays at the 0 written above.
    if (F().findHow) return F().findHow(expectedSeconds, quality);
    return F().Next("NvNavBitsFindHow");
}

// The snapshot position fix (aided cold start and autonomous start).
NvStatus NcFixComputePosition(void*, uint32_t, void*, const float*, const SNvGpsTime*,
                              SNvMeasurementSet* set, const SNvGpsTime*, SNvNcFixSatList* list,
                              SNvNcFixSolution* solution, uint32_t allowedMask,
                              uint32_t* rejectedMask, uint32_t* errorFlags, double pdop[2],
                              double hdop[2], double vdop[2], double, int32_t* satelliteCount,
                              uint32_t*) {
    // The inputs are copied before the hook runs, since the solver's set and list are the caller's
    // to change afterwards.
    F().ncFixSet = *set;
    F().ncFixList = *list;
    F().ncFixAllowed = allowedMask;
    F().Record("NvNcFixComputePosition");
    // Without a hook only the status is given and the outputs keep the caller's values.
    if (!F().ncFix) return F().Next("NvNcFixComputePosition");
    NvFlowFakes::NcFixOutcome out;
    // The outcome's own defaults hold for what the hook leaves alone. It is copied to the outputs
    // whatever the status, so a failed fix can still deliver error flags and rejected satellites.
    const NvStatus status = F().ncFix(*set, *list, &out);
    *solution = out.solution;
    *errorFlags = out.errorFlags;
    *rejectedMask = out.rejected;
    for (int i = 0; i < 2; ++i) {
        pdop[i] = out.pdop[i];
        hdop[i] = out.hdop[i];
        vdop[i] = out.vdop[i];
    }
    *satelliteCount = out.used;
    return status;
}

// The automatic mode's start-up requests: recorded, in order.
NvStatus SendCommandReport(SNvEngineContext*, uint32_t code, uint32_t counter) {
    return F().Next("NvFmSendCommandReport:" + std::to_string(code) + ":" +
                    std::to_string(counter));
}
NvStatus StartupRequestApply(SNvEngineContext*, uint32_t bit, uint32_t* refreshMask) {
    char name[48];
    // The bit is written in hexadecimal capitals without a prefix: bit 16 is logged as
    // NvFmStartupRequestApply:10. With eight digits the name takes 33 bytes, which fits the
    // buffer.
    std::snprintf(name, sizeof name, "NvFmStartupRequestApply:%X", bit);
    // Bits are added to the caller's mask, so several requests collect into one. Only the bit
    // asked for can be set, and only when the test listed it in startupRefresh.
    if (refreshMask != nullptr) *refreshMask |= F().startupRefresh & bit;
    return F().Next(name);
}
NvStatus StartupAidingRestart(SNvEngineContext*, uint32_t refreshMask) {
    char name[48];
    // The mask collected by the requests before shows here in the same hexadecimal form.
    std::snprintf(name, sizeof name, "NvFmStartupAidingRestart:%X", refreshMask);
    return F().Next(name);
}

// The engine's table with the fakes in place of its neighbours; what is not
// faked (the bit merge, the rotation, the navigation message's bits, the HOW
// consensus, the navigation's object size: plain arithmetic) stays the
// engine's own.
SNvFmFlowServices FakeServices() {
    // Starting from the engine's own table leaves no entry empty. An entry added to the table
    // later runs the engine's function in the tests until a fake is assigned here.
    SNvFmFlowServices t = NvFmEngineFlowServices();
    t.core.snapRequest = NvFmSnapRequest;
    t.core.snapReadBlock = NvFmSnapReadBlock;
    t.core.hardwareEventReport = NvFmHardwareEventReport;
    t.core.hardwareRestart = NvFmHardwareRestart;
    t.core.driftForSearch = NvFmDriftForSearch;
    t.core.timeInvalidate = NvFmTimeInvalidate;
    t.core.timeTagFromCounter = NvFmTimeTagFromCounter;
    t.core.timeReferenceSet = NvFmTimeReferenceSet;
    t.core.requestTime = NvFmRequestTime;
    t.core.sendNotification = NvFmSendNotification;
    t.core.sendStatus = NvFmSendStatus;
    t.core.navigationRestart = NvFmNavigationRestart;
    t.core.multiSnapSchedule = NvFmMultiSnapSchedule;
    t.core.driftRegressionUpdate = NvFmDriftRegressionUpdate;
    t.core.driftRegressionReset = NvFmDriftRegressionReset;
    t.core.timeReferenceSetFine = NvFmTimeReferenceSetFine;
    t.core.timeReferenceForce = NvFmTimeReferenceForce;
    t.core.timeReferenceRestore = NvFmTimeReferenceRestore;
    t.core.navInfoPublish = NvFmNavInfoPublish;
    t.core.setSystemTime = NvFmSetSystemTime;
    t.core.dpmUnregister = NvFmDpmUnregister;
    t.core.slotSchedulerStart = NvFmSlotSchedulerStart;
    t.core.slotSchedulerStop = NvFmSlotSchedulerStop;
    t.core.satTableUpdate = NvFmSatTableUpdate;
    t.core.setBasePriority = NvFmSetBasePriority;
    t.core.commSend = CommSend;
    t.core.wakeFromStandby = NvFmWakeFromStandby;
    t.core.satTableMarkMeasured = NvFmSatTableMarkMeasured;
    t.core.solutionValidate = NvFmSolutionValidate;
    t.core.solutionQualityGrade = NvFmSolutionQualityGrade;
    t.core.snapSolutionCommit = NvFmSnapSolutionCommit;
    t.core.rangeDopplerSnapPrepare = NvFmRangeDopplerSnapPrepare;
    t.core.navResultsReset = NvFmNavResultsReset;
    t.core.satTableClear = NvFmSatTableClear;
    t.core.dpmRegister = NvFmDpmRegister;
    t.core.sendCommandReport = SendCommandReport;
    t.core.startupRequestApply = StartupRequestApply;
    t.core.startupAidingRestart = StartupAidingRestart;
    // Both size queries must go with the fake trackers: the flows take their work size from here,
    // not from the real tracker's needs.
    t.sp.trackGetMinWorkSize = NvTrackGetMinWorkSize;
    t.sp.trackJobGetWorkPadSize = NvTrackJobGetWorkPadSize;
    t.sp.trackBatch = NvTrackBatch;
    t.sp.trackDetect = TrackDetect;
    t.sp.trackDetectBlock = TrackDetectBlock;
    // A test that needs the real correlation copies the table, puts the engine's entry back here
    // and installs its copy.
    t.sp.howCorrelate = HowCorrelate;
    t.sp.trackReprocess = TrackReprocess;
    t.sp.trackReprocessBlock = TrackReprocessBlock;
    t.sp.detectStcNc = NvDetectStcNc;
    t.sp.trackInBatches = NvTrackInBatches;
    t.sp.codePhaseSave = CodePhaseSave;
    t.sp.searchInit = NvSearchInit;
    t.sp.searchSatellites = NvSearchSatellites;
    t.sp.searchSatellitesLoop = NvSearchSatellitesLoop;
    t.sp.trackSnapshot = TrackSnapshot;
    t.sp.compressSingleSatelliteRaw = CompressSingleSatelliteRaw;
    t.sp.howCorrelateSeries = HowCorrelateSeries;
    // This entry and the next pass through to the engine's functions on the test's data, yet they
    // are replaced so that their calls are logged.
    t.sp.bitSyncFindEdge = BitSyncFindEdge;
    t.sp.detectSetDataPointer = DetectSetDataPointer;
    t.nav.predictVisibleSatellites = NvNavPredictVisibleSatellites;
    t.nav.listSatsAboveMask = NvNavListSatsAboveMask;
    t.nav.runNavSolution = NvFmRunNavSolution;
    t.nav.predictCacheClear = PredictCacheClear;
    t.nav.navAttach = NvNavAttach;
    t.nav.navBitsFindHow = NavBitsFindHow;
    t.nav.ncFixComputePosition = NcFixComputePosition;
    t.nav.navRunFirstFix = NavRunFirstFix;
    // The two regressions compute with the engine's code; they are replaced to log the calls and,
    // for the fit, to keep its points.
    t.nav.regressionFit = RegressionFit;
    t.nav.heightRegression = HeightRegression;
    t.hw.hwGetClockFrequency = NvAgpsHwGetClockFrequency;
    t.hw.hwGetGpsTime = NvAgpsHwGetGpsTime;
    t.hw.hwPowerUp = NvAgpsHwPowerUp;
    t.hw.hwSetReadSize = NvAgpsHwSetReadSize;
    t.hw.hwAbortCapture = NvAgpsHwAbortCapture;
    t.hw.hwRestart = NvAgpsHwRestart;
    t.hw.hwGetMaxChannels = NvAgpsHwGetMaxChannels;
    t.hw.hwGetBoardParam = NvAgpsHwGetBoardParam;
    t.aiding.aidingUpdatesApply = NvFmAidingUpdatesApply;
    t.aiding.admIsComplete = NvAdmIsComplete;
    t.aiding.aidingStore = NvFmAidingStore;
    t.aiding.navBitsSources = NavBitsSources;
    t.aiding.admCheckExpired = NvAdmCheckExpired;
    t.aiding.admBuildRequest = NvAdmBuildRequest;
    t.aiding.admMarkPublish = NvAdmMarkPublish;
    t.aiding.subframeDecode = NvFmSubframeDecode;
    t.aiding.ephemerisStore = NvFmEphemerisStore;
    t.aiding.admGetActiveData = NvAdmGetActiveData;
    t.aiding.admCheckRequired = NvAdmCheckRequired;
    t.aiding.admClear = NvAdmClear;
    t.aiding.checkEphemerisRequired = NvFmCheckEphemerisRequired;
    t.aiding.checkTlmRequired = NvFmCheckTlmRequired;
    t.aiding.checkAlmanacRequired = NvFmCheckAlmanacRequired;
    t.aiding.checkIonosphereRequired = NvFmCheckIonosphereRequired;
    return t;
}

}  // namespace

// Built once and kept until the program ends, so its address stays valid for the installed
// services. It is const and shared by the tests: one that needs other entries changes a copy, and
// the next Reset installs this table again.
const SNvFmFlowServices& NvFlowFakes::Services() {
    static const SNvFmFlowServices services = FakeServices();
    return services;
}
