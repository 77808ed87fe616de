// Flow utilities shared by every acquisition flow.
#include "FmUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "FlowChannels.h"
#include "NvAgpsADM.h"
#include "NvAidingAlmanac.h"
#include "NvAidingCallbacks.h"
#include "NvBitMerge.h"
#include "NvFmContext.h"
#include "NvFmFlows.h"
#include "NvFmFlowServices.h"
#include "NvHistory.h"
#include "NvLock.h"
#include "NvLog.h"
#include "NvNavBits.h"
#include "NvOsSystemServices.h"
#include "NvThread.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kSecondsPerWeek = 604800;
// A committed snapshot fix: good enough for tracking to take over.
constexpr uint32_t kCommittedUncertaintyM = 500;
constexpr uint32_t kHoldupSeconds = 20;
constexpr uint32_t kSnapWaitMarginMs = 300;
constexpr float kRegressionDopplerHz = 200.0f;
constexpr uint32_t kExtraSatsKept = 9;
constexpr int64_t kExtraSatsStoreAgeS = 44;
constexpr int32_t kExtraSatsAgeLimitS = 45;
constexpr double kChipsPerNanosecond = 0.001023;
constexpr NvStatus kNvTooFewPredicted = -2050;
constexpr uint32_t kTrackVerifyMax = 10;
constexpr uint32_t kTrackVerifyBatch = 5;
constexpr uint32_t kTrackVerifyMaxMs = 64;
constexpr float kTrackVerifyStepHz = 1000.0f;
constexpr float kTrackVerifyMarginDb = 3.0f;
constexpr int32_t kTrackVerifyApartHz = 100;
constexpr float kMaxLevel = 42.0f;
constexpr uint8_t kNvDownloadJobType = 7;
constexpr uint32_t kSearchMoreKind = 4;
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kAidingEphemeris = 2;

SNvEngineContext* Ctx(void* context) { return static_cast<SNvEngineContext*>(context); }


const SNvSvMeasurement* FindMeasurement(const SNvMeasurementSet* set, uint8_t prn) {
    const uint32_t n = std::min<uint32_t>(set->count, kNvMaxMeasurements);
    for (uint32_t i = 0; i < n; ++i)
        if (set->entries[i].prn == prn) return &set->entries[i];
    return nullptr;
}

// The plan tables: snapshot length, processing length, window, level step, aided.
#define P(l, p, w, s, a) {l, p, w, s, {0, 0, 0}, a}
const SNvSearchPlanRow kPlanA[] = {
    P(256, 128, 1000, 0, 1), P(256, 256, 1000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 16, 0, 11, 0),
    P(128, 128, 3000, 0, 1), P(256, 256, 3000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 16, 0, 11, 0),
    P(128, 128, 1000, 0, 1), P(256, 256, 1000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 16, 0, 11, 0),
    P(128, 128, 0, 7, 0)};
const SNvSearchPlanRow kPlanB[] = {
    P(256, 128, 1000, 0, 1), P(256, 256, 1000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 16, 0, 9, 0),
    P(128, 128, 3000, 0, 1), P(256, 256, 3000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 16, 0, 9, 0),
    P(128, 128, 1000, 0, 1), P(256, 256, 1000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 16, 0, 9, 0),
    P(128, 128, 0, 7, 0)};
const SNvSearchPlanRow kPlanC[] = {
    P(512, 512, 1000, 0, 1), P(512, 512, 1000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 16, 0, 9, 0),
    P(512, 512, 1000, 0, 1), P(512, 512, 1000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 64, 0, 9, 0),
    P(512, 512, 1000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 16, 0, 9, 0),    P(512, 512, 1000, 0, 1),
    P(128, 128, 0, 7, 0)};
const SNvSearchPlanRow kPlanD[] = {
    P(256, 128, 1000, 0, 1), P(256, 256, 1000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 16, 0, 9, 0),
    P(128, 128, 3000, 0, 1), P(256, 256, 3000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 64, 0, 9, 0),
    P(128, 128, 1000, 0, 1), P(256, 256, 1000, 0, 1), P(512, 512, 1000, 0, 1), P(64, 16, 0, 9, 0),
    P(128, 128, 0, 7, 0)};
const SNvSearchPlanRow kPlanE[] = {
    P(64, 16, 0, 9, 0),   P(64, 64, 0, 9, 0),  P(64, 16, 0, 19, 0), P(64, 64, 0, 9, 0),
    P(128, 128, 0, 7, 0), P(64, 16, 0, 9, 0),  P(64, 64, 0, 19, 0), P(128, 128, 0, 7, 0),
    P(64, 16, 0, 9, 0),   P(64, 64, 0, 9, 0),  P(128, 128, 0, 19, 0)};
const SNvSearchPlanRow kPlanF[] = {
    P(64, 16, 0, 9, 0), P(64, 64, 0, 9, 0),   P(128, 128, 0, 7, 0), P(64, 16, 0, 11, 0),
    P(64, 64, 0, 9, 0), P(128, 128, 0, 7, 0), P(64, 16, 0, 9, 0),   P(64, 64, 0, 11, 0)};
const SNvSearchPlanRow kPlanG[] = {
    P(64, 16, 0, 9, 0), P(64, 64, 0, 9, 0), P(128, 128, 0, 7, 0),
    P(64, 16, 0, 9, 0), P(64, 64, 0, 9, 0), P(128, 128, 0, 7, 0)};
#undef P

struct SPlan {
    const SNvSearchPlanRow* rows;
    uint32_t count;
};
const SPlan kPlans[ENvPlanCount] = {
    {kPlanA, std::size(kPlanA)}, {kPlanB, std::size(kPlanB)}, {kPlanC, std::size(kPlanC)},
    {kPlanD, std::size(kPlanD)}, {kPlanE, std::size(kPlanE)}, {kPlanF, std::size(kPlanF)},
    {kPlanG, std::size(kPlanG)}};

}  // namespace

int64_t NvFmWholeSecondsBetween(const SNvGpsTime& a, const SNvGpsTime& b) {
    return (static_cast<int64_t>(a.week) - b.week) * kSecondsPerWeek + static_cast<int64_t>(a.seconds) -
           static_cast<int64_t>(b.seconds);
}

bool NvFmAborted(const SNvEngineContext* context, NvStatus previousResult) {
    return previousResult == ENvAborted || context->abortWord.load() == ENvAbortFlow;
}

// ---- Operations -------------------------------------------------------------------

int8_t NvFmDriftBinIndex(float drift) {
    return static_cast<int8_t>(2 * static_cast<int>(std::trunc(1.5f * drift + 6.0f + 1.0f)) - 1);
}

int NvFmClockParamsUsable(const float params[3]) {
    for (int i = 0; i < 3; ++i)
        if (!(params[i] > -0.001f && params[i] < 0.001f)) return 1;
    return 0;
}

bool NvFmIsPredicted(const SNvSatPrediction& entry) { return (entry.source & kNvSourcePredicted) != 0; }

uint32_t NvFmPredictedMask(const SNvSatPredictionList* list) {
    uint32_t mask = 0;
    const uint32_t n = std::min<uint32_t>(list->count, kNvPredMaxEntries);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t prn = list->entries[i].prn;
        if (NvFmIsPredicted(list->entries[i]) && prn >= 1 && prn <= 32) mask |= 1u << (prn - 1);
    }
    return mask;
}


SNvNavRecord* NvFmNavRecord(SNvEngineContext* context) { return static_cast<SNvNavRecord*>(context->navRecord); }

NvStatus NvFmWaitAidingComplete(SNvEngineContext* context, uint32_t timeoutUs, uint32_t kinds) {
    if (NvFmFlowServices().admIsComplete(context->admRecord, kinds) == ENvOk) return ENvOk;
    FM_TRACE(NVLOG_INFO, "aI2,%08X", kinds);
    const uint32_t start = NvOsTickCount();
    // The aiding side wakes this thread whenever it stores something.
    while (NvFmFlowServices().admIsComplete(context->admRecord, kinds) != ENvOk) {
        const uint32_t waitedUs = NvOsTickElapsed(start) * 1000u;
        if (waitedUs >= timeoutUs || NvThreadEventWait(context->threadFm, timeoutUs - waitedUs) != ENvOk) {
            FM_TRACE(NVLOG_WARNING, "aI1,%d", static_cast<int>(timeoutUs));
            return ENvOk;
        }
    }
    FM_TRACE(NVLOG_INFO, "aI0,%08X", kinds);
    return ENvOk;
}

double NvFmAgpsElevationLimit(const SNvEngineContext* c) {
    return c->agpsElevationLimitDeg * 3.14159265358979323846 / 180.0;
}

SNvMeasurementSet NvFmFirstFixSet(SNvEngineContext* c) {
    NvLockAcquire(c->maintenanceSnapResultsLock);
    const SNvMeasurementSet set = c->flow.firstFixSet;
    NvLockRelease(c->maintenanceSnapResultsLock);
    return set;
}

int32_t NvFmMeasurementHistoryEach(SNvEngineContext* c, const std::function<void(SNvMeasurementSet*)>& visit) {
    int32_t held = 0;
    if (c->measurementHistory != nullptr) NvHistoryGetCount(c->measurementHistory, &held);
    for (int32_t i = 0; i < held; ++i) {
        void* entry = nullptr;
        if (NvHistoryGet(c->measurementHistory, -i, &entry) != ENvOk || entry == nullptr) continue;
        visit(static_cast<SNvMeasurementSet*>(entry));
    }
    return held;
}

NvStatus NvFmAverageLevel(const SNvMeasurementSet* set, float* average, uint32_t* count) {
    if (set == nullptr || average == nullptr || count == nullptr) return ENvInvalidArgument;
    float sum = 0.0f;
    uint32_t n = 0;
    const uint32_t entries = std::min<uint32_t>(set->count, kNvMaxMeasurements);
    for (uint32_t i = 0; i < entries; ++i) {
        const SNvSvMeasurement& m = set->entries[i];
        if (m.prn == 0) continue;
        const float v = m.level + NvFmSnapTypeLevel(&m, set->lengthMs);
        if (v >= 18.0f) {
            sum += v;
            ++n;
        }
    }
    *count = n;
    *average = n > 0 ? sum / static_cast<float>(n) : 0.0f;
    return ENvOk;
}

NvStatus NvFmTimeAddNanoseconds(SNvGpsTime* time, int32_t seconds, int32_t nanoseconds) {
    if (time == nullptr) return ENvInvalidArgument;
    const double shift = static_cast<double>(seconds) + static_cast<double>(nanoseconds) * 1e-9;
    if (NvTimeAddSeconds(time, shift) == ENvOk) return ENvOk;
    time->week = 1;  // before week 0: start again from week 1
    return NvTimeAddSeconds(time, shift);
}

NvStatus NvFmPredictedListSort(SNvSatPredictionList* list, uint32_t limit) {
    if (list == nullptr) return ENvInvalidArgument;
    const uint32_t n = std::min<uint32_t>(list->count, kNvPredMaxEntries);
    SNvSatPrediction kept[kNvPredMaxEntries];
    SNvSatPrediction others[kNvPredMaxEntries];
    uint32_t keptCount = 0, otherCount = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (NvFmIsPredicted(list->entries[i])) {
            if (keptCount < limit) kept[keptCount++] = list->entries[i];
        } else {
            others[otherCount++] = list->entries[i];
        }
    }
    std::stable_sort(others, others + otherCount,
                     [](const SNvSatPrediction& a, const SNvSatPrediction& b) { return a.elevation > b.elevation; });
    for (uint32_t i = 0; i < otherCount && keptCount < limit; ++i) kept[keptCount++] = others[i];
    std::memcpy(list->entries, kept, keptCount * sizeof(SNvSatPrediction));
    list->count = keptCount;
    return ENvOk;
}

uint32_t NvFmSubframeOfTime(uint32_t seconds) { return (seconds % 30) / 6; }

NvStatus NvFmSlotTimeWord(uint32_t slotSeconds, uint32_t slotNanoseconds, double offset, uint32_t* seconds,
                          uint32_t* nanoseconds, uint32_t* index) {
    if (seconds == nullptr || nanoseconds == nullptr || index == nullptr) return ENvInvalidArgument;
    const double t = static_cast<double>(slotSeconds) + static_cast<double>(slotNanoseconds) * 1e-9 + offset;
    if (t < 0.0) return ENvInvalidArgument;
    const double whole = std::floor(t);
    *seconds = static_cast<uint32_t>(whole);
    *nanoseconds = static_cast<uint32_t>(std::fmod(t, 1.0) * 999999999.9999999);
    *index = NvFmSubframeOfTime(*seconds);
    return ENvOk;
}

NvStatus NvFmBitsPack(const int8_t* decisions, uint8_t* mask, uint32_t length) {
    if (decisions == nullptr || mask == nullptr) return ENvInvalidArgument;
    const uint32_t receptions = std::min<uint32_t>(length / 30, 8);  // one bit each in a mask byte
    for (uint32_t r = 0; r < receptions; ++r)
        for (uint32_t i = 0; i < 30; ++i)
            if (decisions[r * 30 + i] == 1) mask[4 + i] = static_cast<uint8_t>(mask[4 + i] | (1u << r));
    return ENvOk;
}

NvStatus NvFmCountByFlags(const SNvSatPredictionList* list, uint32_t* ephemeris, uint32_t* other,
                          uint32_t* ltEphemeris) {
    if (list == nullptr || ephemeris == nullptr || other == nullptr || ltEphemeris == nullptr)
        return ENvInvalidArgument;
    *ephemeris = *other = *ltEphemeris = 0;
    const uint32_t n = std::min<uint32_t>(list->count, kNvPredMaxEntries);
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t f = list->entries[i].source;
        if (f & ENvSatFromEphemeris)
            ++*ephemeris;
        else
            ++*other;
        if (f & ENvSatFromLtEphemeris) ++*ltEphemeris;
    }
    return ENvOk;
}

NvStatus NvFmLevelEstimates(SNvLevelList* levels, const SNvSatPredictionList* predicted,
                            const SNvMeasurementSet* set) {
    if (levels == nullptr || predicted == nullptr || set == nullptr || levels->count > kNvLevelListMax)
        return ENvGeneralFailure;
    const float gain = 5.0f * std::log10(static_cast<float>(set->lengthMs) / 20.0f);
    SNvLevelList next{};
    // The list holds 16 entries: satellites beyond them get no estimate.
    const uint32_t n = std::min<uint32_t>(predicted->count, kNvLevelListMax);
    for (uint32_t i = 0; i < n; ++i) {
        const SNvSatPrediction& p = predicted->entries[i];
        bool hasPrevious = false;
        float m = 0.0f;
        for (uint32_t k = 0; k < levels->count; ++k)
            if (levels->entries[k].prn == p.prn) {
                hasPrevious = true;
                m = levels->entries[k].level;
            }
        const SNvSvMeasurement* meas = FindMeasurement(set, p.prn);
        float level;
        if (meas == nullptr || meas->level <= 0.0f) {
            if (NvFmIsPredicted(p))
                level = hasPrevious ? 0.7f * m + 3.9f : kMaxLevel;
            else
                level = m;
        } else {
            const float v = meas->level + (meas->coherent == 0 ? gain : 0.0f);
            if (!hasPrevious)
                level = v;
            else if (meas->source == 2)
                level = std::min(m + 18.0f, kMaxLevel);
            else if (v > m)
                level = v;
            else if (v > 13.0f)
                level = 0.3f * v + 0.7f * m;
            else
                level = 0.7f * m + 3.9f;
        }
        next.entries[i] = {p.prn, level};
    }
    next.count = static_cast<uint8_t>(n);
    *levels = next;
    return ENvOk;
}

NvStatus NvFmExtraSatsCollect(SNvExtraSats* extra, const SNvMeasurementSet* set, int32_t ms,
                              uint8_t excludedPrn, float levelThreshold) {
    if (extra == nullptr || set == nullptr) return ENvInvalidArgument;
    SNvGpsTime time{static_cast<uint16_t>(set->week), set->seconds, set->nanoseconds};
    NvStatus status = NvTimeAddMilliseconds(&time, ms);
    if (status != ENvOk) return status;
    std::lock_guard<std::mutex> hold(extra->lock);
    const uint32_t n = std::min<uint32_t>(set->count, kNvMaxMeasurements);
    for (uint32_t i = 0; i < n; ++i) {
        const SNvSvMeasurement& m = set->entries[i];
        if (m.prn < 1 || m.prn > 32 || m.prn == excludedPrn || m.source == 2 || !(m.level > levelThreshold))
            continue;
        SNvExtraSat& r = extra->records[m.prn - 1];
        if (r.prn == 0) ++extra->count;
        r = {m.prn, m.doppler, m.codePhase, m.level, time};
    }
    return ENvOk;
}

NvStatus NvFmExtraSatsAge(SNvExtraSats* extra, const SNvGpsTime* now, int32_t limitS, int32_t offsetS) {
    if (extra == nullptr || now == nullptr) return ENvInvalidArgument;
    std::lock_guard<std::mutex> hold(extra->lock);
    uint32_t kept = 0;
    for (int i = 0; i < kNvExtraSatRecords; ++i) {
        SNvExtraSat& r = extra->records[i];
        if (r.prn == 0) continue;
        const int64_t age = NvFmWholeSecondsBetween(*now, r.time) - offsetS;
        if (age > limitS || kept >= kExtraSatsKept) {
            FM_TRACE(NVLOG_DEBUG1, "aHA,%d,%d,%d,%d", r.prn, static_cast<int>(age), limitS, kept);
            r = SNvExtraSat{};
        } else {
            ++kept;
            FM_TRACE(NVLOG_DEBUG1, "aHz,%d,%d,%d,%d,%d", r.prn, static_cast<int>(age), limitS, kept,
                     static_cast<int>(r.level));
        }
    }
    extra->count = kept;
    return ENvOk;
}

NvStatus NvFmExtraSatsShift(SNvExtraSats* extra, int32_t seconds, int32_t ms, float drift) {
    if (extra == nullptr) return ENvInvalidArgument;
    std::lock_guard<std::mutex> hold(extra->lock);
    FM_TRACE(NVLOG_DEBUG1, "aHu,%d,%d,%f", seconds, ms, static_cast<double>(drift));
    for (SNvExtraSat& r : extra->records)
        if (r.prn != 0) NvFmTimeAddNanoseconds(&r.time, seconds, ms * 1000000);
    return ENvOk;
}

NvStatus NvFmMultiSnapSlotFind(const SNvFlowState* flow, uint32_t kind, uint32_t* slot) {
    if (flow == nullptr || slot == nullptr) return ENvInvalidArgument;
    for (uint32_t i = 0; i < kNvMultiSnapSlots; ++i) {
        if (flow->multiSnapSlots[i].kind == kind && flow->multiSnapSlots[i].delayMs != 0) {
            *slot = i;
            return ENvOk;
        }
    }
    *slot = kNvMultiSnapSlots;
    return ENvGeneralFailure;
}

uint32_t NvFmBoardOffset(SNvEngineContext* context) {
    SNvEngineContext* c = context;
    SNvSnapRequest& r = c->snapRequest;
    if (!c->flow.common.boardOffsetSwitch) return 0;
    NvFmFlowServices().hwGetBoardParam(c->hw, &r.boardParam, 1, r.boardParamArg);
    return r.boardParam;
}

void NvFmMultiSnapScheduleTake(SNvFlowState* flow, const SNvSnapSchedule* schedule) {
    for (SNvFlowSnapSlot& slot : flow->multiSnapSlots) slot = SNvFlowSnapSlot{};
    const SNvSnapSchedule& s = *schedule;
    for (uint32_t i = 0; i < std::min<uint32_t>(s.count, kNvMultiSnapSlots); ++i) {
        SNvFlowSnapSlot& slot = flow->multiSnapSlots[i];
        slot.kind = s.kinds[i];
        slot.record = {s.kinds[i], static_cast<uint32_t>(s.timeTags[i].counter), s.timeTags[i].week, 0,
                       s.timeTags[i].seconds, s.timeTags[i].nanoseconds};
        slot.delayMs = s.startDelaysMs[i];
    }
}

NvStatus NvFmSubframeDownloadMark(SNvFlowState* flow, uint8_t prn, uint32_t index, bool set) {
    if (flow == nullptr || prn < 1 || prn > 32 || index > 2) return ENvInvalidArgument;
    const uint32_t bit = 1u << (prn - 1);
    if (set)
        flow->awt.sfNeed[index].required.fetch_or(bit);
    else
        flow->awt.sfNeed[index].required.fetch_and(~bit);
    return ENvOk;
}

bool NvFmSubframeDownloadIsMarked(const SNvFlowState* flow, uint8_t prn, uint32_t index) {
    if (flow == nullptr || prn < 1 || prn > 32 || index > 2) return false;
    return (flow->awt.sfNeed[index].required.load() >> (prn - 1)) & 1u;
}

namespace {

// No issue of data read yet; the merge history is cleared at the first decode.
void DecodeSlotReset(SNvDecodeSlot& slot, uint8_t prn) {
    slot.prn = prn;
    slot.state = 0;
    slot.iode = -1;
    slot.timeOfWeek16 = 0;
}

}  // namespace

NvStatus NvFmDecodeSlotFind(SNvFlowState* flow, uint8_t prn, uint32_t* slot) {
    if (flow == nullptr || slot == nullptr || prn == 0) return ENvInvalidArgument;
    for (uint32_t i = 0; i < kNvDecodeSlots; ++i)
        if (flow->decodeSlots[i].prn == prn) {
            *slot = i;
            return ENvOk;
        }
    for (uint32_t i = 0; i < kNvDecodeSlots; ++i)
        if (flow->decodeSlots[i].prn == 0) {
            DecodeSlotReset(flow->decodeSlots[i], prn);
            *slot = i;
            return ENvOk;
        }
    FM_TRACE(NVLOG_ERROR, "aHn,%d", prn);
    return ENvGeneralFailure;
}

NvStatus NvFmDecodeSlotClear(SNvFlowState* flow, uint8_t prn) {
    if (flow == nullptr || prn < 1 || prn > 32) return ENvInvalidArgument;
    for (SNvDecodeSlot& s : flow->decodeSlots)
        if (s.prn == prn) DecodeSlotReset(s, 0);
    for (auto& m : flow->decodedMasks) m.fetch_and(~(1u << (prn - 1)));
    return ENvOk;
}

uint16_t NvFmEphemerisWeek(uint16_t week10, uint16_t referenceWeek, uint16_t toe16, uint32_t referenceSeconds) {
    uint16_t week = NvTimeResolveWeek(week10, referenceWeek);
    if (toe16 >= 37351 && referenceSeconds <= 7199)
        --week;  // toe late in the week before the reference week started
    else if (referenceSeconds >= 597601 && toe16 < 450)
        ++week;  // toe early in the week after
    return week;
}

NvStatus NvFmSetTimeAdvance(SNvMeasurementSet* set, uint32_t ms) {
    if (set == nullptr || ms > INT32_MAX) return ENvInvalidArgument;
    if (ms == 0) return ENvOk;
    // Whole milliseconds carried exactly into seconds and, past the week end, the week.
    SNvGpsTime t{static_cast<uint16_t>(set->week), set->seconds, set->nanoseconds};
    const NvStatus status = NvTimeAddMilliseconds(&t, static_cast<int32_t>(ms));
    if (status != ENvOk) return status;
    set->week = static_cast<int16_t>(t.week);
    set->seconds = t.seconds;
    set->nanoseconds = t.nanoseconds;
    return ENvOk;
}

int NvFmPositionIsSet(const SNvEngineContext* context) {
    for (double v : context->initialPositionEcef)
        if (v > 0.001 || v < -0.001) return 1;
    return 0;
}

NvStatus NvFmPredictedFoundCount(SNvExtraSats* table, const SNvSatPredictionList* list, uint32_t* count,
                                 uint32_t* mask) {
    if (table == nullptr || list == nullptr || count == nullptr || mask == nullptr) return ENvInvalidArgument;
    std::lock_guard<std::mutex> hold(table->lock);
    *count = 0;
    const uint32_t n = std::min<uint32_t>(list->count, kNvPredMaxEntries);
    for (uint32_t i = 0; i < n; ++i) {
        const SNvSatPrediction& e = list->entries[i];
        if (!NvFmIsPredicted(e) || e.prn < 1 || e.prn > 32 || table->records[e.prn - 1].prn == 0) continue;
        ++*count;
        *mask |= 1u << (e.prn - 1);
    }
    return ENvOk;
}

NvStatus NvFmLimitCheck(uint32_t, uint32_t limit, uint32_t value) {
    return value > limit ? ENvGeneralFailure : ENvOk;
}

NvStatus NvFmBlockBoardValue(SNvEngineContext* c, uint32_t* board) {
    *board = 0;
    return c->boardNameDiffers == 1 ? NvFmFlowServices().hwGetBoardParam(c->hw, board, 1, 0) : ENvOk;
}

NvStatus NvFmPredictedCountCheck(const SNvSatPredictionList* list, uint32_t minimum) {
    if (list == nullptr) return ENvInvalidArgument;
    uint32_t ltOnly = 0, ephemeris = 0;
    const uint32_t n = std::min<uint32_t>(list->count, kNvPredMaxEntries);
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t source = list->entries[i].source;
        if (source & ENvSatFromEphemeris)
            ++ephemeris;
        else if (source & ENvSatFromLtEphemeris)
            ++ltOnly;
    }
    if (ltOnly > 0)
        FM_TRACE(NVLOG_INFO, "aIe,%d,%d,%d,%d,%d", ltOnly, ephemeris, ltOnly + ephemeris, list->count, minimum);
    if (ltOnly + ephemeris < minimum) {
        FM_TRACE(NVLOG_INFO, "aId,%d,%d,%d,%d", ltOnly, ephemeris, list->count, minimum);
        return kNvTooFewPredicted;
    }
    return ENvOk;
}

NvStatus NvFmTrackResultsCompare(SNvEngineContext*, const SNvMeasurementSet* results,
                                 const SNvSatPredictionList* list, SNvCandidateList* candidates,
                                 uint32_t markCandidates, uint32_t seconds, uint32_t lengthMs, uint32_t* predicted,
                                 uint32_t* found) {
    if (results == nullptr || list == nullptr || predicted == nullptr || found == nullptr) return ENvInvalidArgument;
    uint32_t tracked = 0;
    const uint32_t m = std::min<uint32_t>(results->count, kNvMaxMeasurements);
    for (uint32_t k = 0; k < m; ++k) {
        const uint8_t prn = results->entries[k].prn;
        if (prn >= 1 && prn <= 32) tracked |= 1u << (prn - 1);
    }
    *predicted = *found = 0;
    const uint32_t n = std::min<uint32_t>(list->count, kNvPredMaxEntries);
    const bool mark = markCandidates == 1 && candidates != nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        const SNvSatPrediction& e = list->entries[i];
        if (e.prn < 1 || e.prn > 32) continue;
        const bool hit = (tracked >> (e.prn - 1)) & 1u;
        if (NvFmIsPredicted(e)) {
            ++*predicted;
            if (hit) ++*found;
        }
        if (!mark) continue;
        for (uint32_t c = 0; c < kNvPredMaxEntries; ++c)
            if (candidates->prn[c] == e.prn) candidates->excluded[c] = 0;
    }
    if (mark) {
        for (uint32_t c = 0; c < kNvPredMaxEntries; ++c) {
            const uint16_t prn = candidates->prn[c];
            if (prn >= 1 && prn <= 32 && ((tracked >> (prn - 1)) & 1u)) candidates->excluded[c] = 1;
        }
    }
    FM_TRACE(NVLOG_DEBUG1, "aHQ,%d,%d,%d,%d,%d,%d", *predicted, *found, m, n, seconds, lengthMs);
    return ENvOk;
}

NvStatus NvFmBitsToBytes(const uint8_t* bits, uint8_t* entry, uint32_t count) {
    if (bits == nullptr || entry == nullptr || count % 8 != 0) return ENvInvalidArgument;
    for (uint32_t i = 0; i < count / 8; ++i)
        for (uint32_t j = 0; j < 8; ++j)
            if (bits[8 * i + j + 1] == 1) entry[4 + i] |= static_cast<uint8_t>(1u << j);
    return ENvOk;
}

NvStatus NvFmVerifyAidingCheck(SNvEngineContext* context, const SNvMeasurementSet* set, float levelThreshold) {
    if (context == nullptr || set == nullptr) return ENvInvalidArgument;
    SNvFlowState& f = context->flow;
    if (f.verifyAidingPending != 1) return ENvOk;
    f.verifyAidingPending = 0;
    uint32_t above = 0;
    float best = 0.0f;
    const uint32_t n = std::min<uint32_t>(set->count, kNvMaxMeasurements);
    for (uint32_t i = 0; i < n; ++i) {
        const SNvSvMeasurement& m = set->entries[i];
        if (m.prn == 0 || !(m.level > levelThreshold)) continue;
        ++above;
        best = std::max(best, m.level);
    }
    if (above == 0) {
        FM_TRACE(NVLOG_WARNING, "aHv");
        return NvFmFlowServices().hardwareRestart(context);
    }
    FM_TRACE(NVLOG_INFO, "aHw,%d,%f", above, static_cast<double>(best));
    return ENvOk;
}

NvStatus NvFmExtraSatsUpdate(SNvExtraSats* extra, const SNvMeasurementSet* set, const SNvGpsTime* now) {
    if (extra == nullptr || set == nullptr || now == nullptr) return ENvInvalidArgument;
    const SNvGpsTime setTime{static_cast<uint16_t>(set->week), set->seconds, set->nanoseconds};
    if (NvFmWholeSecondsBetween(*now, setTime) <= kExtraSatsStoreAgeS) {
        std::lock_guard<std::mutex> hold(extra->lock);
        const uint32_t n = std::min<uint32_t>(set->count, kNvMaxMeasurements);
        for (uint32_t i = 0; i < n; ++i) {
            const SNvSvMeasurement& m = set->entries[i];
            if (m.prn < 1 || m.prn > 32) continue;
            SNvExtraSat& r = extra->records[m.prn - 1];
            if (r.prn == 0) {
                ++extra->count;
                FM_TRACE(NVLOG_DEBUG1, "aHy,%d", m.prn);
            } else {
                FM_TRACE(NVLOG_DEBUG1, "aHx,%d", m.prn);
            }
            r = {m.prn, m.doppler, m.codePhase, m.level, setTime};
        }
    }
    return NvFmExtraSatsAge(extra, now, kExtraSatsAgeLimitS, 0);
}

NvStatus NvFmClockDriftUpdate(SNvEngineContext* context, const SNvGpsTime* time, uint64_t counter) {
    if (context == nullptr || time == nullptr) return ENvInvalidArgument;
    uint32_t hz = 0;
    if (NvFmFlowServices().hwGetClockFrequency(context->hw, &hz) != ENvOk || hz == 0) return ENvOk;
    SNvFlowState& f = context->flow;
    if (f.driftPairCounter != 0) {
        const int16_t weeks = static_cast<int16_t>(time->week - f.driftPairTime.week);
        const double gps = static_cast<double>(weeks) * kSecondsPerWeek +
                           (static_cast<double>(time->seconds) - f.driftPairTime.seconds) +
                           (static_cast<double>(time->nanoseconds) - f.driftPairTime.nanoseconds) * 1e-9;
        const double sampled = static_cast<double>(static_cast<int64_t>(counter - f.driftPairCounter)) / hz;
        NvTimeRtcDeltaAdd(gps - sampled);
    }
    f.driftPairTime = *time;
    f.driftPairCounter = counter;
    return ENvOk;
}

float NvFmBiasWrap(float codePhase, double biasNs) {
    double chips = std::fmod(codePhase + biasNs * kChipsPerNanosecond, 1023.0);
    if (chips < 0.0) chips += 1023.0;
    return static_cast<float>(chips);
}

NvStatus NvFmTrackVerify(SNvEngineContext* context, const uint8_t* samples, SNvMeasurementSet* set,
                         uint8_t* workPad, uint32_t size, const std::atomic<int32_t>* cancel, uint32_t lengthMs,
                         uint32_t processLengthMs) {
    if (context == nullptr) return ENvInvalidArgument;
    return NvFmTrackVerifyRequest(context, context->snapRequest, samples, set, workPad, size, cancel, lengthMs,
                                  processLengthMs);
}

NvStatus NvFmTrackVerifyRequest(SNvEngineContext* context, const SNvSnapRequest& capture, const uint8_t* samples,
                                SNvMeasurementSet* set, uint8_t* workPad, uint32_t size,
                                const std::atomic<int32_t>* cancel, uint32_t lengthMs, uint32_t processLengthMs) {
    if (context == nullptr || set == nullptr) return ENvInvalidArgument;
    if (workPad == nullptr ||
        size < NvFmFlowServices().trackGetMinWorkSize() + kNvTrackVerifyPadExtra)
        return ENvNoMemory;
    SNvEngineContext* c = context;
    FM_TRACE(NVLOG_DEBUG1, "aHK");
    FM_TRACE(NVLOG_DEBUG1, "aHI,%0X,%0X", c->flow.aidedSatMask.load(), c->flow.ephemerisSatMask.load());
    auto* work = reinterpret_cast<SNvTrackWork*>(workPad);
    SNvSnapRequest request = capture;
    request.snapLengthMs = std::min<uint32_t>(lengthMs, kTrackVerifyMaxMs);
    request.processLengthMs = static_cast<uint16_t>(std::min<uint32_t>(processLengthMs, kTrackVerifyMaxMs));

    // The detections to check: the first ten with a satellite.
    uint32_t checked[kTrackVerifyMax];
    uint32_t count = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(set->count, kNvMaxMeasurements) && count < kTrackVerifyMax; ++i)
        if (set->entries[i].prn >= 1 && set->entries[i].prn <= 32) checked[count++] = i;

    SNvSnapResult results[kNvMaxMeasurements];
    for (uint32_t start = 0; start < count; start += kTrackVerifyBatch) {
        const uint32_t n = std::min(kTrackVerifyBatch, count - start);
        SNvSatPredictionList& list = request.predictedList;
        list = SNvSatPredictionList{};
        for (uint32_t k = 0; k < n; ++k) {
            const SNvSvMeasurement& d = set->entries[checked[start + k]];
            for (float step : {kTrackVerifyStepHz, -kTrackVerifyStepHz}) {
                SNvSatPrediction& e = list.entries[list.count++];
                e.prn = d.prn;
                e.source = ENvSatMeasured;
                e.doppler = d.doppler + step;
            }
        }
        uint16_t found = 0;
        uint8_t auxiliary = 0;
        float frequencyOffset = 0.0f;
        const NvStatus st =
            NvFmFlowServices().trackBatch(&request, samples, work, &c->spThresholds.ncfix, &found,
                                          results, &auxiliary, &frequencyOffset, 0, cancel);
        if (st == ENvAborted) return st;
        if (st != ENvOk) continue;
        found = std::min<uint16_t>(found, kNvMaxMeasurements);
        for (uint32_t k = 0; k < n; ++k) {
            SNvSvMeasurement& d = set->entries[checked[start + k]];
            const SNvSnapResult* best = nullptr;
            for (uint16_t r = 0; r < found; ++r) {
                const SNvSnapResult& a = results[r];
                // Dopplers are compared as they are: against a magnitude any
                // negative Doppler would pass.
                const int32_t apart = static_cast<int32_t>(a.doppler) - static_cast<int32_t>(d.doppler);
                if (a.prn != d.prn || !(a.level + kTrackVerifyMarginDb > d.level) ||
                    std::abs(apart) <= kTrackVerifyApartHz)
                    continue;
                if (best == nullptr || a.level > best->level) best = &a;
            }
            FM_TRACE(NVLOG_INFO, "aHJ,%s,%d,%f,%f,%f,%f", best ? "" : "NOT", d.prn, static_cast<double>(d.doppler),
                     static_cast<double>(d.level), best ? static_cast<double>(best->doppler) : 0.0,
                     best ? static_cast<double>(best->level) : 0.0);
            if (best == nullptr) continue;
            d.doppler = best->doppler;
            d.codePhase = best->codePhase;
            d.level = best->level;
            c->engineState.fetch_or(kNvStateTrackReplaced);
        }
    }
    return ENvOk;
}

float NvFmSearchDrift(SNvEngineContext* context) {
    SNvEngineContext* c = context;
    if (!c->driftKnown) {
        const float drift = c->ageingErr + c->productionErr + c->temperatureErr;
        FM_TRACE(NVLOG_INFO, "aI6,%f", static_cast<double>(drift));
        return drift;
    }
    SNvGpsTime at{};
    // The flow saves the best result while a search job asks for its drift;
    // the snapshot position fix writes the set back from its job.
    NvLockAcquire(c->maintenanceSnapResultsLock);
    const bool best = c->flow.bestSnap.valid != 0;
    if (best) {
        const SNvMeasurementSet& set = c->flow.firstFixSet;
        at = {static_cast<uint16_t>(set.week), set.seconds, set.nanoseconds};
    }
    NvLockRelease(c->maintenanceSnapResultsLock);
    if (!best && c->initialTime.week != 0) {
        NvTimeNow(&at);
    } else if (!best) {
        FM_TRACE(NVLOG_INFO, "aI6,%f", static_cast<double>(c->ageingErr));
        return c->ageingErr;
    }
    float drift = 0.0f;
    NvFmFlowServices().driftForSearch(c, &drift, &at);
    return drift;
}

NvStatus NvFmRecoveryTimeReference(SNvEngineContext* context) {
    if (context == nullptr) return ENvInvalidArgument;
    context->abortWord = ENvAbortFlow;
    const SNvAgpsHwTimeTag& tag = context->flow.captureTag;
    NvFmFlowServices().timeReferenceSet(context, static_cast<uint32_t>(tag.counter),
                                        static_cast<uint32_t>(tag.counter >> 32), tag.week, tag.seconds,
                                        tag.nanoseconds, 1);
    return ENvOk;
}

NvStatus NvFmCountRequestedFound(const SNvMeasurementSet* set, const SNvSatPredictionList* list, uint8_t* marks,
                                 uint32_t mode, uint32_t* requested, uint32_t* found) {
    if (set == nullptr || list == nullptr || requested == nullptr || found == nullptr || (mode == 1 && !marks))
        return ENvInvalidArgument;
    uint32_t measured = 0;
    for (uint32_t k = 0; k < std::min<uint32_t>(set->count, kNvMaxMeasurements); ++k) {
        const uint8_t prn = set->entries[k].prn;
        if (prn >= 1 && prn <= 32) measured |= 1u << (prn - 1);
    }
    *requested = *found = 0;
    const uint32_t n = std::min<uint32_t>(list->count, kNvPredMaxEntries);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t prn = list->entries[i].prn;
        if (prn < 1 || prn > 32) continue;
        ++*requested;
        const bool hit = (measured >> (prn - 1)) & 1u;
        if (hit) ++*found;
        if (mode == 1) marks[prn - 1] = hit ? 1 : 0;
    }
    FM_TRACE(NVLOG_DEBUG1, "aHC,%d,%d,%d,%d,%d,%d", *requested, *found, set->count, list->count, mode, 0);
    return ENvOk;
}

NvStatus NvFmCountWithAlmanac(const SNvAlmanacCollection* almanac, const SNvSatPredictionList* list,
                              uint32_t* count, uint32_t* mask) {
    if (almanac == nullptr || list == nullptr || count == nullptr || mask == nullptr) return ENvInvalidArgument;
    *count = 0;
    const uint32_t n = std::min<uint32_t>(list->count, kNvPredMaxEntries);
    for (uint32_t i = 0; i < n; ++i) {
        const SNvSatPrediction& e = list->entries[i];
        if (!NvFmIsPredicted(e) || e.prn < 1 || e.prn > NV_AIDING_SLOT_COUNT) continue;
        if (almanac->almanac[e.prn - 1].svId != e.prn) continue;
        ++*count;
        *mask |= 1u << (e.prn - 1);
    }
    return ENvOk;
}

NvStatus NvFmPairSum(int8_t* output, const int8_t* input, uint32_t count) {
    if (output == nullptr || input == nullptr || count % 2 != 0 || count > INT32_MAX) return ENvGeneralFailure;
    const NvFixedComplex unit{64, 0};  // 1.0 in Q6: a plain sum
    return NvFmFlowServices().rotateDecimateInt8(output, input, static_cast<int32_t>(count), &unit, 2, 6) == 0
               ? ENvOk
               : ENvGeneralFailure;
}

namespace {

void JobRecordClear(SNvFlowJobRecord& r) {
    r.header.id = 0;
    r.header.type = 0;
    r.header.priority = 0;
    r.header.abortRequest.store(0);
    r.prn = 0;
    std::memset(r.fields, 0, sizeof(r.fields));
    std::memset(r.blocks, 0, sizeof(r.blocks));
}

}  // namespace

int32_t NvFmVhBlockSlot(SNvEngineContext* context, uint8_t prn, uint32_t find) {
    if (context == nullptr || prn < 1 || prn > 32) return -1;
    SNvFlowJobRecord* records = context->flow.jobRecords;
    for (int32_t i = 0; i < kNvFlowJobRecords; ++i) {
        SNvFlowJobRecord& r = records[i];
        if (find != 0) {
            if (r.header.state.load() == ENvJobPreparing && r.prn == prn) return i;
        } else if (r.header.state.load() == ENvJobFree) {
            JobRecordClear(r);
            r.prn = prn;
            r.header.state.store(ENvJobPreparing);
            return i;
        }
    }
    return -1;
}

int32_t NvFmBitsJobSlotFind(SNvEngineContext* context, uint8_t prn, uint32_t block) {
    return NvFmVhBlockSlot(context, prn, block);
}

int NvFmBitSyncStore(SNvFixSatEntry* entry, const SNvFlowJobRecord* record, int32_t frameOffset, float bitEdgeMs,
                     int32_t nanoseconds) {
    if (entry == nullptr || record == nullptr) return 0;
    if (frameOffset == 0 || frameOffset == kNvFrameOffsetNone || !(bitEdgeMs > 1e-7f)) return 0;
    const SNvBitsJobFields* job = NvFmJobFields<SNvBitsJobFields>(record);
    if (entry->howBitOffset != frameOffset)
        FM_TRACE(NVLOG_ERROR, "aHL,%d,%d,%d", record->prn, entry->howBitOffset, frameOffset);
    entry->prn = record->prn;
    if (job->subframeIndex < 8) entry->subframeSeen = static_cast<uint8_t>(entry->subframeSeen | (1u << job->subframeIndex));
    entry->bitEdgeMs = bitEdgeMs;
    entry->captureTime = job->captureTime;
    NvFmTimeAddNanoseconds(&entry->captureTime, 0, nanoseconds);
    entry->firstMeasurementTime = job->firstDetectionTime;
    entry->howBitOffset = static_cast<int16_t>(frameOffset);
    entry->doppler = job->firstDoppler;
    entry->codePhase = job->firstCodePhase;
    entry->frameTimeMs = static_cast<float>(frameOffset) * 20.0f + bitEdgeMs;
    entry->valid = 1;
    return 1;
}

namespace {

// A measurement set's time moved back by the bias and its code phases by the
// bias's nanoseconds.
void SetBiasShift(SNvMeasurementSet& set, int32_t nanoseconds, int32_t milliseconds) {
    SNvGpsTime t{static_cast<uint16_t>(set.week), set.seconds, set.nanoseconds};
    NvFmTimeAddNanoseconds(&t, -(milliseconds / 1000), -((milliseconds % 1000) * 1000000 + nanoseconds));
    set.week = static_cast<int16_t>(t.week);
    set.seconds = t.seconds;
    set.nanoseconds = t.nanoseconds;
    const uint32_t n = std::min<uint32_t>(set.count, kNvMaxMeasurements);
    for (uint32_t i = 0; i < n; ++i)
        if (set.entries[i].prn != 0) set.entries[i].codePhase = NvFmBiasWrap(set.entries[i].codePhase, -nanoseconds);
}

}  // namespace

NvStatus NvFmHistoryBiasShift(SNvEngineContext* context, int32_t nanoseconds, int32_t milliseconds) {
    if (context == nullptr || nanoseconds <= -1000000000 || nanoseconds >= 1000000000) return ENvInvalidArgument;
    if (context->flow.firstFixSet.kind != 0) SetBiasShift(context->flow.firstFixSet, nanoseconds, milliseconds);
    SNvHistory* history = context->measurementHistory;
    if (history == nullptr) return ENvOk;
    if (history->entrySize < static_cast<int32_t>(sizeof(SNvMeasurementSet))) return ENvInvalidArgument;
    for (int32_t i = 0;; --i) {
        void* entry = nullptr;
        if (NvHistoryGet(history, i, &entry) != ENvOk) break;
        SetBiasShift(*static_cast<SNvMeasurementSet*>(entry), nanoseconds, milliseconds);
    }
    return ENvOk;
}

NvStatus NvFmBiasFromDetections(SNvEngineContext* context, const SNvMeasurementSet* list,
                                const SNvSatPredictionList* predicted, const SNvGpsTime* times, int32_t nanoseconds,
                                int32_t milliseconds) {
    if (context == nullptr || list == nullptr || predicted == nullptr || times == nullptr ||
        nanoseconds <= -1000000000 || nanoseconds >= 1000000000)
        return ENvInvalidArgument;
    SNvAwtArea& awt = context->flow.awt;
    constexpr double kMetresPerMs = 299792.458;
    const double biasChips = static_cast<double>(nanoseconds) * kChipsPerNanosecond;
    const uint32_t n = std::min<uint32_t>(list->count, kNvMaxMeasurements);
    const uint32_t p = std::min<uint32_t>(predicted->count, kNvPredMaxEntries);
    for (uint32_t i = 0; i < n; ++i) {
        const SNvSvMeasurement& m = list->entries[i];
        if (m.prn < 1 || m.prn > 32) continue;
        const SNvSatPrediction* prediction = nullptr;
        for (uint32_t k = 0; k < p; ++k)
            if (predicted->entries[k].prn == m.prn) prediction = &predicted->entries[k];
        if (prediction == nullptr || (prediction->source & ENvSatFromAlmanac) == 0) {
            FM_TRACE(NVLOG_INFO, "aIc,%d", m.prn);
            continue;
        }
        double measured = static_cast<double>(m.codePhase) - biasChips;
        if (measured < 0.0) measured += 1023.0;
        measured = std::fmod(measured, 1023.0);
        const double rangeChips = std::fmod(static_cast<double>(prediction->range), kMetresPerMs) / kMetresPerMs * 1023.0;
        // The NC fix's results, which aiding while tracking reads on its own thread.
        std::lock_guard<std::mutex> hold(awt.ncfixLock);
        SNvAwtNcfixResult& r = awt.ncfixResult[m.prn];
        r.codePhaseCorrection = static_cast<float>(measured - rangeChips);
        r.dopplerCorrection = m.doppler - prediction->doppler;
        r.measuredAt = times[m.prn - 1];
        NvFmTimeAddNanoseconds(&r.measuredAt, -(milliseconds / 1000), -((milliseconds % 1000) * 1000000 + nanoseconds));
        r.quality = m.level;
        awt.ncfixResults.fetch_or(1u << (m.prn - 1));
        FM_TRACE(NVLOG_INFO, "aHh,%d,%f,%f,%d", m.prn, static_cast<double>(r.codePhaseCorrection),
                 static_cast<double>(r.dopplerCorrection), milliseconds);
    }
    return ENvOk;
}

NvStatus NvFmHotStartSnapPrepare(SNvEngineContext* context) {
    if (context == nullptr) return ENvInvalidArgument;
    const SNvFmFlowServices& services = NvFmFlowServices();
    SNvSnapRequest& r = context->snapRequest;
    services.navigationRestart(context);
    SNvGpsTime tag = NvFmTagTime(r.timeTag);
    const double mask = static_cast<double>(context->agpsElevationLimitDeg) * kPi / 180.0;
    r.predictedList = SNvSatPredictionList{};
    services.predictVisibleSatellites(NvFmNavRecord(context), &tag, mask, &r.predictedList, kNvFlowSourcesAll, 1, 1);
    if (NvFmPredictedCountCheck(&r.predictedList, context->working.ephemerisMinCount) != ENvOk) return ENvAborted;
    // A capture just before the hand-over word: its time-only bits are known.
    r.predictedBitsCount = 0;
    const uint32_t ms = tag.nanoseconds / 1000000u;
    if (tag.seconds % 6 != 0 || ms < 678 || ms > 681) return ENvOk;
    int8_t bits[kNvHowPrefixBits] = {};
    uint32_t valid = 0, count = 0;
    if (services.navBitsPredictWord(tag.seconds, tag.nanoseconds, static_cast<uint8_t>(context->working.spoofBit),
                                    bits, &valid, &count) != ENvOk ||
        valid != 1)
        return ENvOk;
    count = std::min<uint32_t>(count, kNvSnapPredictedBits);
    for (uint32_t i = 0; i < count; ++i) r.predictedBits[i] = static_cast<uint8_t>(bits[i]);
    r.predictedBitsCount = count;
    return ENvOk;
}

NvStatus NvFmRangeDopplerSnapPrepare(SNvEngineContext* context) {
    if (context == nullptr) return ENvInvalidArgument;
    SNvEngineContext* c = context;
    SNvSnapRequest& r = c->snapRequest;
    const SNvMeasurementSet& set = c->measurementSet;
    constexpr uint8_t kSubBlockMs = 2;
    constexpr uint32_t kSources = ENvSatFromAlmanac | ENvSatMeasured;
    r.tapsPerChannel = 15;
    r.subBlockMs = kSubBlockMs;
    uint32_t n = std::min<uint32_t>(set.count, kNvMaxMeasurements);
    if (n > 12) --n;
    SNvGpsTime capture = NvFmTagTime(r.timeTag);
    const double mask = static_cast<double>(c->agpsElevationLimitDeg) * kPi / 180.0;
    r.predictedList = SNvSatPredictionList{};
    NvFmFlowServices().predictVisibleSatellites(NvFmNavRecord(c), &capture, mask, &r.predictedList, kSources, 0, 0);
    const SNvGpsTime measured{static_cast<uint16_t>(set.week), set.seconds, set.nanoseconds};
    float elapsedS = 0.0f;
    NvTimeDiffSeconds(&capture, &measured, &elapsedS);
    const SNvSolutionLevels& levels = c->flow.solutionLevels;
    SNvChannelInput inputs[kNvMaxMeasurements] = {};
    for (uint32_t i = 0; i < n; ++i) {
        const SNvSvMeasurement& m = set.entries[i];
        SNvChannelInput& in = inputs[i];
        in.prn = m.prn;
        in.doppler = m.doppler;
        in.codePhase = m.codePhase;
        in.elapsedS = elapsedS;
        in.captureLengthMs = r.snapLengthMs;
        for (uint16_t k = 0; k < r.predictedList.count && k < kNvPredMaxEntries; ++k)
            if (r.predictedList.entries[k].prn == m.prn) in.rangeM = r.predictedList.entries[k].range;
        for (uint32_t k = 0; k < levels.count && k < std::size(levels.entries); ++k)
            if (levels.entries[k].prn == m.prn) {
                in.hasCn0 = true;
                in.cn0 = levels.entries[k].cn0;
            }
        in.boardOffset = c->flow.common.boardOffsetSwitch != 0;
        in.subBlockMs = kSubBlockMs;
    }
    r.noisePrn = NvFmNoisePrn(&r.predictedList);
    c->flow.sparePrn = r.noisePrn;  // what the detection leaves out of its results
    uint32_t count = 0;
    const NvStatus filled = NvFmChannelsFill(r.channels, kNvMaxCaptureChannels, inputs, n, r.noisePrn, &count);
    if (filled != ENvOk) return filled;
    r.channelCount = static_cast<uint16_t>(count);
    r.slotCount = static_cast<uint16_t>(count);
    r.channelWord = count;  // the detection's channel count
    return ENvOk;
}

NvStatus NvFmSnapSolutionCommit(SNvEngineContext* context, uint32_t publish) {
    if (context == nullptr) return ENvInvalidArgument;
    SNvEngineContext* c = context;
    const SNvFmFlowServices& services = NvFmFlowServices();
    const SNvNavResult& sol = c->navSolution;
    SNvMeasurementSet& set = c->measurementSet;
    SNvSnapRequest& r = c->snapRequest;
    FM_TRACE(NVLOG_DEBUG1, "aSc,%d,%u,%f", sol.satellitesUsed, set.seconds, static_cast<double>(c->navAccuracy));
    // The capture's tag is what the solution's clock bias corrects.
    SNvGpsTime tag = NvFmTagTime(r.timeTag);
    NvFmTimeAddSeconds(&tag, static_cast<int32_t>(std::llround(c->timeBiasNs)), 0, 0.0);
    r.timeTag.week = tag.week;
    r.timeTag.seconds = tag.seconds;
    r.timeTag.nanoseconds = tag.nanoseconds;
    constexpr double kPpmPerMetrePerS = 0.0033356409519815205;
    constexpr int kClockDriftTerm = 1;
    const float driftPpm = static_cast<float>(sol.navTerms[kClockDriftTerm] * kPpmPerMetrePerS);
    r.driftCorrection = NvFmJumpFilter(&c->flow.tracking.driftJump, driftPpm);
    std::memcpy(c->initialPositionEcef, sol.ecef, sizeof(c->initialPositionEcef));
    SNvSolutionLevels& levels = c->flow.solutionLevels;
    levels.count = static_cast<uint8_t>(std::min<uint32_t>(set.count, std::size(levels.entries)));
    for (uint32_t i = 0; i < levels.count; ++i) levels.entries[i] = {set.entries[i].prn, set.entries[i].level};
    set.driftCorrection = r.driftCorrection;
    if (c->tagUpdatesReference) {
        // The next capture is tagged from the last one: from its corrected time.
        std::lock_guard<std::mutex> lock(c->timeReferenceLock);
        c->lastTimeReference.counter = r.timeTag.counter;
        c->lastTimeReference.time = tag;
    }
    if (publish != 1) return ENvOk;
    const NvStatus result = services.timeReferenceSetFine(c, static_cast<uint32_t>(r.timeTag.counter),
                                                          static_cast<uint32_t>(r.timeTag.counter >> 32), tag.week,
                                                          tag.seconds, tag.nanoseconds, 1);
    c->positionUncertainty = kCommittedUncertaintyM;
    if (!c->flow.common.navigationAttached && sol.fixState == 0) {
        // The pad loses the Kalman object's room once: it stays with the navigation.
        const uint32_t kalman = services.kalmanGetObjectSize();
        if (!c->flow.navPadShortened && c->fmWorkPad.size >= kalman) {
            c->fmWorkPad.size -= kalman;
            c->flow.navPadShortened = 1;
        }
        services.navAttach(c->navRecord, c->fmWorkPad.pointer, c->fmWorkPad.size, c->predictedSatInfo,
                           c->resultHistory, &c->timeReference);
        c->flow.common.navigationAttached = 1;
    }
    // The navigation runs from here on: the output thread reports its fixes.
    c->navInactive = 0;
    services.navInfoPublish(c, &set, &sol, &r.predictedList);
    return result;
}

namespace {

SNvBitMergeContext* MergeOf(SNvDecodeSlot& slot) {
    static_assert(sizeof(SNvBitMergeContext) <= kNvDecodeMergeBytes && alignof(SNvBitMergeContext) <= 8);
    return reinterpret_cast<SNvBitMergeContext*>(slot.merge);
}

}  // namespace

NvStatus NvFmSubframeDecode(SNvEngineContext* context, uint8_t prn, uint32_t subframe, void* workPad, uint32_t size,
                            const SNvBitReception* reception, int16_t* howOffset, uint8_t* missing,
                            uint8_t* bitSyncLost) {
    if (context == nullptr || reception == nullptr || howOffset == nullptr || missing == nullptr ||
        bitSyncLost == nullptr || subframe > 2 || prn < 1 || prn > 32)
        return ENvInvalidArgument;
    *bitSyncLost = 0;
    SNvFlowState& f = context->flow;
    uint32_t index = 0;
    const NvStatus found = NvFmDecodeSlotFind(&f, prn, &index);
    if (found != ENvOk) return found;
    SNvDecodeSlot& slot = f.decodeSlots[index];
    SNvBitMergeContext* merge = MergeOf(slot);
    if (slot.state == 0) {
        // A slot just taken: a cleared merge history, no issue of data yet.
        std::memset(merge, 0, sizeof(*merge));
        merge->iode = -1;
        slot.ephemeris = SNvPackedEphemeris{};
        slot.state = 1;
    }
    const int16_t before = merge->iode;
    constexpr uint8_t kUntouched = 0xFF;  // refused arguments leave the mask alone
    uint8_t pending = kUntouched, reset = 0;
    const NvStatus status = NvFmFlowServices().bitMergeProcess(
        workPad, size, merge, &slot.ephemeris, &context->spThresholds, reception->transitions,
        reception->confidences, howOffset, reception->span, reception->bitCount, prn, reception->resetCount,
        static_cast<int32_t>(subframe), &pending, &reset);
    if (reset != 0) {
        FM_TRACE(NVLOG_INFO, "aHl,%d,%d", prn, subframe);
        *bitSyncLost = 1;
    }
    const int16_t after = merge->iode;
    if (before >= 0 && after >= 0 && before != after) {
        char text[32];
        std::snprintf(text, sizeof text, "Sat %d-IODE change", prn);
        NvFmFlowServices().sendStatus(context, text);
        FM_TRACE(NVLOG_INFO, "aHk,%d,%d,%d", prn, before, after);
    }
    slot.iode = after;
    if (pending == kUntouched) return status;
    // The decoded subframes of the satellite, as the merge holds them now.
    for (uint32_t k = 0; k < 3; ++k) {
        if ((pending >> k) & 1u)
            f.decodedMasks[k].fetch_and(~(1u << (prn - 1)));
        else
            f.decodedMasks[k].fetch_or(1u << (prn - 1));
    }
    *missing = pending;
    if (status == ENvOk && pending == 0) slot.timeOfWeek16 = slot.ephemeris.toe;
    return status;
}

NvStatus NvFmEphemerisStore(SNvEngineContext* context, const SNvPackedEphemeris* decoded, const SNvGpsTime* time) {
    if (context == nullptr || decoded == nullptr || time == nullptr) return ENvInvalidArgument;
    bool held = false;
    for (const SNvDecodeSlot& slot : context->flow.decodeSlots)
        if (slot.prn != 0 && slot.prn == decoded->svId) held = true;
    if (!held) return ENvGeneralFailure;
    SNvPackedEphemeris ephemeris = *decoded;
    // The message carries the week modulo 1024 and toe may lie across the week end.
    ephemeris.week = NvFmEphemerisWeek(static_cast<uint16_t>(decoded->week & 0x3FFu), time->week, decoded->toe,
                                       time->seconds);
    const NvStatus status =
        NvFmFlowServices().aidingStore(context, kAidingEphemeris, NV_AIDING_SET_ONE, &ephemeris, time, 1);
    FM_TRACE(NVLOG_INFO, "aHj,%d,%d", ephemeris.svId, status);
    return status;
}

uint64_t NvFmTimeRefCounter(const SNvTimeReference& reference) {
    return (static_cast<uint64_t>(reference.counterHigh) << 32) | reference.counterLow;
}

double NvFmTimeRefUncertaintyMs(const SNvTimeReference& reference) {
    return static_cast<double>(reference.uncertainty.week) * 604800000.0 +
           static_cast<double>(reference.uncertainty.seconds) * 1000.0 +
           static_cast<double>(reference.uncertainty.nanoseconds) / 1e6;
}

void NvFmTimeRefSetUncertaintyMs(SNvTimeReference* reference, double ms) {
    if (!(ms > 0.0)) ms = 0.0;
    const double whole = std::floor(ms / 1000.0);
    reference->uncertainty.week = 0;
    reference->uncertainty.seconds = static_cast<uint32_t>(whole);
    reference->uncertainty.nanoseconds =
        std::min<uint32_t>(999999999u, static_cast<uint32_t>(std::llround((ms - whole * 1000.0) * 1e6)));
}

NvStatus NvFmCurrentGpsTime(SNvEngineContext* context, SNvGpsTime* time) {
    if (context == nullptr || time == nullptr) return ENvInvalidArgument;
    SNvFlowState& f = context->flow;
    const SNvGpsTime& t = context->timeReference.time;
    const SNvAgpsHwTimeTag reference{NvFmTimeRefCounter(context->timeReference), t.week, t.seconds, t.nanoseconds};
    SNvAgpsHwTimeTag now{};
    NvStatus status = NvFmFlowServices().hwGetGpsTime(context->hw, &reference, &now);
    if (status != ENvOk) {
        NvFmFlowServices().hardwareEventReport(context, status);
        status = NvFmFlowServices().hwGetGpsTime(context->hw, &reference, &now);
    }
    if (status == ENvOk)
        *time = NvFmTagTime(now);
    else
        NvTimeNow(time);
    f.lastTimeEstimate = *time;
    return status;
}

// ---- Shared states --------------------------------------------------------------

NvStatus NvFmStatePassResult(uintptr_t, void*, NvStatus previousResult, uintptr_t) { return previousResult; }

NvStatus RequestNoneTrackingSnap(uintptr_t prepare, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    return NvFmFlowServices().snapRequest(c, 0, reinterpret_cast<PFNvSnapPrepare>(prepare));
}

NvStatus NvFmSnapPrepareClear(void* context) {
    Ctx(context)->snapRequest.channelWord = 0;
    return ENvOk;
}

NvStatus FmServiceSnapWait(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvSnapRequest& r = c->snapRequest;
    return NvFmFlowServices().snapReadBlock(c, r.startDelayMs + r.snapLengthMs + kSnapWaitMarginMs,
                                            &c->flow.sampleData, nullptr, 1);
}

NvStatus CheckSnapHoldupTime(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = c->flow;
    const SNvGpsTime captured = NvFmTagTime(f.captureTag);
    const SNvGpsTime previous = NvFmTagTime(f.prevCaptureTag);
    const int64_t gap = NvFmWholeSecondsBetween(captured, previous);
    if (gap < kHoldupSeconds) {
        f.prevCaptureTag = f.captureTag;
        return ENvOk;
    }
    FM_TRACE(NVLOG_WARNING, "aHM,%d,%d,%d,%d", static_cast<int>(gap), kHoldupSeconds, captured.seconds,
             previous.seconds);
    f.captureFlags |= 1u;
    f.readerForgaveTimeout = 1;  // the next -54 is not forgiven
    uint32_t timeout = 0;
    NvFmFlowServices().hwSetReadSize(c->hw, 0, &timeout);
    f.hwRecoveryRequest = timeout;
    return ENvGeneralFailure;
}

int NvFmFirstBlockGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    return c->flow.blockIndex == 0;
}

const SNvSearchPlanRow* NvFmSearchPlan(ENvSearchPlan plan, uint32_t* rows) {
    if (plan < 0 || plan >= ENvPlanCount) return nullptr;
    if (rows != nullptr) *rows = kPlans[plan].count;
    return kPlans[plan].rows;
}

NvStatus SatellitesSearchInitialize(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = c->flow;
    SNvSnapRequest& r = c->snapRequest;
    r.searchPredictedList.count = 0;
    SNvGpsTime now{};
    NvTimeNow(&now);
    const int64_t age = NvFmWholeSecondsBetween(now, c->initialPositionTime);

    int d = 0;
    if (c->driftKnown) {
        float u = 0.0f;
        if (f.bestSnap.valid) {
            SNvGpsTime t{f.bestSnap.slot.week, f.bestSnap.slot.seconds, f.bestSnap.slot.nanoseconds};
            NvFmFlowServices().driftForSearch(c, &u, &t);
        } else if (c->initialTime.week != 0) {
            NvFmFlowServices().driftForSearch(c, &u, &now);
        }
        d = NvFmDriftBinIndex(u);
        if (d != 0 && d % 2 == 0) d -= 1;
    }
    int offset = 0;
    const uint32_t counter = f.searchPlanCounter;
    const SNvSearchPlanRow* row;
    uint32_t k;
    bool configuredWindow;
    if (c->noLastPosition || !c->driftKnown) {
        configuredWindow = true;
        if (!c->driftKnown) {
            k = counter % 11;
            row = &kPlanE[k];
        } else if (c->initialTime.week == 0) {
            k = counter % 8;
            row = &kPlanF[k];
        } else {
            k = counter % 6;
            row = &kPlanG[k];
            if (k > 3) offset = f.bestSnap.valid ? d : std::min(d, 2);
        }
    } else {
        configuredWindow = false;
        k = counter % 13;
        const int minutes = static_cast<int>(age / 60);
        if (!f.bestSnap.valid) {
            FM_TRACE(NVLOG_DEBUG1, "aHV,%d", minutes);
            if (age > 10800) {
                row = &kPlanD[k];
                if ((k + 1) % 4 == 0) offset += std::min(d, 2);
            } else {
                FM_TRACE(NVLOG_DEBUG1, "aHU,%d", minutes);
                row = &kPlanC[k];
            }
        } else {
            SNvGpsTime best{f.bestSnap.slot.week, f.bestSnap.slot.seconds, f.bestSnap.slot.nanoseconds};
            int32_t days = 0;
            const SNvGpsTime tag = NvFmTagTime(r.timeTag);
            NvTimeDiffDays(&tag, &best, &days);
            if (days > 60) {
                row = &kPlanA[k];
            } else {
                FM_TRACE(NVLOG_DEBUG1, "aHV,%d", minutes);
                if (age > 10800) {
                    row = &kPlanB[k];
                } else {
                    FM_TRACE(NVLOG_DEBUG1, "aHU,%d", minutes);
                    row = &kPlanC[k];
                }
            }
        }
    }
    r.snapLengthMs = row->snapLengthMs;
    r.processLengthMs = row->processLengthMs;
    r.searchWindow = configuredWindow ? f.settings.searchWindow : row->searchWindow;
    offset += row->levelIncrement;
    if (row->aided)
        c->engineState.fetch_or(kNvStateAidedProcessing);
    else
        c->engineState.fetch_and(~kNvStateAidedProcessing);

    NvStatus result = ENvOk;
    if (c->engineState.load() & kNvStateAidedProcessing) {
        SNvGpsTime t{};
        result = NvFmCurrentGpsTime(c, &t);
        FM_TRACE(NVLOG_DEBUG1, "aHT,%d,%d,%d,%d,%d,%d", static_cast<int>(f.clockParams[0]),
                 static_cast<int>(f.clockParams[1]), static_cast<int>(f.clockParams[2]), t.week, t.seconds,
                 t.nanoseconds);
        NvFmFlowServices().predictVisibleSatellites(
            NvFmNavRecord(c), &t, 0.0, &r.searchPredictedList, kNvFlowSourcesAll, 1, 1);
        f.aidedSatMask.fetch_or(NvFmPredictedMask(&r.predictedList));
        NvFmPredictedListSort(&r.searchPredictedList, 9);
        if (r.searchPredictedList.count > 0) {
            FM_TRACE(NVLOG_DEBUG1, "aHR,%d", r.searchPredictedList.count);
        } else {
            FM_TRACE(NVLOG_ERROR, "aHS");
            c->engineState.fetch_and(~kNvStateAidedProcessing);
            c->noLastPosition = 1;
            r.searchPredictedList.count = 0;
            f.searchPlanCounter = 0;
            r.snapLengthMs = kPlanF[0].snapLengthMs;
            r.processLengthMs = kPlanF[0].processLengthMs;
            r.searchWindow = f.settings.searchWindow;
            offset = kPlanF[0].levelIncrement;
        }
    }
    if (!c->driftKnown)
        offset = std::min(offset, 19);
    else if (offset > 10)
        offset = 11;
    f.searchLevelOffset = static_cast<int8_t>(offset);
    FM_TRACE(NVLOG_INFO, "aHP,%d,%d", k, f.searchPlanCounter);
    f.searchPlanCounter += 1;
    return result;
}

NvStatus SearchMoreSatellitesPrepareSnap(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = c->flow;
    SNvSnapRequest& r = c->snapRequest;
    r.blockSizeCode = 1024;
    f.blockIndex = 0;
    r.snapTracking = 0;
    r.blockLengthMs = 0;
    r.snapPeriodTenths = 10;
    r.timingOffsetS = 0.0f;
    r.detectOnly = 1;
    FM_TRACE(NVLOG_INFO, "aHr,%d,%d", r.snapLengthMs, r.processLengthMs);
    // The capture starts at the planned slot's tag, so the wait for it must
    // take that slot's delay, not the last capture's.
    if (c->multiSnapSlotMask == 0) return ENvOk;
    uint32_t slot = 0;
    NvStatus status = NvFmMultiSnapSlotFind(&f, 4, &slot);
    if (status != ENvOk) return status;
    f.snapSlot = f.multiSnapSlots[slot].record;
    r.startDelayMs = f.multiSnapSlots[slot].delayMs;
    return ENvOk;
}

NvStatus SearchMoreSatellitesRequestSnap(uintptr_t prepare, void* context, NvStatus, uintptr_t) {
    return NvFmFlowServices().snapRequest(Ctx(context), 0,
                                          reinterpret_cast<PFNvSnapPrepare>(prepare));
}

NvStatus SearchMoreSatellitesSMTerminate(uintptr_t, void*, NvStatus previousResult, uintptr_t) {
    return previousResult == ENvTimeout ? ENvOk : previousResult;
}

NvStatus SaveMeasureHistory(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = c->flow;
    NvStatus result = ENvOk;
    if (f.blockIndex != 0)
        result = NvFmSetTimeAdvance(&f.measurements, static_cast<uint32_t>(f.blockIndex) * c->snapRequest.blockLengthMs);
    if (c->measurementHistory != nullptr) {
        NvHistoryAdd(c->measurementHistory, &f.measurements, sizeof(SNvMeasurementSet));
        f.historySlot = f.snapSlot;
    }
    return result;
}

NvStatus SaveBestSnapResults(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = c->flow;
    NvLockAcquire(c->maintenanceSnapResultsLock);
    f.firstFixSet = f.measurements;
    const uint16_t week = f.bestSnap.slot.week;  // the record keeps its own week
    f.bestSnap.slot = f.snapSlot;
    f.bestSnap.slot.week = week;
    f.bestSnap.valid = 1;
    NvLockRelease(c->maintenanceSnapResultsLock);
    c->engineState.fetch_or(kNvStateBestSaved);
    return ENvOk;
}

namespace {
void CountUsable(const SNvMeasurementSet& set, uint8_t sparePrn, uint32_t knownMask, bool skipSpare,
                 uint32_t* usable, uint32_t* known) {
    *usable = *known = 0;
    const uint32_t n = std::min<uint32_t>(set.count, kNvMaxMeasurements);
    for (uint32_t i = 0; i < n; ++i) {
        const SNvSvMeasurement& m = set.entries[i];
        if (!(m.level > 0.0f) || (skipSpare && m.prn == sparePrn)) continue;
        ++*usable;
        if (m.prn >= 1 && m.prn <= 32 && ((knownMask >> (m.prn - 1)) & 1u)) ++*known;
    }
}
}  // namespace

int NvFmBetterSnapGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    SNvFlowState& f = c->flow;
    const uint32_t knownMask = f.ephemerisSatMask.load() | f.aidedSatMask.load();
    uint32_t usableNow, knownNow, usableBest, knownBest;
    CountUsable(f.measurements, f.sparePrn, knownMask, true, &usableNow, &knownNow);
    NvLockAcquire(c->maintenanceSnapResultsLock);
    CountUsable(f.firstFixSet, 0, knownMask, false, &usableBest, &knownBest);
    const SNvGpsTime bestTime{static_cast<uint16_t>(f.firstFixSet.week), f.firstFixSet.seconds,
                              f.firstFixSet.nanoseconds};
    NvLockRelease(c->maintenanceSnapResultsLock);
    int run = 0;
    if ((usableNow >= usableBest && knownNow >= knownBest) || knownNow > knownBest) {
        run = 1;
    } else if (f.measurements.count >= 3) {
        const SNvGpsTime nowTime{static_cast<uint16_t>(f.measurements.week), f.measurements.seconds,
                                 f.measurements.nanoseconds};
        const int64_t age = NvFmWholeSecondsBetween(nowTime, bestTime);
        if (age >= 30) {
            FM_TRACE(NVLOG_DEBUG1, "aGy,%d", static_cast<int>(age));
            run = usableNow >= f.bestSnapMinSats;
        }
    }
    FM_TRACE(NVLOG_DEBUG1, "aGx,%d,%d,%d,%d,%d,%d", 0, knownNow, knownBest, usableNow, usableBest, run);
    return run;
}

int NvFmHistoryGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    SNvEngineContext* c = Ctx(context);
    return c->flow.measurements.count > 2 && c->working.maxMeasuresHistory != 0;
}

int NvFmHistoryEvenBlockGuard(uintptr_t, void* context, uint32_t, NvStatus) {
    SNvEngineContext* c = Ctx(context);
    return !((c->flow.blockIndex & 1u) || c->flow.measurements.count < 3 || c->working.maxMeasuresHistory == 0);
}

NvStatus EnableRegression(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    c->engineState.fetch_and(~kNvStateRegression);
    const SNvSatPredictionList& list = c->snapRequest.predictedList;
    float largest = 0.0f;
    const uint32_t n = std::min<uint32_t>(list.count, kNvPredMaxEntries);
    for (uint32_t i = 0; i < n; ++i) {
        const SNvSvMeasurement* m = FindMeasurement(&c->flow.measurements, list.entries[i].prn);
        if (m != nullptr) largest = std::max(largest, std::fabs(list.entries[i].doppler - m->doppler));
    }
    const bool enable = n == 0 || largest < kRegressionDopplerHz;
    if (enable) c->engineState.fetch_or(kNvStateRegression);
    FM_TRACE(NVLOG_INFO, "aHB,%d,%f", enable ? 1 : 0, static_cast<double>(largest));
    return ENvOk;
}

NvStatus HandleHardwareRecovery(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = c->flow;
    constexpr NvStatus kReadTimeout = -4104, kTimerRollUp = -4107, kOverrun = -4110;
    if (previousResult < 0) c->engineState.fetch_or(kNvStateHardwareFailure);
    NvStatus result = previousResult;
    NvStatus failure = previousResult;
    bool restart = false;
    if (f.hwRecoveryRequest != 0) {
        FM_TRACE(NVLOG_INFO, "aM7");
        uint32_t flagWord = 0;
        std::memcpy(&flagWord, f.hwStatus, sizeof flagWord);
        const NvStatus up =
            NvFmFlowServices().hwPowerUp(c->hw, c->snapRequest.snapDrift, &flagWord);
        std::memcpy(f.hwStatus, &flagWord, sizeof flagWord);
        if (up != ENvOk) {
            FM_TRACE(NVLOG_INFO, "aM6,%d", f.hwRecoveryRequest);
            NvOsSleep(f.hwRecoveryRequest * 1000u);
            if (failure != kReadTimeout && failure != kTimerRollUp) failure = kOverrun;
            restart = true;
        } else {
            f.readerForgaveTimeout = 0;
            result = ENvOk;
            failure = ENvOk;
        }
        f.hwRecoveryRequest = 0;
    }
    if (failure == kReadTimeout || failure == kTimerRollUp || failure == kOverrun) {
        FM_TRACE(NVLOG_INFO, "aM4");
        const NvStatus report = NvFmFlowServices().hardwareEventReport(c, failure);
        if (report == ENvOk && (result == kReadTimeout || result == kTimerRollUp || result == kOverrun ||
                                     result == ENvOperationCanceled))
            result = report;
        FM_TRACE(NVLOG_INFO, "aM3");
    }
    if (restart) {
        FM_TRACE(NVLOG_INFO, "aM1");
        NvFmFlowServices().hwAbortCapture(c->hw);
        NvFmFlowServices().hwRestart(c->hw, c->snapRequest.snapDrift, 0);
    }
    return result;
}

NvStatus CreateReqSatsList(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = c->flow;
    f.searchList = SNvCandidateList{};
    const bool keepUnhealthy = (c->engineState.load() & kNvStateSignalTest) != 0;
    uint16_t count = 0;
    for (int i = 0; i < kNvSearchListMax; ++i) {
        f.searchList.prn[i] = static_cast<uint16_t>(i + 1);
        if (f.almanacPresent && f.almanacHealth[i] != 0 && !keepUnhealthy)
            f.searchList.excluded[i] = 1;
        else
            ++count;
    }
    f.searchList.count = count;
    return ENvOk;
}

NvStatus CopyAidingFromResults(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = c->flow;
    SNvSatPredictionList& list = c->snapRequest.predictedList;
    list = SNvSatPredictionList{};
    // The set holds up to 33 entries, the lists 32.
    const uint32_t n = std::min<uint32_t>(f.measurements.count, kNvSearchListMax);
    for (uint32_t i = 0; i < n; ++i) {
        list.entries[i].prn = f.measurements.entries[i].prn;
        list.entries[i].doppler = f.measurements.entries[i].doppler;
        f.savedSearchList.entries[i] = SNvSavedSearchEntry{};
        f.savedSearchList.entries[i].prn = f.measurements.entries[i].prn;
        f.savedSearchList.entries[i].doppler = f.measurements.entries[i].doppler;
    }
    list.count = n;
    f.savedSearchList.count = static_cast<uint16_t>(n);
    f.savedSearchList.present = 0;
    return ENvOk;
}

NvStatus DetectSatellitesPrepareSnap(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvSnapRequest& r = c->snapRequest;
    SNvGpsTime now{};
    NvFmCurrentGpsTime(c, &now);
    if (c->engineState.load() & kNvStateSignalTest) return ENvOk;
    r.snapTracking = 0;
    r.blockLengthMs = 0;
    r.snapPeriodTenths = 1;
    r.timingOffsetS = 0.68f;
    r.blockSizeCode = 1024;
    r.detectOnly = 1;
    r.searchWindow = 1000;
    c->engineState.fetch_or(kNvStateAidedProcessing);
    const uint16_t length = r.processLengthMs < 128 ? 128 : r.processLengthMs < 256 ? 256 : 512;
    r.snapLengthMs = length;
    r.processLengthMs = length;
    FM_TRACE(NVLOG_DEBUG1, "aI9,%d,%d", length, length);
    return ENvOk;
}

int NvFmSearchMoreGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    if ((c->multiSnapSlotMask & (1u << kSearchMoreKind)) == 0) return 1;
    uint32_t slot = 0;
    if (NvFmMultiSnapSlotFind(&c->flow, kSearchMoreKind, &slot) != ENvOk) return 1;
    const uint32_t dueMs = 100u * c->working.trackingPeriod;
    if (c->flow.multiSnapSlots[slot].delayMs > dueMs) return 1;
    c->snapshotKind = kSearchMoreKind;
    return 0;
}

NvStatus CheckDownloadList(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (c->flow.downloadList.set.count == 0 && c->jenf != nullptr) {
        FM_TRACE(NVLOG_DEBUG1, "aHf");
        // The download jobs are aborted and waited for: none may outlive the list.
        NvJobsExecutorWaitType(c->jenf, kNvDownloadJobType, kNvDownloadJobType);
        FM_TRACE(NVLOG_DEBUG1, "aHe");
    }
    return previousResult;
}
