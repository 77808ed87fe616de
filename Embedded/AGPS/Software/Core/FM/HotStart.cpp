// The hot start's machine and its two jobs.
#include "HotStart.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "FmContext.h"
#include "FmHardware.h"
#include "FmLevels.h"
#include "FmSatLists.h"
#include "FmSharedStates.h"
#include "FmSnapSolution.h"
#include "FmTime.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvLog.h"
#include "NvOsSystemServices.h"
#include "NvSearchContext.h"
#include "NvThread.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kHotStartMode = 3;
constexpr uint32_t kPlanMask = (1u << ENvSnapHotStartMulti) | (1u << 7);
constexpr uint32_t kSearchKind = ENvSnapHotStartMulti;
constexpr uint32_t kTrackKind = 7;
constexpr uint32_t kWaitMarginMs = 500;
// Nearer the capture a result still out is waited for only until the
// capture's lead and the room to plan it again.
constexpr uint32_t kLastWaitMs = 200;
constexpr uint32_t kWaitSliceMs = 100;
constexpr uint32_t kJobPriority = 3;
constexpr uint32_t kSearchListMax = 12;
constexpr uint32_t kTrackListMax = 10;
constexpr uint32_t kMinResults = 3;
constexpr float kFewResultsLevel = 13.5f;
constexpr float kResultsLevel = 14.0f;
constexpr float kThreeSatsLevel = 16.0f;
constexpr float kTableLevel = 5.0f;
constexpr uint32_t kVerifyTrackedEnough = 6;
constexpr uint32_t kRetryMaxMs = 128;
constexpr uint32_t kShortTrackMs = 64;
constexpr uint32_t kVerifySearchWidthHz = 1000;
// With no calibrated drift a crystal may move every carrier by more than the
// 1000-Hz window's half: the wide window looks 1 kHz either side as well.
constexpr uint32_t kUnknownDriftWidthHz = 3000;
// A result this far from its prediction came from one of the wide window's
// outer passes, a kilohertz off.
constexpr float kOtherKilohertzHz = 500.0f;
// A carrier found again more than a tracking bin from its detection lay
// beyond the edge of the window that detected it: found at that edge, its
// Doppler and code peak are off.
constexpr float kWindowEdgeHz = 62.5f;
// The check's passes: each 16 ms of a pass costs the job a millisecond, and
// the detections are strong enough for short ones.
constexpr uint16_t kAliasCheckMs = 32;
constexpr int16_t kStrongForEvent = 2;
// Passes that have fixed nothing for this long give the start up: beyond the
// wide window's reach (an unknown drift above about 0.95 ppm) no capture of
// the hot start ever holds a carrier, and the cold start's autonomous search
// covers the crystal's whole uncertainty. Three search captures (one each 6
// s) have run by then; a hot start within its window fixes from the first.
constexpr int64_t kNoFixLimitS = 8;

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}
SNvHotStartArea& Area(SNvEngineContext* c) {
    return c->flow->hotStart;
}

bool IsSearchRecord(uint32_t index) {
    return index < 2;
}

SNvJobsExecutor* ExecutorOf(SNvEngineContext* c, bool search) {
    return search ? c->jobe : c->jenf;
}

// Stable order by key (larger first), at most limit entries kept.
template <typename Key>
void KeepBest(SNvSatPredictionList* list, uint32_t limit, Key key) {
    const uint32_t n = std::min<uint32_t>(list->count, kNvPredMaxEntries);
    std::stable_sort(
        list->entries, list->entries + n,
        [&](const SNvSatPrediction& a, const SNvSatPrediction& b) { return key(a) > key(b); });
    list->count = static_cast<uint16_t>(std::min(n, limit));
}

// Drops the list's entries without ephemeris or long-term ephemeris.
void KeepPredicted(SNvSatPredictionList* list) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(list->count, kNvPredMaxEntries); ++i)
        if (NvFmIsPredicted(list->entries[i])) list->entries[kept++] = list->entries[i];
    list->count = static_cast<uint16_t>(kept);
}

uint32_t CountPredicted(const SNvSatPredictionList& list) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(list.count, kNvPredMaxEntries); ++i)
        if (NvFmIsPredicted(list.entries[i])) ++n;
    return n;
}

bool ListHoldsPredicted(const SNvSatPredictionList& list, uint8_t prn) {
    for (uint32_t i = 0; i < std::min<uint32_t>(list.count, kNvPredMaxEntries); ++i)
        if (list.entries[i].prn == prn) return NvFmIsPredicted(list.entries[i]);
    return false;
}

// Keeps the set's entries that pass, in order.
template <typename Pass>
void KeepEntries(SNvMeasurementSet* set, Pass pass) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(set->count, kNvMaxMeasurements); ++i)
        if (pass(set->entries[i])) set->entries[kept++] = set->entries[i];
    set->count = static_cast<uint16_t>(kept);
}

void SetTime(SNvMeasurementSet* set, const SNvGpsTime& time) {
    set->week = static_cast<int16_t>(time.week);
    set->seconds = time.seconds;
    set->nanoseconds = time.nanoseconds;
}

// The job's end: its result handed to the flow, or its record freed.
void Deliver(SNvEngineContext* c, SNvHotStartJob* job, const SNvGpsTime& time, bool wake) {
    SNvHotStartArea& hs = Area(c);
    SNvHotStartResult& r = job->result;
    if (r.set.count < kMinResults || hs.resultTaken.load() != 0) {
        job->inUse = 0;
        return;
    }
    r.slot = job->slot;
    r.time = time;
    r.predicted = job->request.predictedList;
    hs.pendingMask.fetch_or(job->resultBit);
    if (wake) NvEventSet(c->hotStartEvent);
}

// The opening checks both jobs make: true when the job ends here.
bool JobEndsEarly(SNvEngineContext* c, SNvHotStartJob* job) {
    if (Area(c).pendingMask.load() & job->resultBit) {
        FM_TRACE(NVLOG_WARNING, "aHs0,%d", job->resultBit);
        return true;
    }
    if (job->header.abortRequest.load() != 0) {
        job->inUse = 0;
        FM_TRACE(NVLOG_INFO, "aHs1,%d", job->resultBit);
        return true;
    }
    return false;
}

// The opening both jobs share: the record with its result block cleared, or
// null when the job ends here (with *status its result).
SNvHotStartJob* JobOpen(SNvEngineContext* c, SNvJob* header, NvStatus* status) {
    *status = ENvOk;
    if (c == nullptr || header == nullptr) {
        *status = ENvInvalidArgument;
        return nullptr;
    }
    auto* job = reinterpret_cast<SNvHotStartJob*>(header);
    if (JobEndsEarly(c, job)) return nullptr;
    job->result = SNvHotStartResult{};
    return job;
}

void AbortSeenAtEnd(SNvHotStartJob* job) {
    if (job->header.abortRequest.load() == 0) return;
    job->inUse = 0;
    FM_TRACE(NVLOG_INFO, "aHs2,%d", job->resultBit);
}

}  // namespace

// ---- Machine states -------------------------------------------------------------------

NvStatus HotStartCleanJobs(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvJobsExecutorSetMode(c->jobe, kHotStartMode, nullptr) == ENvOk)
        NvJobsExecutorSetMode(c->jenf, kHotStartMode, nullptr);
    return previousResult;
}

NvStatus HotStartInitilize(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvHotStartArea& hs = Area(c);
    NvFmFlowServices().core.setBasePriority(c, c->basePriority[2]);
    NvFmFlowServices().core.sendStatus(c, "HS");
    FM_TRACE(NVLOG_INFO, "aHs3,%f", c->lastValidAltitude);
    hs.resultTaken = 0;
    hs.solutionAvailable = 0;
    hs.spotResult = 0;
    hs.waited = 0;
    hs.lowQualityResult = 0;
    c->flow->verifyState = ENvVerifyIdle;
    c->tagUpdatesReference = 1;
    SNvGpsTime now{};
    NvFmCurrentGpsTime(c, &now);
    hs.startTime = now;
    if (hs.noFixSince.week == 0) hs.noFixSince = now;
    const uint32_t stage = hs.verifyStage.load();
    if (stage == ENvHsVerified) {
        const int64_t since =
            NvFmWholeSecondsBetween(now, SNvGpsTime{}) - hs.lastVerificationS.load();
        if (since > static_cast<int64_t>(c->verifyAidingPeriod)) {
            hs.verifyStage = ENvHsVerifyDue;
            FM_TRACE(NVLOG_INFO, "aHs4,%d", static_cast<int>(since));
        }
    } else if (stage == ENvHsVerifyNone) {
        hs.verifyStage = ENvHsVerified;
        hs.giveUp = 0;
        hs.driftDoubted = 0;
        hs.lastVerificationS = NvFmWholeSecondsBetween(now, SNvGpsTime{});
        c->snapRequest.driftCorrection = 0.0f;
    }
    NvFmFlowServices().hw.hwAbortCapture(c->hw);
    return NvFmFlowServices().hw.hwRestart(c->hw, c->snapRequest.driftCorrection, 0);
}

NvStatus HotStartPrepareMultipuleSnap(uintptr_t, void* context, NvStatus previousResult,
                                      uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvHotStartArea& hs = Area(c);
    SNvSnapRequest& r = c->snapRequest;
    c->multiSnapSlotMask = kPlanMask;
    const NvStatus st = NvFmFlowServices().core.multiSnapSchedule(c);
    if (st == ENvHwTimerRollUp) NvOsSleep(10000);
    if (st != ENvOk) return st;
    const SNvSnapSchedule& s = r.schedule;
    int search = -1, track = -1;
    for (uint32_t i = 0; i < std::min<uint32_t>(s.count, kNvMultiSnapSlots); ++i) {
        if (s.kinds[i] == kSearchKind && search < 0) search = static_cast<int>(i);
        if (s.kinds[i] == kTrackKind && track < 0) track = static_cast<int>(i);
    }
    if (search < 0 && track < 0) return ENvGeneralFailure;
    const bool trackFirst =
        track >= 0 && (search < 0 || s.startDelaysMs[track] < s.startDelaysMs[search]);
    const int slot = trackFirst ? track : search;
    hs.nextKind = trackFirst ? kTrackKind : kSearchKind;
    c->snapshotKind = hs.nextKind;
    r.timeTag = s.timeTags[slot];
    r.startDelayMs = s.startDelaysMs[slot];
    c->flow->snapSlot = {hs.nextKind,       static_cast<uint32_t>(r.timeTag.counter),
                         r.timeTag.week,    0,
                         r.timeTag.seconds, r.timeTag.nanoseconds};
    r.snapTracking = 0;
    r.blockLengthMs = 0;
    r.blockSizeCode = 1024;
    r.detectOnly = 1;
    uint32_t length;
    if (hs.nextKind == kSearchKind) {
        length = c->working.hotStartIntegrationLength;
        // The search record's sample area holds 512 ms.
        if (length > kNvHotStartMaxSearchMs) {
            if (!hs.lengthLimitTraced)
                FM_TRACE(NVLOG_WARNING, "aHs5,%d,%d", length, kNvHotStartMaxSearchMs);
            hs.lengthLimitTraced = 1;
            length = kNvHotStartMaxSearchMs;
        }
        r.snapPeriodTenths = 60;
    } else {
        length = hs.verifyStage.load() == ENvHsVerifyDue ? 128 : 256;
        r.snapPeriodTenths = 10;
    }
    r.snapLengthMs = length;
    r.processLengthMs = static_cast<uint16_t>(length);
    FM_TRACE(NVLOG_INFO, "aHs6,%d,%d,%d,%d,%d", hs.nextKind, r.startDelayMs, length, r.timeTag.week,
             r.timeTag.seconds);
    return ENvOk;
}

NvStatus HotStartWaitForSolution(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvHotStartArea& hs = Area(c);
    if (hs.pendingMask.load() != 0) {
        hs.waited = 1;
        return ENvOk;
    }
    const uint32_t delay = c->snapRequest.startDelayMs;
    // A result that comes just after the flow went on to capture is taken
    // only once that capture is read, up to 0.75 s later.
    bool jobOut = false;
    for (const SNvHotStartJob& job : hs.jobs) jobOut = jobOut || job.inUse.load() != 0;
    const uint32_t margin = delay <= kWaitMarginMs && jobOut ? kLastWaitMs : kWaitMarginMs;
    if (delay <= margin) {
        hs.waited = 0;
        return ENvGeneralFailure;
    }
    // In slices, so that a stop or a new command need not wait for the capture.
    const uint32_t total = delay - margin;
    const uint32_t start = NvOsTickCount();
    NvStatus st = ENvTimeout;
    for (uint32_t spent = 0; spent < total; spent = NvOsTickElapsed(start)) {
        st = NvEventWait(c->hotStartEvent, std::min(total - spent, kWaitSliceMs) * 1000u);
        if (st != ENvTimeout) break;
        if (c->abortWord.load() == ENvAbortFlow) return ENvAborted;
    }
    if (st == ENvOk) hs.waited = 1;
    return st;
}

NvStatus NvFmHotStartJobSlot(SNvEngineContext* c, bool search, uint32_t* index) {
    SNvHotStartArea& hs = Area(c);
    const uint32_t base = search ? 0 : 2;
    for (uint32_t i = base; i < base + 2; ++i) {
        if (hs.jobs[i].inUse.load() == 0) {
            *index = i;
            return ENvOk;
        }
    }
    int32_t id = -1;
    NvJobsExecutorCancelLastQueued(ExecutorOf(c, search), ENvJobQueued, &id);
    for (uint32_t i = base; id >= 0 && i < base + 2; ++i) {
        if (hs.jobs[i].header.id == id) {
            *index = i;
            return ENvOk;
        }
    }
    return ENvGeneralFailure;
}

NvStatus HotStartSendJobToProcess(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvHotStartArea& hs = Area(c);
    const bool search = hs.nextKind == kSearchKind;
    uint32_t index = 0;
    const NvStatus slot = NvFmHotStartJobSlot(c, search, &index);
    if (slot != ENvOk) {
        FM_TRACE(NVLOG_WARNING, "aHs7,%d", search ? 1 : 0);
        return slot;
    }
    SNvHotStartJob& job = hs.jobs[index];
    job.inUse = 1;
    job.header.type = search ? kNvHotStartSearchJobType : kNvHotStartTrackJobType;
    job.header.priority = kJobPriority;
    job.header.abortRequest = 0;
    job.resultBit = 1u << index;
    if (!search) {
        uint32_t due = ENvHsVerifyDue;
        hs.verifyStage.compare_exchange_strong(due, ENvHsVerifySubmitted);
    }
    const bool driftTrusted = c->driftKnown != 0 && hs.driftDoubted.load() == 0;
    if (!search)
        c->snapRequest.searchWindow = driftTrusted ? kVerifySearchWidthHz : kUnknownDriftWidthHz;
    job.request = c->snapRequest;
    job.slot = c->flow->snapSlot;
    SNvHotStartJobInputs& in = job.inputs;
    in.driftPpm = c->driftRegression.estimate;
    in.spotSearchSatLimit = c->working.hotStartSpotSearchSatLimit;
    in.verifyCount = c->verifyAidingCount;
    in.verifySnr = c->verifyAidingSnr;
    in.firstPositionFailed = c->flow->firstPositionFailed.load();
    in.driftKnown = driftTrusted ? 1 : 0;
    for (uint32_t i = 0; i < 32; ++i)
        in.almanacHealth[i] = c->flow->almanacPresent ? c->flow->almanacHealth[i] : 0;
    job.samples = search ? hs.searchSamples[index] : hs.trackSamples[index - 2];
    job.sampleBytes = search ? kNvHotStartSearchBytes : kNvHotStartTrackBytes;
    const uint32_t bytes = std::min(c->snapRequest.snapLengthMs / 4 * 1024, job.sampleBytes);
    if (c->flow->sampleData != nullptr) std::memcpy(job.samples, c->flow->sampleData, bytes);
    job.header.state = ENvJobQueued;
    const NvStatus st = NvJobsExecutorSubmit(ExecutorOf(c, search), &job.header);
    FM_TRACE(NVLOG_DEBUG1, "aHs8,%d,%d,%d", index, job.header.id, st);
    if (st != ENvOk) {
        job.header.state = ENvJobFree;
        job.inUse = 0;
    }
    return st;
}

int NvFmHotStartResultGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    return Area(Ctx(context)).pendingMask.load() != 0;
}

int NvFmLowQualityGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    const SNvHotStartArea& hs = Area(Ctx(context));
    return hs.resultTaken.load() == 1 && hs.solutionAvailable == 1;
}

NvStatus HotStartNavSolution(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvHotStartArea& hs = Area(c);
    for (uint32_t i = 0; i < kNvHotStartRecords; ++i) {
        const uint32_t bit = 1u << i;
        if ((hs.pendingMask.load() & bit) == 0) continue;
        SNvHotStartJob& job = hs.jobs[i];
        const SNvHotStartResult& r = job.result;
        if (r.time.week == 0) {
            // A capture without a time is of no use: its record goes back too.
            FM_TRACE(NVLOG_WARNING, "aHs9,%d", i);
            hs.pendingMask.fetch_and(~bit);
            job.inUse = 0;
            continue;
        }
        c->measurementSet = r.set;
        c->snapRequest.predictedList = r.predicted;
        c->flow->snapSlot = r.slot;
        c->snapRequest.timeTag = {r.slot.counterLow, r.slot.week, r.slot.seconds,
                                  r.slot.nanoseconds};
        SetTime(&c->measurementSet, r.time);
        c->flow->measurements = c->measurementSet;
        hs.previousSet = c->measurementSet;
        FM_TRACE(NVLOG_INFO, "aHsA,%d,%d,%d,%d", i, c->measurementSet.count, r.predicted.count,
                 r.time.seconds);
        job.inUse = 0;
        hs.spotResult = IsSearchRecord(i) ? 1 : 0;
        hs.solutionAvailable = 1;
        hs.lowQualityHandled = 0;
        NvFmFlowServices().aiding.aidingUpdatesApply(c);
        hs.resultTaken = 1;
        // The other waiting results are dropped with their records.
        const uint32_t dropped = hs.pendingMask.exchange(0) & ~bit;
        for (uint32_t k = 0; k < kNvHotStartRecords; ++k)
            if (dropped & (1u << k)) hs.jobs[k].inUse = 0;
        return ENvOk;
    }
    return ENvOk;
}

void NvFmHotStartStopJobs(SNvEngineContext* c) {
    SNvHotStartArea& hs = Area(c);
    NvJobsExecutorCancelQueued(c->jobe, ENvJobQueued);
    NvJobsExecutorCancelQueued(c->jenf, ENvJobQueued);
    NvJobsExecutorAbortType(c->jobe, kNvHotStartSearchJobType);
    NvJobsExecutorAbortType(c->jenf, kNvHotStartTrackJobType);
    for (SNvHotStartJob& job : hs.jobs)
        if (job.header.state.load() == ENvJobFree) job.inUse = 0;
}

NvStatus HotStartSMTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvHotStartArea& hs = Area(c);
    FM_TRACE(NVLOG_INFO, "aHsB,%s,%d", hs.giveUp.load() ? "TRUE" : "FALSE",
             hs.verifyCounter.load());
    if (hs.lowQualityResult) {
        hs.noFixSince = SNvGpsTime{};
    } else if (hs.noFixSince.week != 0 && !hs.giveUp.load()) {
        SNvGpsTime now{};
        NvFmCurrentGpsTime(c, &now);
        const int64_t since = NvFmWholeSecondsBetween(now, hs.noFixSince);
        if (since >= kNoFixLimitS) {
            FM_TRACE(NVLOG_WARNING, "aHsM,%d", static_cast<int>(since));
            hs.giveUp = 1;
            // What these passes found came from windows that missed the
            // carriers (aliases, a kilohertz off): kept, it would keep those
            // satellites out of the autonomous search and put them in its
            // download on the wrong Doppler.
            NvFmExtraSatsClear(&c->flow->extraSats);
        }
    }
    if (hs.giveUp.load() && !hs.lowQualityResult) {
        hs.noFixSince = SNvGpsTime{};
        FM_TRACE(NVLOG_WARNING, "aHsC");
        hs.verifyStage = ENvHsVerifyNone;
        hs.verifyCounter = 0;
        NvFmFlowServices().core.timeInvalidate(c);
        c->abortWord = ENvAbortFlow;
    }
    if (c->abortWord.load() == ENvAbortFlow) {
        NvFmHotStartStopJobs(c);
        return ENvAborted;
    }
    return previousResult;
}

// ---- Jobs -----------------------------------------------------------------------------

namespace {

// With an unknown drift a window may hold only each carrier's alias, a
// kilohertz or two off, weak and with its code peak smeared by the capture's
// milliseconds; or the carrier just beyond its edge, found at the edge with
// its Doppler and code peak off. Short passes over the same samples centred
// on each detection (not on the prediction: the carrier may lie beyond the
// wide window's reach of it) and a kilohertz either side find a carrier again
// where it was detected, stronger there than beside it, and (for a window
// that reached reachHz from the prediction, 0: not known) within that reach.
// The detections found otherwise are dropped; true when they are most of
// those the passes found, the whole set being taken for aliases then.
bool DetectionsInAnotherKilohertz(SNvEngineContext* c, SNvHotStartJob* job, uint8_t* workPad,
                                  float reachHz) {
    SNvMeasurementSet& set = job->result.set;
    const SNvSatPredictionList& predicted = job->request.predictedList;
    SNvSnapRequest pass = job->request;
    SNvSatPredictionList& list = pass.predictedList;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(list.count, kNvPredMaxEntries); ++i) {
        const SNvSvMeasurement* detected =
            std::find_if(set.entries, set.entries + set.count,
                         [&](const SNvSvMeasurement& m) { return m.prn == list.entries[i].prn; });
        if (detected == set.entries + set.count || kept >= kTrackListMax) continue;
        list.entries[kept] = list.entries[i];
        list.entries[kept++].doppler = detected->doppler;
    }
    list.count = static_cast<uint16_t>(kept);
    if (kept == 0) return false;
    pass.searchWindow = kVerifySearchWidthHz;
    pass.snapLengthMs = kAliasCheckMs;
    pass.processLengthMs = kAliasCheckMs;
    // found[0] where detected, [1] a kilohertz above, [2] below.
    constexpr float kShiftHz[] = {0.0f, 1000.0f, -1000.0f};
    uint16_t count[3] = {};
    SNvSnapResult found[3][kNvMaxMeasurements] = {};
    for (uint32_t p = 0; p < 3; ++p) {
        SNvSnapRequest shifted = pass;
        for (uint32_t i = 0; i < kept; ++i) shifted.predictedList.entries[i].doppler += kShiftHz[p];
        uint8_t auxiliary = 0;
        float offset = 0.0f;
        if (NvFmFlowServices().sp.trackBatch(
                &shifted, job->samples, reinterpret_cast<SNvTrackWork*>(workPad),
                &c->spThresholds.ncfix, &count[p], found[p], &auxiliary, &offset, 1,
                &job->header.abortRequest) != ENvOk)
            return false;
    }
    auto seen = [&](uint32_t p, uint8_t prn) -> const SNvSnapResult* {
        for (uint16_t k = 0; k < std::min<uint16_t>(count[p], kNvMaxMeasurements); ++k)
            if (found[p][k].prn == prn) return &found[p][k];
        return nullptr;
    };
    auto within = [&](uint8_t prn, float doppler) {
        if (reachHz <= 0.0f) return true;
        for (uint32_t k = 0; k < std::min<uint32_t>(predicted.count, kNvPredMaxEntries); ++k)
            if (predicted.entries[k].prn == prn)
                return std::fabs(doppler - predicted.entries[k].doppler) <= reachHz;
        return true;
    };
    uint32_t compared = 0, aliased = 0;
    bool other[256] = {};  // by PRN
    for (uint32_t i = 0; i < std::min<uint32_t>(set.count, kNvMaxMeasurements); ++i) {
        SNvSvMeasurement& m = set.entries[i];
        const SNvSnapResult* here = seen(0, m.prn);
        const SNvSnapResult* above = seen(1, m.prn);
        const SNvSnapResult* below = seen(2, m.prn);
        if (here == nullptr && above == nullptr && below == nullptr) continue;
        ++compared;
        const float beside = std::max(above ? above->level : 0.0f, below ? below->level : 0.0f);
        const bool carrier = here != nullptr && here->level >= beside &&
                             std::fabs(here->doppler - m.doppler) <= kWindowEdgeHz &&
                             within(m.prn, here->doppler);
        if (!carrier) {
            other[m.prn] = true;
            ++aliased;
        }
        FM_TRACE(NVLOG_DEBUG1, "aHsL,%d,%f,%f,%f,%f", m.prn, static_cast<double>(m.doppler),
                 static_cast<double>(here ? here->doppler : 0.0f),
                 static_cast<double>(here ? here->level : 0.0f), static_cast<double>(beside));
        // In the wide tracking window a carrier past the centre of the
        // outermost bin is found at that bin's centre (the bin beyond is out
        // of the window): tens of hertz off, more than the confirmation
        // capture lets a satellite differ. The pass centred on it measured
        // where it is.
        if (carrier && reachHz > 0.0f) m.doppler = here->doppler;
    }
    FM_TRACE(NVLOG_DEBUG1, "aHsK,%d,%d,%d", set.count, compared, aliased);
    KeepEntries(&set, [&](const SNvSvMeasurement& m) { return !other[m.prn]; });
    // One drift moves every carrier alike: a lone detection that the short
    // passes confirm, found in another kilohertz, speaks for the weak others.
    return 2 * aliased > compared;
}

// Most results (at least 2) from the wide window's outer passes, where the
// aliases of carriers beyond its reach come in.
bool MostlyInAnotherKilohertz(const SNvMeasurementSet& set, const SNvSatPredictionList& list) {
    uint32_t far = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(set.count, kNvMaxMeasurements); ++i) {
        const SNvSvMeasurement& m = set.entries[i];
        for (uint32_t k = 0; k < std::min<uint32_t>(list.count, kNvPredMaxEntries); ++k) {
            if (list.entries[k].prn != m.prn) continue;
            if (std::fabs(list.entries[k].doppler - m.doppler) > kOtherKilohertzHz) ++far;
            break;
        }
    }
    return far >= 2 && 2 * far > set.count;
}

}  // namespace

NvStatus NvFmHotStartSearchJob(void* context, SNvJob* header, uint8_t* workPad, uint32_t size) {
    SNvEngineContext* c = Ctx(context);
    NvStatus opened = ENvOk;
    SNvHotStartJob* job = JobOpen(c, header, &opened);
    if (job == nullptr) return opened;
    SNvHotStartArea& hs = Area(c);
    SNvHotStartResult& result = job->result;
    SNvSnapRequest& r = job->request;
    auto* search = reinterpret_cast<SNvSearchContext*>(workPad);
    NvStatus st = NvFmFlowServices().sp.searchInit(search, &r, &result.set);
    if (st < 0) {
        FM_TRACE(NVLOG_ERROR, "aHsD,%d", st);
        job->inUse = 0;
        return st;
    }
    const SNvGpsTime time = NvFmTagTime(r.timeTag);
    const bool firstFailed = job->inputs.firstPositionFailed != 0;
    SNvSatPredictionList& list = r.predictedList;
    if (!firstFailed) NvFmFlowServices().core.satTableMarkMeasured(c, &list, &time);
    KeepPredicted(&list);
    if (list.count > kSearchListMax)
        KeepBest(&list, kSearchListMax, [](const SNvSatPrediction& e) {
            return (static_cast<uint32_t>((e.source & ENvSatMeasured) != 0) << 16) | e.elevation;
        });
    // Successive searches try the satellites behind the limit in turn.
    const uint32_t limit = job->inputs.spotSearchSatLimit;
    if (limit >= 1 && limit < list.count) {
        uint32_t at = hs.spotRotation.load();
        if (at < limit - 1 || at >= list.count) at = limit - 1;
        std::swap(list.entries[limit - 1], list.entries[at]);
        hs.spotRotation = at + 1 >= list.count ? limit - 1 : at + 1;
    }
    int16_t codeIndices[kNvPredMaxEntries] = {};
    int16_t strong = 0;
    if (firstFailed) {
        st = NvFmFlowServices().sp.searchSatellitesLoop(search, job->samples, &r, r.processLengthMs,
                                                        &result.set, &c->spThresholds, codeIndices,
                                                        0, &header->abortRequest);
    } else {
        st = NvFmFlowServices().sp.searchSatellites(
            search, size, job->samples, &r, r.processLengthMs, c->satTable, time.week, time.seconds,
            &result.set, &c->spThresholds, codeIndices, job->inputs.driftPpm, 0, &strong,
            &header->abortRequest);
    }
    // A calibrated drift is checked too: a crystal that moved since it was
    // learnt (temperature, ageing) puts the carriers beyond the window as an
    // unknown one does.
    if (st == ENvOk && size >= NvFmFlowServices().sp.trackGetMinWorkSize() &&
        DetectionsInAnotherKilohertz(c, job, workPad, 0.0f)) {
        result.set.count = 0;
        if (job->inputs.driftKnown != 0) {
            hs.driftDoubted = 1;
            FM_TRACE(NVLOG_WARNING, "aHsN");
        }
    }
    const float level = result.set.count < 4 ? kFewResultsLevel : kResultsLevel;
    KeepEntries(&result.set, [&](const SNvSvMeasurement& m) { return m.level > level; });
    SetTime(&result.set, time);
    NvFmExtraSatsCollect(&c->flow->extraSats, &result.set, 0, 0, kTableLevel);
    FM_TRACE(NVLOG_INFO, "aHsE,%d,%d,%d,%d", job->resultBit, st, result.set.count, strong);
    Deliver(c, job, time, strong > kStrongForEvent);
    AbortSeenAtEnd(job);
    return st;
}

namespace {

// Looks over the same samples for one satellite the prediction left out: a
// strong one means the aiding is wrong.
void TrackRetry(SNvEngineContext* c, SNvHotStartJob* job, SNvCandidateList* candidates,
                uint8_t* workPad, uint32_t size, const SNvGpsTime& time) {
    SNvSnapRequest& r = job->request;
    r.predictedList.count = 0;
    uint16_t free = 0;
    for (uint8_t e : candidates->excluded)
        if (e == 0) ++free;
    candidates->count = free;
    r.snapLengthMs = std::min<uint32_t>(r.snapLengthMs, kRetryMaxMs);
    r.processLengthMs = static_cast<uint16_t>(std::min<uint32_t>(r.processLengthMs, kRetryMaxMs));
    float drift = 0.0f;
    NvFmFlowServices().core.driftForSearch(c, &drift, &time);
    uint8_t wanted = 1;
    uint16_t count = 0;
    SNvSnapResult found[kNvMaxMeasurements] = {};
    uint8_t auxiliary = 0;
    float offset = 0.0f;
    NvFmFlowServices().sp.trackInBatches(&r, job->samples, reinterpret_cast<SNvTrackWork*>(workPad),
                                         size, &c->spThresholds.ncfix, drift, &count, found,
                                         &auxiliary, &offset, &wanted, &r.predictedList, candidates,
                                         &job->header.abortRequest, 0, 0);
    if (count > 0 && found[0].level > job->inputs.verifySnr) {
        Area(c).giveUp = 1;
        FM_TRACE(NVLOG_WARNING, "aHsF,%d,%f,%f,%d", found[0].prn,
                 static_cast<double>(found[0].level), static_cast<double>(job->inputs.verifySnr),
                 time.seconds);
    }
}

}  // namespace

NvStatus NvFmHotStartTrackJob(void* context, SNvJob* header, uint8_t* workPad, uint32_t size) {
    SNvEngineContext* c = Ctx(context);
    NvStatus opened = ENvOk;
    SNvHotStartJob* job = JobOpen(c, header, &opened);
    if (job == nullptr) return opened;
    SNvHotStartArea& hs = Area(c);
    SNvHotStartResult& result = job->result;
    SNvSnapRequest& r = job->request;
    SNvSatPredictionList& list = r.predictedList;
    const SNvGpsTime time = NvFmTagTime(r.timeTag);

    SNvCandidateList candidates{};
    candidates.count = 32;
    for (uint32_t i = 0; i < 32; ++i) {
        candidates.prn[i] = static_cast<uint16_t>(i + 1);
        if (job->inputs.almanacHealth[i] != 0) {
            candidates.excluded[i] = 1;
            FM_TRACE(NVLOG_DEBUG1, "aHsG,%d", i + 1);
        }
    }
    for (uint32_t i = 0; i < std::min<uint32_t>(list.count, kNvPredMaxEntries); ++i)
        if (list.entries[i].prn >= 1 && list.entries[i].prn <= 32)
            candidates.excluded[list.entries[i].prn - 1] = 1;

    uint32_t predicted = CountPredicted(list);
    if (list.count > kTrackListMax)
        KeepBest(&list, kTrackListMax, [](const SNvSatPrediction& e) {
            return (static_cast<uint32_t>(NvFmIsPredicted(e)) << 16) | e.elevation;
        });
    const uint32_t stage = hs.verifyStage.load();
    if (predicted > 5 && stage != ENvHsVerifySubmitted) {
        r.snapLengthMs = kShortTrackMs;
        r.processLengthMs = kShortTrackMs;
    }
    uint16_t count = 0;
    uint8_t auxiliary = 0;
    float offset = 0.0f;
    // Every satellite the pass finds is kept: with the slice target a sky
    // of strong satellites ends its pass at the first two, fewer than a fix
    // needs, and the start waits for the next search capture.
    const NvStatus st = NvFmFlowServices().sp.trackBatch(
        &r, job->samples, reinterpret_cast<SNvTrackWork*>(workPad), &c->spThresholds.ncfix, &count,
        result.set.entries, &auxiliary, &offset, 1, &header->abortRequest);
    result.set.count = std::min<uint16_t>(count, kNvMaxMeasurements);
    uint32_t found = 0;
    NvFmTrackResultsCompare(c, &result.set, &list, &candidates, 1, time.seconds, r.snapLengthMs,
                            &predicted, &found);

    const uint32_t tracked = result.set.count;
    if (predicted > 5 || tracked < found + 2)
        hs.verifyCounter = 0;
    else
        hs.verifyCounter.fetch_add(1);
    if (hs.verifyCounter.load() >= job->inputs.verifyCount) {
        hs.giveUp = 1;
        FM_TRACE(NVLOG_WARNING, "aHsH,%d", hs.verifyCounter.load());
    } else if (stage == ENvHsVerifySubmitted) {
        if (tracked < kVerifyTrackedEnough) TrackRetry(c, job, &candidates, workPad, size, time);
        hs.lastVerificationS = NvFmWholeSecondsBetween(time, SNvGpsTime{});
        hs.verifyStage = ENvHsVerified;
    }

    // The wide window reaches 1.5 kHz from the prediction: a set its outer
    // passes found may be of aliases, or of carriers at its edge.
    if (job->inputs.driftKnown == 0 && size >= NvFmFlowServices().sp.trackGetMinWorkSize() &&
        MostlyInAnotherKilohertz(result.set, list) &&
        DetectionsInAnotherKilohertz(c, job, workPad, kUnknownDriftWidthHz / 2.0f))
        result.set.count = 0;
    // A calibrated drift's narrow window holds only aliases when the
    // crystal moved since, found a hundred hertz or so from the prediction;
    // or it was set before a search found the drift wrong.
    if (job->inputs.driftKnown != 0 && result.set.count > 0 &&
        size >= NvFmFlowServices().sp.trackGetMinWorkSize() &&
        DetectionsInAnotherKilohertz(c, job, workPad, kVerifySearchWidthHz / 2.0f)) {
        result.set.count = 0;
        hs.driftDoubted = 1;
        FM_TRACE(NVLOG_WARNING, "aHsN");
    }
    if (job->inputs.driftKnown != 0 && hs.driftDoubted.load() != 0) result.set.count = 0;
    SetTime(&result.set, time);
    NvFmExtraSatsCollect(&c->flow->extraSats, &result.set, 0, 0, kTableLevel);
    KeepEntries(&result.set,
                [&](const SNvSvMeasurement& m) { return ListHoldsPredicted(list, m.prn); });
    if (result.set.count == kMinResults) {
        KeepEntries(&result.set,
                    [](const SNvSvMeasurement& m) { return m.level > kThreeSatsLevel; });
        if (result.set.count < kMinResults) FM_TRACE(NVLOG_INFO, "aHsI,%d", result.set.count);
    }
    FM_TRACE(NVLOG_INFO, "aHsJ,%d,%d,%d,%d,%d", job->resultBit, st, tracked, result.set.count,
             found);
    Deliver(c, job, time, true);
    AbortSeenAtEnd(job);
    return st;
}

// ---- Machine ---------------------------------------------------------------------------

namespace {

#define H(fn) \
    { .handler = fn }
constexpr int32_t kAny = ENvAnyFailure;
namespace HotStartRow {
enum : int16_t {
    HotStartCleanJobs,
    HotStartInitilize,
    HotStartPrepareMultipuleSnap,
    HotStartWaitForSolution,
    HotStartPrepareMultipuleSnap2,
    RequestNoneTrackingSnap,
    FmServiceSnapWait,
    HotStartSendJobToProcess,
    HotStartNavSolution,
    EnableRegression,
    HandleLowQualitySolutionSM,
    HandleHardwareRecovery,
    HotStartSMTerminate,
    End
};
}  // namespace HotStartRow
const SNvStateTransition kInitT[] = {{kAny, HotStartRow::HotStartNavSolution}};
const SNvStateTransition kToRecovery[] = {{kAny, HotStartRow::HandleHardwareRecovery}};
const SNvStateTransition kWaitT[] = {{0, HotStartRow::HotStartNavSolution}};
const SNvStateTransition kLowQualityT[] = {{kAny, HotStartRow::HandleLowQualitySolutionSM}};
const SNvStateGuard kResultG[] = {{NvFmHotStartResultGuard, HotStartRow::HandleHardwareRecovery}};
const SNvStateGuard kLowQualityG[] = {{NvFmLowQualityGuard, HotStartRow::HandleHardwareRecovery}};

const SNvState kHotStartStates[] = {
    {ENvStateAction, H(HotStartCleanJobs), 0, nullptr, 0, nullptr, 0, "HotStartCleanJobs"},
    {ENvStateActionTransitions, H(HotStartInitilize), 0, nullptr, 1, kInitT, 0,
     "HotStartInitilize"},
    {ENvStateActionTransitions, H(HotStartPrepareMultipuleSnap), 0, nullptr, 1, kToRecovery, 0,
     "HotStartPrepareMultipuleSnap"},
    {ENvStateActionTransitions, H(HotStartWaitForSolution), 0, nullptr, 1, kWaitT, 0,
     "HotStartWaitForSolution"},
    {ENvStateActionTransitions, H(HotStartPrepareMultipuleSnap), 0, nullptr, 1, kToRecovery, 0,
     "HotStartPrepareMultipuleSnap"},
    {ENvStateActionTransitions, H(RequestNoneTrackingSnap), 0, nullptr, 1, kToRecovery,
     reinterpret_cast<uintptr_t>(static_cast<PFNvSnapPrepare>(&NvFmHotStartSnapPrepare)),
     "RequestNoneTrackingSnap"},
    {ENvStateActionTransitions, H(FmServiceSnapWait), 0, nullptr, 1, kToRecovery, 0,
     "FmServiceSnapWait"},
    {ENvStateActionTransitions, H(HotStartSendJobToProcess), 0, nullptr, 1, kToRecovery, 0,
     "HotStartSendJobToProcess"},
    {ENvStateAction, H(HotStartNavSolution), 1, kResultG, 0, nullptr, 0, "HotStartNavSolution"},
    {ENvStateAction, H(EnableRegression), 0, nullptr, 0, nullptr, 0, "EnableRegression"},
    {ENvStateNested,
     {.machine = &HandleLowQualitySolutionSM},
     1,
     kLowQualityG,
     1,
     kLowQualityT,
     0,
     ""},
    {ENvStateAction, H(HandleHardwareRecovery), 0, nullptr, 0, nullptr, 0,
     "HandleHardwareRecovery"},
    {ENvStateAction, H(HotStartSMTerminate), 0, nullptr, 0, nullptr, 0, "HotStartSMTerminate"},
};
static_assert(std::size(kHotStartStates) == HotStartRow::End);

#undef H

}  // namespace

const SNvStateMachine HotStartSM = {"HotStartSM", kHotStartStates, std::size(kHotStartStates)};
