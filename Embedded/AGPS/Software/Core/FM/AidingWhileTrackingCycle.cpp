// Aiding while tracking: the machines of the mode, the download snapshots
// and their channel plans.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "AidingWhileTracking.h"
#include "FlowChannels.h"
#include "FmContext.h"
#include "FmSatLists.h"
#include "FmSlots.h"
#include "FmTime.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvLog.h"
#include "NvOsSystemServices.h"
#include "Tracking.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

// The one schedule status that CalculateMultiSnapsTime waits on before handing it back to the
// machine.
constexpr NvStatus kTimerRollUp = -4107;
// Spans eleven blocks of 512 ms: ten give 5120 ms, so the last one holds only the remaining 200
// ms. NvFmAwtBlockGuard's limit has to change together with this length.
constexpr uint32_t kSubframeSnapMs = 5320;
// Needs three blocks of 512 ms, the third filled for 320 ms; NvFmAwtTlmBlockGuard counts on this.
constexpr uint32_t kTlmSnapMs = 1344;
constexpr uint32_t kBlockMs = 512;
// Added to the start delay and one block length to form the timeout of each block read in
// SnapWait.
constexpr uint32_t kReadMarginMs = 300;
constexpr uint8_t kDownloadTaps = 15;
constexpr uint32_t kPlanSources = 11;
constexpr uint16_t kSourceEphemeris = 0x1, kSourceLongTerm = 0x4;
// Marks a TLM download in selectedSubframe, where a subframe index would otherwise stand. Code
// that indexes by selectedSubframe must clamp it first, as NvFmAwtEphSnapPrepare does.
constexpr uint8_t kTlmSelected = 99;
constexpr double kLightMsSingle = 299792.46875;  // 299792.458 in single precision
constexpr double kLightMs = 299792.458;
// This is 1023 chips divided by 299792.458 m, the distance light covers in one code period of 1
// ms.
constexpr double kChipsPerMetre = 0.0034123606939875047;
// Upper bound for the signal sort: a level of 100 or more is not picked as the weakest.
constexpr float kNoSignal = 100.0f;
// Snapshot kinds the channel records are planned for.
constexpr uint32_t kKindAlmanac = 1, kKindEphemeris = 2, kKindTlm = 11, kKindCodePhase = 13;
// The spare channels' depth class.
constexpr uint32_t kSpareDepthClass = 5;

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}

// Takes the planned slot of kind into the request; -3 without one.
NvStatus TakeSlot(SNvEngineContext* c, uint32_t kind) {
    // The slot is looked up before anything is written, so on failure the old snapSlot and start
    // delay stay as they were.
    SNvFlowState& f = *c->flow;
    uint32_t slot = 0;
    const NvStatus st = NvFmMultiSnapSlotFind(&f, kind, &slot);
    if (st != ENvOk) return st;
    f.snapSlot = f.multiSnapSlots[slot].record;
    c->snapRequest.startDelayMs = f.multiSnapSlots[slot].delayMs;
    return ENvOk;
}

// Sets up what the subframe and TLM downloads share. Both block indexes restart at 0 here, because
// SnapWait reads the block that awt.blockIndex names and sends its status text on block 0.
void PrepareDownload(SNvEngineContext* c, uint32_t snapLengthMs) {
    SNvFlowState& f = *c->flow;
    SNvSnapRequest& r = c->snapRequest;
    f.awt.blockIndex = 0;
    f.blockIndex = 0;
    r.snapTracking = 1;
    r.detectOnly = 1;
    r.timingOffsetS = 0.0f;
    // Capped at one block before the narrowing cast, so the value fits 16 bits whatever
    // snapDurationMs holds.
    r.processLengthMs =
        static_cast<uint16_t>(std::min<uint32_t>(c->working.snapDurationMs, kBlockMs));
    f.tracking.channelMode = 2;
    r.snapLengthMs = snapLengthMs;
    r.blockLengthMs = kBlockMs;
    r.snapPeriodTenths = 60;
}

double Wrap1023(double chips) {
    // fmod keeps the sign of its first argument, so -1.25 stays -1.25 here and becomes 1021.75
    // with the correction below.
    double v = std::fmod(chips, 1023.0);
    // A window that starts before the first chip starts at the end of the code.
    if (v < 0.0) v += 1023.0;
    return v;
}

// Fills the next channel record for a satellite of the requested list, as
// tracking fills its own (the kind code gives the level increment of the
// integration class), at codePhase. The NC fix's satellites carry no
// predicted bits: their code phase is what is measured.
void FillChannel(SNvEngineContext* c, const SNvSatPrediction& p, float dopplerOffset,
                 double codePhase, uint32_t kind) {
    SNvTrackingArea& t = c->flow->tracking;
    // A refused satellite is dropped without a word to the caller. The code phase then goes into
    // the record at channelCount - 1, which relies on a successful fill having counted the new
    // record.
    if (NvFmTrackChannelFill(c, p, dopplerOffset, kind != kKindCodePhase, kind) != ENvOk) return;
    c->snapRequest.channels[t.channelCount - 1].codePhase = Wrap1023(codePhase);
}

// The P channel records of a satellite around its code-phase centre.
bool PlaceSatellite(SNvEngineContext* c, const SNvSatPrediction& p, float dopplerOffset,
                    double centre, uint32_t kind, uint32_t perSat) {
    const double taps = c->flow->tracking.tapsPerChannel;
    if (perSat == 1) {
        FillChannel(c, p, dopplerOffset, (taps - 1.0) * 0.25 + centre, kind);
        return true;
    }
    if (perSat == 2) {
        const double start = (taps - 1.0) * 0.5 + centre;
        FillChannel(c, p, dopplerOffset, start, kind);
        FillChannel(c, p, dopplerOffset, start - taps * 0.5, kind);
        return true;
    }
    return false;
}

// The working copy of one channel plan. usable counts channels, not satellites, so callers divide
// it by perSat. sats holds copies, which lets a plan reorder or drop them without disturbing the
// requested list.
struct Plan {
    uint32_t perSat = 1;
    uint32_t usable = 0;
    SNvSatPrediction sats[kNvPredMaxEntries];
    uint32_t count = 0;
};

// Steps common to the three plans: the room, the requested list at the
// capture time, the ranges and the download satellites (ephemeris or a
// long-term orbit), in list order.
Plan PlanStart(SNvEngineContext* c) {
    SNvAwtArea& a = c->flow->awt;
    SNvTrackingArea& t = c->flow->tracking;
    SNvSnapRequest& r = c->snapRequest;
    Plan plan;
    a.extraSats = 0;
    const uint16_t m = NvFmChannelsAllowed(c);
    plan.perSat = t.channelsPerSat;
    // A capture longer than the snap buffer holds is streamed through it
    // (NvFmCaptureRequest), so the plan takes the room the clock allows.
    const uint32_t top = std::min<uint32_t>(m, 13);
    // With 13 channels allowed, one channel per satellite leaves 11 usable, and two per satellite
    // leave 12, enough for six satellites. The subtraction below stops at 0 when the allowance is
    // no larger than the reserve.
    const uint32_t reserve = plan.perSat == 1 ? 2 : 1;
    plan.usable = top > reserve ? top - reserve : 0;
    r.predictedList = SNvSatPredictionList{};
    const SNvGpsTime at{r.timeTag.week, r.timeTag.seconds, r.timeTag.nanoseconds};
    NvFmFlowServices().nav.predictVisibleSatellites(NvFmNavRecord(c), &at, 0.0, &r.predictedList,
                                                    kPlanSources, 0, 1);
    // Decided after the prediction because it is given the request that holds the new satellite
    // list.
    t.bitsMode = NvFmBitsModeDecide(r, c->ultraHighSensitivity);
    t.tapsPerChannel = kDownloadTaps;
    t.channelMode = 2;
    t.channelCount = 0;
    for (SNvCaptureChannel& ch : r.channels) ch = SNvCaptureChannel{};
    for (uint32_t i = 0; i < std::min<uint32_t>(r.predictedList.count, kNvPredMaxEntries); ++i) {
        const SNvSatPrediction& p = r.predictedList.entries[i];
        // Ranges are kept for listed satellites up to PRN 32, including those whose source bits
        // keep them out of the download plan.
        if (p.prn <= 32) a.satRange[p.prn] = p.range;
        if (p.source & (kSourceEphemeris | kSourceLongTerm)) plan.sats[plan.count++] = p;
    }
    return plan;
}

bool Listed(const SNvSatPredictionList& list, uint8_t prn) {
    for (uint32_t i = 0; i < std::min<uint32_t>(list.count, kNvPredMaxEntries); ++i)
        if (list.entries[i].prn == prn) return true;
    return false;
}

// Appends one spare channel to an odd plan, two to an even one, on the
// first PRN 1..last the requested list does not hold (last + 1 when it
// holds them all).
void AddSpares(SNvEngineContext* c, uint8_t last) {
    SNvAwtArea& a = c->flow->awt;
    SNvTrackingArea& t = c->flow->tracking;
    SNvSnapRequest& r = c->snapRequest;
    uint8_t spare = static_cast<uint8_t>(last + 1);
    // The search covers the whole requested list, not just the satellites given channels, so a
    // satellite left out for lack of room is not taken as a spare either.
    for (uint8_t prn = 1; prn <= last; ++prn) {
        if (!Listed(r.predictedList, prn)) {
            spare = prn;
            break;
        }
    }
    t.spareChannelPrn = spare;
    // Brings the total to an even number: 9 channels get one spare and 10 get two, unless the
    // record array ends first.
    a.spareChannels = t.channelCount % 2 == 1 ? 1 : 2;
    // The count before the spares is saved because it is both the index of the first spare record
    // and the base of the new total. The loop and the total are both limited to
    // kNvMaxCaptureChannels.
    const uint32_t used = t.channelCount;
    for (uint32_t k = 0; k < a.spareChannels && used + k < kNvMaxCaptureChannels; ++k) {
        SNvCaptureChannel& ch = r.channels[used + k];
        ch = SNvCaptureChannel{};
        ch.prn = spare;
        ch.halfChipDriftMs = kNvNoStepInterval;
        ch.depthClass = kSpareDepthClass;
    }
    t.channelCount =
        static_cast<uint16_t>(std::min<uint32_t>(used + a.spareChannels, kNvMaxCaptureChannels));
    // The capture is laid out as planned here, not as the last tracking
    // snapshot was: the blocks are read with this plan's layout.
    NvFmChannelLayoutSet(&r, t.channelCount, t.tapsPerChannel, t.channelMode);
}

// The measured flag separates a satellite without a measurement from one whose level really is 0;
// both return 0.
float SignalOf(const SNvMeasurementSet& set, uint8_t prn, bool* measured) {
    for (uint32_t i = 0; i < std::min<uint32_t>(set.count, kNvMaxMeasurements); ++i) {
        if (set.entries[i].prn == prn) {
            *measured = true;
            return set.entries[i].level;
        }
    }
    *measured = false;
    return 0.0f;
}

}  // namespace

double NvFmAwtRangeCentre(float range, double lightMs) {
    const float cp = static_cast<float>(std::fmod(static_cast<double>(range), lightMs));
    const double chips = static_cast<double>(cp) * kChipsPerMetre;
    return std::floor(2.0 * chips + 0.5) * 0.5;
}

// ---- The cycle's schedule
// -----------------------------------------------------------------------------------

NvStatus CalculateMultiSnapsTime(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvAwtArea& a = c->flow->awt;
    // The tracking cycle that may follow reads the same plan.
    c->flow->tracking.plannedKinds = a.plannedKinds;
    c->multiSnapSlotMask = a.plannedKinds;
    const NvStatus st = NvFmFlowServices().core.multiSnapSchedule(c);
    // The wait only delays the return: the roll-up status still goes back to the caller, and no
    // schedule is taken from this attempt.
    if (st == kTimerRollUp) NvOsSleep(10000);
    // The schedule is taken over only on success, so a failed attempt leaves the flow's earlier
    // slots alone.
    if (st == ENvOk) NvFmMultiSnapScheduleTake(c->flow, &c->snapRequest.schedule);
    return st;
}

// ---- Download requests
// --------------------------------------------------------------------------------------

NvStatus PrepareSnap(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvAwtArea& a = c->flow->awt;
    PrepareDownload(c, kSubframeSnapMs);
    // Results of the previous subframe are cleared before the new capture; the TLM preparation
    // leaves them in place.
    std::memset(a.satMeasurement, 0, sizeof(a.satMeasurement));
    // Without planned kinds there is no slot to look up, and the request keeps the start delay it
    // already has.
    return a.plannedKinds != 0 ? TakeSlot(c, ENvSnapSubframe) : ENvOk;
}

NvStatus DownloadTlmPrepareSnap(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvAwtArea& a = c->flow->awt;
    PrepareDownload(c, kTlmSnapMs);
    const NvStatus st = a.plannedKinds != 0 ? TakeSlot(c, ENvSnapTlmDownload) : ENvOk;
    // Set even when the slot lookup failed. RequestSnap later copies it to lastDownloadSubframe,
    // and SnapWait prints it in the status text as 99.
    a.selectedSubframe = kTlmSelected;
    return st;
}

// The prepare function arrives as an integer machine argument and is cast back to its pointer
// type, so the machine table must pass a PFNvSnapPrepare here. Negative statuses are returned;
// other results end as ENvOk.
NvStatus RequestSnap(uintptr_t prepare, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvAwtArea& a = c->flow->awt;
    const NvStatus st =
        NvFmFlowServices().core.snapRequest(c, 1, reinterpret_cast<PFNvSnapPrepare>(prepare));
    if (st < 0) return st;
    // A request can succeed with snapshotKind 0. In that case none of the download marks below are
    // set.
    if (c->snapshotKind != 0) {
        // The capture is time-critical: log lines wait until the jobs are queued.
        if (a.logHeld == 0) NvLogHoldFlushOn();
        a.logHeld = 1;
        a.lastDownloadSubframe = a.selectedSubframe;
        FM_TRACE(4, "avm,%d", a.selectedSubframe);
        a.downloadSnapTaken = 1;
        c->flow->tracking.skipPostProcessingOnce = 1;
    }
    return ENvOk;
}

// Returns the request's status unchanged, where RequestSnap turns non-negative results into ENvOk.
// It does not hold the log.
NvStatus RequestSnapOnHow(uintptr_t prepare, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    const NvStatus st =
        NvFmFlowServices().core.snapRequest(c, 1, reinterpret_cast<PFNvSnapPrepare>(prepare));
    c->flow->awt.downloadSnapTaken = 1;
    return st;
}

// ---- Channel plans
// ------------------------------------------------------------------------------------------

void NvFmAwtSortBySignal(SNvEngineContext* context, SNvSatPrediction* list, uint32_t n) {
    const SNvMeasurementSet& set = context->flow->measurements;
    for (uint32_t i = 0; i < n; ++i) {
        float lowest = kNoSignal;
        int32_t at = -1;
        for (uint32_t k = i; k < n; ++k) {
            bool measured = false;
            const float level = SignalOf(set, list[k].prn, &measured);
            if (!measured) {
                // An unmeasured satellite counts as weaker than any level, so the search for this
                // position can stop at once.
                at = static_cast<int32_t>(k);
                break;
            }
            if (level < lowest) {
                lowest = level;
                at = static_cast<int32_t>(k);
            }
        }
        if (at < 0) return;  // nothing below 100 from here on: the rest keeps its order
        std::swap(list[i], list[at]);
    }
}

// Sorts indexes into the requested list, not PRNs, so that list must not be reordered while they
// are in use. It reads codePhaseList without locking; NvFmAwtEphSnapPrepare calls it with
// ncfixLock held.
void NvFmAwtSortCodePhaseSats(SNvEngineContext* context, uint8_t* list, uint32_t n) {
    if (n < 2) return;
    SNvAwtArea& a = context->flow->awt;
    const SNvSatPredictionList& requested = context->snapRequest.predictedList;
    struct Key {
        uint8_t index;
        uint32_t need;
        uint8_t quality;
    };
    Key keys[kNvPredMaxEntries];
    const uint32_t count = std::min<uint32_t>(n, kNvPredMaxEntries);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t prn = requested.entries[list[i]].prn;
        const uint32_t bit = NvFmPrnBit(prn);
        // One bit for each of the first three subframes that still requires this satellite. The
        // mask is compared as a number, so needing both of the first two (3) sorts before needing
        // only the third (4).
        uint32_t need = 0;
        for (uint32_t j = 0; j < 3; ++j)
            if (context->flowInputs.sfNeed[j].required.load() & bit) need |= 1u << j;
        // Stays 0 for a satellite missing from the code-phase list, which puts it last among equal
        // needs.
        uint8_t quality = 0;
        for (uint32_t e = 0; e < std::min<uint32_t>(a.codePhaseList.count, 32); ++e)
            if (a.codePhaseList.entries[e].prn == prn)
                quality = static_cast<uint8_t>(a.codePhaseList.entries[e].level);
        keys[i] = {list[i], need, quality};
    }
    // Insertion: ascending need bits, strongest first among equal bits.
    for (uint32_t i = 1; i < count; ++i) {
        const Key k = keys[i];
        uint32_t j = i;
        while (j > 0 && (keys[j - 1].need > k.need ||
                         (keys[j - 1].need == k.need && keys[j - 1].quality < k.quality))) {
            keys[j] = keys[j - 1];
            --j;
        }
        keys[j] = k;
    }
    for (uint32_t i = 0; i < count; ++i) list[i] = keys[i].index;
}

NvStatus NvFmAwtEphSnapPrepare(SNvEngineContext* context) {
    SNvEngineContext* c = context;
    SNvAwtArea& a = c->flow->awt;
    SNvTrackingArea& t = c->flow->tracking;
    const SNvSatPredictionList& requested = c->snapRequest.predictedList;
    Plan plan = PlanStart(c);
    const uint32_t P = plan.perSat;
    // The clamp keeps the index within the need table even when selectedSubframe holds the TLM
    // marker 99.
    const uint8_t sel = std::min<uint8_t>(a.selectedSubframe, 4);
    const uint32_t candidates = c->flowInputs.sfNeed[sel].candidates.load();
    uint32_t c0 = 0;
    for (uint32_t i = 0; i < plan.count; ++i)
        if (candidates & NvFmPrnBit(plan.sats[i].prn)) ++c0;
    // Held from the first look at the code-phase list until the last use of ncfixResult, so the
    // room set aside and the satellites placed in it come from the same fix.
    std::unique_lock<std::mutex> hold(a.ncfixLock);
    const bool codePhases = a.codePhaseList.count != 0;
    const uint32_t L = plan.count;
    const uint32_t R = P != 0 ? plan.usable / P : 0;
    // When the satellites fill or exceed the room and the NC fix has results, one satellite's room
    // is kept for them. With 11 places and 12 satellites that leaves 10, and two are dropped;
    // without NC fix results 11 are placed.
    uint32_t N = L < R ? L : (codePhases && R > 0 ? R - 1 : R);
    SNvSatPrediction kept[kNvPredMaxEntries];
    uint32_t keptCount = 0;
    if (N < L) {
        // Weakest first, because the loop below drops from the front.
        NvFmAwtSortBySignal(c, plan.sats, L);
        uint32_t h = c0 > N ? c0 - N : 0;
        FM_TRACE(4, "avO,%d,%d,%d,%d", L, N, L - N, h);
        uint32_t drops = L - N;
        for (uint32_t i = 0; i < L; ++i) {
            const bool candidate = (candidates & NvFmPrnBit(plan.sats[i].prn)) != 0;
            if (drops > 0 && h > 0) {
                --h;
                --drops;
                continue;
            }
            // Once h is used up, only satellites that are not candidates for the selected subframe
            // are dropped.
            if (drops > 0 && !candidate) {
                --drops;
                continue;
            }
            kept[keptCount++] = plan.sats[i];
        }
        if (keptCount != N) FM_TRACE(3, "avM,%d,%d", N, keptCount);
    } else {
        std::copy(plan.sats, plan.sats + L, kept);
        keptCount = L;
    }
    // The lower of the two counts is used because the drop loop can run out of satellites to drop
    // and keep more than N.
    for (uint32_t i = 0; i < std::min(N, keptCount); ++i) {
        const double centre = NvFmAwtRangeCentre(kept[i].range, kLightMsSingle);
        if (!PlaceSatellite(c, kept[i], 0.0f, centre, kKindEphemeris, P)) FM_TRACE(3, "avL,%d", P);
    }
    // Satellites the NC fix measured: they need this subframe and are requested.
    uint8_t extra[32];
    uint32_t x = 0;
    for (uint32_t e = 0; e < std::min<uint32_t>(a.codePhaseList.count, 32); ++e) {
        const uint8_t prn = a.codePhaseList.entries[e].prn;
        if ((candidates & NvFmPrnBit(prn)) == 0) continue;
        for (uint32_t i = 0; i < std::min<uint32_t>(requested.count, kNvPredMaxEntries); ++i) {
            if (requested.entries[i].prn == prn && x < 32) {
                extra[x++] = static_cast<uint8_t>(i);
                break;
            }
        }
    }
    if (x > 0 && t.channelCount >= plan.usable) {
        x = 1;
        const uint32_t back = plan.usable > P ? plan.usable - P : 0;
        t.channelCount = static_cast<uint16_t>(std::min<uint32_t>(t.channelCount, back));
    }
    // Taken before the NC fix satellites are appended, so it covers only the satellites placed
    // from their range; the others are counted in extraSats. Dividing channelCount leaves out
    // satellites whose fill was refused.
    a.downloadSats = static_cast<uint8_t>(P != 0 ? t.channelCount / P : 0);
    const uint32_t roomSats = P != 0 ? plan.usable / P : 0;
    const uint32_t room = roomSats > t.channelCount ? roomSats - t.channelCount : 0;
    // Order matters only when some must be left out, since the loop below fills from the front
    // until the channels run out.
    if (std::min(x, room) < x) NvFmAwtSortCodePhaseSats(c, extra, x);
    for (uint32_t k = 0; k < x; ++k) {
        // The first test protects the second: with usable below P the unsigned subtraction would
        // wrap to a huge value and let the loop continue.
        if (plan.usable < P || plan.usable - P < t.channelCount) break;
        const SNvSatPrediction& p = requested.entries[extra[k]];
        const SNvAwtNcfixResult& fix = a.ncfixResult[p.prn];
        // The sum may fall below zero and is wrapped only when the record is written. A range
        // centre of 0.5 with a correction of 0.25 gives -0.75; with two channels per satellite the
        // second lands at -1.25, stored as 1021.75.
        const double centre = NvFmAwtRangeCentre(p.range, kLightMs) + fix.codePhaseCorrection - 1.5;
        if (!PlaceSatellite(c, p, fix.dopplerCorrection, centre, kKindCodePhase, P)) {
            FM_TRACE(3, "avK,%d", P);
            continue;
        }
        ++a.extraSats;
    }
    // Released early because laying out the spare channels uses nothing from the NC fix.
    hold.unlock();
    AddSpares(c, 32);
    return ENvOk;
}

// Has no signal sort: when there are more satellites than room, the first ones in the predicted
// list win.
NvStatus NvFmAwtAlmanacSnapPrepare(SNvEngineContext* context) {
    SNvEngineContext* c = context;
    SNvAwtArea& a = c->flow->awt;
    SNvTrackingArea& t = c->flow->tracking;
    const Plan plan = PlanStart(c);
    const uint32_t n = std::min(plan.count, plan.perSat != 0 ? plan.usable / plan.perSat : 0);
    for (uint32_t i = 0; i < n; ++i) {
        const double centre = NvFmAwtRangeCentre(plan.sats[i].range, kLightMsSingle);
        if (!PlaceSatellite(c, plan.sats[i], 0.0f, centre, kKindAlmanac, plan.perSat))
            FM_TRACE(3, "avH,%d", plan.perSat);
    }
    a.downloadSats = static_cast<uint8_t>(plan.perSat != 0 ? t.channelCount / plan.perSat : 0);
    AddSpares(c, 15);
    return ENvOk;
}

NvStatus NvFmAwtTlmSnapPrepare(SNvEngineContext* context) {
    SNvEngineContext* c = context;
    SNvAwtArea& a = c->flow->awt;
    SNvTrackingArea& t = c->flow->tracking;
    Plan plan = PlanStart(c);
    // Loaded once, so the whole partition works from the same mask even if the atomic changes
    // meanwhile.
    const uint32_t only = a.tlmOnly.load();
    // Satellites in the tlmOnly mask move to the front and so get channels first when room is
    // short. The stable form keeps the predicted order within both groups.
    std::stable_partition(plan.sats, plan.sats + plan.count, [only](const SNvSatPrediction& p) {
        return (only & NvFmPrnBit(p.prn)) != 0;
    });
    const uint32_t n = std::min(plan.count, plan.perSat != 0 ? plan.usable / plan.perSat : 0);
    for (uint32_t i = 0; i < n; ++i) {
        const double centre = NvFmAwtRangeCentre(plan.sats[i].range, kLightMsSingle);
        if (!PlaceSatellite(c, plan.sats[i], 0.0f, centre, kKindTlm, plan.perSat))
            FM_TRACE(3, "avF,%d", plan.perSat);
    }
    a.downloadSats = static_cast<uint8_t>(plan.perSat != 0 ? t.channelCount / plan.perSat : 0);
    AddSpares(c, 32);
    // Has to follow AddSpares, which chooses the spare PRN for this plan.
    t.fillerPrn = t.spareChannelPrn;
    return ENvOk;
}

// ---- Blocks
// -------------------------------------------------------------------------------------------------

int NvFmAwtBlockGuard(uintptr_t, void* context, uint32_t repeat, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    c->flow->awt.blockIndex = static_cast<uint16_t>(repeat);
    c->flow->blockIndex = static_cast<uint16_t>(repeat);
    constexpr uint32_t kLastSubframeBlock = 10;
    return repeat <= kLastSubframeBlock && (c->requestWord.load() & ENvRequestStandby) == 0 ? 1 : 0;
}

// Runs repeats 0 to 2 and, unlike the subframe guard, looks at neither an abort nor a standby
// request. Both indexes are left at 3 when it ends the loop.
int NvFmAwtTlmBlockGuard(uintptr_t, void* context, uint32_t repeat, NvStatus) {
    SNvEngineContext* c = Ctx(context);
    c->flow->awt.blockIndex = static_cast<uint16_t>(repeat);
    c->flow->blockIndex = static_cast<uint16_t>(repeat);
    constexpr uint32_t kTlmBlocks = 3;
    return repeat < kTlmBlocks ? 1 : 0;
}

NvStatus SnapWait(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    SNvAwtArea& a = f.awt;
    const SNvSnapRequest& r = c->snapRequest;
    uint8_t* block = nullptr;
    // Waits for the block chosen by the guard. With no start delay and 512 ms blocks the timeout
    // is 812 ms; the start delay is included for later blocks too.
    const NvStatus st = NvFmFlowServices().core.snapReadBlock(
        c, r.startDelayMs + r.blockLengthMs + kReadMarginMs, &block, nullptr, a.blockIndex);
    // Stamped right after the read returns, whether or not it succeeded, and before the status
    // message can add time.
    NvTimeTickCount(&a.blockWaitTick);
    if (a.blockIndex == 0) {
        char text[11];
        std::snprintf(text, sizeof text, "FN, %02d", a.selectedSubframe);
        NvFmFlowServices().core.sendStatus(c, text);
    }
    // Both pointers are set to the same buffer, even after a failed read, so later steps must act
    // on the returned status before using the samples.
    a.blockSamples = block;
    f.sampleData = block;
    return st;
}

NvStatus UpdateBias(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvAwtArea& a = c->flow->awt;
    // The bias is taken and cleared first, so one value is applied no more than once, even if the
    // correction below fails.
    const int64_t ns = a.biasNs;
    a.biasNs = 0;
    a.biasCount = 0;
    FM_TRACE(4, "avg,%d", static_cast<int>(ns));
    SNvTimeReferenceMark last{};
    NvStatus st;
    {
        std::lock_guard<std::mutex> hold(c->timeReferenceLock);
        // Subtracts the bias from the reference time. The cast to 32 bits limits one correction to
        // about 2.1 seconds either way.
        st = NvFmTimeAddNanoseconds(&c->lastTimeReference.time, 0, static_cast<int32_t>(-ns));
        // Copied under the lock so that the fine reference can be set from a consistent mark after
        // the lock is released.
        last = c->lastTimeReference;
    }
    if (st < 0) return st;
    // Each block set the fine reference from the mark before the correction,
    // and tracking's next fix takes the mark back from it: left behind, one
    // capture would start with the correction and the next ones without it,
    // the bias apart (35 chips at 10 km), and lose every satellite.
    if (ns != 0)
        NvFmFlowServices().core.timeReferenceSetFine(
            c, static_cast<uint32_t>(last.counter), static_cast<uint32_t>(last.counter >> 32),
            last.time.week, last.time.seconds, last.time.nanoseconds, 1);
    return ENvOk;
}
