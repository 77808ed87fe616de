// The autonomous start's top machine with its own states and guards.
#include "AutonomousStart.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

#include "AutomaticMode.h"
#include "AutonomousDownload.h"
#include "AutonomousHowSearch.h"
#include "AutonomousPosition.h"
#include "AutonomousSearch.h"
#include "AutonomousSubframe.h"
#include "AutonomousTime.h"
#include "AutonomousTimeSync.h"
#include "FmContext.h"
#include "FmHardware.h"
#include "FmLevels.h"
#include "FmSatLists.h"
#include "FmSharedStates.h"
#include "FmTime.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvHistory.h"
#include "NvLog.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr int32_t kFoundAgeLimitS = 45;
constexpr uint16_t kCaptureBlocks = 13;
constexpr uint16_t kLastBlockMs = 512;
constexpr uint8_t kNoSubframe = 5;
constexpr uint8_t kRequiredEphemeris = 3;
constexpr uint8_t kBitsJobType = 11;
constexpr uint8_t kJobeTypesToEnd[] = {8, 11, 11, 12, 17};

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}

bool TimeSet(const SNvGpsTime& t) {
    return t.week != 0 || t.seconds != 0 || t.nanoseconds != 0;
}

// A record a job still holds (queued or running) is left to it.
void BitsRecordClear(SNvFlowJobRecord* r) {
    const uint8_t state = r->header.state.load();
    if (state == ENvJobQueued || state == ENvJobRunning) return;
    r->header.type = 0;
    r->header.abortRequest.store(0);
    r->prn = 0;
    std::memset(r->fields, 0, sizeof(r->fields));
    std::memset(r->blocks, 0, sizeof(r->blocks));
    r->header.state.store(ENvJobFree);
}

// The work area that a change of flow mode clears: everything of the
// record but the two job-independent times, the block bookkeeping and the
// failed search count.
void ClearWorkArea(SNvEngineContext* c) {
    SNvFlowState& f = *c->flow;
    SNvAutonomousRecord& a = f.autonomous;
    for (uint32_t k = 0; k < 3; ++k) c->flowInputs.sfNeed[k].required = 0;
    for (uint32_t& m : f.sfNeed) m = 0;
    a.preciseOrbitMask = 0;
    a.timeSourceMask = 0;
    std::fill(std::begin(a.collectedMasks), std::end(a.collectedMasks), 0u);
    f.downloadList.set = SNvMeasurementSet{};
    std::fill(std::begin(f.downloadList.times), std::end(f.downloadList.times), SNvGpsTime{});
    std::fill(std::begin(f.downloadList.ages), std::end(f.downloadList.ages), 0);
    NvFmSearchJobClear(&a.additionJob, kNvAdditionSearchJobType);
    NvFmSearchJobClear(&a.searchJob, kNvSearchJobType);
    a.bitsReady = 0;
    a.bitsJobRan = 0;
    a.timeComputed = 0;
    a.timeSynchronised = 0;
    a.timeCorrectionS = 0;
    a.timeCorrectionNs = 0;
    for (SNvFlowJobRecord& r : f.jobRecords) BitsRecordClear(&r);
    c->engineState.fetch_and(~kNvStateSnapJobInFlight);
}

}  // namespace

// ---- States -------------------------------------------------------------------

NvStatus AutonomousCleanJobs(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    bool jobeChanged = false, jenfChanged = false;
    const NvStatus jobe = c->jobe != nullptr
                              ? NvJobsExecutorSetMode(c->jobe, kNvFlowModeAutonomous, &jobeChanged)
                              : ENvOk;
    if (c->jenf != nullptr) NvJobsExecutorSetMode(c->jenf, kNvFlowModeAutonomous, &jenfChanged);
    if (jenfChanged || (jobe != ENvOk && jobeChanged)) {
        FM_TRACE(NVLOG_DEBUG1, "aN1");
        ClearWorkArea(c);
    }
    if (c->flow->autonomous.searchDone == 0)
        NvEventCreate(&c->flow->autonomous.searchDone, "SnapProcessDone");
    return previousResult;
}

NvStatus AutonomousInitilizeNew(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvAutonomousRecord& a = f.autonomous;
    SNvSnapRequest& r = c->snapRequest;

    FM_TRACE(NVLOG_DEBUG1, "aN2");
    NvFmFlowServices().core.sendStatus(c, "CS");

    a.firstPositionAttempts = 0;
    f.sfNeed[3] = f.sfNeed[4] = 0;
    f.downloadList.set = SNvMeasurementSet{};
    std::fill(std::begin(f.downloadList.times), std::end(f.downloadList.times), SNvGpsTime{});
    a.downloadStart = SNvGpsTime{};
    for (SNvDecodeSlot& slot : f.decodeSlots) {
        slot = SNvDecodeSlot{};
        slot.iode = -1;
    }
    f.timeSync = SNvTimeSyncArea{};
    for (SNvFlowJobRecord& r : f.jobRecords) BitsRecordClear(&r);
    a.failedHowSearches = 0;

    if (!NvFmPositionIsSet(c)) c->noLastPosition = 1;

    const NvStatus result = NvFmFlowPowerUp(c);

    if (c->measurementHistory != nullptr) NvHistoryClear(c->measurementHistory);
    r.predictedList = SNvSatPredictionList{};
    f.measurements = SNvMeasurementSet{};
    c->navSolution = SNvNavResult{};
    // A cleared solution is no fix (a state of 0 would read as one at 0, 0).
    c->navSolution.fixState = kNvFixStateNoFix;
    NvFmFlowServices().core.navInfoPublish(c, &f.measurements, &c->navSolution, &r.predictedList);

    NvFmNavigationAttachOnce(c);
    // The navigation keeps its clock drift across its resets: one kept from
    // another flow's solution (an aided start's from aliases, thousands of
    // m/s) would put every prediction of this start off, its first
    // position's too. This start finds the drift from the signal.
    NvFmNavigationRestartWithoutDrift(c);

    a.newSatellitesAllowed = c->working.maxSatellitesForSearch;
    a.captureBlocks = kCaptureBlocks;
    a.timeBlocks = kCaptureBlocks;
    a.lastBlockMs = kLastBlockMs;
    a.captureEndMs = 0;
    c->snapshotKind = ENvSnapSingle;
    // A plan an earlier flow left holds capture times already past: the
    // refresh would take one, and every capture after it would start behind
    // the counter.
    c->multiSnapSlotMask = 0;
    c->tagUpdatesReference = 1;
    a.frameFound = 0;
    a.howJobFailures = 0;
    a.subframeIndex = 0;
    a.clearRecordsMark = 0;
    a.driftTimeFlag = 0;
    a.bitsJobRan = 0;
    a.timeComputed = 0;
    a.timeSynchronised = 0;
    {
        std::lock_guard<std::mutex> guard(c->power.suspendLock);
        a.timeAidAtStart = c->power.lastTimeSync;
    }
    a.handOverWatch.store(1);
    if (result >= 0) {
        for (SNvTimeSyncSlot& slot : f.timeSync.slots)
            slot = SNvTimeSyncSlot{0, 1, 0.0f, 0.0f, {}, 0, -1};
        std::fill(std::begin(f.timeSync.results), std::end(f.timeSync.results), 0.0);
        f.timeSync.resultCount = 0;
        r.predictedList = SNvSatPredictionList{};
        f.measurements = SNvMeasurementSet{};
    }

    c->engineState.fetch_or(kNvStateNoPositionYet | kNvStateSearchAllowed);
    c->engineState.fetch_and(~(kNvStateSubframeStream | kNvStateResultsListReady |
                               kNvStateBestSaved | kNvStateAttemptsExhausted |
                               kNvStateVerificationNeeded));
    // A best result of an earlier run is not this run's.
    NvLockAcquire(c->maintenanceSnapResultsLock);
    c->flow->bestSnap.valid = 0;
    NvLockRelease(c->maintenanceSnapResultsLock);
    a.dataBitShift = -1;
    std::fill(std::begin(a.collectedMasks), std::end(a.collectedMasks), 0u);
    c->positionSource = ENvPositionNone;
    a.savedCaptureMs = 0;
    a.savedProcessMs = 0;
    if (c->measurementHistory != nullptr) NvHistoryClear(c->measurementHistory);
    return result;
}

NvStatus CheckIfTimeSynchronize(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAutonomousRecord& a = c->flow->autonomous;
    if (a.timeSynchronised.load() == 0 && c->jobe != nullptr)
        NvJobsExecutorWaitType(c->jobe, kBitsJobType, kNvJobTypeNone);
    const NvStatus result = a.timeSynchronised.load() != 0 ? ENvOk : ENvGeneralFailure;
    if (a.clearRecordsMark.load() != 0) {
        for (SNvFlowJobRecord& r : c->flow->jobRecords) BitsRecordClear(&r);
        a.clearRecordsMark.store(0);
    }
    FM_TRACE(NVLOG_INFO, "aN4,%u", a.timeSynchronised.load());
    return result;
}

NvStatus UpdateSatellitesResultsList(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvAutonomousRecord& a = f.autonomous;
    SNvSnapRequest& r = c->snapRequest;

    a.newSatellitesAllowed = 0;
    c->tagUpdatesReference = 1;
    uint8_t level = 0;
    NvLogGetLevel(&level);
    a.savedLogLevel = level;
    if (level > kNvDownloadLogLevel) NvLogSetLevel(kNvDownloadLogLevel);

    a.processingSubframe = kNoSubframe;
    a.requiredEphemeris = kRequiredEphemeris;
    a.resultsListByte = 1;
    a.downloadByte = 0;
    f.levels = SNvLevelList{};
    a.staleCapture = 0;
    a.driftTimeFlag = 0;
    {
        std::lock_guard<std::mutex> hold(c->settingsLock);
        c->working.useLtEphemeris = 1;
        c->pending.useLtEphemeris = 1;
    }

    SNvGpsTime now{};
    NvFmCurrentGpsTime(c, &now);
    a.downloadStart = now;
    NvFmFlowServices().aiding.aidingUpdatesApply(c);

    SNvSatPredictionList& predicted = r.searchPredictedList;
    if (predicted.count == 0) {
        NvFmFlowServices().nav.predictVisibleSatellites(NvFmNavRecord(c), &now, 0.0, &predicted,
                                                        kNvFlowSourcesAll, 1, 1);
        a.preciseOrbitMask |= NvFmPredictedMask(&predicted);
    }

    SNvGpsTime tag{r.timeTag.week, r.timeTag.seconds, r.timeTag.nanoseconds};
    NvFmTimeCorrectionApply(a.timeCorrectionS, a.timeCorrectionNs, &tag);
    r.timeTag.week = tag.week;
    r.timeTag.seconds = tag.seconds;
    r.timeTag.nanoseconds = tag.nanoseconds;
    f.timeSync.newReferenceTime = tag;
    NvFmMeasurementHistoryEach(c, [&](SNvMeasurementSet* set) {
        SNvGpsTime t = NvFmSetTime(*set);
        NvFmTimeCorrectionApply(a.timeCorrectionS, a.timeCorrectionNs, &t);
        NvFmSetTimeTo(set, t);
    });

    SNvDownloadList& d = f.downloadList;
    d.set = SNvMeasurementSet{};
    r.predictedList = SNvSatPredictionList{};
    f.measurements = SNvMeasurementSet{};
    {
        std::lock_guard<std::mutex> hold(f.extraSats.lock);
        for (int i = 0; i < kNvExtraSatRecords; ++i) {
            SNvExtraSat& e = f.extraSats.records[i];
            if (e.prn == 0 || e.prn == r.noisePrn || e.prn > 32) continue;
            NvFmTimeCorrectionApply(a.timeCorrectionS, a.timeCorrectionNs, &e.time);
            d.times[e.prn - 1] = e.time;
            d.ages[e.prn - 1] = 0;
            SNvSvMeasurement m{};
            m.prn = e.prn;
            m.codePhase = e.codePhase;
            m.doppler = e.doppler;
            m.level = e.level;
            f.measurements.entries[f.measurements.count++] = m;
            d.set.entries[d.set.count++] = m;
            SNvSatPrediction& p = r.predictedList.entries[r.predictedList.count++];
            p.prn = e.prn;
            p.doppler = e.doppler;
            for (uint32_t k = 0; k < predicted.count && k < kNvPredMaxEntries; ++k) {
                if (predicted.entries[k].prn != e.prn) continue;
                p.elevation = predicted.entries[k].elevation;
                p.azimuth = predicted.entries[k].azimuth;
            }
            NvFmSetTimeTo(&f.measurements, e.time);
        }
    }
    NvFmFlowServices().core.navInfoPublish(c, &f.measurements, &c->navSolution, &r.predictedList);
    c->engineState.fetch_or(kNvStateResultsListReady);
    FM_TRACE(NVLOG_INFO, "aN5,%d", f.measurements.count);
    return ENvOk;
}

NvStatus AutonomousTermination(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvAutonomousRecord& a = c->flow->autonomous;
    a.handOverWatch.store(0);
    const uint32_t state = c->engineState.load();
    const bool ending = previousResult == ENvAborted || (state & kNvStateAttemptsExhausted) ||
                        !(state & kNvStateNoPositionYet);
    if (ending) {
        if (c->jenf != nullptr) {
            NvJobsExecutorWaitType(c->jenf, kNvSearchJobType, kNvSearchJobType);
            NvJobsExecutorWaitType(c->jenf, kNvAdditionSearchJobType, kNvAdditionSearchJobType);
        }
        NvFmSearchJobClear(&a.searchJob, kNvSearchJobType);
        NvFmSearchJobClear(&a.additionJob, kNvAdditionSearchJobType);
        c->engineState.fetch_and(~kNvStateSnapJobInFlight);
        // No search job is left to set it.
        if (a.searchDone != 0) NvEventDestroy(&a.searchDone);
    }
    if (c->jobe != nullptr) {
        NvJobsExecutorCancelQueued(c->jobe, ENvJobQueued);
        for (uint8_t type : kJobeTypesToEnd) {
            NvJobsExecutorWaitType(c->jobe, type, type);
            FM_TRACE(NVLOG_DEBUG1, "aN6,%d", type);
        }
    }
    if (c->engineState.load() & kNvStateAttemptsExhausted) {
        NvFmFlowServices().core.timeInvalidate(c);
        c->engineState.fetch_and(~kNvStateAttemptsExhausted);
    }
    // The download lowered the log level: it gets its level back.
    if (a.savedLogLevel != 0) {
        NvLogSetLevel(a.savedLogLevel);
        a.savedLogLevel = 0;
    }
    return previousResult;
}

// ---- Guards ---------------------------------------------------------------

int NvFmSearchSatellitesGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    SNvFlowState& f = *c->flow;
    NvFmRetryPace(&f.searchRetry, previousResult);
    SNvAutonomousRecord& a = f.autonomous;
    SNvGpsTime now{};
    NvFmCurrentGpsTime(c, &now);
    if (NvFmFoundCount(f.extraSats) == 0) return 1;
    const int32_t offset =
        TimeSet(a.searchSnapTime)
            ? static_cast<int32_t>(NvFmWholeSecondsBetween(now, a.searchSnapTime))
            : 0;
    NvFmExtraSatsAge(&f.extraSats, &now, kFoundAgeLimitS, offset);
    a.searchSnapTime = SNvGpsTime{};
    SNvSatPredictionList& predicted = c->snapRequest.searchPredictedList;
    NvFmFlowServices().nav.predictVisibleSatellites(NvFmNavRecord(c), &now, 0.0, &predicted,
                                                    kNvFlowSourcesAll, 1, 1);
    uint32_t precise = 0;
    NvFmPredictedFoundCount(&f.extraSats, &predicted, &precise, &a.preciseOrbitMask);
    const uint32_t found = NvFmFoundCount(f.extraSats);
    const int pass = precise < kNvSearchEnoughPrecise && found <= precise;
    FM_TRACE(NVLOG_DEBUG1, "aN7,%d,%u,%u", pass, precise, found);
    return pass;
}

int NvFmVerificationGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    SNvGpsTime now{};
    if (NvFmCurrentGpsTime(c, &now) != ENvOk) return 0;
    SNvExtraSats& t = c->flow->extraSats;
    std::lock_guard<std::mutex> hold(t.lock);
    for (const SNvExtraSat& e : t.records) {
        if (e.prn == 0 || NvFmWholeSecondsBetween(now, e.time) <= kNvVerifyAfterS) continue;
        c->engineState.fetch_or(kNvStateVerificationNeeded);
        FM_TRACE(NVLOG_INFO, "aN8,%d,%u", e.prn, e.time.seconds);
        return 1;
    }
    return 0;
}

int NvFmSnapProcessGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    const uint32_t state = c->engineState.load();
    return (state & kNvStateSearchAllowed) && !(state & kNvStateSnapJobInFlight) &&
           NvFmFoundCount(c->flow->extraSats) < kNvFoundSatellitesMax;
}

int NvFmTimeSyncSearchGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    SNvEngineContext* c = Ctx(context);
    if (c->engineState.load() & kNvStateSnapJobInFlight) return 0;
    if (NvFmFoundCount(c->flow->extraSats) >= kNvFoundSatellitesMax) return 0;
    SNvAutonomousRecord& a = c->flow->autonomous;
    a.savedCaptureMs = c->snapRequest.snapLengthMs;
    a.savedProcessMs = c->snapRequest.processLengthMs;
    a.additionSent = 1;
    FM_TRACE(NVLOG_DEBUG1, "aN9,%u,%u", a.savedCaptureMs, a.savedProcessMs);
    return 1;
}

int NvFmCalculateTimeGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    SNvEngineContext* c = Ctx(context);
    SNvAutonomousRecord& a = c->flow->autonomous;
    if (a.timeComputed.load() != 0 || a.bitsReady.load() != 1) return 0;
    // A bits job may start the calculation at the same time: one of the two takes the byte.
    if (a.bitsReady.exchange(0) != 1) return 0;
    a.bitsArea = c->fmWorkPad.pointer;
    a.bitsAreaSize = c->fmWorkPad.size;
    return 1;
}

int NvFmPositionSyncGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    return (c->engineState.load() & kNvStateNoPositionYet) == 0;
}

// ---- Tables ---------------------------------------------------------------

namespace {

#define H(fn) \
    { .handler = fn }
#define M(m) \
    { .machine = &m }
constexpr int32_t kAny = ENvAnyFailure;

namespace AutonomousRow {
enum : int16_t {
    AutonomousCleanJobs,
    AutonomousInitilizeNew,
    AidedDummy,
    SearchSatellitesSM,
    AidedDummy2,
    SatellitesVerificationSM,
    AidedDummy3,
    SnapProcessSM,
    UpdateDownloadList,
    SendTimeSyncNcfixSM,
    FindHowSM,
    CalculateTimeSM,
    SendJobsToProcessSM,
    CheckIfTimeSynchronize,
    UpdateSatellitesResultsList,
    DownloadDataSM,
    PositionSyncSM,
    HandleHardwareRecovery,
    AutonomousTermination,
    End
};
}  // namespace AutonomousRow
const SNvStateTransition kAutonomousToAutonomousTermination[] = {
    {kAny, AutonomousRow::AutonomousTermination}};
const SNvStateTransition kAutonomousToHandleHardwareRecovery[] = {
    {kAny, AutonomousRow::HandleHardwareRecovery}};
const SNvStateTransition kSearchLoop[] = {{0, AutonomousRow::SearchSatellitesSM},
                                          {kAny, AutonomousRow::SearchSatellitesSM}};
const SNvStateTransition kDownloadLoop[] = {{ENvAborted, AutonomousRow::AutonomousTermination},
                                            {0, AutonomousRow::DownloadDataSM},
                                            {kAny, AutonomousRow::DownloadDataSM}};
const SNvStateTransition kPositionT[] = {{ENvAborted, AutonomousRow::AutonomousTermination}};
const SNvStateGuard kSearchG[] = {{NvFmSearchSatellitesGuard, AutonomousRow::AidedDummy2}};
const SNvStateGuard kVerifyG[] = {{NvFmVerificationGuard, AutonomousRow::AidedDummy3}};
const SNvStateGuard kSnapG[] = {{NvFmSnapProcessGuard, AutonomousRow::UpdateDownloadList}};
const SNvStateGuard kNcfixG[] = {{NvFmTimeSyncSearchGuard, AutonomousRow::FindHowSM}};
const SNvStateGuard kTimeG[] = {{NvFmCalculateTimeGuard, AutonomousRow::SendJobsToProcessSM}};
const SNvStateGuard kDownloadG[] = {{NvFmDownloadDataGuard, AutonomousRow::PositionSyncSM}};
const SNvStateGuard kPositionG[] = {{NvFmPositionSyncGuard, AutonomousRow::HandleHardwareRecovery}};

const SNvState kAutonomousStates[] = {
    {ENvStateAction, H(AutonomousCleanJobs), 0, nullptr, 0, nullptr, 0, "AutonomousCleanJobs"},
    {ENvStateActionTransitions, H(AutonomousInitilizeNew), 0, nullptr, 1,
     kAutonomousToAutonomousTermination, 0, "AutonomousInitilizeNew"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "AidedDummy"},
    {ENvStateNested, M(SearchSatellitesSM), 1, kSearchG, 2, kSearchLoop, 0, ""},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "AidedDummy"},
    {ENvStateNested, M(SatellitesVerificationSM), 1, kVerifyG, 1,
     kAutonomousToHandleHardwareRecovery, 0, ""},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "AidedDummy"},
    {ENvStateNested, M(SnapProcessSM), 1, kSnapG, 1, kAutonomousToAutonomousTermination, 0, ""},
    {ENvStateAction, H(UpdateDownloadList), 0, nullptr, 0, nullptr, 0, "UpdateDownloadList"},
    {ENvStateNested, M(SendTimeSyncNcfixSM), 1, kNcfixG, 0, nullptr, 0, ""},
    {ENvStateNested, M(FindHowSM), 0, nullptr, 1, kAutonomousToHandleHardwareRecovery, 0, ""},
    {ENvStateNested, M(CalculateTimeSM), 1, kTimeG, 0, nullptr, 0, ""},
    {ENvStateNested, M(SendJobsToProcessSM), 0, nullptr, 1, kAutonomousToHandleHardwareRecovery, 0,
     ""},
    {ENvStateActionTransitions, H(CheckIfTimeSynchronize), 0, nullptr, 1,
     kAutonomousToHandleHardwareRecovery, 0, "CheckIfTimeSynchronize"},
    {ENvStateAction, H(UpdateSatellitesResultsList), 0, nullptr, 0, nullptr, 0,
     "UpdateSatellitesResultsList"},
    {ENvStateNested, M(DownloadDataSM), 1, kDownloadG, 3, kDownloadLoop, 0, ""},
    {ENvStateNested, M(PositionSyncSM), 1, kPositionG, 1, kPositionT, 0, ""},
    {ENvStateAction, H(HandleHardwareRecovery), 0, nullptr, 0, nullptr, 0,
     "HandleHardwareRecovery"},
    {ENvStateAction, H(AutonomousTermination), 0, nullptr, 0, nullptr, 0, "AutonomousTermination"},
};
static_assert(std::size(kAutonomousStates) == AutonomousRow::End);

#undef H
#undef M

}  // namespace

const SNvStateMachine AutonomousNew = {"AutonomousNew", kAutonomousStates,
                                       std::size(kAutonomousStates)};
