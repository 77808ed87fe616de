// Satellite lists of the flows.
#include "FmSatLists.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "NvAgpsADM.h"
#include "NvAidingAlmanac.h"
#include "NvAidingCallbacks.h"
#include "FmContext.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvLog.h"
#include "NvThread.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr NvStatus kNvTooFewPredicted = -2050;
constexpr double kHalfPi = 1.57079632679489661923;
constexpr double kHorizonRefractionRad = 1.0 * 3.14159265358979323846 / 180.0;
constexpr double kEarthRadiusM = 6371000.0;

}  // namespace

bool NvFmIsPredicted(const SNvSatPrediction& entry) {
    return (entry.source & kNvSourcePredicted) != 0;
}

uint32_t NvFmPredictedMask(const SNvSatPredictionList* list) {
    uint32_t mask = 0;
    const uint32_t n = std::min<uint32_t>(list->count, kNvPredMaxEntries);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t prn = list->entries[i].prn;
        if (NvFmIsPredicted(list->entries[i]) && prn >= 1 && prn <= 32) mask |= 1u << (prn - 1);
    }
    return mask;
}

uint32_t NvFmBelowHorizonMask(SNvEngineContext* c, const SNvGpsTime& time) {
    const uint32_t uncertaintyM = c->positionUncertainty.load();
    if (!NvFmPositionIsSet(c) || uncertaintyM == kNvNoPosition) return 0;
    // The angle a position error of that size tilts the horizon by, and
    // about twice the refraction at the horizon.
    const double marginRad = kHorizonRefractionRad + uncertaintyM / kEarthRadiusM;
    SNvSatPredictionList known{}, above{};
    SNvNavRecord* nav = NvFmNavRecord(c);
    if (NvFmFlowServices().nav.listSatsAboveMask(nav, &time, -kHalfPi, &known, kNvFlowSourcesAll) <
            0 ||
        NvFmFlowServices().nav.listSatsAboveMask(nav, &time, -marginRad, &above,
                                                 kNvFlowSourcesAll) < 0)
        return 0;
    auto bits = [](const SNvSatPredictionList& list) {
        uint32_t mask = 0;
        for (uint32_t i = 0; i < std::min<uint32_t>(list.count, kNvPredMaxEntries); ++i)
            mask |= NvFmPrnBit(list.entries[i].prn);
        return mask;
    };
    return bits(known) & ~bits(above);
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
                     [](const SNvSatPrediction& a, const SNvSatPrediction& b) {
                         return a.elevation > b.elevation;
                     });
    for (uint32_t i = 0; i < otherCount && keptCount < limit; ++i) kept[keptCount++] = others[i];
    std::memcpy(list->entries, kept, keptCount * sizeof(SNvSatPrediction));
    list->count = keptCount;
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

NvStatus NvFmPredictedFoundCount(SNvExtraSats* table, const SNvSatPredictionList* list,
                                 uint32_t* count, uint32_t* mask) {
    if (table == nullptr || list == nullptr || count == nullptr || mask == nullptr)
        return ENvInvalidArgument;
    std::lock_guard<std::mutex> hold(table->lock);
    *count = 0;
    const uint32_t n = std::min<uint32_t>(list->count, kNvPredMaxEntries);
    for (uint32_t i = 0; i < n; ++i) {
        const SNvSatPrediction& e = list->entries[i];
        if (!NvFmIsPredicted(e) || e.prn < 1 || e.prn > 32 || table->records[e.prn - 1].prn == 0)
            continue;
        ++*count;
        *mask |= 1u << (e.prn - 1);
    }
    return ENvOk;
}

NvStatus NvFmLimitCheck(uint32_t, uint32_t limit, uint32_t value) {
    return value > limit ? ENvGeneralFailure : ENvOk;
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
        FM_TRACE(NVLOG_INFO, "aIe,%d,%d,%d,%d,%d", ltOnly, ephemeris, ltOnly + ephemeris,
                 list->count, minimum);
    if (ltOnly + ephemeris < minimum) {
        FM_TRACE(NVLOG_INFO, "aId,%d,%d,%d,%d", ltOnly, ephemeris, list->count, minimum);
        return kNvTooFewPredicted;
    }
    return ENvOk;
}

NvStatus NvFmTrackResultsCompare(SNvEngineContext*, const SNvMeasurementSet* results,
                                 const SNvSatPredictionList* list, SNvCandidateList* candidates,
                                 uint32_t markCandidates, uint32_t seconds, uint32_t lengthMs,
                                 uint32_t* predicted, uint32_t* found) {
    if (results == nullptr || list == nullptr || predicted == nullptr || found == nullptr)
        return ENvInvalidArgument;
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

NvStatus NvFmCountRequestedFound(const SNvMeasurementSet* set, const SNvSatPredictionList* list,
                                 uint8_t* marks, uint32_t mode, uint32_t* requested,
                                 uint32_t* found) {
    if (set == nullptr || list == nullptr || requested == nullptr || found == nullptr ||
        (mode == 1 && !marks))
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
    FM_TRACE(NVLOG_DEBUG1, "aHC,%d,%d,%d,%d,%d,%d", *requested, *found, set->count, list->count,
             mode, 0);
    return ENvOk;
}

NvStatus NvFmCountWithAlmanac(const SNvAlmanacCollection* almanac, const SNvSatPredictionList* list,
                              uint32_t* count, uint32_t* mask) {
    if (almanac == nullptr || list == nullptr || count == nullptr || mask == nullptr)
        return ENvInvalidArgument;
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
