// Aiding while tracking: page and mask bookkeeping of the mode.
#include "AidingWhileTracking.h"

#include <algorithm>
#include <cmath>

#include "FmContext.h"
#include "FmSatLists.h"
#include "FmSlots.h"
#include "FmTime.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvLog.h"
#include "Tracking.h"

// Decides, cycle by cycle, which captures are taken beside tracking so that missing ephemeris,
// almanac, ionosphere and telemetry data can be collected. PrepareFlags turns the required masks
// in flowInputs into candidate masks and then into plannedKinds, all held in the flow's awt area.
// The guards afterwards match that plan against the snapshot slots that are due and set
// snapshotKind, with the tracking choice as the fallback. The loop guard decides whether the mode
// goes on, and the termination steps clear the page state and hand pending aiding updates over.
// The masks are atomics, while the NC-fix results with the code phase list and the almanac
// references each have their own mutex.
#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

// Page masks keep page n in bit n - 1, so page 18 is bit 17 and page 25 is bit 24.
constexpr uint32_t kPage18 = 1u << 17;
constexpr uint32_t kPage25 = 1u << 24;
constexpr int32_t kNcfixResultLifeMs = 360000;

// Joins the needs of the three ephemeris subframes: a satellite's bit stays set until none of the
// three is required from it.
uint32_t NeedAny(const SNvFlowInputs& n) {
    return n.sfNeed[0].required.load() | n.sfNeed[1].required.load() | n.sfNeed[2].required.load();
}

SNvGpsTime RequestTime(const SNvEngineContext* c) {
    const SNvAgpsHwTimeTag& t = c->snapRequest.timeTag;
    return SNvGpsTime{t.week, t.seconds, t.nanoseconds};
}

}  // namespace

// The subframe index counts from 0, so 4 is subframe 5, whose pages 1 to 24 carry satellites 1 to
// 24, and 3 is subframe 4, where the page table gives satellites 25 to 32. A result of 0 means
// that the page holds no satellite's almanac, as for page 25.
uint8_t NvFmAwtAlmanacSubject(uint32_t subframeIndex, uint32_t page) {
    if (page < 1 || page > 24) return 0;
    if (subframeIndex == 4) return static_cast<uint8_t>(page);
    if (subframeIndex != 3) return 0;
    for (uint8_t i = 0; i < 8; ++i)
        if (kNvAwtSubframe4Pages[i] == page) return static_cast<uint8_t>(25 + i);
    return 0;
}

// Expands an 8-bit week to the full week nearest the reference, from 128 weeks before it to 127
// after. With reference 2300 (low byte 252), week 3 gives a difference of 7 and so 2307, while
// week 250 gives 254, taken as -2, and so 2298.
uint16_t NvFmAwtWeekNear(uint8_t week8, uint16_t referenceWeek) {
    int diff = (week8 - (referenceWeek & 0xFF)) & 0xFF;
    if (diff >= 128) diff -= 256;
    const int week = referenceWeek + diff;
    // Near week 0 the nearest match can be negative: reference 5 with week 250 gives -6, which is
    // brought back to 250.
    return static_cast<uint16_t>(week < 0 ? week + 256 : week);
}

void NvFmAwtCurrentPage(SNvAwtArea* area, uint32_t seconds, uint32_t postProcessing) {
    // Live operation looks one second ahead, so in the last second of a subframe the next one
    // already counts as current; post-processing uses the time as it is.
    const uint32_t t = seconds + (postProcessing == 0 ? 1u : 0u);
    area->currentSubframe = static_cast<uint8_t>((t % 30) / 6);
    // A frame lasts 30 s and the pages repeat after 25 frames. For t = 756 the subframe index is 6
    // / 6 = 1, and frame 25 wraps round to page 1.
    const float frames = static_cast<float>(t) * (1.0f / 30.0f);
    area->currentPage = static_cast<uint8_t>(static_cast<uint32_t>(frames) % 25 + 1);
}

// Rebuilds both page masks from the required satellites, so a page cleared in the masks alone
// would come back at the next PrepareFlags. Page 25 is wanted in both subframes whatever the needs
// are.
void NvFmAwtAlmanacPageMasks(SNvAwtArea* area, const SNvFlowInputs& needs) {
    const uint32_t required = needs.almanacRequiredMask.load();
    uint32_t sf4 = kPage25;
    uint32_t sf5 = kPage25;
    for (uint8_t prn = 1; prn <= 32; ++prn) {
        if ((required & NvFmPrnBit(prn)) == 0) continue;
        if (prn <= 24)
            sf5 |= 1u << (prn - 1);
        else
            sf4 |= 1u << (kNvAwtSubframe4Pages[prn - 25] - 1);
    }
    // The ionosphere parameters come in page 18 of subframe 4, so this need adds a page even when
    // no almanac is missing.
    if (needs.ionosphereRequired.load() != 0) sf4 |= kPage18;
    area->sf4PagesWanted = sf4;
    area->sf5PagesWanted = sf5;
}

NvStatus NvFmAwtAlmanacPageDone(SNvEngineContext* context, uint8_t prn) {
    if (context == nullptr) return ENvInvalidArgument;
    if (prn < 1 || prn > 32) return ENvOk;
    SNvAwtArea& a = context->flow->awt;
    // The need itself must go as well as the page bit, because the page masks are derived from it
    // again each cycle. The atomic clears leave the bits of other satellites alone.
    context->flowInputs.almanacRequiredMask.fetch_and(~NvFmPrnBit(prn));
    if (prn <= 24)
        a.sf5PagesWanted.fetch_and(~(1u << (prn - 1)));
    else
        a.sf4PagesWanted.fetch_and(~(1u << (kNvAwtSubframe4Pages[prn - 25] - 1)));
    return ENvOk;
}

// Forgets the almanac reference times; with full set, the pages waiting in pendingPages are
// dropped too. The lock covers both, so another holder of it sees them before or after the reset,
// not halfway.
NvStatus NvFmAwtAlmanacPagesReset(SNvEngineContext* context, uint32_t full) {
    if (context == nullptr) return ENvInvalidArgument;
    SNvAwtArea& a = context->flow->awt;
    FM_TRACE(5, "avZ");
    std::lock_guard<std::mutex> hold(a.almanacLock);
    for (SNvAwtAlmanacRef& r : a.almanacRef) r.toa = kNvAwtNoToa;
    a.almanacRefKnown = 0;
    if (full != 0) {
        for (SNvAwtPendingPage& p : a.pendingPages) {
            p = SNvAwtPendingPage{};
            // An emptied page needs the explicit no-toa marker, so that its time of almanac cannot
            // be taken for a received one.
            p.almanac.toa = kNvAwtNoToa;
        }
        a.pendingCount = 0;
    }
    return ENvOk;
}

// Gives the distance to a bit edge in 2 ms steps, from the satellite's range in metres and the
// snapshot's place on the 20 ms bit grid. A range of 22,500,000 m is about 75.05 ms of travel; a
// snapshot at 7 ms gives 75.05 - 7 - 60 = 8.05 ms, hence offset 4.
NvStatus NvFmAwtBitOffset(SNvEngineContext*, const SNvGpsTime& snapTime, uint32_t* offset,
                          float range) {
    if (offset == nullptr) return ENvInvalidArgument;
    *offset = 0;
    // Zero, negative, infinite and NaN ranges are refused before the conversion to an unsigned
    // integer, and the caller then finds 0 in offset.
    if (!std::isfinite(range) || !(range > 0.0f)) return ENvGeneralFailure;
    const float ms = static_cast<float>(snapTime.nanoseconds * 1e-6);
    const uint32_t m = static_cast<uint32_t>(ms + 0.5f);
    const float seconds = range * 3.335641e-9f;
    const float tau = seconds * 1000.0f;
    // This goes negative late in a bit: at 18 ms the same 75.05 ms of travel gives -2.95, which
    // the loop raises to 17.05, hence offset 9.
    float x = (tau - static_cast<float>(m % 20)) - 60.0f;
    // A bit edge 20 ms later keeps the alignment and stays inside the record.
    while (x < 0.0f) x += 20.0f;
    *offset = static_cast<uint32_t>(x * 0.5f + 0.5f);
    return ENvOk;
}

// ---- Steps of PrepareFlags ------------------------------------------------------

void NvFmAwtNcfixResultsExpire(SNvEngineContext* context, const SNvGpsTime& now) {
    // Results count for six minutes, and one of exactly 360000 ms still stays. If the time
    // difference cannot be formed the result is kept, since its age is unknown.
    SNvAwtArea& a = context->flow->awt;
    std::lock_guard<std::mutex> hold(a.ncfixLock);
    const uint32_t results = a.ncfixResults.load();
    for (uint8_t prn = 1; prn <= 32; ++prn) {
        if ((results & NvFmPrnBit(prn)) == 0) continue;
        int32_t ageMs = 0;
        if (NvTimeDiffMilliseconds(&now, &a.ncfixResult[prn].measuredAt, &ageMs) != ENvOk) continue;
        if (ageMs > kNcfixResultLifeMs) a.ncfixResults.fetch_and(~NvFmPrnBit(prn));
    }
}

// Drops the entries of satellites from which no ephemeris subframe is needed any more. The list is
// packed in place and keeps its order; this works because the write index never passes the read
// index.
void NvFmAwtCodePhaseListPrune(SNvEngineContext* context) {
    SNvAwtArea& a = context->flow->awt;
    const uint32_t need = NeedAny(context->flowInputs);
    std::lock_guard<std::mutex> hold(a.ncfixLock);
    SNvAwtCodePhaseList& list = a.codePhaseList;
    uint16_t kept = 0;
    for (uint16_t i = 0; i < list.count && i < 32; ++i) {
        if ((need & NvFmPrnBit(list.entries[i].prn)) == 0) continue;
        list.entries[kept++] = list.entries[i];
    }
    list.count = kept;
}

// A satellite becomes a candidate for a subframe when it is in the requested list, the subframe is
// still required from it, and it has either an ephemeris-based prediction or an unexpired NC-fix
// result. Without one of these two it waits for an NC fix, which NvFmAwtNcfixDue looks after.
void NvFmAwtSubframeCandidates(SNvEngineContext* context, const SNvSatPredictionList& requested) {
    SNvAwtArea& a = context->flow->awt;
    // Cleared ahead of the early return, so that candidates of the last cycle do not survive once
    // nothing is needed.
    for (uint32_t k = 0; k < 3; ++k) context->flowInputs.sfNeed[k].candidates = 0;
    if (NeedAny(context->flowInputs) == 0) return;
    const uint32_t measured = a.ncfixResults.load();
    for (uint32_t i = 0; i < requested.count && i < kNvPredMaxEntries; ++i) {
        const SNvSatPrediction& e = requested.entries[i];
        const uint32_t bit = NvFmPrnBit(e.prn);
        if ((e.source & ENvSatFromEphemeris) == 0 && (measured & bit) == 0) continue;
        for (uint32_t k = 0; k < 3; ++k)
            if (context->flowInputs.sfNeed[k].required.load() & bit)
                context->flowInputs.sfNeed[k].candidates.fetch_or(bit);
    }
}

void NvFmAwtAlmanacCandidates(SNvEngineContext* context) {
    SNvAwtArea& a = context->flow->awt;
    // For indexes 3 and 4 candidates is a plain 0 or 1 and not a satellite mask, as the almanac
    // page is chosen by number and not by satellite.
    context->flowInputs.sfNeed[3].candidates = 0;
    context->flowInputs.sfNeed[4].candidates = 0;
    NvFmAwtAlmanacPageMasks(&a, context->flowInputs);
    // A page outside 1 to 25, such as the 0 left by the loop termination, gives an empty mask
    // instead of an invalid shift.
    const uint32_t page =
        a.currentPage >= 1 && a.currentPage <= 25 ? 1u << (a.currentPage - 1) : 0u;
    if ((a.sf4PagesWanted.load() | a.sf5PagesWanted.load()) != 0) {
        if (a.sf4PagesWanted.load() & page) context->flowInputs.sfNeed[3].candidates = 1;
        if (a.sf5PagesWanted.load() & page) context->flowInputs.sfNeed[4].candidates = 1;
    }
    // Subframe index 2 of page 25 comes just before that page's subframes 4 and 5, so the old
    // reference times are gone when these arrive. Pending pages are kept.
    if (a.currentPage == 25 && a.currentSubframe == 2) NvFmAwtAlmanacPagesReset(context, 0);
}

// Leaves only satellites whose telemetry word is wanted and from which no ephemeris subframe is
// still required.
void NvFmAwtTlmOnlyMask(SNvAwtArea* area, const SNvFlowInputs& needs) {
    area->tlmOnly = needs.tlmRequired.load() & ~NeedAny(needs);
}

// Returns 1 when an NC fix should be planned: the job is idle, some required satellite has neither
// ephemeris nor a result, and enough time has passed since the last one.
uint32_t NvFmAwtNcfixDue(SNvEngineContext* context, const SNvSatPredictionList& requested,
                         const SNvGpsTime& now) {
    SNvAwtArea& a = context->flow->awt;
    if (context->ultraHighSensitivity != 0 || a.ncfixIdle == 0 || NeedAny(context->flowInputs) == 0)
        return 0;
    if (a.lastDownloadSubframe == 4 && context->flowInputs.sfNeed[0].candidates.load() != 0)
        return 0;
    const uint32_t need = NeedAny(context->flowInputs);
    const uint32_t measured = a.ncfixResults.load();
    const uint32_t count = std::min<uint32_t>(requested.count, kNvPredMaxEntries);
    bool found = false;
    for (uint32_t i = 0; i < count && !found; ++i) {
        const SNvSatPrediction& e = requested.entries[i];
        const uint32_t bit = NvFmPrnBit(e.prn);
        if ((e.source & ENvSatFromEphemeris) == 0 && (need & bit) != 0 && (measured & bit) == 0) {
            FM_TRACE(4, "avU,%d", e.prn);
            found = true;
        }
    }
    if (!found) return 0;
    // In the list's own elevation units.
    const uint16_t h = NvSatPredElevationWord(context->working.elevationLimitRad);
    uint32_t e = 0;
    for (uint32_t i = 0; i < count; ++i)
        if ((requested.entries[i].source & ENvSatFromEphemeris) != 0 &&
            requested.entries[i].elevation > h)
            ++e;
    // The number of ephemeris satellites above the elevation limit selects the interval, held to 3
    // to 14 to stay in the table's used range: 2 satellites read entry 3 and 16 read entry 14.
    e = std::clamp<uint32_t>(e, 3, 14);  // an empty list counts as 3
    const uint32_t interval = context->ncfixInterval[e];
    // An interval of 0 means no waiting, so the time since the last NC fix is not looked at.
    if (interval == 0) {
        FM_TRACE(4, "avS,%d,%d", e, 0);
        return 1;
    }
    int32_t elapsed = 0;
    NvTimeDiffMilliseconds(&now, &a.lastNcfixTime, &elapsed);
    FM_TRACE(4, "avT,%d,%d,%d", e, interval, elapsed);
    // A negative time, as after the clock was set back, counts as not due; without that test the
    // unsigned cast would make it a huge wait already served.
    return elapsed >= 0 && static_cast<uint32_t>(elapsed) >= interval ? 1u : 0u;
}

// Collects the kinds as bits numbered by the snapshot kind. A subframe download takes precedence
// over a telemetry one, an NC fix may join either, and tracking is always included.
void NvFmAwtPlanSnapshotKinds(SNvEngineContext* context, const SNvSatPredictionList& requested,
                              const SNvGpsTime& now) {
    SNvAwtArea& a = context->flow->awt;
    uint16_t kinds = 0;
    uint32_t anyCandidate = 0;
    for (const SNvAwtNeed& n : context->flowInputs.sfNeed) anyCandidate |= n.candidates.load();
    if (anyCandidate != 0)
        kinds |= 1u << ENvSnapSubframe;
    else if (a.tlmOnly.load() != 0)
        kinds |= 1u << ENvSnapTlmDownload;
    if (NvFmAwtNcfixDue(context, requested, now) != 0) kinds |= 1u << ENvSnapNcFix;
    kinds |= 1u << ENvSnapTracking;
    // Set when NvFmAwtGuardNcfix takes an NC fix. It is used up here, so one such capture plans an
    // immediate snapshot for one cycle only.
    if (a.downloadSnapTaken == 1) {
        kinds |= 1u << ENvSnapImmediate;
        a.downloadSnapTaken = 0;
    }
    a.ncfixChosen = 0;
    a.plannedKinds = kinds;
}

// The order matters: the current page feeds the almanac candidates, expired results must be gone
// before candidates and NC-fix need are judged, and the plan reads what all the steps before it
// wrote. On an abort the area is left as the last cycle had it.
NvStatus PrepareFlags(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    auto* c = static_cast<SNvEngineContext*>(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvAwtArea& a = c->flow->awt;
    const uint8_t ncfixState = a.ncfixJob.header.state.load();
    a.ncfixIdle = 0;
    a.selectedSubframe = 0;
    a.lastDownloadSubframe = 0;
    c->snapshotKind = 0;
    c->flow->tracking.lastCycleResult = 0;
    if (ncfixState == ENvJobFree) a.ncfixIdle = 1;
    const SNvGpsTime now = RequestTime(c);
    NvFmAwtCurrentPage(&a, now.seconds, c->flow->tracking.postProcessing);
    NvFmAwtNcfixResultsExpire(c, now);
    NvFmAwtCodePhaseListPrune(c);
    const SNvSatPredictionList& requested = c->snapRequest.predictedList;
    NvFmAwtSubframeCandidates(c, requested);
    NvFmAwtAlmanacCandidates(c);
    NvFmAwtTlmOnlyMask(&a, c->flowInputs);
    NvFmAwtPlanSnapshotKinds(c, requested, now);
    return ENvOk;
}

// ---- Choice of the cycle's sub-flow ---------------------------------------------

namespace {

// Offset from a subframe download slot's planned time to the data it reads.
constexpr double kSubframeSnapOffsetS = -0.12;

// The slot of kind that is planned and due within one tracking period.
bool DueSlot(SNvEngineContext* c, uint32_t kind, uint32_t* slot) {
    // The slot index is used only after a successful find. The tracking period is in tenths of a
    // second, so a period of 10 admits delays up to 1000 ms.
    if (NvFmMultiSnapSlotFind(c->flow, kind, slot) != ENvOk) return false;
    return c->flow->multiSnapSlots[*slot].delayMs <=
           static_cast<uint32_t>(c->working.trackingPeriod) * 100u;
}

// 0 (take it) when the due subframe download slot falls in an ephemeris
// subframe (or, for almanac, subframe 4 or 5) that has candidates.
int SubframeGuard(SNvEngineContext* c, bool almanac) {
    SNvAwtArea& a = c->flow->awt;
    uint32_t slot = 0;
    if (!DueSlot(c, ENvSnapSubframe, &slot)) return 1;
    const SNvFlowSnapSlot& s = c->flow->multiSnapSlots[slot];
    uint32_t seconds = 0, nanoseconds = 0, index = 0;
    if (NvFmSlotTimeWord(s.record.seconds, s.record.nanoseconds, kSubframeSnapOffsetS, &seconds,
                         &nanoseconds, &index) != ENvOk)
        return 1;
    // Indexes 0 to 2 are the ephemeris subframes, 3 and 4 the almanac ones. Each guard turns down
    // the other's range, so one slot cannot be taken by both.
    if (almanac ? index < 3 : index > 2) return 1;
    if (c->flowInputs.sfNeed[index].candidates.load() == 0) return 1;
    // The context is changed only once all tests have passed, so a refusal leaves the earlier kind
    // and subframe for the next guard.
    a.selectedSubframe = static_cast<uint8_t>(index);
    c->snapshotKind = ENvSnapSubframe;
    if (almanac)
        FM_TRACE(4, "avk,%d,%d", index, s.delayMs);
    else
        FM_TRACE(4, "avl,%d,%d", index, s.delayMs);
    return 0;
}

}  // namespace

int NvFmAwtGuardEphSf(uintptr_t, void* context, uint32_t, NvStatus) {
    return SubframeGuard(static_cast<SNvEngineContext*>(context), false);
}

int NvFmAwtGuardAlmanacSf(uintptr_t, void* context, uint32_t, NvStatus) {
    return SubframeGuard(static_cast<SNvEngineContext*>(context), true);
}

// A due slot is not enough: the kind must also be in this cycle's plan, which leaves telemetry out
// whenever a subframe has candidates.
int NvFmAwtGuardTlm(uintptr_t, void* context, uint32_t, NvStatus) {
    auto* c = static_cast<SNvEngineContext*>(context);
    uint32_t slot = 0;
    if (!DueSlot(c, ENvSnapTlmDownload, &slot) ||
        (c->flow->awt.plannedKinds & (1u << ENvSnapTlmDownload)) == 0)
        return 1;
    c->snapshotKind = ENvSnapTlmDownload;
    FM_TRACE(4, "avj,%d", c->flow->multiSnapSlots[slot].delayMs);
    return 0;
}

int NvFmAwtGuardNcfix(uintptr_t, void* context, uint32_t, NvStatus) {
    auto* c = static_cast<SNvEngineContext*>(context);
    SNvAwtArea& a = c->flow->awt;
    uint32_t slot = 0;
    if (!DueSlot(c, ENvSnapNcFix, &slot) || (a.plannedKinds & (1u << ENvSnapNcFix)) == 0) return 1;
    const SNvFlowSnapSlot& s = c->flow->multiSnapSlots[slot];
    // A capture starting on a subframe boundary would cut the navigation's data.
    if (c->navigationRunning == 1 && s.record.seconds % 6 == 0) {
        FM_TRACE(4, "avi");
        return 1;
    }
    c->snapshotKind = ENvSnapNcFix;
    FM_TRACE(4, "avh,%d", s.delayMs);
    // The time is stamped at the choice and not at the job's end, so the interval in
    // NvFmAwtNcfixDue runs from here.
    NvTimeNow(&a.lastNcfixTime);
    a.ncfixChosen = 1;
    a.downloadSnapTaken = 1;
    return 0;
}

// Tracking is the default, and the immediate kind replaces it when both slots exist but are
// planned for different seconds. The status is that of the tracking slot's search alone; a missing
// immediate slot is no error.
NvStatus ChooseTrackingSnapType(uintptr_t, void* context, NvStatus, uintptr_t) {
    auto* c = static_cast<SNvEngineContext*>(context);
    c->snapshotKind = ENvSnapTracking;
    uint32_t slot = 0;
    uint32_t slot8 = 0;
    const NvStatus result = NvFmMultiSnapSlotFind(c->flow, ENvSnapTracking, &slot);
    const NvStatus after = NvFmMultiSnapSlotFind(c->flow, ENvSnapImmediate, &slot8);
    if (result == ENvOk && after == ENvOk &&
        c->flow->multiSnapSlots[slot].record.seconds !=
            c->flow->multiSnapSlots[slot8].record.seconds) {
        c->snapshotKind = ENvSnapImmediate;
        slot = slot8;
    }
    if (slot >= kNvMultiSnapSlots) FM_TRACE(4, "auf,%d", slot);
    return result;
}

// ---- The mode loop ------------------------------------------------------------

NvStatus AidingWhileTrackingInitilize(uintptr_t, void* context, NvStatus, uintptr_t) {
    auto* c = static_cast<SNvEngineContext*>(context);
    c->flow->awt.jobCount = kNvAwtJobRecords;
    c->tagUpdatesReference = 1;
    c->navigationRunning = 1;
    FM_TRACE(4, "av3");
    return ENvOk;
}

// Returns 1 to stay in the mode. Two channels per satellite end it only when enough satellites
// have long-term ephemeris, while three or more end it regardless.
uint32_t NvFmAwtContinueCheck(SNvEngineContext* context) {
    SNvEngineContext& c = *context;
    const SNvTrackingArea& t = c.flow->tracking;
    if (c.ultraHighSensitivity == 1) return 0;
    if (t.outageWatch != 0) return 0;
    const SNvSatPredictionList& requested = c.snapRequest.predictedList;
    uint32_t longTerm = 0;
    for (uint32_t i = 0; i < requested.count && i < kNvPredMaxEntries; ++i)
        if (requested.entries[i].source & ENvSatFromLtEphemeris) ++longTerm;
    if ((t.channelsPerSat > 1 && longTerm >= c.aidingFilterMinSats) || t.channelsPerSat > 2) {
        FM_TRACE(4, "av0,%d,%d", t.channelsPerSat, longTerm);
        return 0;
    }
    if (c.navResetRequest == 1) {
        FM_TRACE(4, "a1xX");
        return 0;
    }
    if (c.flow->measurements.kind == 0) FM_TRACE(4, "auZ");
    return 1;
}

// Here 1 keeps the loop running, unlike the capture guards above, where 0 takes the branch.
int NvFmAwtLoopGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    auto* c = static_cast<SNvEngineContext*>(context);
    if (NvFmAborted(c, previousResult)) return 0;
    if (NvFmAwtContinueCheck(c) == 1) return 1;
    FM_TRACE(4, "auX");
    return 0;
}

NvStatus AidingWhileTrackingLoopTermination(uintptr_t, void* context, NvStatus previousResult,
                                            uintptr_t) {
    auto* c = static_cast<SNvEngineContext*>(context);
    // The full reset waits until no almanac is required; until then pending pages and reference
    // times outlast the loop, so a partial collection is not lost.
    if (c->flowInputs.almanacRequiredMask.load() == 0) NvFmAwtAlmanacPagesReset(c, 1);
    NvFmAwtCodePhaseListPrune(c);
    c->flow->awt.currentPage = 0;
    return previousResult;
}

// Runs its whole cleanup even when the previous result is a failure or an abort; only the returned
// status depends on it.
NvStatus AidingWhileTrackingTerminate(uintptr_t, void* context, NvStatus previousResult,
                                      uintptr_t) {
    auto* c = static_cast<SNvEngineContext*>(context);
    SNvAwtArea& a = c->flow->awt;
    NvStatus result = previousResult;
    uint32_t queuedJobe = 0, queuedJenf = 0;
    if (c->jobe != nullptr) NvJobsExecutorGetQueued(c->jobe, &queuedJobe);
    if (c->jenf != nullptr) NvJobsExecutorGetQueued(c->jenf, &queuedJenf);
    FM_TRACE(5, "aug,%d,%d", queuedJobe, queuedJenf);
    NvFmChannelsDecide(c);
    c->snapshotKind = ENvSnapSingle;
    a.plannedKinds = 0;
    struct Recheck {
        uint32_t bit;
        NvStatus (*check)(SNvEngineContext*);
    };
    // Each entry pairs an update bit with the check that recomputes that need. A bit is cleared
    // only after its check has run, and an entry without a check keeps its bit set.
    const Recheck rechecks[] = {{0x2, NvFmFlowServices().aiding.checkEphemerisRequired},
                                {0x400, NvFmFlowServices().aiding.checkTlmRequired},
                                {0x1, NvFmFlowServices().aiding.checkAlmanacRequired},
                                {0x4, NvFmFlowServices().aiding.checkIonosphereRequired}};
    for (const Recheck& r : rechecks) {
        if ((c->aidingUpdatedMask.load() & r.bit) == 0 || r.check == nullptr) continue;
        r.check(c);
        c->aidingUpdatedMask.fetch_and(~r.bit);
    }
    NvFmFlowServices().aiding.aidingUpdatesApply(c);
    SNvFlowState& f = *c->flow;
    // With the lowest capture flag set, the time reference is put back to the previous capture's
    // tag, its 64-bit counter passed as low and high halves. The status of that call replaces the
    // previous result.
    if (f.captureFlags & 1u) {
        const uint64_t counter = f.prevCaptureTag.counter;
        result = NvFmFlowServices().core.timeReferenceForce(
            c, static_cast<uint32_t>(counter), static_cast<uint32_t>(counter >> 32),
            f.prevCaptureTag.week, f.prevCaptureTag.seconds, f.prevCaptureTag.nanoseconds);
    }
    // The abort word is read last, so an abort raised during the cleanup is still reported.
    if (result == ENvAborted || c->abortWord.load() == 1) return ENvAborted;
    return result;
}
