// The signal test flow and its report.
#include "SignalTest.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "AutonomousTimeSync.h"
#include "FmClockDrift.h"
#include "FmContext.h"
#include "FmHardware.h"
#include "FmSharedStates.h"
#include "NvCommMessage.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvLog.h"
#include "VerifyHow.h"

// Runs a one-satellite receiver check as nested state tables and sends the satellite's filtered
// level as a message. SignalTestSM sets the job executors' mode, powers up, searches a raw capture
// for one satellite and then repeats 512-ms tracking captures. A failure goes through hardware
// recovery back to initialisation and a new search, while an abort in tracking or recovery ends
// the test. The states talk through the engine context: a prepare state fills snapRequest for the
// capture after it, a detection fills flow->measurements, and the reports and later states read
// that set, so the row order matters.
#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kFlowModeSignalTest = 5;
// The level filter takes any negative reported level as "no reading yet", so this value makes the
// next reading seed it.
constexpr float kNoLevel = -1.0f;
constexpr float kLevelStep = 3.0f;
// The search captures 64 ms but processes 16 ms of it; the verify request keeps the same capture
// length and processes all 64 ms.
constexpr uint32_t kSearchLengthMs = 64;
constexpr uint16_t kSearchProcessMs = 16;
constexpr uint16_t kVerifyProcessMs = 64;
constexpr uint32_t kTrackLengthMs = 512;
constexpr uint8_t kSubBlockMs = 2;
constexpr uint32_t kDopplerWidthHz = 1000;
constexpr float kAlignmentOffsetS = 0.68f;
constexpr uint16_t kRawCaptureWord = 1024;

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}

// What both reports do first: one satellite at most, stamped now.
SNvGpsTime ReportStart(SNvEngineContext* c) {
    SNvGpsTime now{};
    NvTimeNow(&now);
    SNvMeasurementSet& set = c->flow->measurements;
    if (set.count > 1) set.count = 1;
    c->navSolution.satellitesUsed = set.count;
    NvFmSetTimeTo(&set, now);
    c->navSolution.time = now;
    return now;
}

// The message holds a pointer to info, which is a local of the reporting function and so lives
// only until that function returns.
NvStatus SendSatInfo(SNvEngineContext* c, const SNvGpsTime& now, SNvSatInfoResult* info) {
    SNvCommMessageList list{};
    list.count = 1;
    list.messages[0].key = ENvCommKeySatInfoResult;
    list.messages[0].time = now;
    list.messages[0].payload = info;
    return NvFmFlowServices().core.commSend(c, &list);
}

// The (PRN, C/N0) list of the engine from the set: measured satellites
// refresh their entry or take a new one, at most 16.
void RefreshLevels(SNvLevelList* levels, const SNvMeasurementSet& set) {
    // With a full list a satellite without an entry is skipped, but the loop goes on because a
    // later one may still have an entry to refresh. Levels are stored as measured, without the
    // offset that the reports add.
    for (uint32_t i = 0; i < set.count && i < kNvMaxMeasurements; ++i) {
        const SNvSvMeasurement& m = set.entries[i];
        uint32_t k = 0;
        while (k < levels->count && levels->entries[k].prn != m.prn) ++k;
        if (k == levels->count) {
            if (levels->count >= kNvLevelListMax) continue;
            ++levels->count;
        }
        levels->entries[k] = {m.prn, m.level};
    }
}

// ---- The raw detection of one satellite --------------------------------

// Searches the requested-satellite list in the capture for the wanted
// number of satellites into the current measurement set.
NvStatus DetectAutonomousSearch(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvFmWorkPad& pad = c->fmWorkPad;
    const uint32_t needed = NvFmFlowServices().sp.trackGetMinWorkSize();
    // The search works in the shared work pad, so a missing or short pad is refused before the
    // measurement set is touched.
    if (pad.pointer == nullptr || pad.size < needed) {
        FM_TRACE(NVLOG_ERROR, "aS1,%u,%u", pad.size, needed);
        return EnvInSufficientWorkPadSize;
    }
    SNvMeasurementSet& set = f.measurements;
    set = SNvMeasurementSet{};
    SNvSnapResult results[kNvMaxMeasurements]{};
    uint16_t count = 0;
    float frequencyOffset = 0.0f;
    uint8_t auxiliary = 0;
    // The wanted count and the candidate list are handed over as local copies, so what the search
    // writes through these pointers does not reach the flow's own values.
    uint8_t wanted = f.common.wantedCount;
    SNvCandidateList candidates = f.searchList;
    const int r = NvFmFlowServices().sp.trackInBatches(
        &c->snapRequest, f.sampleData, reinterpret_cast<SNvTrackWork*>(pad.pointer), pad.size,
        &c->spThresholds.ncfix, NvFmSearchDrift(c), &count, results, &auxiliary, &frequencyOffset,
        &wanted, &c->snapRequest.predictedList, &candidates, nullptr, 0, 0);
    // Keeps the copy below within both the results array and the set's entries, whatever count the
    // search gives back.
    count = std::min<uint16_t>(count, kNvMaxMeasurements);
    std::copy_n(results, count, set.entries);
    set.count = count;
    set.kind = count != 0 ? 1 : 0;
    set.lengthMs = c->snapRequest.processLengthMs;
    NvFmSetTimeTo(&set, NvFmTagTime(c->snapRequest.timeTag));
    FM_TRACE(NVLOG_DEBUG1, "aS2,%d,%d", r, count);
    return r < 0 ? r : ENvOk;
}

// ---- Tables ---------------------------------------------------------------

#define H(fn) \
    { .handler = fn }
#define M(m) \
    { .machine = &m }
// Where a table also lists ENvAborted, that row stands ahead of this catch-all, so that an abort
// can be told from other failures.
constexpr int32_t kAny = ENvAnyFailure;

namespace DetectRow {
// These enumerators are row indices used as transition targets, so they must stay in the order of
// the state table. They repeat the handlers' names, and some occur in several tables, which is why
// each enum has its own namespace.
enum : int16_t {
    DetectSatellitesPrepareSnap,
    RequestNoneTrackingSnap,
    FmServiceSnapWait,
    CreateReqSatsList,
    DetectAutonomousSearch,
    DetectAutonomousTerminate,
    End
};
}  // namespace DetectRow
// Every working row shares this exit: a failure skips the remaining steps and goes to the last
// row.
const SNvStateTransition kDetectEnd[] = {{kAny, DetectRow::DetectAutonomousTerminate}};
const SNvState kDetectStates[] = {
    {ENvStateActionTransitions, H(DetectSatellitesPrepareSnap), 0, nullptr, 1, kDetectEnd, 0,
     "DetectSatellitesPrepareSnap"},
    {ENvStateActionTransitions, H(RequestNoneTrackingSnap), 0, nullptr, 1, kDetectEnd, 0,
     "RequestNoneTrackingSnap"},
    {ENvStateActionTransitions, H(FmServiceSnapWait), 0, nullptr, 1, kDetectEnd, 0,
     "FmServiceSnapWait"},
    {ENvStateActionTransitions, H(CreateReqSatsList), 0, nullptr, 1, kDetectEnd, 0,
     "CreateReqSatsList"},
    {ENvStateActionTransitions, H(DetectAutonomousSearch), 0, nullptr, 1, kDetectEnd, 0,
     "DetectAutonomousSearch"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0,
     "DetectAutonomousTerminate"},
};
// Catches a row added to just one of the table and the enum. It compares counts, so two swapped
// rows would pass and send transitions to the wrong state.
static_assert(std::size(kDetectStates) == DetectRow::End);
const SNvStateMachine DetectAutonomousSatellitesSM = {"DetectAutonomousSatellitesSM", kDetectStates,
                                                      std::size(kDetectStates)};

namespace FindRow {
enum : int16_t {
    SignalTestPrepareSnap,
    DetectAutonomousSatellitesSM,
    FindSatellitesCheckResults,
    CopyAidingFromResults,
    SignalTestPrepareVerifySnap,
    UpdateDownloadList,
    FindSatellitesTerminate,
    End
};
}  // namespace FindRow
const SNvStateTransition kFindEnd[] = {{kAny, FindRow::FindSatellitesTerminate}};
// The order is the data path: set up the request, detect into the measurement set, check that
// something was found, take aiding from it, and then set up the verify request. A set without
// satellites fails at the check and skips the rows that need one.
const SNvState kFindStates[] = {
    {ENvStateActionTransitions, H(SignalTestPrepareSnap), 0, nullptr, 1, kFindEnd, 0,
     "SignalTestPrepareSnap"},
    {ENvStateNested, M(DetectAutonomousSatellitesSM), 0, nullptr, 1, kFindEnd, 0, ""},
    {ENvStateActionTransitions, H(FindSatellitesCheckResults), 0, nullptr, 1, kFindEnd, 0,
     "FindSatellitesCheckResults"},
    {ENvStateActionTransitions, H(CopyAidingFromResults), 0, nullptr, 1, kFindEnd, 0,
     "CopyAidingFromResults"},
    {ENvStateActionTransitions, H(SignalTestPrepareVerifySnap), 0, nullptr, 1, kFindEnd, 0,
     "SignalTestPrepareVerifySnap"},
    {ENvStateActionTransitions, H(UpdateDownloadList), 0, nullptr, 1, kFindEnd, 0,
     "UpdateDownloadList"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "FindSatellitesTerminate"},
};
static_assert(std::size(kFindStates) == FindRow::End);

namespace BlockRow {
enum : int16_t {
    FmServiceSnapWait,
    SyncSystemBitDetectSatellites,
    UpdateDownloadList,
    PredictNextBlockSnapTime,
    TrackSatellitesHandleBlockTerminate,
    End
};
}  // namespace BlockRow
const SNvStateTransition kBlockEnd[] = {{kAny, BlockRow::TrackSatellitesHandleBlockTerminate}};
const SNvState kBlockStates[] = {
    {ENvStateActionTransitions, H(FmServiceSnapWait), 0, nullptr, 1, kBlockEnd, 0,
     "FmServiceSnapWait"},
    {ENvStateActionTransitions, H(SyncSystemBitDetectSatellites), 0, nullptr, 1, kBlockEnd, 0,
     "SyncSystemBitDetectSatellites"},
    {ENvStateActionTransitions, H(UpdateDownloadList), 0, nullptr, 1, kBlockEnd, 0,
     "UpdateDownloadList"},
    {ENvStateActionTransitions, H(PredictNextBlockSnapTime), 0, nullptr, 1, kBlockEnd, 0,
     "PredictNextBlockSnapTime"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0,
     "TrackSatellitesHandleBlockTerminate"},
};
static_assert(std::size(kBlockStates) == BlockRow::End);

namespace TrackRow {
enum : int16_t {
    TrackSatellitesPrepareSnap,
    RequestNoneTrackingSnap,
    TrackSatellitesHandleBlockSM,
    TrackSatellitesTerminate,
    End
};
}  // namespace TrackRow
const SNvStateTransition kTrackEnd[] = {{kAny, TrackRow::TrackSatellitesTerminate}};
// One pass is one capture: request it, then handle its block. The request row carries
// NvFmTrackBitSnapPrepare as its user data. The nested row needs no transitions, as the row after
// it is already the exit.
const SNvState kTrackStates[] = {
    {ENvStateActionTransitions, H(TrackSatellitesPrepareSnap), 0, nullptr, 1, kTrackEnd, 0,
     "TrackSatellitesPrepareSnap"},
    {ENvStateActionTransitions, H(RequestNoneTrackingSnap), 0, nullptr, 1, kTrackEnd,
     reinterpret_cast<uintptr_t>(&NvFmTrackBitSnapPrepare), "RequestNoneTrackingSnap"},
    {ENvStateNested, M(TrackSatellitesHandleBlockSM), 0, nullptr, 0, nullptr, 0, ""},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "TrackSatellitesTerminate"},
};
static_assert(std::size(kTrackStates) == TrackRow::End);

namespace SignalTestRow {
enum : int16_t {
    SignalTestCleanJobs,
    SignalTestInitilize,
    FindSatellitesSM,
    TrackSatellitesSM,
    HandleHardwareRecovery,
    SignalTestTerminate,
    End
};
}  // namespace SignalTestRow
const SNvStateTransition kInitT[] = {{kAny, SignalTestRow::HandleHardwareRecovery}};
const SNvStateTransition kFindT[] = {{kAny, SignalTestRow::HandleHardwareRecovery}};
// Success leads back to the same machine, which makes the tracking loop: each round prepares and
// requests a new capture. An abort ends the test, and another failure, such as a lost satellite,
// goes to recovery.
const SNvStateTransition kTrackT[] = {{ENvAborted, SignalTestRow::SignalTestTerminate},
                                      {kAny, SignalTestRow::HandleHardwareRecovery},
                                      {0, SignalTestRow::TrackSatellitesSM}};
// Recovery leads to initialisation whether it worked or not, so the test keeps trying until it is
// aborted.
const SNvStateTransition kRecoveryT[] = {{ENvAborted, SignalTestRow::SignalTestTerminate},
                                         {kAny, SignalTestRow::SignalTestInitilize},
                                         {0, SignalTestRow::SignalTestInitilize}};
const SNvState kSignalTestStates[] = {
    {ENvStateAction, H(SignalTestCleanJobs), 0, nullptr, 0, nullptr, 0, "SignalTestCleanJobs"},
    {ENvStateActionTransitions, H(SignalTestInitilize), 0, nullptr, 1, kInitT, 0,
     "SignalTestInitilize"},
    {ENvStateNested, M(FindSatellitesSM), 0, nullptr, 1, kFindT, 0, ""},
    {ENvStateNested, M(TrackSatellitesSM), 0, nullptr, 3, kTrackT, 0, ""},
    {ENvStateActionTransitions, H(HandleHardwareRecovery), 0, nullptr, 3, kRecoveryT, 0,
     "HandleHardwareRecovery"},
    {ENvStateAction, H(SignalTestTerminate), 0, nullptr, 0, nullptr, 0, "SignalTestTerminate"},
};
static_assert(std::size(kSignalTestStates) == SignalTestRow::End);

#undef H
#undef M

}  // namespace

const SNvStateMachine FindSatellitesSM = {"FindSatellitesSM", kFindStates, std::size(kFindStates)};
const SNvStateMachine TrackSatellitesHandleBlockSM = {"TrackSatellitesHandleBlockSM", kBlockStates,
                                                      std::size(kBlockStates)};
const SNvStateMachine TrackSatellitesSM = {"TrackSatellitesSM", kTrackStates,
                                           std::size(kTrackStates)};
const SNvStateMachine SignalTestSM = {"SignalTestSM", kSignalTestStates,
                                      std::size(kSignalTestStates)};

// ---- Report ---------------------------------------------------------------

float NvFmSignalLevelFilter(float* reported, float* mean, float reading) {
    if (*reported < 0.0f) {
        *reported = reading;
        *mean = reading;
        return *reported;
    }
    *mean = (*mean + reading) * 0.5f;
    // The step is measured from the reported level and not from the mean, so a slow drift shows
    // once it has added up to 3 dB.
    if (std::fabs(reading - *reported) >= kLevelStep) *reported = *mean;
    return *reported;
}

// Each call with a satellite in the set advances the filter, so call it once per measurement; a
// second call would weigh the same reading twice. An empty set sends a message with no entries and
// leaves the filter alone.
NvStatus NvFmSignalTestReport(SNvEngineContext* context, float offset) {
    if (context == nullptr) return ENvInvalidArgument;
    SNvEngineContext* c = context;
    const SNvGpsTime now = ReportStart(c);
    SNvSatInfoResult info{};
    const SNvMeasurementSet& set = c->flow->measurements;
    if (set.count != 0) {
        const SNvSvMeasurement& m = set.entries[0];
        SNvSignalTestState& t = c->flow->signalTest;
        c->navSolution.satellitesUsedList[0] = m.prn;
        info.entries[0].satellite = m.prn;
        info.entries[0].level =
            NvFmSignalLevelFilter(&t.reportedLevel, &t.meanLevel, m.level + offset);
        info.count = 1;
    }
    return SendSatInfo(c, now, &info);
}

NvStatus NvFmSignalTestReportEmpty(SNvEngineContext* context) {
    if (context == nullptr) return ENvInvalidArgument;
    const SNvGpsTime now = ReportStart(context);
    SNvSatInfoResult info{};
    return SendSatInfo(context, now, &info);
}

// ---- States ---------------------------------------------------------------

NvStatus SignalTestCleanJobs(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    NvStatus st =
        c->jobe != nullptr ? NvJobsExecutorSetMode(c->jobe, kFlowModeSignalTest, nullptr) : ENvOk;
    if (st == ENvOk && c->jenf != nullptr)
        NvJobsExecutorSetMode(c->jenf, kFlowModeSignalTest, nullptr);
    return previousResult;
}

// Runs at the start and again after each recovery, so it has to undo all that a failed round left
// behind. The engine flag set here stays on through recoveries until SignalTestTerminate clears
// it.
NvStatus SignalTestInitilize(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    SNvSnapRequest& r = c->snapRequest;

    NvFmFlowServices().core.setBasePriority(c, c->basePriority[0]);
    c->engineState.fetch_or(kNvStateSignalTest);
    f.signalTest.bitSynchronised = 0;
    // The mean needs no reset, because the first reading after this overwrites both values.
    f.signalTest.reportedLevel = kNoLevel;
    NvFmSignalTestReportEmpty(c);
    FM_TRACE(NVLOG_DEBUG1, "aS3");

    // The status is kept and not returned at once, since the resets that follow must happen even
    // when the power-up fails.
    const NvStatus result = NvFmFlowPowerUp(c);
    const bool poweredUp = result >= 0;
    NvFmNavigationAttachOnce(c);

    c->engineState.fetch_and(~kNvStateRegression);
    c->tagUpdatesReference = 0;
    r.driftCorrection = 0.0f;
    f.measurements.driftCorrection = 0.0f;
    r.searchWindow = 0;
    // The search copies this as its wanted number, which makes the test look for a single
    // satellite.
    f.common.wantedCount = 1;
    c->snapshotKind = ENvSnapSingle;
    f.timeSync.bitsStart = 0;
    c->initialLatitude = 0.0;
    c->initialLongitude = 0.0;
    c->initialAltitude = 0.0;

    // Old predictions, measurements and the last solution are cleared only after a successful
    // power-up; on a failure they stay as they were.
    if (poweredUp) {
        for (SNvTimeSyncSlot& slot : f.timeSync.slots) slot = SNvTimeSyncSlot{};
        r.predictedList = SNvSatPredictionList{};
        f.measurements = SNvMeasurementSet{};
        f.timeSync.newReferenceCounter = 0;
        f.timeSync.newReferenceTime = SNvGpsTime{};
        c->navSolution = SNvNavResult{};
    }
    f.signalTest.noSatelliteCount = 0;
    if (result < 0) return result;
    // The slots' data-bit shifts stay as they are.
    f.timeSync.resultCount = 0;
    // Marks every slot as pending with no blocks counted. This comes after the slots were cleared
    // above, as the clearing would wipe the marks.
    for (int i = 0; i < kNvTimeSyncSlots; ++i) {
        f.timeSync.slots[i].pending = 1;
        f.timeSync.slots[i].blockCounter = 0;
        f.timeSync.results[i] = 0.0;
    }
    return result;
}

// Sets up the raw search capture. Fields such as snapTracking, detectOnly and timingOffsetS are
// written even where they look like defaults, because a tracking round before a recovery leaves
// its own values in the same request.
NvStatus SignalTestPrepareSnap(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvSnapRequest& r = c->snapRequest;
    c->engineState.fetch_and(~kNvStateAidedProcessing);
    r.blockSizeCode = kRawCaptureWord;
    r.snapTracking = 0;
    r.blockLengthMs = 0;
    r.snapPeriodTenths = 1;
    r.timingOffsetS = kAlignmentOffsetS;
    r.detectOnly = 1;
    r.snapLengthMs = kSearchLengthMs;
    r.processLengthMs = kSearchProcessMs;
    c->flow->common.scheduleOffset = 0;
    return ENvOk;
}

// An empty set is reported and returned as a failure, which leaves the find machine, and
// SignalTestSM then goes through recovery to a fresh search. Otherwise the PRNs go into the
// solution's list, up to its size, before it is published.
NvStatus FindSatellitesCheckResults(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    const SNvMeasurementSet& set = c->flow->measurements;
    if (set.count == 0) {
        FM_TRACE(NVLOG_INFO, "aS5");
        NvFmSignalTestReportEmpty(c);
        return ENvGeneralFailure;
    }
    SNvNavResult& solution = c->navSolution;
    solution.satellitesUsed = set.count;
    const uint32_t n = std::min<uint32_t>(set.count, kNvNavUsedListSize);
    for (uint32_t i = 0; i < n; ++i) solution.satellitesUsedList[i] = set.entries[i].prn;
    return NvFmFlowServices().core.navInfoPublish(c, &c->flow->measurements, &solution,
                                                  &c->snapRequest.predictedList);
}

// TrackSatellitesPrepareSnap later overwrites the lengths, the period and the timing offset. It
// does not touch the verification flag, the search window, the block size code or the schedule
// offset, so these settings outlast this state.
NvStatus SignalTestPrepareVerifySnap(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvSnapRequest& r = c->snapRequest;
    r.timingOffsetS = kAlignmentOffsetS;
    r.blockSizeCode = kRawCaptureWord;
    r.snapLengthMs = kSearchLengthMs;
    r.processLengthMs = kVerifyProcessMs;
    c->flow->common.verification = 1;
    r.snapTracking = 0;
    r.blockLengthMs = 0;
    r.snapPeriodTenths = 1;
    r.detectOnly = 1;
    c->flow->common.scheduleOffset = 0;
    r.searchWindow = kDopplerWidthHz;
    return ENvOk;
}

// Runs before every tracking capture and is where a round notices an abort. The period of 10
// tenths gives one capture, and so one report, about each second.
NvStatus TrackSatellitesPrepareSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvSnapRequest& r = c->snapRequest;
    r.snapLengthMs = kTrackLengthMs;
    r.processLengthMs = kTrackLengthMs;
    // Must be zero for each new capture, because SyncSystemBitDetectSatellites pairs up the
    // channel records only on block 0.
    c->flow->signalTest.blockCounter = 0;
    r.snapTracking = 1;
    r.subBlockMs = kSubBlockMs;
    r.blockLengthMs = 0;
    r.snapPeriodTenths = 10;
    r.timingOffsetS = 0.0f;
    r.detectOnly = 0;
    r.boardParamArg = 0;
    return ENvOk;
}

NvStatus SyncSystemBitDetectSatellites(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    SNvSignalTestState& t = f.signalTest;
    SNvSnapRequest& r = c->snapRequest;
    SNvMeasurementSet& set = f.measurements;

    // Old entries are wiped and not just uncounted, so no earlier satellite's values remain in the
    // set when the detection finds nothing.
    std::fill(std::begin(set.entries), std::end(set.entries), SNvSvMeasurement{});
    set.count = 0;
    NvFmBoardOffset(c);

    // Done once per capture: a second pass would halve the channel count and double the taps
    // again. Eight records become four, with records 0 and 1 forming channel 0 and records 2 and 3
    // channel 1. Working in place is sound because the source index 2i is never below the target
    // i.
    if (t.blockCounter == 0) {
        // A satellite's two windows become one channel of 30 taps; the
        // second window's gain goes where the detection reads it.
        r.channelCount =
            static_cast<uint16_t>(std::min<uint32_t>(r.channelCount, kNvMaxCaptureChannels) / 2);
        r.tapsPerChannel = static_cast<uint8_t>(r.tapsPerChannel * 2);
        for (uint32_t i = 0; i < r.channelCount; ++i) {
            const int32_t secondGain = r.channels[2 * i + 1].gainExponent;
            r.channels[i] = r.channels[2 * i];
            r.channels[i].gainExponent2 = secondGain;
        }
    }

    const SNvGpsTime captured = NvFmTagTime(r.timeTag);
    int16_t integratedMs = 0;
    const int32_t length = r.processLengthMs;
    // Block 0 starts at the board parameter, and each further block 512 ms later.
    const int16_t startMs = static_cast<int16_t>(r.boardParam + kTrackLengthMs * t.blockCounter);
    NvFmFlowServices().sp.detectStcNc(
        r.tapsPerChannel, &set.count, set.entries, r.channels, r.channelCount, r.slotCount,
        reinterpret_cast<const int8_t*>(f.sampleData), length, length,
        static_cast<int32_t>(t.bitSynchronised), r.subBlockMs, c->fmWorkPad.pointer,
        c->fmWorkPad.size, &c->spThresholds, &captured, startMs, 0, &integratedMs);

    // The solution is published with the capture time, ahead of the report, which replaces the
    // set's time and cuts the set to one satellite.
    NvFmSetTimeTo(&set, captured);
    NvStatus result =
        NvFmFlowServices().core.navInfoPublish(c, &set, &c->navSolution, &r.predictedList);
    const NvStatus published = result;
    NvFmSignalTestReport(c, kNvSignalTestLevelOffset);
    if (published >= 0)
        result = NvFmFlowServices().core.satTableUpdate(c, set.entries, 1, captured.week,
                                                        captured.seconds, captured.nanoseconds);

    ++t.blockCounter;
    // The report stamped the set with the current time, so the capture time is put back for the
    // states that follow.
    NvFmSetTimeTo(&set, captured);
    set.lengthMs = static_cast<uint16_t>(r.snapLengthMs);
    // Losing the satellite is a failure on purpose: it leaves the tracking loop, and after
    // recovery the search starts over with an empty level filter.
    if (set.count == 0) {
        ++t.noSatelliteCount;
        FM_TRACE(NVLOG_INFO, "aS6,%d", t.noSatelliteCount);
        NvFmSignalTestReportEmpty(c);
        return ENvGeneralFailure;
    }
    set.kind = 1;
    set.count = 1;
    RefreshLevels(&f.levels, set);
    return result;
}

// Undoes the initialisation: the engine flag goes off, the hardware is restarted and the base
// priority changes from entry 0 to entry 2. The previous result passes through, so the caller sees
// why the test ended.
NvStatus SignalTestTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    c->engineState.fetch_and(~kNvStateSignalTest);
    c->flow->signalTest.bitSynchronised = 0;
    NvFmFlowServices().core.hardwareRestart(c);
    NvFmFlowServices().core.setBasePriority(c, c->basePriority[2]);
    FM_TRACE(NVLOG_DEBUG1, "aS7,%d", previousResult);
    return previousResult;
}
