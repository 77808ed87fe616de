// The aided cold start's machine: set-up, the long raw snapshot streamed in
// blocks to its tracking job (type 15 on JENF), the waits for satellites, the
// aiding verifications and the end of the run.
#include <algorithm>
#include <cstring>
#include <new>

#include "AidedColdStart.h"
#include "AutomaticMode.h"
#include "AutonomousTimeSync.h"
#include "FmClockDrift.h"
#include "FmContext.h"
#include "FmHardware.h"
#include "FmLevels.h"
#include "FmSatLists.h"
#include "FmSharedStates.h"
#include "FmTrackVerify.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvLock.h"
#include "NvLog.h"
#include "NvThread.h"

// Runs one aided cold start as a tree of table-driven state machines: the handlers come first,
// then the row tables that order them. The flow thread reads a raw snapshot in 256 ms blocks,
// submits a single tracking job after the first block and only raises its sample count for later
// ones. The job writes detections to ncfixResults while both sides merge them into measurementSet,
// so both sets are guarded by aidedNcfixResultsLock. One event wakes the tracker for new samples,
// the other wakes the flow for new results, and jobDone tells that no more will come.
// AidedColdStartTerminate has to close a run, because it stops the job, frees the buffer and
// settles the final result.
#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kFlowMode = 2;
constexpr uint32_t kBlockMs = 256;
// Twelve blocks of 256 ms make 3072 ms of reading, while a short job needs only the first two, 512
// ms.
constexpr uint16_t kBlocks = 12;
constexpr uint16_t kRawWord = 1024;
constexpr uint16_t kProcessLengths[2] = {2048, 512};
constexpr uint16_t kShortLengthMs = 512;
constexpr uint8_t kAlignPeriodTenths = 60;
constexpr float kAlignOffsetS = 1.316f;
constexpr uint32_t kReadMarginMs = 64;
// In microseconds, so one wait lasts at most 0.6 s before the guards are looked at again.
constexpr uint32_t kEndWaitUs = 600000;
constexpr uint8_t kResultLimit = 6;
constexpr uint32_t kJobPriority = 3;
constexpr uint32_t kJobListMax = 10;
// At this elevation count or above, even a short run predicts from orbit sources only and skips
// the predicted-against-tracked comparison.
constexpr uint32_t kCrowdedSky = 8;
constexpr float kGoodLevel = 5.0f;
constexpr uint32_t kSourcesOrbit = 10;  // ephemeris or long-term ephemeris
// Separate from satTarget, which is 2 or 5: a fine-time snapshot wait may end with two satellites,
// and the later satellite wait then still tries for four.
constexpr uint32_t kEnoughForWait = 4;
constexpr uint8_t kFineTarget = 2;
constexpr uint8_t kCoarseTarget = 5;

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}
SNvAidedColdStartArea& Area(SNvEngineContext* c) {
    return c->flow->aided;
}

void SetTime(SNvMeasurementSet* set, const SNvGpsTime& t) {
    set->week = static_cast<int16_t>(t.week);
    set->seconds = t.seconds;
    set->nanoseconds = t.nanoseconds;
}

// Whether the satellite is in the list with an orbit (ephemeris or long-term
// ephemeris).
bool PredictedFromOrbit(const SNvSatPredictionList& list, uint8_t prn) {
    // The first entry with this number decides. The count is capped at the array size so that a
    // larger count can't read past it, and a satellite not in the list counts as not predicted.
    for (uint32_t i = 0; i < std::min<uint32_t>(list.count, kNvPredMaxEntries); ++i)
        if (list.entries[i].prn == prn) return NvFmIsPredicted(list.entries[i]);
    return false;
}

// The caller holds the results lock, since the set may be changed by the job as well as by the
// flow thread.
bool InSet(const SNvMeasurementSet& set, uint8_t prn) {
    for (uint32_t i = 0; i < std::min<uint32_t>(set.count, kNvMaxMeasurements); ++i)
        if (set.entries[i].prn == prn) return true;
    return false;
}

// Holds the results lock for a scope, so early returns release it too. It covers both
// measurementSet and ncfixResults. Copying is deleted because a second object would release the
// same lock again.
class ResultsHold {
public:
    explicit ResultsHold(SNvEngineContext* c) : lock_(c->aidedNcfixResultsLock) {
        NvLockAcquire(lock_);
    }
    ~ResultsHold() { NvLockRelease(lock_); }
    ResultsHold(const ResultsHold&) = delete;
    ResultsHold& operator=(const ResultsHold&) = delete;

private:
    NvLock lock_;
};

}  // namespace

// Selects between two ways of running: fine time gives a target of two satellites and alternating
// process lengths, otherwise the target is five and the length is always the short one. It is also
// a condition for the run to end in success.
bool NvFmAcsFineTime(const SNvEngineContext* c) {
    return c->positionUncertainty.load() <= kNvAcsFineTimeMs;
}

// The count may be out of date once the lock is released, so a caller that goes on to read entries
// relies on the range check in NvFmAcsMeasurementAt.
uint32_t NvFmAcsMeasuredCount(SNvEngineContext* c) {
    ResultsHold hold(c);
    return c->measurementSet.count;
}

// Returns a copy, so the caller can use the entry after the lock is released while a merge changes
// the set. An index beyond the count gives a zeroed measurement instead of an error.
SNvSvMeasurement NvFmAcsMeasurementAt(SNvEngineContext* c, uint32_t index) {
    ResultsHold hold(c);
    if (index >= std::min<uint32_t>(c->measurementSet.count, kNvMaxMeasurements))
        return SNvSvMeasurement{};
    return c->measurementSet.entries[index];
}

// ---- Set-up ------------------------------------------------------------------------------

NvStatus AidedColdStartCleanJobs(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    // The second executor is switched only if the first one accepted the mode. A refusal is not
    // reported: the previous result goes on to the next row either way.
    SNvEngineContext* c = Ctx(context);
    if (NvJobsExecutorSetMode(c->jobe, kFlowMode, nullptr) == ENvOk)
        NvJobsExecutorSetMode(c->jenf, kFlowMode, nullptr);
    return previousResult;
}

// Puts the shared run state back to its start before any block is read. lengthSelector is left
// alone on purpose of the alternation in AidedPrepareSnap, which continues from one run to the
// next.
NvStatus AidedColdStartInitialize(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvAidedColdStartArea& a = Area(c);
    NvFmFlowServices().core.sendStatus(c, "ACS");
    NvFmFlowServices().aiding.aidingUpdatesApply(c);
    NvFmFlowServices().core.navResultsReset(c);
    FM_TRACE(NVLOG_INFO, "aAd0,%f", c->initialAltitude);
    NvFmFlowServices().core.setBasePriority(c, c->basePriority[2]);

    c->flow->firstPositionFailed = 1;
    a.resultLimit = kResultLimit;
    a.currentSat = 0;
    a.jobDone = 0;
    a.satSuccess = 0;
    a.correctionMs = 0;
    a.correctionNs = 0;
    c->flow->blockIndex = 0;
    a.consensusCount = 0;
    a.samplesAvailable = 0;
    a.correlationDone = 0;
    // Both events may still be set from an earlier run, and a stale signal would end the first
    // wait at once.
    NvEventReset(c->aidedNcfixEvent);
    NvEventReset(c->aidedNcfixEndEvent);
    for (SNvAidedHowRecord& r : a.how) r = SNvAidedHowRecord{};
    {
        // Only the job's own results are cleared here, under the lock that also guards them during
        // tracking.
        ResultsHold hold(c);
        a.ncfixResults = SNvMeasurementSet{};
    }
    a.job.header.type = 0;
    a.job.header.priority = 0;
    a.job.header.state = ENvJobFree;
    a.job.header.abortRequest = 0;
    a.job.request = SNvSnapRequest{};
    a.job.firstSample = nullptr;
    NvFmFlowServices().core.satTableClear(c);

    NvFmNavigationAttachOnce(c);
    FM_TRACE(NVLOG_DEBUG1, "aAd1,%d", c->fmWorkPad.size);

    // A buffer left by a run that never reached its end goes first.
    delete[] a.compressBuffer;
    // With nothrow a failed allocation gives a null pointer, which becomes ENvNoMemory below and
    // leads the top machine to HandleHardwareRecovery.
    a.compressBuffer = new (std::nothrow) uint8_t[kNvAidedCompressBytes];
    // Points into the same allocation, just after the first kNvAidedTwoMsBytes bytes. It owns
    // nothing and must never be deleted itself; it becomes invalid together with compressBuffer.
    a.oneMsSeries = a.compressBuffer != nullptr ? a.compressBuffer + kNvAidedTwoMsBytes : nullptr;
    const NvStatus st = a.compressBuffer != nullptr ? ENvOk : ENvNoMemory;

    // The number of satellites at which the snapshot's final wait stops early: 2 with fine time, 5
    // without.
    a.satTarget = NvFmAcsFineTime(c) ? kFineTarget : kCoarseTarget;

    c->snapRequest.snapTracking = 0;
    c->tagUpdatesReference = 0;
    a.firstSample = nullptr;
    c->snapRequest.driftCorrection = 0.0f;
    c->flow->tracking = SNvTrackingArea{};
    c->engineState.fetch_and(~kNvStateTrackReplaced);
    c->flow->tracking.firstLoop = 1;
    c->flow->hotStart.verifyStage = ENvHsVerifyNone;
    return st;
}

// ---- Snapshot ---------------------------------------------------------------------------

NvStatus AidedPrepareSnap(uintptr_t, void* context, NvStatus, uintptr_t) {
    // Fills the request that the capture, the block reads and the job's copy all start from. It
    // has to run before the snapshot is requested.
    SNvEngineContext* c = Ctx(context);
    SNvAidedColdStartArea& a = Area(c);
    SNvSnapRequest& r = c->snapRequest;
    r.snapTracking = 0;
    r.snapLengthMs = kNvAcsSnapLengthMs;
    r.blockLengthMs = kBlockMs;
    r.blockSizeCode = kRawWord;
    r.detectOnly = 1;
    r.searchWindow = c->flowInputs.settings.searchWindow;
    if (NvFmAcsFineTime(c)) {
        // Consecutive fine-time runs alternate: selector 0 gives 2048 ms and becomes 1, the next
        // run gets 512 ms and the selector returns to 0. A run without fine time resets it, so the
        // next fine one starts with 2048 ms.
        r.processLengthMs = kProcessLengths[a.lengthSelector & 1u];
        a.lengthSelector = static_cast<uint8_t>((a.lengthSelector + 1) & 1u);
    } else {
        r.processLengthMs = kShortLengthMs;
        a.lengthSelector = 0;
    }
    r.snapPeriodTenths = kAlignPeriodTenths;
    r.timingOffsetS = kAlignOffsetS;
    c->snapshotKind = ENvSnapSingle;
    FM_TRACE(NVLOG_INFO, "aAd2,%d", r.processLengthMs);
    return ENvOk;
}

// Handed to RequestNoneTrackingSnap as its row parameter. It builds the satellite list for the
// request's own time tag, so the tag has to be valid when it is called.
NvStatus NvFmAidedSnapPrepare(SNvEngineContext* c) {
    SNvSnapRequest& r = c->snapRequest;
    SNvGpsTime at = NvFmTagTime(r.timeTag);
    // All sources are allowed only for a 512 ms run with fewer than eight satellites in
    // elevationSatCount. For example 512 ms with 7 uses all of them, while 512 ms with 8, or 2048
    // ms with 7, uses orbit sources only.
    const uint32_t sources =
        r.processLengthMs == kShortLengthMs && c->flow->elevationSatCount < kCrowdedSky
            ? kNvFlowSourcesAll
            : kSourcesOrbit;
    r.predictedList = SNvSatPredictionList{};
    NvFmFlowServices().nav.predictVisibleSatellites(
        NvFmNavRecord(c), &at, NvFmAgpsElevationLimit(c), &r.predictedList, sources, 1, 0);
    r.predictedBitsCount = 0;
    return ENvOk;
}

// Reads the block numbered blockIndex. The index is advanced later by ProcessBlockSMTerminate, so
// the rows between see the number of the block just read.
NvStatus SingleBlockWait(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAidedColdStartArea& a = Area(c);
    SNvSnapRequest& r = c->snapRequest;
    uint8_t* block = nullptr;
    // The limit is the start delay plus one block plus a margin. Once the delay is cleared below,
    // each later block gets 256 + 64 = 320 ms.
    const NvStatus st = NvFmFlowServices().core.snapReadBlock(
        c, r.startDelayMs + r.blockLengthMs + kReadMarginMs, &block, nullptr, c->flow->blockIndex);
    // Only the first block waits for the capture to start.
    r.startDelayMs = 0;
    // The job is given only this first address and a growing sample count, so later block
    // addresses are not kept.
    if (c->flow->blockIndex == 0) {
        a.firstSample = block;
        c->flow->sampleData = block;
        FM_TRACE(NVLOG_DEBUG1, "aAd3,%p", static_cast<const void*>(block));
    }
    return st;
}

// Starts the tracking job as soon as the first block is in, so that it works while the rest
// arrive. Everything the job reads is written before the submit, because it may begin at once.
NvStatus SendNcfixToProcess(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAidedColdStartArea& a = Area(c);
    SNvAidedNcfixJob& job = a.job;
    // Only the first block can be read so far. UpdateNcfixProcess raises this value as more
    // arrive.
    a.samplesAvailable = kBlockMs;
    job.firstSample = a.firstSample;
    job.header.type = kNvAidedNcfixJobType;
    job.header.state = ENvJobQueued;
    job.header.priority = kJobPriority;
    job.header.abortRequest = 0;
    c->snapRequest.searchWindow = c->flowInputs.settings.searchWindow;
    const SNvGpsTime time = NvFmTagTime(c->snapRequest.timeTag);
    {
        // Both sets get the snapshot's time together, so merged entries belong to the time their
        // set carries.
        ResultsHold hold(c);
        SetTime(&c->measurementSet, time);
        SetTime(&a.ncfixResults, time);
    }
    // Must come before the submit: a quick job could otherwise set it to 1 and have that
    // overwritten, leaving the waits without their end mark.
    a.jobDone = 0;
    // The job works on its own copy, so its sorting of the satellite list and the shortened length
    // below don't change the flow's request.
    job.request = c->snapRequest;
    // A short job covers 512 ms although the flow goes on reading blocks. UpdateNcfixProcess
    // compares against this shortened length.
    if (job.request.processLengthMs == kShortLengthMs) job.request.snapLengthMs = kShortLengthMs;
    FM_TRACE(NVLOG_INFO, "aAd4,%d,%d,%d,%d", job.request.snapLengthMs, job.request.processLengthMs,
             job.request.predictedList.count, time.seconds);
    const NvStatus st = NvJobsExecutorSubmit(c->jenf, &job.header);
    if (st != ENvOk) {
        job.header.state = ENvJobFree;
        a.jobDone = 1;  // nothing runs that the end must stop
        FM_TRACE(NVLOG_WARNING, "aAd5,%d", st);
    }
    return st;
}

// Adds the job's detections to the set used for the fix. It only appends: a satellite already
// there keeps its old entry, so the job has to replace corrected ones itself. It takes the lock
// itself, and callers here release theirs first. Called by the flow thread and by the job.
NvStatus NvFmAidedNcfixMerge(SNvEngineContext* c) {
    SNvAidedColdStartArea& a = Area(c);
    ResultsHold hold(c);
    SNvMeasurementSet& set = c->measurementSet;
    const SNvMeasurementSet& found = a.ncfixResults;
    // A cheap way out when there can be nothing new. With 3 in the set and 5 found it goes on;
    // with 5 and 5 it stops. Detections turned down below keep the set smaller, so they are looked
    // at again on the next merge.
    if (found.count == 0 || set.count >= found.count) return ENvOk;
    for (uint32_t i = 0; i < std::min<uint32_t>(found.count, kNvMaxMeasurements); ++i) {
        const SNvSvMeasurement& m = found.entries[i];
        if (set.count >= kNvMaxMeasurements || InSet(set, m.prn)) continue;
        // A detection without an orbit can't serve a position, so it stays in ncfixResults only.
        // The lookup uses the job's list, which is the one the search ran on.
        if (!PredictedFromOrbit(a.job.request.predictedList, m.prn)) continue;
        set.entries[set.count++] = m;
        FM_TRACE(NVLOG_INFO, "aAd6,%d,%f,%f", m.prn, static_cast<double>(m.level),
                 static_cast<double>(m.doppler));
    }
    return ENvOk;
}

// Runs for each block after the first: makes the new samples visible to the tracker, collects what
// it has found so far and wakes it.
NvStatus UpdateNcfixProcess(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAidedColdStartArea& a = Area(c);
    // Blocks count from zero, so index 1 means 512 ms are present. For a 512 ms job that is still
    // published, while index 2 gives 768 and returns without touching the count or the events.
    const uint32_t available = (c->flow->blockIndex + 1u) * kBlockMs;
    if (a.job.request.snapLengthMs < available) return ENvOk;
    // Has to be stored before aidedNcfixEvent is set, or a woken tracker could read the old count
    // and go back to waiting.
    a.samplesAvailable = available;
    // Reset before the merge, so a result signalled during or after it still wakes the next wait.
    NvEventReset(c->aidedNcfixEndEvent);
    const NvStatus st = NvFmAidedNcfixMerge(c);
    NvEventSet(c->aidedNcfixEvent);
    return st;
}

// Both good and failed reads pass through here. The unchanged result lets AidedSnapSM decide
// whether to read another block or end.
NvStatus ProcessBlockSMTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    ++Ctx(context)->flow->blockIndex;
    return previousResult;
}

// A guard that returns 0 sends the machine to the row named beside it. Here that happens after
// block index 11 or on an abort, and the loop goes to AidedDummy.
int NvFmAidedBlockGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    return c->flow->blockIndex < kBlocks;
}

// Waiting makes sense only while the job can still deliver and the target is not reached. Checking
// jobDone here also covers an end signal that was reset before anyone waited on it.
int NvFmAidedWaitGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    const SNvAidedColdStartArea& a = Area(c);
    return a.jobDone.load() == 0 && NvFmAcsMeasuredCount(c) < a.satTarget;
}

// Used both to skip WaitForSatellitesSM altogether and to leave its loop. It doesn't look at
// aborts: inside the loop WaitForNcfix reports those.
int NvFmAidedSatellitesWaitGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    SNvEngineContext* c = Ctx(context);
    return Area(c).jobDone.load() == 0 && NvFmAcsMeasuredCount(c) < kEnoughForWait;
}

// A timeout is not a failure. The previous result is passed on, so the row's transition on 0
// brings the machine back to its guard, which decides whether to wait again.
NvStatus WaitForNcfix(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    if (NvEventWait(c->aidedNcfixEndEvent, kEndWaitUs) == ENvTimeout)
        FM_TRACE(NVLOG_DEBUG1, "aAd7");
    return previousResult;
}

// Gives the snapshot machine one exit, and turns a pending abort into ENvAborted whatever the
// earlier rows returned.
NvStatus AidedSnapSMTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    FM_TRACE(NVLOG_INFO, "aAd8,%d", NvFmAcsMeasuredCount(c));
    return previousResult;
}

// Brings the job's newest detections into the set and publishes them. Several machines use it as
// their first row, so that each pass works on the latest satellites.
NvStatus UpdateSatellitesList(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    // Reset first and merge second: a detection that arrives after the merge sets the event again,
    // whereas the opposite order could wipe out its signal.
    NvEventReset(c->aidedNcfixEndEvent);
    const NvStatus st = NvFmAidedNcfixMerge(c);
    SNvMeasurementSet set{};
    {
        // The publishing call gets a private copy, so the lock is not held during it and the job
        // can go on storing results.
        ResultsHold hold(c);
        set = c->measurementSet;
    }
    NvFmFlowServices().core.navInfoPublish(c, &set, &c->navSolution, &c->snapRequest.predictedList);
    return st;
}

// ---- Job 15 -----------------------------------------------------------------------------

NvStatus NvFmAidedNcfixBlockJob(void* context, SNvJob* header, uint8_t* workPad, uint32_t size) {
    // Tracks the snapshot while its blocks still arrive, checks the detections, corrects entries
    // already merged and then reports its end. The flow thread runs at the same time, so the
    // shared sets are touched under the lock.
    SNvEngineContext* c = Ctx(context);
    if (c == nullptr || header == nullptr) return ENvInvalidArgument;
    SNvAidedColdStartArea& a = Area(c);
    // The executor passes back the header it was given, so this cast needs header to stay the
    // first member of SNvAidedNcfixJob.
    auto* job = reinterpret_cast<SNvAidedNcfixJob*>(header);
    SNvSnapRequest& r = job->request;
    SNvSatPredictionList& list = r.predictedList;
    // Works on the job's copy of the request. Lists of ten or fewer keep their order.
    if (list.count > kJobListMax) NvFmPredictedListSort(&list, kJobListMax);
    SNvMeasurementSet& results = a.ncfixResults;
    // The tracker gets the lock, both events, the abort word and the address of the sample count,
    // since it runs while samples are still coming and its results are read meanwhile.
    NvStatus st = NvFmFlowServices().sp.trackSnapshot(
        &r, job->firstSample, reinterpret_cast<SNvTrackWork*>(workPad), &c->spThresholds.ncfix,
        &results.count, results.entries, &results.kind, &results.driftCorrection, 0,
        &header->abortRequest, c->aidedNcfixResultsLock, c->aidedNcfixEvent, &a.samplesAvailable,
        a.resultLimit, c->aidedNcfixEndEvent);
    // The tracker adds nothing more: the flow thread still merges under the lock.
    SNvMeasurementSet found{};
    {
        ResultsHold hold(c);
        results.count = std::min<uint16_t>(results.count, kNvMaxMeasurements);
        found = results;
    }
    FM_TRACE(NVLOG_INFO, "aAd9,%d,%d", st, found.count);
    if (st == ENvOk && found.count > 0) {
        // The check below rewrites found, so the values from before are kept to tell which
        // Dopplers it moved.
        const SNvMeasurementSet detected = found;
        // Runs on the local copy without the lock, so the flow thread can merge and count
        // satellites during the check.
        st = NvFmTrackVerifyRequest(c, r, job->firstSample, &found, workPad, size,
                                    &header->abortRequest, r.snapLengthMs, r.processLengthMs);
        ResultsHold hold(c);
        std::copy(found.entries, found.entries + found.count, results.entries);
        // The merges while the blocks arrived took the detections as they
        // were: a carrier alias the check moved must not stay in the set.
        SNvMeasurementSet& set = c->measurementSet;
        for (uint32_t i = 0; i < found.count; ++i) {
            // Entries are compared by index, which relies on the check keeping their order. An
            // unchanged Doppler needs no correction in the merged set.
            if (found.entries[i].doppler == detected.entries[i].doppler) continue;
            for (uint32_t k = 0; k < std::min<uint32_t>(set.count, kNvMaxMeasurements); ++k)
                if (set.entries[k].prn == found.entries[i].prn) set.entries[k] = found.entries[i];
        }
    }
    // The same condition under which NvFmAidedSnapPrepare predicted from all sources. The
    // comparison of predicted and tracked satellites then updates the counter that the aiding
    // verification state keeps in hotStart.
    if (r.processLengthMs == kShortLengthMs && c->flow->elevationSatCount < kCrowdedSky) {
        uint32_t predicted = 0, tracked = 0;
        NvFmTrackResultsCompare(c, &found, &list, nullptr, 0, r.timeTag.seconds, r.snapLengthMs,
                                &predicted, &tracked);
        std::atomic<uint32_t>& counter = c->flow->hotStart.verifyCounter;
        counter = NvFmAcsAidingCounter(counter.load(), NvFmAcsFineTime(c), predicted, tracked,
                                       found.count);
        FM_TRACE(NVLOG_INFO, "aAdA,%d,%d,%d,%d", predicted, tracked, found.count, counter.load());
    }
    // An aborted job leaves the fix set as it is, as the flow is already ending the run. Otherwise
    // this last merge comes before jobDone, so whoever sees the job done also sees its final
    // satellites.
    if (header->abortRequest.load() == 0) st = NvFmAidedNcfixMerge(c);
    NvFmExtraSatsCollect(&c->flow->extraSats, &found, 0, 0, kGoodLevel);
    // The flag goes before the event: a waiter woken by the event then finds the job done at its
    // guard. In the opposite order it could check too early and wait up to another 0.6 s.
    a.jobDone = 1;
    NvEventSet(c->aidedNcfixEndEvent);
    return st;
}

// ---- Verifications and end ----------------------------------------------------------------

void NvFmAcsStopJob(SNvEngineContext* c) {
    // The abort word has to be set before the wake-up below, or the tracker could look, find
    // nothing and sleep again.
    NvJobsExecutorAbortType(c->jenf, kNvAidedNcfixJobType);
    // A tracker waiting for samples looks at its abort word after every wake.
    NvEventSet(c->aidedNcfixEvent);
    // Returns once the job has left the executor, so the caller can go on to data that the job was
    // using.
    NvJobsExecutorWaitType(c->jenf, kNvAidedNcfixJobType, kNvAidedNcfixJobType);
}

// Ends the run on good and bad paths alike: stops the job, frees the buffer, judges the aiding and
// decides the result the caller gets.
NvStatus AidedColdStartTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvAidedColdStartArea& a = Area(c);
    // jobDone is also 1 when the submit failed, so there is no wait for a job that was never
    // queued.
    if (a.jobDone.load() == 0) NvFmAcsStopJob(c);
    NvEventSet(c->aidedNcfixEvent);
    NvFmFlowServices().core.setBasePriority(c, c->basePriority[2]);
    NvFmFlowServices().core.dpmUnregister(c, c->threadFm);
    c->flow->tracking = SNvTrackingArea{};
    delete[] a.compressBuffer;
    a.compressBuffer = nullptr;
    a.oneMsSeries = nullptr;
    SNvBiasHistory& h = a.biasHistory;
    // One failure is tolerated and stays counted. At the second the time is given up and the count
    // starts again from zero.
    if (h.failureCount >= 2) {
        FM_TRACE(NVLOG_WARNING, "aAdB,%d", h.failureCount);
        h.failureCount = 0;
        NvFmFlowServices().core.timeInvalidate(c);
    }
    // Copied without the lock, which is possible because the job has either finished its merges or
    // been stopped above.
    const SNvMeasurementSet set = c->measurementSet;
    // Without a correlation the aiding itself is in question, so the levels are examined. A
    // completed correlation has already confirmed it and skips this.
    if (!a.correlationDone) {
        if (c->flowInputs.verifyAidingPending == 1) {
            const SNvSvMeasurement* good = nullptr;
            for (uint32_t i = 0;
                 i < std::min<uint32_t>(set.count, kNvMaxMeasurements) && good == nullptr; ++i)
                if (set.entries[i].level > kGoodLevel) good = &set.entries[i];
            // None of the measured levels is above 5.0; exactly 5.0 doesn't count. With a
            // verification pending this is taken as a reason to restart the hardware, while a
            // single stronger satellite is enough to avoid it.
            if (good == nullptr) {
                FM_TRACE(NVLOG_WARNING, "aAdC");
                NvFmFlowServices().core.hardwareRestart(c);
            } else {
                FM_TRACE(NVLOG_INFO, "aAdD,%d,%f", good->prn, static_cast<double>(good->level));
            }
        }
        NvFmVerifyAidingCheck(c, &set, 0.5f);
    }
    c->flowInputs.verifyAidingPending = 0;
    NvStatus result = previousResult;
    // Success needs both a completed correlation and fine time. For example, a result of 0 with
    // the correlation done but coarse time becomes kNvAcsCorrelationFailed, while a failure from
    // an earlier row keeps its own code.
    if (result >= 0 && !(a.correlationDone && NvFmAcsFineTime(c))) result = kNvAcsCorrelationFailed;
    // A snapshot that measured too little to fix gives the time up, as
    // repeated correlation failures do: on a crystal whose drift puts every
    // carrier beyond the snapshot's window each aided start fails so, and
    // only the cold start's autonomous search, which it runs without a time,
    // covers the crystal's whole uncertainty.
    if (result == kNvAcsCorrelationFailed) {
        FM_TRACE(NVLOG_WARNING, "aAdE,%d", result);
        NvFmFlowServices().core.timeInvalidate(c);
    }
    // A start that gave its time up takes what it found with it: beyond the
    // window those are aliases a kilohertz or more off, and kept they stay
    // out of the autonomous search and go to its download on those Dopplers.
    if (result < 0 && c->timeClass == ENvTimeClassUnknown) NvFmExtraSatsClear(&c->flow->extraSats);
    // A drift the search measured and the hand-over tuned for is the
    // crystal's once this start fixed on it, as a first position's is.
    if (result >= 0) NvFmLearntDriftSave(c, a.tunedDriftPpm, NvFmSetTime(set));
    // Cleared after failures too, so a later run that tunes nothing can't save this run's drift as
    // its own.
    a.tunedDriftPpm = 0.0f;
    return result;
}

// ---- Machines -------------------------------------------------------------------------------

namespace {

// A row holds either a handler function or a nested machine. These two macros name the member that
// is set, which has to match the row's kind: ENvStateNested goes with M, the action kinds with H.
#define H(fn) \
    { .handler = fn }
#define M(m) \
    { .machine = &m }
constexpr int32_t kAny = ENvAnyFailure;

// ProcessBlockSM
namespace ProcessBlockRow {
// The enumerators are row numbers and have to follow the order of the table. They repeat the
// handlers' names, and the namespace of their own keeps them apart, so H(...) in the table still
// means the function.
enum : int16_t {
    SingleBlockWait,
    SendNcfixToProcess,
    UpdateNcfixProcess,
    ProcessBlockSMTerminate,
    End
};
}  // namespace ProcessBlockRow
const SNvStateTransition kBlockReadT[] = {{kAny, ProcessBlockRow::ProcessBlockSMTerminate}};
// Every outcome listed goes to the last row, so the first block, just handed over with the job,
// never runs into UpdateNcfixProcess.
const SNvStateTransition kBlockSendT[] = {{kAny, ProcessBlockRow::ProcessBlockSMTerminate},
                                          {0, ProcessBlockRow::ProcessBlockSMTerminate},
                                          {ENvAborted, ProcessBlockRow::ProcessBlockSMTerminate}};
// Chooses between the two middle rows: the first block starts the job, and the later ones are sent
// on to UpdateNcfixProcess.
const SNvStateGuard kFirstBlockG[] = {{NvFmFirstBlockGuard, ProcessBlockRow::UpdateNcfixProcess}};
const SNvState kProcessBlockStates[] = {
    {ENvStateActionTransitions, H(SingleBlockWait), 0, nullptr, 1, kBlockReadT, 0,
     "SingleBlockWait"},
    {ENvStateActionTransitions, H(SendNcfixToProcess), 1, kFirstBlockG, 3, kBlockSendT, 0,
     "SendNcfixToProcess"},
    {ENvStateAction, H(UpdateNcfixProcess), 0, nullptr, 0, nullptr, 0, "UpdateNcfixProcess"},
    {ENvStateAction, H(ProcessBlockSMTerminate), 0, nullptr, 0, nullptr, 0,
     "ProcessBlockSMTerminate"},
};
// Catches a row added to only one of the two lists. It compares counts, so two rows swapped in
// just one of them would pass unnoticed.
static_assert(std::size(kProcessBlockStates) == ProcessBlockRow::End);

// AidedSnapSM
namespace AidedSnapRow {
enum : int16_t {
    AidedPrepareSnap,
    RequestNoneTrackingSnap,
    ProcessBlockSM,
    AidedDummy,
    WaitForNcfix,
    AidedSnapSMTerminate,
    End
};
}  // namespace AidedSnapRow
const SNvStateTransition kSnapToEndT[] = {{kAny, AidedSnapRow::AidedSnapSMTerminate}};
// Result 0 repeats the row, which forms the block loop. Its guard ends the loop normally, while a
// failure or an abort skips the wait for results.
const SNvStateTransition kBlocksT[] = {{0, AidedSnapRow::ProcessBlockSM},
                                       {kAny, AidedSnapRow::AidedSnapSMTerminate},
                                       {ENvAborted, AidedSnapRow::AidedSnapSMTerminate}};
const SNvStateTransition kSnapWaitT[] = {{0, AidedSnapRow::WaitForNcfix},
                                         {ENvAborted, AidedSnapRow::AidedSnapSMTerminate}};
const SNvStateGuard kBlockG[] = {{NvFmAidedBlockGuard, AidedSnapRow::AidedDummy}};
// Checked before each 0.6 s wait, so a target already reached while the blocks arrived causes no
// wait at all.
const SNvStateGuard kSnapWaitG[] = {{NvFmAidedWaitGuard, AidedSnapRow::AidedSnapSMTerminate}};
// The prepare function travels in the row's integer parameter. The inner static_cast makes the
// compiler check its signature against PFNvSnapPrepare before the pointer becomes a number.
const SNvState kAidedSnapStates[] = {
    {ENvStateActionTransitions, H(AidedPrepareSnap), 0, nullptr, 1, kSnapToEndT, 0,
     "AidedPrepareSnap"},
    {ENvStateActionTransitions, H(RequestNoneTrackingSnap), 0, nullptr, 1, kSnapToEndT,
     reinterpret_cast<uintptr_t>(static_cast<PFNvSnapPrepare>(&NvFmAidedSnapPrepare)),
     "RequestNoneTrackingSnap"},
    {ENvStateNested, M(ProcessBlockSM), 1, kBlockG, 3, kBlocksT, 0, ""},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "AidedDummy"},
    {ENvStateActionTransitions, H(WaitForNcfix), 1, kSnapWaitG, 2, kSnapWaitT, 0, "WaitForNcfix"},
    {ENvStateAction, H(AidedSnapSMTerminate), 0, nullptr, 0, nullptr, 0, "AidedSnapSMTerminate"},
};
static_assert(std::size(kAidedSnapStates) == AidedSnapRow::End);

// WaitForSatellitesSM
namespace WaitForSatellitesRow {
enum : int16_t { UpdateSatellitesList, WaitForNcfix, Terminate, End };
}  // namespace WaitForSatellitesRow
// Goes back to the merge after each wait, signalled or timed out. The guard on that row then
// decides whether another round is needed.
const SNvStateTransition kSatsWaitT[] = {{0, WaitForSatellitesRow::UpdateSatellitesList},
                                         {ENvAborted, WaitForSatellitesRow::Terminate}};
const SNvStateGuard kSatsWaitG[] = {
    {NvFmAidedSatellitesWaitGuard, WaitForSatellitesRow::Terminate}};
const SNvState kWaitForSatellitesStates[] = {
    {ENvStateAction, H(UpdateSatellitesList), 1, kSatsWaitG, 0, nullptr, 0, "UpdateSatellitesList"},
    {ENvStateActionTransitions, H(WaitForNcfix), 0, nullptr, 2, kSatsWaitT, 0, "WaitForNcfix"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "Terminate"},
};
static_assert(std::size(kWaitForSatellitesStates) == WaitForSatellitesRow::End);

// AcsVerifyHowSM
namespace AcsVerifyHowRow {
enum : int16_t { AcsBitDetectInitilize, AcsCopyTheBits, AcsBitDetect, FindHow, Terminate, End };
}  // namespace AcsVerifyHowRow
// Without copied bits there is nothing to detect or search, so a failure passes over both
// AcsBitDetect and FindHow.
const SNvStateTransition kCopyT[] = {{kAny, AcsVerifyHowRow::Terminate}};
const SNvState kAcsVerifyHowStates[] = {
    {ENvStateAction, H(AcsBitDetectInitilize), 0, nullptr, 0, nullptr, 0, "AcsBitDetectInitilize"},
    {ENvStateActionTransitions, H(AcsCopyTheBits), 0, nullptr, 1, kCopyT, 0, "AcsCopyTheBits"},
    {ENvStateAction, H(AcsBitDetect), 0, nullptr, 0, nullptr, 0, "AcsBitDetect"},
    {ENvStateAction, H(FindHow), 0, nullptr, 0, nullptr, 0, "FindHow"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "Terminate"},
};
static_assert(std::size(kAcsVerifyHowStates) == AcsVerifyHowRow::End);

// CorrelateHowSM
namespace CorrelateHowRow {
enum : int16_t {
    UpdateSatellitesList,
    SingleSatelliteCompressRaw,
    SingleSatellitesHowCorrelation,
    CheckHowCorrelation,
    AcsBitSync,
    AcsVerifyHowSM,
    Terminate,
    End
};
}  // namespace CorrelateHowRow
// When this guard returns 0 the rest of the pass is skipped, including bit synchronisation and the
// nested AcsVerifyHowSM.
const SNvStateGuard kCorrelatedG[] = {{NvFmHowCorrelatedGuard, CorrelateHowRow::Terminate}};
// Returning 0 here skips only AcsBitSync; the pass still goes through AcsVerifyHowSM.
const SNvStateGuard kCoarseG[] = {{NvFmCoarseTimeGuard, CorrelateHowRow::AcsVerifyHowSM}};
// One pass handles one satellite. It starts with UpdateSatellitesList because the tracking job may
// have added satellites since the previous pass.
const SNvState kCorrelateHowStates[] = {
    {ENvStateAction, H(UpdateSatellitesList), 0, nullptr, 0, nullptr, 0, "UpdateSatellitesList"},
    {ENvStateAction, H(SingleSatelliteCompressRaw), 0, nullptr, 0, nullptr, 0,
     "SingleSatelliteCompressRaw"},
    {ENvStateAction, H(SingleSatellitesHowCorrelation), 0, nullptr, 0, nullptr, 0,
     "SingleSatellitesHowCorrelation"},
    {ENvStateAction, H(CheckHowCorrelation), 1, kCorrelatedG, 0, nullptr, 0, "CheckHowCorrelation"},
    {ENvStateAction, H(AcsBitSync), 1, kCoarseG, 0, nullptr, 0, "AcsBitSync"},
    {ENvStateNested, M(AcsVerifyHowSM), 0, nullptr, 0, nullptr, 0, ""},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "Terminate"},
};
static_assert(std::size(kCorrelateHowStates) == CorrelateHowRow::End);

// FindCorrelationSM
namespace FindCorrelationRow {
enum : int16_t {
    FindCorrelationSMInitialize,
    CorrelateHowSM,
    UpdateCorrelationFlags,
    AidedUpdateBias,
    FindCorrelationSMTerminate,
    End
};
}  // namespace FindCorrelationRow
const SNvStateGuard kNextG[] = {
    {NvFmCorrelateNextGuard, FindCorrelationRow::UpdateCorrelationFlags}};
// Success and failure both return to the same row, so one satellite that fails doesn't end the
// search. The loop ends through its guard, or at once on an abort.
const SNvStateTransition kNextT[] = {{kAny, FindCorrelationRow::CorrelateHowSM},
                                     {0, FindCorrelationRow::CorrelateHowSM},
                                     {ENvAborted, FindCorrelationRow::FindCorrelationSMTerminate}};
const SNvStateTransition kFlagsT[] = {{ENvAborted, FindCorrelationRow::FindCorrelationSMTerminate}};
// A 0 from this guard passes over AidedUpdateBias, so the bias is left as it was.
const SNvStateGuard kDoneG[] = {
    {NvFmCorrelationDoneGuard, FindCorrelationRow::FindCorrelationSMTerminate}};
const SNvState kFindCorrelationStates[] = {
    {ENvStateAction, H(FindCorrelationSMInitialize), 0, nullptr, 0, nullptr, 0,
     "FindCorrelationSMInitialize"},
    {ENvStateNested, M(CorrelateHowSM), 1, kNextG, 3, kNextT, 0, ""},
    {ENvStateActionTransitions, H(UpdateCorrelationFlags), 0, nullptr, 1, kFlagsT, 0,
     "UpdateCorrelationFlags"},
    {ENvStateAction, H(AidedUpdateBias), 1, kDoneG, 0, nullptr, 0, "AidedUpdateBias"},
    {ENvStateAction, H(FindCorrelationSMTerminate), 0, nullptr, 0, nullptr, 0,
     "FindCorrelationSMTerminate"},
};
static_assert(std::size(kFindCorrelationStates) == FindCorrelationRow::End);

// RangeDopplerSolutionSM
namespace RangeDopplerRow {
enum : int16_t {
    UpdateSatellitesList,
    EnableRegression,
    RangeDopplerSolutionPrepareSnap,
    RangeDopplerSolutionRequestSnap,
    FmServiceSnapWait,
    RangeDopplerSolutionDoStcNc,
    RangeDopplerNavSolution,
    HandleHardwareRecovery,
    Terminate,
    End
};
}  // namespace RangeDopplerRow
// A failed step goes to HandleHardwareRecovery and skips the remaining ones. A pass that succeeds
// reaches that row too, since it simply follows RangeDopplerNavSolution.
const SNvStateTransition kToRecoveryT[] = {{kAny, RangeDopplerRow::HandleHardwareRecovery}};
const SNvState kRangeDopplerStates[] = {
    {ENvStateAction, H(UpdateSatellitesList), 0, nullptr, 0, nullptr, 0, "UpdateSatellitesList"},
    {ENvStateAction, H(EnableRegression), 0, nullptr, 0, nullptr, 0, "EnableRegression"},
    {ENvStateActionTransitions, H(RangeDopplerSolutionPrepareSnap), 0, nullptr, 1, kToRecoveryT, 0,
     "RangeDopplerSolutionPrepareSnap"},
    {ENvStateActionTransitions, H(RangeDopplerSolutionRequestSnap), 0, nullptr, 1, kToRecoveryT, 0,
     "RangeDopplerSolutionRequestSnap"},
    {ENvStateActionTransitions, H(FmServiceSnapWait), 0, nullptr, 1, kToRecoveryT, 0,
     "FmServiceSnapWait"},
    {ENvStateActionTransitions, H(RangeDopplerSolutionDoStcNc), 0, nullptr, 1, kToRecoveryT, 0,
     "RangeDopplerSolutionDoStcNc"},
    {ENvStateAction, H(RangeDopplerNavSolution), 0, nullptr, 0, nullptr, 0,
     "RangeDopplerNavSolution"},
    {ENvStateAction, H(HandleHardwareRecovery), 0, nullptr, 0, nullptr, 0,
     "HandleHardwareRecovery"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "Terminate"},
};
static_assert(std::size(kRangeDopplerStates) == RangeDopplerRow::End);

// CompressSolutionSM
namespace CompressRow {
enum : int16_t {
    CompressSolutionPrepareSnap,
    CompressSolutionRequestSnap,
    FmServiceSnapWait,
    CompressSolutionDoStcNc,
    CompressSolutionNavSolution,
    CompressSolutionTerminate,
    End
};
}  // namespace CompressRow
// Failures leave directly with their result. There is no recovery row here, as the top machine has
// one right after this machine.
const SNvStateTransition kCompressEndT[] = {{kAny, CompressRow::CompressSolutionTerminate}};
const SNvState kCompressStates[] = {
    {ENvStateActionTransitions, H(CompressSolutionPrepareSnap), 0, nullptr, 1, kCompressEndT, 0,
     "CompressSolutionPrepareSnap"},
    {ENvStateActionTransitions, H(CompressSolutionRequestSnap), 0, nullptr, 1, kCompressEndT, 0,
     "CompressSolutionRequestSnap"},
    {ENvStateActionTransitions, H(FmServiceSnapWait), 0, nullptr, 1, kCompressEndT, 0,
     "FmServiceSnapWait"},
    {ENvStateActionTransitions, H(CompressSolutionDoStcNc), 0, nullptr, 1, kCompressEndT, 0,
     "CompressSolutionDoStcNc"},
    {ENvStateAction, H(CompressSolutionNavSolution), 0, nullptr, 0, nullptr, 0,
     "CompressSolutionNavSolution"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0,
     "CompressSolutionTerminate"},
};
static_assert(std::size(kCompressStates) == CompressRow::End);

// AidedColdStart
namespace AidedColdStartRow {
enum : int16_t {
    AidedColdStartCleanJobs,
    AidedColdStartInitialize,
    AidedSnapSM,
    FindCorrelationSM,
    HowVerification,
    WaitForSatellitesSM,
    InitialPosition,
    AidedDummy,
    RangeDopplerSolutionSM,
    CompressSolutionSM,
    HandleHardwareRecovery,
    CheckVerifyHypo,
    CheckVerifyAiding,
    AidedColdStartTerminate,
    End
};
}  // namespace AidedColdStartRow
// A failed set-up or snapshot leaves nothing to correlate, so all position rows are skipped. The
// recovery row is followed by both verification rows and the end.
const SNvStateTransition kToHardwareT[] = {{kAny, AidedColdStartRow::HandleHardwareRecovery}};
const SNvStateTransition kToAidingT[] = {{kAny, AidedColdStartRow::CheckVerifyAiding}};
const SNvStateTransition kToHypoT[] = {{kAny, AidedColdStartRow::CheckVerifyHypo}};
// A failure runs the same machine again with a new snapshot. The guard on the row is what limits
// the attempts, and it leaves for CheckVerifyHypo.
const SNvStateTransition kRetryT[] = {{kAny, AidedColdStartRow::RangeDopplerSolutionSM}};
// Only a full success goes straight to the end. Other results carry on into the hardware recovery
// and the two verification rows that follow.
const SNvStateTransition kToEndT[] = {{0, AidedColdStartRow::AidedColdStartTerminate}};
// Without a usable correlation the run goes to CheckVerifyAiding, past the satellite wait and the
// position rows.
const SNvStateGuard kCorrelationG[] = {
    {NvFmCorrelationGuard, AidedColdStartRow::CheckVerifyAiding}};
const SNvStateGuard kSatellitesG[] = {
    {NvFmAidedSatellitesWaitGuard, AidedColdStartRow::InitialPosition}};
const SNvStateGuard kInitialG[] = {{NvFmInitialPositionGuard, AidedColdStartRow::AidedDummy}};
const SNvStateGuard kRangeDopplerG[] = {
    {NvFmRangeDopplerGuard, AidedColdStartRow::CheckVerifyHypo}};
// Every jump leads to a row of this table and the last one is AidedColdStartTerminate, so each
// path through it releases what AidedColdStartInitialize set up. A new row has to keep that row
// last and be added to the enum at the same place.
const SNvState kAidedColdStartStates[] = {
    {ENvStateAction, H(AidedColdStartCleanJobs), 0, nullptr, 0, nullptr, 0,
     "AidedColdStartCleanJobs"},
    {ENvStateActionTransitions, H(AidedColdStartInitialize), 0, nullptr, 1, kToHardwareT, 0,
     "AidedColdStartInitialize"},
    {ENvStateNested, M(AidedSnapSM), 0, nullptr, 1, kToHardwareT, 0, ""},
    {ENvStateNested, M(FindCorrelationSM), 1, kCorrelationG, 1, kToAidingT, 0, ""},
    {ENvStateActionTransitions, H(HowVerification), 0, nullptr, 1, kToAidingT, 0,
     "HowVerification"},
    {ENvStateNested, M(WaitForSatellitesSM), 1, kSatellitesG, 0, nullptr, 0, ""},
    {ENvStateActionTransitions, H(InitialPosition), 1, kInitialG, 1, kToHypoT, 0,
     "InitialPosition"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "AidedDummy"},
    {ENvStateNested, M(RangeDopplerSolutionSM), 1, kRangeDopplerG, 1, kRetryT, 0, ""},
    {ENvStateNested, M(CompressSolutionSM), 0, nullptr, 1, kToEndT, 0, ""},
    {ENvStateAction, H(HandleHardwareRecovery), 0, nullptr, 0, nullptr, 0,
     "HandleHardwareRecovery"},
    {ENvStateAction, H(CheckVerifyHypo), 0, nullptr, 0, nullptr, 0, "CheckVerifyHypo"},
    {ENvStateAction, H(CheckVerifyAiding), 0, nullptr, 0, nullptr, 0, "CheckVerifyAiding"},
    {ENvStateAction, H(AidedColdStartTerminate), 0, nullptr, 0, nullptr, 0,
     "AidedColdStartTerminate"},
};
static_assert(std::size(kAidedColdStartStates) == AidedColdStartRow::End);

#undef M
#undef H

}  // namespace

// The tables above already take the addresses of these machines, so they need a declaration before
// that point. They are defined outside the unnamed namespace so that those declarations and these
// definitions mean the same objects.
const SNvStateMachine ProcessBlockSM = {"ProcessBlockSM", kProcessBlockStates,
                                        std::size(kProcessBlockStates)};
const SNvStateMachine AidedSnapSM = {"AidedSnapSM", kAidedSnapStates, std::size(kAidedSnapStates)};
const SNvStateMachine WaitForSatellitesSM = {"WaitForSatellitesSM", kWaitForSatellitesStates,
                                             std::size(kWaitForSatellitesStates)};
const SNvStateMachine AcsVerifyHowSM = {"AcsVerifyHowSM", kAcsVerifyHowStates,
                                        std::size(kAcsVerifyHowStates)};
const SNvStateMachine CorrelateHowSM = {"CorrelateHowSM", kCorrelateHowStates,
                                        std::size(kCorrelateHowStates)};
const SNvStateMachine FindCorrelationSM = {"FindCorrelationSM", kFindCorrelationStates,
                                           std::size(kFindCorrelationStates)};
const SNvStateMachine RangeDopplerSolutionSM = {"RangeDopplerSolutionSM", kRangeDopplerStates,
                                                std::size(kRangeDopplerStates)};
const SNvStateMachine CompressSolutionSM = {"CompressSolutionSM", kCompressStates,
                                            std::size(kCompressStates)};
const SNvStateMachine AidedColdStart = {"AidedColdStart", kAidedColdStartStates,
                                        std::size(kAidedColdStartStates)};
