// Aiding while tracking: the NC-fix job. On JENF it tracks, in a raw-sample
// snapshot, the satellites that need ephemeris but have no predicted code
// phase, and keeps what it measured against the almanac's prediction so that
// the next ephemeris download can place a channel on them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "AidingWhileTracking.h"
#include "FmContext.h"
#include "FmSatLists.h"
#include "FmSlots.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvLog.h"

// Carries one raw-sample capture from the choice of satellites to stored corrections.
// NCFixCreateReqSatsList must run before SendNcfixJob: it clears the job record, fills its
// prediction arrays and writes the wanted satellites into the engine's snapshot request.
// SendNcfixJob then copies that request and the samples into the record and submits it, and
// NvFmAwtNcfixJob tracks from the record and stores measured minus predicted. The result mask
// feeds back into the next choice, so a satellite already measured is not asked for again.
#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

// Chips per metre of range; the range is taken modulo one millisecond of light.
constexpr double kChipsPerMetre = 0.0034123606939875047;
// Together the two constants make 1023 chips, one C/A code period: a reduced range of 150000 m is
// about 511.9 chips.
constexpr double kLightMillisecond = 299792.458;

SNvGpsTime RequestTime(const SNvSnapRequest& request) {
    return SNvGpsTime{request.timeTag.week, request.timeTag.seconds, request.timeTag.nanoseconds};
}

// Tracks the job's satellites; -3 when the tracker fails or finds none.
NvStatus NcfixCompute(SNvEngineContext* c, SNvAwtNcfixJob* job, uint8_t* workPad, uint32_t size,
                      SNvMeasurementSet* set) {
    *set = SNvMeasurementSet{};
    const SNvGpsTime time = RequestTime(job->request);
    float drift = 0.0f;
    NvFmFlowServices().core.driftForSearch(c, &drift, &time);
    // The tracker gets a local copy, so the record's request, whose time tag later stamps the
    // results, stays as submitted.
    SNvSnapRequest request = job->request;
    uint16_t count = 0;
    uint8_t auxiliary = 0;
    uint8_t wanted = 0;
    float frequencyOffset = 0.0f;
    // The tracker refuses a call without a candidate list, even when it only
    // tracks the listed satellites.
    const SNvCandidateList candidates{};
    // The abort word is not of the tracker's stop-flag type: one 512-ms
    // capture is tracked to its end.
    const int st = NvFmFlowServices().sp.trackInBatches(
        &request, job->samples, reinterpret_cast<SNvTrackWork*>(workPad), size,
        &c->spThresholds.ncfix, drift, &count, set->entries, &auxiliary, &frequencyOffset, &wanted,
        &request.predictedList, &candidates, nullptr, 0, 0);
    // Clamped to the array size, since the loops here and in the store index entries by this
    // count.
    set->count = static_cast<uint16_t>(std::min<int>(count, kNvMaxMeasurements));
    if (st < 0 || set->count == 0) {
        set->kind = 0;
        FM_TRACE(3, "auU");
        return ENvGeneralFailure;
    }
    set->kind = 1;
    for (uint16_t i = 0; i < set->count; ++i)
        FM_TRACE(4, "auV,% 2d,%f", set->entries[i].prn, set->entries[i].level);
    return ENvOk;
}

}  // namespace

// Replaces the entry of the same satellite whatever the new level, so a lost signal overwrites an
// old one; a satellite not yet listed needs a positive level and a free place among the 32. It
// takes no lock itself: NvFmAwtNcfixResultsStore calls it with ncfixLock held.
NvStatus NvFmAwtCodePhaseListPut(SNvAwtArea* area, const SNvSvMeasurement& measurement) {
    SNvAwtCodePhaseList& list = area->codePhaseList;
    for (uint16_t i = 0; i < list.count && i < 32; ++i) {
        if (list.entries[i].prn == measurement.prn) {
            list.entries[i] = measurement;
            return ENvOk;
        }
    }
    // Written as a negation so that a NaN level is dropped as well as zero and negative ones.
    if (!(measurement.level > 0.0f)) return ENvOk;
    if (list.count >= 32) return ENvGeneralFailure;
    list.entries[list.count++] = measurement;
    return ENvOk;
}

// Holds ncfixLock over the whole set. The return value is that of the last list update, and a
// satellite's correction is stored even when the list had no room for it.
NvStatus NvFmAwtNcfixResultsStore(SNvEngineContext* context, const SNvAwtNcfixJob* job,
                                  const SNvMeasurementSet& set) {
    SNvAwtArea& a = context->flow->awt;
    NvStatus result = ENvOk;
    std::lock_guard<std::mutex> hold(a.ncfixLock);
    for (uint16_t i = 0; i < set.count && i < kNvMaxMeasurements; ++i) {
        const SNvSvMeasurement& m = set.entries[i];
        // The number indexes the prediction and result arrays and sets a shift of prn - 1, so it
        // must lie in 1 to 32.
        if (m.prn == 0 || m.prn > 32) {
            FM_TRACE(2, "ava,%d", m.prn);
            continue;
        }
        result = NvFmAwtCodePhaseListPut(&a, m);
        // Code phase repeats each light-millisecond, so the whole periods are taken off first. A
        // range of 21000000 m leaves about 14528 m after 70 periods, or 49.6 chips; a measured
        // phase of 60 chips then gives a correction of about 10.4.
        const float range = static_cast<float>(
            std::fmod(static_cast<double>(job->predictedRange[m.prn]), kLightMillisecond));
        const float predicted = static_cast<float>(range * kChipsPerMetre);
        SNvAwtNcfixResult& r = a.ncfixResult[m.prn];
        r.codePhaseCorrection = m.codePhase - predicted;
        r.dopplerCorrection = m.doppler - job->predictedDoppler[m.prn];
        r.measuredAt = RequestTime(job->request);
        r.quality = m.level;
        FM_TRACE(4, "av9,%d,%f,%f", m.prn, r.codePhaseCorrection, r.dopplerCorrection);
        // The bit is set after the fields are written, because NCFixCreateReqSatsList reads this
        // mask without the lock. PRN 5 sets 0x10.
        a.ncfixResults.fetch_or(1u << (m.prn - 1));
    }
    return result;
}

NvStatus NvFmAwtNcfixJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size) {
    if (context == nullptr || job == nullptr) return ENvInvalidArgument;
    auto* c = static_cast<SNvEngineContext*>(context);
    // The cast relies on the header lying at the very start of the record, as SendNcfixJob submits
    // the header's address.
    auto* record = reinterpret_cast<SNvAwtNcfixJob*>(job);
    SNvMeasurementSet set;
    const NvStatus st = NcfixCompute(c, record, workPad, size, &set);
    if (st < 0) return st;
    return NvFmAwtNcfixResultsStore(c, record, set);
}

// ---- The NC-fix cycle -------------------------------------------------------------

void NvFmAwtDropInvisible(SNvEngineContext* context, const SNvSatPredictionList& visible) {
    uint32_t seen = 0;
    for (uint32_t i = 0; i < visible.count && i < kNvPredMaxEntries; ++i) {
        const uint8_t prn = visible.entries[i].prn;
        if (prn >= 1 && prn <= 32) seen |= 1u << (prn - 1);
    }
    // Clearing the gone bits keeps just the demands of visible satellites: with PRN 1 and 3
    // visible, seen is 0x5 and other demands are dropped. An empty list clears the four masks
    // entirely.
    const uint32_t gone = ~seen;
    context->flowInputs.tlmRequired.fetch_and(~gone);
    for (uint32_t k = 0; k < 3; ++k) context->flowInputs.sfNeed[k].required.fetch_and(~gone);
}

NvStatus NCFixCreateReqSatsList(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    auto* c = static_cast<SNvEngineContext*>(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAwtArea& a = c->flow->awt;
    SNvAwtNcfixJob& job = a.ncfixJob;
    job.header.id = 0;
    job.header.type = 0;
    job.header.priority = 0;
    job.header.state = ENvJobFree;
    job.header.abortRequest = 0;
    job.request = SNvSnapRequest{};
    std::memset(job.samples, 0, sizeof(job.samples));
    std::memset(job.predictedRange, 0, sizeof(job.predictedRange));
    std::memset(job.predictedDoppler, 0, sizeof(job.predictedDoppler));
    // Filled in place in the engine's request; SendNcfixJob later copies the whole request into
    // the job.
    SNvSatPredictionList& requested = c->snapRequest.predictedList;
    requested.count = 0;
    const SNvAgpsHwTimeTag& tag = c->snapRequest.timeTag;
    const SNvGpsTime time{tag.week, tag.seconds, tag.nanoseconds};
    SNvSatPredictionList visible{};
    NvFmFlowServices().nav.predictVisibleSatellites(NvFmNavRecord(c), &time, 0.0, &visible,
                                                    kNvFlowSourcesAll, 0, 1);
    c->flow->savedSearchList.present = 0;
    const uint32_t need = c->flowInputs.sfNeed[0].required.load() |
                          c->flowInputs.sfNeed[1].required.load() |
                          c->flowInputs.sfNeed[2].required.load();
    const uint32_t measured = a.ncfixResults.load();
    for (uint32_t i = 0; i < visible.count && i < kNvPredMaxEntries; ++i) {
        const SNvSatPrediction& e = visible.entries[i];
        if (e.prn < 1 || e.prn > 32) continue;
        // Kept before the filter below, so the job has a prediction to subtract for visible
        // satellites that were not requested too.
        job.predictedRange[e.prn] = e.range;
        job.predictedDoppler[e.prn] = e.doppler;
        const uint32_t bit = 1u << (e.prn - 1);
        // Passed over: satellites predicted from ephemeris, those no subframe mask needs, and
        // those already measured. With need 0x30 and measured 0x10, PRN 6 alone can remain.
        if ((e.source & ENvSatFromEphemeris) != 0 || (need & bit) == 0 || (measured & bit) != 0)
            continue;
        // Needs no bound check, as the loop adds at most one entry per pass and stops at
        // kNvPredMaxEntries.
        requested.entries[requested.count++] = e;
        FM_TRACE(5, "avc,%d,%f", e.prn, e.doppler);
    }
    // Runs before the empty check, so stale demands are trimmed even when no NC fix follows.
    NvFmAwtDropInvisible(c, visible);
    if (requested.count == 0) {
        FM_TRACE(5, "avb");
        return ENvGeneralFailure;
    }
    return ENvOk;
}

NvStatus SendNcfixJob(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    auto* c = static_cast<SNvEngineContext*>(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAwtNcfixJob& job = c->flow->awt.ncfixJob;
    if (c->flow->sampleData == nullptr) return ENvInvalidArgument;
    job.header.priority = 3;
    job.header.type = kNvAwtNcfixJobType;
    // sampleData must hold at least sizeof(job.samples) bytes. The copy lets the job run after the
    // flow's buffer is reused.
    std::memcpy(job.samples, c->flow->sampleData, sizeof(job.samples));
    job.request = c->snapRequest;
    // Set before the submit, so that a job started at once is not marked queued afterwards.
    job.header.state = ENvJobQueued;
    const NvStatus st = NvJobsExecutorSubmit(c->jenf, &job.header);
    if (st < 0) {
        // Left queued, the record would never be free for another NC fix.
        job.header.state = ENvJobFree;
        FM_TRACE(3, "av7,%d", st);
    }
    FM_TRACE(4, "avf,%d,%d", job.request.timeTag.seconds, job.request.timeTag.nanoseconds);
    return st;
}

NvStatus NCFixPrepareSnap(uintptr_t, void* context, NvStatus, uintptr_t) {
    auto* c = static_cast<SNvEngineContext*>(context);
    SNvFlowState& f = *c->flow;
    SNvSnapRequest& r = c->snapRequest;
    f.awt.blockIndex = 0;
    f.blockIndex = 0;  // the hold-up check runs on the first block
    r.snapTracking = 0;
    r.snapLengthMs = 512;
    r.processLengthMs = 512;
    r.blockLengthMs = 0;
    r.snapPeriodTenths = 10;
    r.timingOffsetS = 0.0f;
    r.blockSizeCode = 1024;
    r.detectOnly = 1;
    r.searchWindow = 1000;
    // Without a planned cycle there is no slot to look up, and the slot and start delay stay as
    // they were.
    if (f.awt.plannedKinds == 0) return ENvOk;
    uint32_t slot = 0;
    const NvStatus st = NvFmMultiSnapSlotFind(&f, ENvSnapNcFix, &slot);
    if (st != ENvOk) return st;
    f.snapSlot = f.multiSnapSlots[slot].record;
    r.startDelayMs = f.multiSnapSlots[slot].delayMs;
    return ENvOk;
}

// The state's own argument carries the address of the prepare callback as an integer; it is cast
// back here.
NvStatus RequestNcfixSnap(uintptr_t prepare, void* context, NvStatus, uintptr_t) {
    auto* c = static_cast<SNvEngineContext*>(context);
    FM_TRACE(5, "av8,%d", c->snapRequest.processLengthMs);
    // A slot of the tracking cycle's plan, as its other captures: the
    // navigation keeps its filters (a reset would start it again from a first
    // fix in the middle of tracking).
    return NvFmFlowServices().core.snapRequest(c, 1, reinterpret_cast<PFNvSnapPrepare>(prepare));
}
