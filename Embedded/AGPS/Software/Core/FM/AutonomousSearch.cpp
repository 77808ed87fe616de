// The autonomous start's search, refresh, verification and additional
// search, with the search jobs they submit.
#include "AutonomousSearch.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "AutomaticMode.h"
#include "AutonomousPosition.h"
#include "AutonomousTimeSync.h"
#include "FlowChannels.h"
#include "FmClockDrift.h"
#include "FmContext.h"
#include "FmHardware.h"
#include "FmLevels.h"
#include "FmSatLists.h"
#include "FmSharedStates.h"
#include "FmSlots.h"
#include "FmSubframes.h"
#include "FmTime.h"
#include "FmTrackVerify.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvLog.h"

// Searches captured samples for satellites and keeps the shared list of found ones current. State
// handlers prepare a capture and copy it into a job record; the job runs the tracker, drops hits
// below the horizon and collects the rest. kNvStateSnapJobInFlight joins the two sides: it is
// raised before the submission and cleared when the job ends or is refused, and meanwhile the
// record belongs to the job. The refresh instead detects within its handler, on channels built
// from the found list, and updates the download list. The tables at the end set the order of the
// steps and where failures lead.
#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

// 0.6 s, the longest one pass of WaitForResults holds up the flow.
constexpr uint32_t kWaitForResultsUs = 600000;
constexpr int64_t kRefreshPeriodS = 15;
constexpr int32_t kVerifyAgeLimitS = 20;
constexpr uint32_t kRefreshLengthMs = 512;
constexpr uint32_t kNoiseClass = 5;
constexpr uint32_t kDefaultSearchWidthHz = 1000;
constexpr float kFoundLevel = 1e-7f;

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}

// A time counts as unset when all three fields are zero.
bool TimeSet(const SNvGpsTime& t) {
    return t.week != 0 || t.seconds != 0 || t.nanoseconds != 0;
}

}  // namespace

// The sample buffer is left as it was. FillJob overwrites it when there is a capture to copy.
void NvFmSearchJobClear(SNvSearchJob* job, uint8_t type) {
    job->header.id = 0;
    job->header.type = type;
    job->header.priority = kNvSearchJobPriority;
    job->header.state = ENvJobFree;
    job->header.abortRequest = 0;
    job->request = SNvSnapRequest{};
    job->results = SNvMeasurementSet{};
    job->planOffset = 0;
    job->newSatellites = 0;
}

namespace {

// Copies the live request and the start of the capture into a job record.
void FillJob(SNvEngineContext* c, SNvSearchJob* job, uint8_t type) {
    NvFmSearchJobClear(job, type);
    job->request = c->snapRequest;
    if (c->flow->sampleData != nullptr)
        std::memcpy(job->samples, c->flow->sampleData, sizeof job->samples);
    job->header.state = ENvJobQueued;
}

// Without an executor the result is ENvNullPointer and the record is freed as for a refusal.
// Lowering the in-flight bit after a failure is left to the caller.
NvStatus Submit(SNvEngineContext* c, SNvSearchJob* job) {
    const NvStatus status =
        c->jenf != nullptr ? NvJobsExecutorSubmit(c->jenf, &job->header) : ENvNullPointer;
    // A refused job never runs: the record is free again.
    if (status != ENvOk) job->header.state = ENvJobFree;
    return status;
}

// Marks subframe indices 0 to 2 for download for each satellite that is strong enough.
void MarkFound(SNvEngineContext* c, const SNvMeasurementSet& set) {
    for (uint32_t i = 0; i < std::min<uint32_t>(set.count, kNvMaxMeasurements); ++i) {
        const SNvSvMeasurement& m = set.entries[i];
        // Written as a negated comparison so that a level that is not a number is skipped as well.
        if (!(m.level >= kFoundLevel)) continue;
        FM_TRACE(NVLOG_DEBUG1, "aA1,%d,%f,%f,%f", m.prn, static_cast<double>(m.codePhase),
                 static_cast<double>(m.doppler), static_cast<double>(m.level));
        for (uint32_t k = 0; k < 3; ++k) NvFmSubframeDownloadMark(&c->flowInputs, m.prn, k, true);
    }
}

// The searches look for satellites no prediction chose: with a known
// position, a hit on one the orbits put below its horizon is noise or another
// satellite's code (weak, or on a strong one's Doppler), and kept it takes a
// place in the download and in the first position's set that no fix can come
// from.
void DropBelowHorizon(SNvEngineContext* c, SNvMeasurementSet* set, const SNvGpsTime& time) {
    if (set->count == 0) return;
    const uint32_t unseen = NvFmBelowHorizonMask(c, time);
    if (unseen == 0) return;
    const uint16_t before = set->count;
    NvFmMeasurementsKeepMask(set, ~unseen);
    if (set->count != before) FM_TRACE(NVLOG_INFO, "aAj,0x%x,%d,%d", unseen, before, set->count);
}

// The batch tracker over a job record into its result set.
int RunTracker(SNvEngineContext* c, SNvSearchJob* job, const SNvCandidateList* required,
               uint8_t* wanted, uint8_t plan, uint8_t* workPad, uint32_t size,
               int32_t earlyStopOff = 0) {
    if (workPad != nullptr) std::memset(workPad, 0, size);
    SNvMeasurementSet& set = job->results;
    uint16_t count = 0;
    float frequencyOffset = 0.0f;
    uint8_t auxiliary = 0;
    SNvSnapResult results[kNvMaxMeasurements]{};
    const int r = NvFmFlowServices().sp.trackInBatches(
        &job->request, job->samples, reinterpret_cast<SNvTrackWork*>(workPad), size,
        &c->spThresholds.ncfix, NvFmSearchDrift(c), &count, results, &auxiliary, &frequencyOffset,
        wanted, &job->request.predictedList, required, &job->header.abortRequest, plan,
        earlyStopOff);
    // The tracker's count is limited to the size of the local array before it is used as a copy
    // length.
    count = std::min<uint16_t>(count, kNvMaxMeasurements);
    std::copy_n(results, count, set.entries);
    set.count = count;
    return r;
}

}  // namespace

// The configured number is a ceiling here: with 4 configured and one place left below
// kNvFoundSatellitesMax the result is 1. Once the places are full the configured number applies
// again, cut to the maximum. Aided or verifying runs look for satellites already named and ask for
// no new ones.
uint8_t NvFmSearchNewSatellites(uint8_t configured, uint32_t found, bool aidedOrVerifying) {
    if (aidedOrVerifying) return 0;
    uint32_t n = configured;
    if (found < kNvFoundSatellitesMax)
        n = std::min<uint32_t>(configured, kNvFoundSatellitesMax - found);
    return static_cast<uint8_t>(std::min<uint32_t>(n, kNvFoundSatellitesMax));
}

// Unlike the first search, free places are filled whatever is configured: with 2 configured and 5
// places left the result is 5. The configured number counts only when no place is left.
uint8_t NvFmAdditionSearchNewSatellites(uint8_t configured, uint32_t found, bool aided) {
    if (aided) return 0;
    if (found < kNvFoundSatellitesMax) return static_cast<uint8_t>(kNvFoundSatellitesMax - found);
    return configured;
}

// ---- Guards -------------------------------------------------------------------

int NvFmNoSnapJobGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    return (c->engineState.load() & kNvStateSnapJobInFlight) == 0;
}

// Passing has a side effect: the current time becomes the last refresh time, so a second call
// right afterwards returns 0. A gap of 14 whole seconds is refused and one of 15 passes. With no
// satellite found there is nothing to refresh, and the stored time stays as it was.
int NvFmRefreshGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    if (NvFmFoundCount(c->flow->extraSats) == 0) return 0;
    SNvAutonomousRecord& a = c->flow->autonomous;
    SNvGpsTime now{};
    NvFmCurrentGpsTime(c, &now);
    const int64_t since = NvFmWholeSecondsBetween(now, a.lastRefreshTime);
    if (since < kRefreshPeriodS) {
        FM_TRACE(NVLOG_DEBUG1, "aA2,%d", static_cast<int>(since));
        return 0;
    }
    a.lastRefreshTime = now;
    return 1;
}

// The bit is cleared by NvFmSnapProcessJob when it ends, aborted or not, and that is what brings
// the verification loop to its end.
int NvFmVerificationPendingGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    return (c->engineState.load() & kNvStateVerificationNeeded) != 0;
}

// The bit goes down when the snapshot position job in AutonomousPosition.cpp accepts a solution.
int NvFmNoPositionYetGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    return (c->engineState.load() & kNvStateNoPositionYet) != 0;
}

// ---- Search ---------------------------------------------------------------

NvStatus SearchSatellitesPrepareSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvSnapRequest& r = c->snapRequest;
    // Kept for CheckResults, which measures from it how many seconds the verification took.
    NvFmCurrentGpsTime(c, &c->flow->autonomous.searchSnapTime);
    // Both lists are the same from here on; a later prepare step may replace the requested one
    // without losing the search's.
    r.predictedList = r.searchPredictedList;
    r.snapTracking = 0;
    r.blockLengthMs = 0;
    r.snapPeriodTenths = 1;
    r.timingOffsetS = 0.68f;
    r.blockSizeCode = 1024;
    r.detectOnly = 1;
    return ENvOk;
}

// Lists each PRN and marks the ones not worth searching, instead of leaving them out, so that
// index i stays PRN i + 1. Record i of the found satellites is read as that same PRN. The count
// covers the entries that are not excluded.
NvStatus CreateRequiredSatellitesList(uintptr_t, void* context, NvStatus previousResult,
                                      uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvCandidateList& list = f.searchList;
    list = SNvCandidateList{};
    const bool signalTest = (c->engineState.load() & kNvStateSignalTest) != 0;
    uint16_t count = 0;
    // Jobs add to the found satellites from their own thread, so the records are read under their
    // lock.
    std::lock_guard<std::mutex> hold(f.extraSats.lock);
    for (int i = 0; i < kNvSearchListMax; ++i) {
        list.prn[i] = static_cast<uint16_t>(i + 1);
        const bool found = f.extraSats.records[i].prn != 0;
        // Health is considered only when an almanac is present, and a signal test searches
        // unhealthy satellites as well.
        const bool unhealthy = f.almanacPresent && f.almanacHealth[i] != 0 && !signalTest;
        if (found || unhealthy)
            list.excluded[i] = 1;
        else
            ++count;
    }
    list.count = count;
    return ENvOk;
}

// There is one search record, so this must not run while a job is in flight; the state machines
// guard their entry with NvFmNoSnapJobGuard. A failed submission is returned to the table, which
// then ends the pass.
NvStatus SendSnapToProcess(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAutonomousRecord& a = c->flow->autonomous;
    SNvSearchJob& job = a.searchJob;
    // Reset before the submission: an event still set by the previous job would end the next wait
    // at once.
    if (a.searchDone != 0) NvEventReset(a.searchDone);
    NvFmSearchJobClear(&job, kNvSearchJobType);
    c->engineState.fetch_and(~kNvStateSearchAllowed);
    // Raised before the submission because the job clears it when done. Raised afterwards, it
    // could come after a quick job's end and stay up for good.
    c->engineState.fetch_or(kNvStateSnapJobInFlight);
    FillJob(c, &job, kNvSearchJobType);
    NvFmSetTimeTo(&job.results, NvFmTagTime(c->snapRequest.timeTag));
    const uint32_t state = c->engineState.load();
    const bool aidedOrVerifying =
        (state & (kNvStateAidedProcessing | kNvStateVerificationNeeded)) != 0;
    job.newSatellites = NvFmSearchNewSatellites(
        a.newSatellitesAllowed, NvFmFoundCount(c->flow->extraSats), aidedOrVerifying);
    job.planOffset = c->flow->searchLevelOffset;
    FM_TRACE(NVLOG_INFO, "aA3,%d,%d", job.newSatellites, job.planOffset);
    const NvStatus status = Submit(c, &job);
    if (status != ENvOk) {
        // Nothing will clear the in-flight bit for a job that never runs.
        c->engineState.fetch_and(~kNvStateSnapJobInFlight);
        FM_TRACE(NVLOG_ERROR, "aA4,%d", status);
    }
    return status;
}

// Once the arguments are accepted, the in-flight bit is cleared and the event set on each path,
// aborted or failed, since the flow waits for both.
NvStatus NvFmSnapProcessJob(void* context, SNvJob* header, uint8_t* workPad, uint32_t size) {
    SNvEngineContext* c = Ctx(context);
    if (c == nullptr || header == nullptr) return ENvInvalidArgument;
    SNvAutonomousRecord& a = c->flow->autonomous;
    auto* job = reinterpret_cast<SNvSearchJob*>(header);
    int result = ENvAborted;
    if (header->abortRequest.load() != 0) {
        FM_TRACE(NVLOG_INFO, "aA5");
    } else {
        const bool aided = (c->engineState.load() & kNvStateAidedProcessing) != 0;
        // The aided state is read again when the job runs and overrides the numbers chosen at
        // submission: no new satellites, and plan 0.
        uint8_t wanted = aided ? 0 : job->newSatellites;
        const uint8_t plan = aided ? 0 : static_cast<uint8_t>(job->planOffset);
        FM_TRACE(NVLOG_DEBUG1, "aA6,%s,%d,%d,%u,%u,%u", aided ? "Aided" : "Autonomous", wanted,
                 plan, job->request.searchWindow, job->request.snapLengthMs,
                 job->request.processLengthMs);
        job->results = SNvMeasurementSet{};
        // A plan of more hypotheses than the nine of +-4 kHz is the search for
        // a crystal far off: its carriers lie beyond the hypotheses after
        // which the tracker gives an empty sky up, and only a noise sighting
        // there would carry it on to them.
        const int32_t earlyStopOff = !aided && job->planOffset > 9 ? 1 : 0;
        result =
            RunTracker(c, job, &c->flow->searchList, &wanted, plan, workPad, size, earlyStopOff);
        SNvMeasurementSet& set = job->results;
        // The extra check is for aided runs at the default search width, and is skipped while a
        // verification is itself pending.
        if (set.count != 0 && aided && !(c->engineState.load() & kNvStateVerificationNeeded) &&
            job->request.searchWindow == kDefaultSearchWidthHz)
            NvFmTrackVerify(c, job->samples, &set, workPad, size, &header->abortRequest,
                            job->request.snapLengthMs, job->request.processLengthMs);
        // Clearing the results above also wiped the time set at submission, so it is put back from
        // the capture's tag.
        NvFmSetTimeTo(&set, NvFmTagTime(job->request.timeTag));
        DropBelowHorizon(c, &set, NvFmTagTime(job->request.timeTag));
        FM_TRACE(NVLOG_INFO, "aA7,%d,%d", result, set.count);
        if (result >= 0) {
            set.kind = set.count != 0 ? 1 : 0;
            set.lengthMs = static_cast<uint16_t>(job->request.snapLengthMs);
        }
        // Satellites are marked and collected even when the tracker reported a failure; just the
        // set's kind and length depend on the result.
        MarkFound(c, set);
        NvFmExtraSatsCollect(&c->flow->extraSats, &set, 0, 0, 0.0f);
    }
    // Cleared after the last write to the results, because RefreshSatellites reads them as soon as
    // the in-flight bit is down.
    c->engineState.fetch_and(~(kNvStateSnapJobInFlight | kNvStateVerificationNeeded));
    // Set after the bits are cleared, so a woken waiter finds the job already finished.
    if (a.searchDone != 0) NvEventSet(a.searchDone);
    return result;
}

// A job that ends between the test of the bit and the wait leaves the event set, so the wait
// returns at once. A timeout is traced and otherwise ignored, and the previous result passes
// through unchanged.
NvStatus WaitForResults(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    const NvEvent done = c->flow->autonomous.searchDone;
    if ((c->engineState.load() & kNvStateSnapJobInFlight) != 0 && done != 0) {
        if (NvEventWait(done, kWaitForResultsUs) == ENvTimeout) FM_TRACE(NVLOG_DEBUG1, "aA8");
    }
    return previousResult;
}

// ---- Refresh --------------------------------------------------------------

NvStatus RefreshSatellites(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvGpsTime now{};
    const NvStatus status = NvFmCurrentGpsTime(c, &now);
    // The job writes its result set until it clears the in-flight bit.
    if ((c->engineState.load() & kNvStateSnapJobInFlight) == 0)
        NvFmExtraSatsUpdate(&f.extraSats, &f.autonomous.searchJob.results, &now);
    else
        NvFmExtraSatsAge(&f.extraSats, &now, 45, 0);
    return status;
}

// Asks for a single tracking capture in which the capture and processing lengths are equal, so the
// detection handles it in one piece.
NvStatus RefreshSatellitesPrepareSnap(uintptr_t, void* context, NvStatus previousResult,
                                      uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvSnapRequest& r = c->snapRequest;
    f.blockIndex = 0;
    r.snapTracking = 1;
    r.boardParamArg = 1;
    r.subBlockMs = 2;
    r.detectOnly = 0;
    r.processLengthMs = kRefreshLengthMs;
    r.blockLengthMs = 0;
    r.snapPeriodTenths = 10;
    r.snapLengthMs = kRefreshLengthMs;
    r.timingOffsetS = 0.0f;
    // With several capture slots in use the tracking snapshot already has a slot, and its time and
    // delay are taken over into the request. When no such slot is found the refresh ends with that
    // failure.
    if (c->multiSnapSlotMask != 0) {
        uint32_t slot = 0;
        const NvStatus st = NvFmMultiSnapSlotFind(&f, ENvSnapTracking, &slot);
        if (st != ENvOk) return st;
        const SNvSnapSlotRecord& s = f.multiSnapSlots[slot].record;
        r.timeTag.counter = s.counterLow;
        r.timeTag.week = s.week;
        r.timeTag.seconds = s.seconds;
        r.timeTag.nanoseconds = s.nanoseconds;
        c->snapshotKind = ENvSnapTracking;
        r.startDelayMs = f.multiSnapSlots[slot].delayMs;
    }
    return ENvOk;
}

// Builds one channel per found satellite and adds noise channels on a PRN that is neither found
// nor predicted. The request's time tag must be set beforehand, since code phases are carried to
// that moment.
NvStatus NvFmRefreshSnapPrepare(void* context) {
    SNvEngineContext* c = Ctx(context);
    if (c == nullptr) return ENvInvalidArgument;
    SNvFlowState& f = *c->flow;
    SNvSnapRequest& r = c->snapRequest;
    r.tapsPerChannel = 15;
    const SNvGpsTime capture = NvFmTagTime(r.timeTag);
    uint32_t used = 0;
    uint32_t n = 0;
    {
        std::lock_guard<std::mutex> hold(f.extraSats.lock);
        for (int i = 0; i < kNvExtraSatRecords; ++i) {
            const SNvExtraSat& e = f.extraSats.records[i];
            if (e.prn == 0) continue;
            // Set before the room test, so a satellite left without a channel is still not picked
            // as the noise PRN.
            if (e.prn <= 32) used |= 1u << (e.prn - 1);
            // Room for the noise channels: the records never run past 16.
            if (n + 2 > kNvMaxCaptureChannels) {
                FM_TRACE(NVLOG_WARNING, "aA9,%d", e.prn);
                continue;
            }
            // The stored code phase belongs to the time of its measurement; the Doppler over this
            // interval moves it on to the capture.
            float dt = 0.0f;
            NvTimeDiffSeconds(&capture, &e.time, &dt);
            SNvCaptureChannel ch{};
            ch.prn = e.prn;
            ch.doppler = e.doppler;
            ch.codePhase = NvFmChannelCodePhase(e.codePhase, e.doppler, dt);
            ch.halfChipDriftMs = NvFmChannelStepInterval(e.doppler, r.snapLengthMs);
            ch.ncoWord = NvFmCarrierWord(e.doppler);
            r.channels[n++] = ch;
        }
    }
    for (uint32_t i = 0; i < r.predictedList.count && i < kNvPredMaxEntries; ++i) {
        const uint8_t p = r.predictedList.entries[i].prn;
        if (p >= 1 && p <= 32) used |= 1u << (p - 1);
    }
    uint8_t noise = 1;
    while (noise <= 32 && ((used >> (noise - 1)) & 1u)) ++noise;
    SNvCaptureChannel ch{};
    ch.prn = noise;
    ch.halfChipDriftMs = kNvNoStepInterval;
    ch.depthClass = kNoiseClass;
    // Makes the total even: four satellites get two noise channels, five get one, and both come to
    // six.
    const uint8_t noiseChannels = n % 2 == 0 ? 2 : 1;
    for (uint8_t k = 0; k < noiseChannels; ++k) r.channels[n + k] = ch;
    f.autonomous.noiseChannels = noiseChannels;
    r.channelCount = static_cast<uint16_t>(n + noiseChannels);
    r.slotCount = r.channelCount;
    r.noisePrn = noise;
    return ENvOk;
}

// Runs the detection in the handler itself and not as a job, so the flow stands still meanwhile.
// An empty result becomes ENvGeneralFailure unless the detector already reported an error.
NvStatus RefreshSatellitesSnapDetect(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvSnapRequest& r = c->snapRequest;
    SNvMeasurementSet& set = f.measurements;
    NvFmBoardOffset(c);
    if (c->fmWorkPad.pointer != nullptr) std::memset(c->fmWorkPad.pointer, 0, c->fmWorkPad.size);
    set.count = 0;
    const uint32_t done = static_cast<uint32_t>(f.blockIndex) * r.blockLengthMs;
    // What is left of the capture after the blocks already processed, never below 0. After the
    // refresh's own preparation nothing is done yet, so 512 ms are left and the full length is
    // used.
    const uint32_t left = r.snapLengthMs > done ? r.snapLengthMs - done : 0;
    const int32_t length = static_cast<int32_t>(std::min<uint32_t>(r.processLengthMs, left));
    if (length != r.processLengthMs) FM_TRACE(NVLOG_DEBUG1, "aAa,%d,%d", length, r.processLengthMs);
    const SNvGpsTime captured = NvFmTagTime(r.timeTag);
    int16_t integrated = 0;
    NvStatus result = NvFmFlowServices().sp.detectStcNc(
        r.tapsPerChannel, &set.count, set.entries, r.channels, r.channelCount, r.slotCount,
        reinterpret_cast<const int8_t*>(f.sampleData), length, 0, 0, r.subBlockMs,
        c->fmWorkPad.pointer, c->fmWorkPad.size, &c->spThresholds, &captured,
        static_cast<int16_t>(r.boardParam + done), 0, &integrated);
    if (result >= 0)
        NvFmFlowServices().core.satTableUpdate(c, set.entries, 1, captured.week, captured.seconds,
                                               captured.nanoseconds);
    set.detectionPass = 1;
    if (set.count != 0)
        set.kind = 1;
    else if (result >= 0)
        result = ENvGeneralFailure;
    NvFmSetTimeTo(&set, captured);
    set.lengthMs = static_cast<uint16_t>(r.snapLengthMs);
    SNvDownloadList& d = f.downloadList;
    // Renews satellites already in the download list and adds none. A level of exactly 0 carries
    // no measurement and must not overwrite an older good one.
    for (uint32_t i = 0; i < set.count && i < kNvMaxMeasurements; ++i) {
        const SNvSvMeasurement& m = set.entries[i];
        if (m.level == 0.0f) continue;
        for (uint32_t k = 0; k < d.set.count && k < kNvMaxMeasurements; ++k) {
            if (d.set.entries[k].prn != m.prn) continue;
            d.set.entries[k] = m;
            d.times[m.prn - 1] = captured;
            d.ages[m.prn - 1] = 0;
        }
    }
    // The list as a whole takes the capture's time even if some of its satellites were not seen;
    // the times per satellite tell which ones were renewed.
    NvFmSetTimeTo(&d.set, captured);
    if (result >= 0)
        NvFmFlowServices().core.navInfoPublish(c, &set, &c->navSolution, &r.predictedList);
    NvFmExtraSatsCollect(&f.extraSats, &set, static_cast<int32_t>(done), r.noisePrn, 0.0f);
    return result;
}

// ---- Verification ---------------------------------------------------------

NvStatus NvFmFoundSnapPrepare(void* context) {
    SNvEngineContext* c = Ctx(context);
    if (c == nullptr) return ENvInvalidArgument;
    SNvFlowState& f = *c->flow;
    SNvSnapRequest& r = c->snapRequest;
    r.channelWord = 0;
    r.predictedList = SNvSatPredictionList{};
    {
        std::lock_guard<std::mutex> hold(f.extraSats.lock);
        for (int i = 0; i < kNvExtraSatRecords && r.predictedList.count < kNvPredMaxEntries; ++i) {
            const SNvExtraSat& e = f.extraSats.records[i];
            if (e.prn == 0) continue;
            SNvSatPrediction& p = r.predictedList.entries[r.predictedList.count++];
            p.prn = e.prn;
            p.doppler = e.doppler;
        }
    }
    // Keeps the verification from looking for new satellites: SendSnapToProcess takes its number
    // from here. The 0 remains until something sets the field again.
    f.autonomous.newSatellitesAllowed = 0;
    return ENvOk;
}

// Ages the found satellites with a limit of 20 s, passing along the seconds since the
// verification's snapshot: 12 for one prepared 12 s ago, 0 when no time was recorded. The recorded
// time is then cleared so it is not used twice. Having no satellite left is a failure.
NvStatus CheckResults(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAutonomousRecord& a = c->flow->autonomous;
    SNvGpsTime now{};
    const NvStatus status = NvFmCurrentGpsTime(c, &now);
    const int32_t offset =
        TimeSet(a.searchSnapTime)
            ? static_cast<int32_t>(NvFmWholeSecondsBetween(now, a.searchSnapTime))
            : 0;
    NvFmExtraSatsAge(&c->flow->extraSats, &now, kVerifyAgeLimitS, offset);
    a.searchSnapTime = SNvGpsTime{};
    if (NvFmFoundCount(c->flow->extraSats) == 0) {
        FM_TRACE(NVLOG_ERROR, "aAb");
        return ENvGeneralFailure;
    }
    return status;
}

// ---- Additional search ----------------------------------------------------

namespace {
// An unaided capture that yielded fewer satellites than this is searched a second time, even when
// it offers no longer processing length.
constexpr uint32_t kFewForAPosition = 4;
}  // namespace

// Searches the capture at hand again for satellites that were not requested. The saved lengths
// describe how it was taken and processed before, and they decide whether another pass is
// worthwhile. The changed lengths are written to the live request, from which the job then takes
// its copy.
NvStatus SendAdditionSearchJob(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAutonomousRecord& a = c->flow->autonomous;
    SNvSnapRequest& r = c->snapRequest;
    const bool unaided = (c->engineState.load() & kNvStateAidedProcessing) == 0;
    if (a.savedCaptureMs != 0 || a.savedProcessMs != 0) {
        const uint32_t capture = a.savedCaptureMs;
        const uint16_t process = a.savedProcessMs;
        // True when a second pass cannot integrate longer: the earlier one was at least as long as
        // the request, or the capture is too short for it. With 400 ms captured and 200 processed,
        // a request for 500 ends up here.
        if (process != 0 && (process >= r.processLengthMs || capture < r.processLengthMs)) {
            FM_TRACE(NVLOG_DEBUG1, "aAc,%u,%u,%u", capture, process, r.processLengthMs);
            a.savedCaptureMs = 0;
            a.savedProcessMs = 0;
            // The search looked at this length only over its plan's few
            // Doppler hypotheses (+-4.5 kHz), a crystal's 4.3 ppm spans
            // +-12 kHz: with too few satellites for a position the capture
            // is searched again at the search's own length over them all.
            if (!unaided || NvFmFoundCount(c->flow->extraSats) >= kFewForAPosition) return ENvOk;
            r.processLengthMs = process;
            r.snapLengthMs = std::min(r.snapLengthMs, capture);
        }
        if (process != 0) {
            if (r.snapLengthMs > capture) {
                FM_TRACE(NVLOG_DEBUG1, "aAd,%u,%u", r.snapLengthMs, capture);
                r.snapLengthMs = capture;
            }
            // The earlier pass was shorter, so this one uses the whole capture. With 1000 ms
            // captured, 200 processed and a request for 2000 and 500, the snapshot length becomes
            // 1000 and the processing length follows it to 1000.
            if (process < r.processLengthMs) {
                FM_TRACE(NVLOG_DEBUG1, "aAe,%u,%u", r.processLengthMs, r.snapLengthMs);
                r.processLengthMs = static_cast<uint16_t>(r.snapLengthMs);
            }
        }
    }
    SNvSearchJob& job = a.additionJob;
    FillJob(c, &job, kNvAdditionSearchJobType);
    // The two lists change roles in the job's copy: the tracker gets the search's predictions,
    // while the requested list becomes the one to exclude.
    job.request.predictedList = r.searchPredictedList;
    // The requested list as it is now, for the job: the flow goes on
    // rewriting the live one while the job runs.
    job.request.searchPredictedList = r.predictedList;
    uint32_t n = NvFmFoundCount(c->flow->extraSats);
    // Once the results list is ready, the satellites being downloaded are what the free places are
    // counted against.
    if (c->engineState.load() & kNvStateResultsListReady) n = c->flow->downloadList.set.count;
    job.newSatellites = NvFmAdditionSearchNewSatellites(a.newSatellitesAllowed, n, !unaided);
    job.planOffset = 0;
    FM_TRACE(NVLOG_DEBUG1, "aAf,%d,%d", job.newSatellites, job.planOffset);
    // Raised before the submission for the same reason as in SendSnapToProcess, and lowered again
    // when the job is refused.
    c->engineState.fetch_or(kNvStateSnapJobInFlight);
    const NvStatus status = Submit(c, &job);
    if (status != ENvOk) c->engineState.fetch_and(~kNvStateSnapJobInFlight);
    a.savedCaptureMs = 0;
    a.savedProcessMs = 0;
    return status;
}

// Searches for satellites other than those requested and reports success only when it finds some.
// It sets no event when it ends, so the in-flight bit is the sole sign of its completion.
NvStatus NvFmAdditionSearchJob(void* context, SNvJob* header, uint8_t* workPad, uint32_t size) {
    SNvEngineContext* c = Ctx(context);
    if (c == nullptr || header == nullptr) return ENvInvalidArgument;
    SNvFlowState& f = *c->flow;
    SNvAutonomousRecord& a = f.autonomous;
    auto* job = reinterpret_cast<SNvSearchJob*>(header);
    int result = ENvAborted;
    if (header->abortRequest.load() != 0) {
        FM_TRACE(NVLOG_INFO, "aAg");
    } else {
        // Everything but the satellites already requested.
        SNvCandidateList required{};
        uint16_t count = 0;
        for (int i = 0; i < kNvSearchListMax; ++i) required.prn[i] = static_cast<uint16_t>(i + 1);
        const SNvSatPredictionList& requested = job->request.searchPredictedList;
        // PRNs outside 1 to 32 are passed over, because the PRN less one is used as an index.
        for (uint32_t i = 0; i < requested.count && i < kNvPredMaxEntries; ++i) {
            const uint8_t p = requested.entries[i].prn;
            if (p >= 1 && p <= 32) required.excluded[p - 1] = 1;
        }
        for (int i = 0; i < kNvSearchListMax; ++i)
            count = static_cast<uint16_t>(count + (required.excluded[i] == 0));
        required.count = count;
        job->results = SNvMeasurementSet{};
        SNvMeasurementSet& set = job->results;
        NvFmSetTimeTo(&set, NvFmTagTime(job->request.timeTag));
        const bool aided = (c->engineState.load() & kNvStateAidedProcessing) != 0;
        SNvSatPredictionList& list = job->request.predictedList;
        // An aided run keeps just the predictions of satellites still to be searched; an unaided
        // one starts with an empty list, so that no prediction steers it.
        if (aided) {
            SNvSatPredictionList kept{};
            for (uint32_t i = 0; i < list.count && i < kNvPredMaxEntries; ++i) {
                const uint8_t p = list.entries[i].prn;
                if (p >= 1 && p <= 32 && required.excluded[p - 1] == 0)
                    kept.entries[kept.count++] = list.entries[i];
            }
            list = kept;
        } else {
            list = SNvSatPredictionList{};
        }
        uint8_t wanted = job->newSatellites;
        // Satellites were found in this capture, so the sky is there: on a
        // crystal off by 2 ppm or more the others lie beyond the hypotheses
        // after which the tracker gives an empty sky up.
        const int32_t earlyStopOff = aided ? 0 : 1;
        result = RunTracker(c, job, &required, &wanted, static_cast<uint8_t>(job->planOffset),
                            workPad, size, earlyStopOff);
        if (result >= 0 && set.count != 0 && aided &&
            job->request.searchWindow == kDefaultSearchWidthHz)
            NvFmTrackVerify(c, job->samples, &set, workPad, size, &header->abortRequest,
                            job->request.snapLengthMs, job->request.processLengthMs);
        DropBelowHorizon(c, &set, NvFmTagTime(job->request.timeTag));
        set.detectionPass = 1;
        // The abort request is read a second time because it may have come while the tracker ran.
        // Whatever was detected is still collected below, but the pass does not count as done.
        if (header->abortRequest.load() != 0) {
            FM_TRACE(NVLOG_INFO, "aAh");
            result = ENvAborted;
        } else if (set.count != 0) {
            set.kind = 1;
            NvFmSetTimeTo(&set, NvFmTagTime(job->request.timeTag));
            for (uint32_t i = 0; i < set.count; ++i) set.entries[i].source = 4;
        } else {
            set.kind = 0;
            FM_TRACE(NVLOG_WARNING, "aAi");
            // Turns an empty but otherwise successful pass into a failure, so additionDone is set
            // only when satellites were found.
            if (result >= 0) result = ENvGeneralFailure;
        }
        // The live request is the flow's: only the copy goes back to the
        // default width.
        job->request.searchWindow = c->flowInputs.settings.searchWindow;
        NvFmExtraSatsCollect(&f.extraSats, &set, 0, 0, 0.0f);
        if (result >= 0) {
            a.additionDone = 1;
            MarkFound(c, set);
        }
    }
    c->engineState.fetch_and(~kNvStateSnapJobInFlight);
    return result;
}

// ---- Tables ---------------------------------------------------------------

namespace {

// The handler and the machine are alternative members of a state's target, so each row names the
// one it fills.
#define H(fn) \
    { .handler = fn }
#define M(m) \
    { .machine = &m }
// Matches any failure in a transition row, while a row with 0 matches success.
constexpr int32_t kAny = ENvAnyFailure;

namespace SearchRow {
// Guards and transitions name their targets by these indices, so the order here must match the
// rows of the table below. The static_assert compares the counts alone and would not notice two
// swapped rows.
enum : int16_t {
    SnapProcessSM,
    RefreshSatellites,
    RefreshSatellitesSM,
    WaitForResults,
    HandleHardwareRecovery,
    SearchSatellitesSMTerminate,
    End
};
}  // namespace SearchRow
// While a job is in flight the guard gives 0 and no new capture is started; the machine goes
// straight to the refresh.
const SNvStateGuard kSearchNoJobToRefreshSatellites[] = {
    {NvFmNoSnapJobGuard, SearchRow::RefreshSatellites}};
// When the refresh is not due, its capture is skipped too and the machine goes on to the wait.
const SNvStateGuard kRefreshG[] = {{NvFmRefreshGuard, SearchRow::WaitForResults}};
const SNvStateTransition kSearchToHandleHardwareRecovery[] = {
    {kAny, SearchRow::HandleHardwareRecovery}};
// A failed capture or refresh jumps to the recovery row past the wait. The final row hands the
// result to the enclosing machine.
const SNvState kSearchStates[] = {
    {ENvStateNested, M(SnapProcessSM), 1, kSearchNoJobToRefreshSatellites, 1,
     kSearchToHandleHardwareRecovery, 0, ""},
    {ENvStateAction, H(RefreshSatellites), 1, kRefreshG, 0, nullptr, 0, "RefreshSatellites"},
    {ENvStateNested, M(RefreshSatellitesSM), 0, nullptr, 1, kSearchToHandleHardwareRecovery, 0, ""},
    {ENvStateAction, H(WaitForResults), 0, nullptr, 0, nullptr, 0, "WaitForResults"},
    {ENvStateAction, H(HandleHardwareRecovery), 0, nullptr, 0, nullptr, 0,
     "HandleHardwareRecovery"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0,
     "SearchSatellitesSMTerminate"},
};
static_assert(std::size(kSearchStates) == SearchRow::End);

namespace SnapProcessRow {
enum : int16_t {
    SatellitesSearchInitialize,
    SearchSatellitesPrepareSnap,
    RequestNoneTrackingSnap,
    FmServiceSnapWait,
    CreateRequiredSatellitesList,
    SendSnapToProcess,
    HandleHardwareRecovery,
    FindingSatellitesSMTerminate,
    End
};
}  // namespace SnapProcessRow
const SNvStateTransition kSnapProcessToFindingSatellitesSMTerminate[] = {
    {kAny, SnapProcessRow::FindingSatellitesSMTerminate}};
const SNvStateTransition kSnapProcessToHandleHardwareRecovery[] = {
    {kAny, SnapProcessRow::HandleHardwareRecovery}};
// Failures up to the end of the capture lead to the recovery row, since they may come from the
// hardware. Failures in building the list or submitting the job go to the end, past the recovery.
// The number in the request row is the address of a prepare function, which must take the context
// and return a status.
const SNvState kSnapProcessStates[] = {
    {ENvStateActionTransitions, H(SatellitesSearchInitialize), 0, nullptr, 1,
     kSnapProcessToHandleHardwareRecovery, 0, "SatellitesSearchInitialize"},
    {ENvStateActionTransitions, H(SearchSatellitesPrepareSnap), 0, nullptr, 1,
     kSnapProcessToHandleHardwareRecovery, 0, "SearchSatellitesPrepareSnap"},
    {ENvStateActionTransitions, H(RequestNoneTrackingSnap), 0, nullptr, 1,
     kSnapProcessToHandleHardwareRecovery, reinterpret_cast<uintptr_t>(&NvFmSnapPrepareClear),
     "RequestNoneTrackingSnap"},
    {ENvStateActionTransitions, H(FmServiceSnapWait), 0, nullptr, 1,
     kSnapProcessToHandleHardwareRecovery, 0, "FmServiceSnapWait"},
    {ENvStateActionTransitions, H(CreateRequiredSatellitesList), 0, nullptr, 1,
     kSnapProcessToFindingSatellitesSMTerminate, 0, "CreateRequiredSatellitesList"},
    {ENvStateActionTransitions, H(SendSnapToProcess), 0, nullptr, 1,
     kSnapProcessToFindingSatellitesSMTerminate, 0, "SendSnapToProcess"},
    {ENvStateAction, H(HandleHardwareRecovery), 0, nullptr, 0, nullptr, 0,
     "HandleHardwareRecovery"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0,
     "FindingSatellitesSMTerminate"},
};
static_assert(std::size(kSnapProcessStates) == SnapProcessRow::End);

namespace RefreshRow {
enum : int16_t {
    RefreshSatellitesPrepareSnap,
    RequestNoneTrackingSnap,
    RefreshSatellitesSnapWait,
    RefreshSatellitesSnapDetect,
    SaveSnapResultsSM,
    StateMachineTermination,
    End
};
}  // namespace RefreshRow
const SNvStateTransition kRefreshToStateMachineTermination[] = {
    {kAny, RefreshRow::StateMachineTermination}};
// The results are saved only as long as there is no position; once the position job has cleared
// that bit, the refresh ends after its detection.
const SNvStateGuard kNoPositionG[] = {
    {NvFmNoPositionYetGuard, RefreshRow::StateMachineTermination}};
// Any failure ends the refresh here without a recovery row, as the enclosing search machine sends
// failures to its own. The request row names NvFmRefreshSnapPrepare, which builds the channels.
const SNvState kRefreshStates[] = {
    {ENvStateActionTransitions, H(RefreshSatellitesPrepareSnap), 0, nullptr, 1,
     kRefreshToStateMachineTermination, 0, "RefreshSatellitesPrepareSnap"},
    {ENvStateActionTransitions, H(RequestNoneTrackingSnap), 0, nullptr, 1,
     kRefreshToStateMachineTermination, reinterpret_cast<uintptr_t>(&NvFmRefreshSnapPrepare),
     "RequestNoneTrackingSnap"},
    {ENvStateActionTransitions, H(FmServiceSnapWait), 0, nullptr, 1,
     kRefreshToStateMachineTermination, 0, "RefreshSatellitesSnapWait"},
    {ENvStateActionTransitions, H(RefreshSatellitesSnapDetect), 0, nullptr, 1,
     kRefreshToStateMachineTermination, 0, "RefreshSatellitesSnapDetect"},
    {ENvStateNested, M(SaveSnapResultsSM), 1, kNoPositionG, 0, nullptr, 0, ""},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "StateMachineTermination"},
};
static_assert(std::size(kRefreshStates) == RefreshRow::End);

namespace VerificationRow {
enum : int16_t {
    VerificationSnapProcessSM,
    CheckResults,
    HandleHardwareRecovery,
    VerifySatelitesSMTerminate,
    End
};
}  // namespace VerificationRow
const SNvStateGuard kPendingG[] = {{NvFmVerificationPendingGuard, VerificationRow::CheckResults}};
// Success leads back to the same row, whose guard then looks at the pending bit again. If the wait
// timed out the bit is still up, and the nested machine is entered once more. When the job has
// finished the guard gives 0 and CheckResults follows.
const SNvStateTransition kVerifyLoop[] = {{0, VerificationRow::VerificationSnapProcessSM},
                                          {kAny, VerificationRow::HandleHardwareRecovery}};
const SNvStateTransition kVerificationToVerifySatelitesSMTerminate[] = {
    {kAny, VerificationRow::VerifySatelitesSMTerminate}};
// CheckResults sends its failures directly to the end, because having no satellite left is no
// reason to recover the hardware.
const SNvState kVerificationStates[] = {
    {ENvStateNested, M(VerificationSnapProcessSM), 1, kPendingG, 2, kVerifyLoop, 0, ""},
    {ENvStateActionTransitions, H(CheckResults), 0, nullptr, 1,
     kVerificationToVerifySatelitesSMTerminate, 0, "CheckResults"},
    {ENvStateAction, H(HandleHardwareRecovery), 0, nullptr, 0, nullptr, 0,
     "HandleHardwareRecovery"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0,
     "VerifySatelitesSMTerminate"},
};
static_assert(std::size(kVerificationStates) == VerificationRow::End);

namespace VerificationSnapRow {
enum : int16_t {
    DetectSatellitesPrepareSnap,
    RequestNoneTrackingSnap,
    FmServiceSnapWait,
    CreateReqSatsList,
    SendSnapToProcess,
    WaitForResults,
    DetectSatellitesTerminate,
    End
};
}  // namespace VerificationSnapRow
// With a job still running, a repeated entry starts no second capture and goes on waiting for the
// first.
const SNvStateGuard kVerificationSnapNoJobToWaitForResults[] = {
    {NvFmNoSnapJobGuard, VerificationSnapRow::WaitForResults}};
const SNvStateTransition kVerificationSnapToDetectSatellitesTerminate[] = {
    {kAny, VerificationSnapRow::DetectSatellitesTerminate}};
// The request row passes NvFmFoundSnapPrepare, so the capture is prepared from the found
// satellites. SendSnapToProcess is shared with the normal search, and so are its job record and
// its event.
const SNvState kVerificationSnapStates[] = {
    {ENvStateActionTransitions, H(DetectSatellitesPrepareSnap), 1,
     kVerificationSnapNoJobToWaitForResults, 1, kVerificationSnapToDetectSatellitesTerminate, 0,
     "DetectSatellitesPrepareSnap"},
    {ENvStateActionTransitions, H(RequestNoneTrackingSnap), 0, nullptr, 1,
     kVerificationSnapToDetectSatellitesTerminate,
     reinterpret_cast<uintptr_t>(&NvFmFoundSnapPrepare), "RequestNoneTrackingSnap"},
    {ENvStateActionTransitions, H(FmServiceSnapWait), 0, nullptr, 1,
     kVerificationSnapToDetectSatellitesTerminate, 0, "FmServiceSnapWait"},
    {ENvStateActionTransitions, H(CreateReqSatsList), 0, nullptr, 1,
     kVerificationSnapToDetectSatellitesTerminate, 0, "CreateReqSatsList"},
    {ENvStateActionTransitions, H(SendSnapToProcess), 0, nullptr, 1,
     kVerificationSnapToDetectSatellitesTerminate, 0, "SendSnapToProcess"},
    {ENvStateAction, H(WaitForResults), 0, nullptr, 0, nullptr, 0, "WaitForResults"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0,
     "DetectSatellitesTerminate"},
};
static_assert(std::size(kVerificationSnapStates) == VerificationSnapRow::End);

namespace NcfixRow {
enum : int16_t { SatellitesSearchInitialize, SendAdditionSearchJob, HandleHardwareRecovery, End };
}  // namespace NcfixRow
// The rows have neither guards nor transitions, so a failure of one step does not branch; the
// handlers themselves have to deal with the previous result they are given.
const SNvState kNcfixStates[] = {
    {ENvStateAction, H(SatellitesSearchInitialize), 0, nullptr, 0, nullptr, 0,
     "SatellitesSearchInitialize"},
    {ENvStateAction, H(SendAdditionSearchJob), 0, nullptr, 0, nullptr, 0, "SendAdditionSearchJob"},
    {ENvStateAction, H(HandleHardwareRecovery), 0, nullptr, 0, nullptr, 0,
     "HandleHardwareRecovery"},
};
static_assert(std::size(kNcfixStates) == NcfixRow::End);

#undef H
#undef M

}  // namespace

// Each machine takes its number of rows from the table itself, so a row added above needs no
// change here, just its index in the matching enum.
const SNvStateMachine SearchSatellitesSM = {"SearchSatellitesSM", kSearchStates,
                                            std::size(kSearchStates)};
const SNvStateMachine SnapProcessSM = {"SnapProcessSM", kSnapProcessStates,
                                       std::size(kSnapProcessStates)};
const SNvStateMachine RefreshSatellitesSM = {"RefreshSatellitesSM", kRefreshStates,
                                             std::size(kRefreshStates)};
const SNvStateMachine SatellitesVerificationSM = {"SatellitesVerificationSM", kVerificationStates,
                                                  std::size(kVerificationStates)};
const SNvStateMachine VerificationSnapProcessSM = {
    "VerificationSnapProcessSM", kVerificationSnapStates, std::size(kVerificationSnapStates)};
const SNvStateMachine SendTimeSyncNcfixSM = {"SendTimeSyncNcfixSM", kNcfixStates,
                                             std::size(kNcfixStates)};
