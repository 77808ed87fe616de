// The tracking cycle's switch between normal and ultra-high-sensitivity
// tracking, the fix kept across ultra-high-sensitivity snapshots, the HDOP
// reset record and the look for satellites without ephemeris.
#include <algorithm>
#include <mutex>

#include "FmLevels.h"
#include "FmSatLists.h"
#include "FmSubframes.h"
#include "NvAidingTlm.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvFmSnapTypeLevel.h"
#include "NvLog.h"
#include "Tracking.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kUhsSnapMs = 1280;
constexpr uint32_t kNoDownloads = 0x407;  // almanac, ephemeris, ionosphere, TLM
constexpr uint16_t kSwitchedPeriod = 10;
constexpr int32_t kLongestRedetectMs = 512;
constexpr uint32_t kAidingKindEphemeris = 0x2;
constexpr uint32_t kWeekSeconds = 604800;

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}

// Index of the ACTIVATE window of the sensitivity mode.
uint32_t ActivateWindow(const SNvEngineContext* c) {
    return c->ultraHighSensitivity == 1 ? 1 : 0;
}

bool UltraHighGuard(SNvEngineContext* c) {
    SNvTrackingArea& t = c->flow->tracking;
    const SNvMeasurementSet& m = c->flow->measurements;
    if (t.channelsPerSat > 1) {
        FM_TRACE(NVLOG_INFO, "aMf,%d", t.channelsPerSat);
        return true;
    }
    const uint32_t minGood = c->sensitivityUltraHigh[0];
    const uint32_t maxSats = c->sensitivityUltraHigh[1];
    const float minSnr = static_cast<float>(c->sensitivityUltraHigh[2]);
    if (m.count <= maxSats) {
        FM_TRACE(NVLOG_DEBUG1, "aMc,%d", m.count);
        t.goodSnaps = 0;
        return false;
    }
    uint32_t strong = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(m.count, kNvMaxMeasurements); ++i)
        if (m.entries[i].level + NvFmSnapTypeLevel(&m.entries[i], m.lengthMs) > minSnr) ++strong;
    if (strong <= maxSats) {
        t.goodSnaps = 0;
        return false;
    }
    if (++t.goodSnaps >= minGood) return true;
    FM_TRACE(NVLOG_DEBUG1, "aMe,%d,%d", t.goodSnaps, minGood);
    return false;
}

bool NormalGuard(SNvEngineContext* c, bool maySwitch) {
    SNvTrackingArea& t = c->flow->tracking;
    const SNvMeasurementSet& m = c->flow->measurements;
    if (m.count >= c->sensitivityHigh[1] || t.channelsPerSat != 1) {
        if (t.channelsPerSat != 1) FM_TRACE(NVLOG_DEBUG1, "aMg,%d", t.channelsPerSat);
        t.badSnaps = 0;
        return false;
    }
    const SNvTlmCollection* tlm = nullptr;
    const SNvBitsRecord* bits = nullptr;
    NvFmFlowServices().aiding.navBitsSources(c, &tlm, &bits);
    uint32_t withTlm = 0;
    const SNvSatPredictionList& list = c->snapRequest.predictedList;
    for (uint32_t i = 0; i < std::min<uint32_t>(list.count, kNvPredMaxEntries); ++i) {
        const uint8_t prn = list.entries[i].prn;
        if (tlm == nullptr || !NvFmIsPredicted(list.entries[i]) || prn < 1 ||
            prn > NV_TLM_ENTRY_COUNT)
            continue;
        if (tlm->entries[prn - 1].state == 1) ++withTlm;
    }
    const bool tlmEnough = withTlm >= c->sensitivityHigh[3];
    bool decision = false;
    float average = 0.0f;
    if (tlmEnough) {
        uint32_t strong = 0;
        NvFmAverageLevel(&m, &average, &strong);
        if (average < static_cast<float>(c->sensitivityHigh[2])) {
            ++t.badSnaps;
            decision = t.badSnaps >= c->sensitivityHigh[0] && maySwitch;
            if (!decision)
                FM_TRACE(NVLOG_DEBUG1, "aMj,%d,%d,%s", t.badSnaps, c->sensitivityHigh[0],
                         maySwitch ? "TRUE" : "FALSE");
        } else {
            t.badSnaps = 0;
        }
    }
    FM_TRACE(NVLOG_DEBUG1, "aMi,%s,%d,%s,%s,%d,%f", decision ? "TRUE" : "FALSE", m.count,
             c->working.platformType == 2 ? "VEHICLE" : "PEDESTRIAN", tlmEnough ? "TRUE" : "FALSE",
             withTlm, static_cast<double>(average));
    return decision;
}

}  // namespace

int NvFmSensitivitySwitchGuard(uintptr_t userData, void* context, uint32_t, NvStatus) {
    SNvEngineContext* c = Ctx(context);
    if (c->flow->sensitivitySwitchEnabled != 1) return 0;
    return c->ultraHighSensitivity == 1 ? UltraHighGuard(c) : NormalGuard(c, userData != 0);
}

int NvFmSensitivityBadGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    SNvEngineContext* c = Ctx(context);
    const bool run = c->flow->sensitivitySwitchEnabled == 1 && c->ultraHighSensitivity == 0 &&
                     c->flow->tracking.badSnaps >= c->sensitivityHigh[0];
    if (run) FM_TRACE(NVLOG_INFO, "aMk");
    return run;
}

NvStatus SwitchSensitivity(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvTrackingArea& t = c->flow->tracking;
    SNvSnapRequest& r = c->snapRequest;
    const bool leavingLongSnap = c->ultraHighSensitivity == 1 &&
                                 c->snapshotKind == ENvSnapUltraHigh &&
                                 r.snapLengthMs == kUhsSnapMs;
    {
        std::lock_guard<std::mutex> hold(c->settingsLock);
        if (c->ultraHighSensitivity == 1) {
            FM_TRACE(NVLOG_INFO, "aMb");
            c->working.aidingDisable = c->pending.aidingDisable;
            c->ultraHighSensitivity = 0;
        } else {
            FM_TRACE(NVLOG_INFO, "aMa");
            // Downloads need longer captures than ultra-high sensitivity makes.
            c->working.aidingDisable = kNoDownloads;
            c->ultraHighSensitivity = 1;
            t.uhsSaved = SNvUhsSavedFix{};
        }
        c->working.trackingPeriod = kSwitchedPeriod;
    }
    t.goodSnaps = 0;
    t.badSnaps = 0;
    std::fill(std::begin(t.satCountSums), std::end(t.satCountSums), uint16_t{0});
    std::fill(std::begin(t.satCountHistory), std::end(t.satCountHistory), uint8_t{0});
    t.outageCountdown = 0;
    if (t.outageWatch == 0) t.outageCountdown = c->working.outputWindowLength[ActivateWindow(c)];
    if (!leavingLongSnap) return ENvOk;
    // The long snapshot's channels step the code half a chip at their own
    // pace: detected again without stepping, over the shortest such span.
    int32_t shortest = kLongestRedetectMs;
    for (uint16_t k = 0; k < std::min<uint16_t>(t.channelCount, kNvMaxCaptureChannels); ++k) {
        if (r.channels[k].prn == 0) continue;
        shortest = std::min<int32_t>(shortest,
                                     std::abs(static_cast<int32_t>(r.channels[k].halfChipDriftMs)));
    }
    const uint32_t length = static_cast<uint32_t>(shortest - shortest % 20);
    FM_TRACE(NVLOG_INFO, "aM9,%d", length);
    SNvMeasurementSet& m = c->flow->measurements;
    m.count = 0;
    m.lengthMs = static_cast<uint16_t>(length);
    if (length != 0) NvFmTrackNonCoherentPass(c, length);
    r.processLengthMs = static_cast<uint16_t>(length);
    m.kind = m.count > 0 ? 1 : 0;
    return ENvOk;
}

void NvFmUhsFixKeep(SNvEngineContext* context) {
    if (context == nullptr || context->ultraHighSensitivity != 1) return;
    SNvTrackingArea& t = context->flow->tracking;
    SNvNavResult& s = context->navSolution;
    const SNvMeasurementSet& m = context->flow->measurements;
    if (m.lengthMs == kUhsSnapMs) {
        t.uhsSaved.valid = 1;
        t.uhsSaved.solution = s;
        return;
    }
    if (m.seconds % 6 == 0 || t.uhsSaved.valid == 0) return;
    if (s.satellitesUsed < t.uhsSaved.solution.satellitesUsed) s = t.uhsSaved.solution;
}

int NvFmHdopResetGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    return Ctx(context)->flow->hdopReset.request != ENvHdopResetNone;
}

NvStatus CheckHDopResetReq(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvHdopReset& h = c->flow->hdopReset;
    const uint32_t measured = c->flow->measurements.count;
    switch (h.request) {
        case ENvHdopResetWaitSats:
            if (measured >= h.newSatsTarget) {
                c->navResetRequest = 7;
                h.request = ENvHdopResetRequested;
                FM_TRACE(NVLOG_INFO, "aLJ,%d,%d", measured, h.newSatsTarget);
            }
            break;
        case ENvHdopResetWatch:
            FM_TRACE(NVLOG_DEBUG1, "aLH");
            if (h.satsAtReset == 4) FM_TRACE(NVLOG_DEBUG1, "aLG");
            if (h.satsAtReset == 4 && h.hdop > static_cast<double>(c->hdopLimit4Sats)) {
                h.newSatsTarget = static_cast<uint16_t>(h.satsAtReset + 1);
                h.request = ENvHdopResetWaitSats;
                FM_TRACE(NVLOG_INFO, "aLF,%d,%f,%f", h.newSatsTarget, h.hdop,
                         static_cast<double>(c->hdopLimit4Sats));
            } else {
                h.request = ENvHdopResetNone;
            }
            break;
        case ENvHdopResetRequested:
        case ENvHdopResetDone:
            FM_TRACE(NVLOG_DEBUG1, "aLI");
            break;
        default:
            FM_TRACE(NVLOG_ERROR, "aLE");
            break;
    }
    FM_TRACE(NVLOG_DEBUG1, "aLD,%d,%d", h.request, measured);
    if (h.request == ENvHdopResetNone) {
        FM_TRACE(NVLOG_DEBUG1, "aLC");
        h = SNvHdopReset{};
    }
    return ENvOk;
}

NvStatus LookForNewSatsAbove(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    SNvTrackingArea& t = f.tracking;
    const uint32_t now = c->snapRequest.timeTag.seconds;
    const uint32_t period = c->working.lookForNewSatsPeriod;
    if ((c->working.aidingDisable & kAidingKindEphemeris) || now - t.lookForNewSatsNext < period)
        return previousResult;
    FM_TRACE(NVLOG_DEBUG1, "aLT");
    const SNvGpsTime at{c->snapRequest.timeTag.week, now, c->snapRequest.timeTag.nanoseconds};
    const double limitWord = c->working.elevationLimitRad * kNvPredElevationScale;
    const SNvSatPredictionList& list = c->snapRequest.predictedList;
    for (uint32_t i = 0; i < std::min<uint32_t>(list.count, kNvPredMaxEntries); ++i) {
        const SNvSatPrediction& p = list.entries[i];
        if (p.prn < 1 || p.prn > 32 ||
            (p.source & (ENvSatFromEphemeris | ENvSatFromLtEphemeris)) != 0)
            continue;
        if (p.elevation <= limitWord) continue;
        bool marked = false;
        for (uint32_t k = 0; k < 3; ++k)
            marked = marked || NvFmSubframeDownloadIsMarked(&c->flowInputs, p.prn, k);
        if (marked) continue;
        const uint32_t bit = 1u << (p.prn - 1);
        uint32_t required = 0;
        NvFmFlowServices().aiding.admCheckRequired(c->admRecord, kAidingKindEphemeris, &at,
                                                   &required, bit);
        if ((required & bit) == 0) continue;
        FM_TRACE(NVLOG_INFO, "aLS,%d", p.prn);
        for (uint32_t k = 0; k < 3; ++k) NvFmSubframeDownloadMark(&c->flowInputs, p.prn, k, true);
    }
    t.lookForNewSatsNext = now + period > kWeekSeconds ? 0 : now;
    return previousResult;
}
