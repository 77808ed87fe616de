/*
 * Runs the hot-start search over one snapshot's predicted satellites. The ages of their last
 * measurements set one Doppler span and code window for the whole list; a narrow case goes to the
 * FFT form, a wide one to the per-satellite loop. That loop has the frequency-domain correlator
 * fill the result slot of each PRN, and the counts and mean Doppler error of strong results steer
 * the next satellite and decide when to stop. Results above the reporting threshold become the
 * measurement set. The learning state lives in the caller's context and has to be reset before the
 * loop.
 */
#include "NvSearch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "NvHowCorrelate.h"
#include "NvLog.h"
#include "NvTime.h"

namespace {

// The original 32-bit figures; ours are never below them.
constexpr uint32_t kContextMinimum = 868216;
constexpr uint32_t kWorkPadMinimum = 869312;
constexpr uint32_t kSecondsPerWeek = 604800;

// A null flag means the run cannot be cancelled. Relaxed order is enough because the flag only
// says stop and publishes no other data.
bool Cancelled(const std::atomic<int32_t>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed) != 0;
}

// Capped so that a count larger than the array cannot take the loop past its entries.
int ListCount(const SNvSnapRequest* request) {
    return std::min<int>(request->predictedList.count, kNvPredMaxEntries);
}

}  // namespace

uint32_t NvSearchGetContextSize(void) {
    return std::max<uint32_t>(kContextMinimum, static_cast<uint32_t>(sizeof(SNvSearchContext)));
}

// The pad is the context plus at least the 1096 bytes by which the two minimums differ, so it
// grows with the context. The transposed, rows and matrix buffers alone take 1048576 bytes, so
// sizeof decides the context size, not the minimum.
uint32_t NvSearchGetWorkPadSize(void) {
    return std::max<uint32_t>(kWorkPadMinimum,
                              NvSearchGetContextSize() + (kWorkPadMinimum - kContextMinimum));
}

int32_t NvSearchCheckContext(const void* context) {
    return context == nullptr ? -1 : 0;
}

// Has to run before NvSearchSatellitesLoop, which adds to the counts and the Doppler sum it finds
// here. A drift of 0.1 ppm gives a clock bias of -157.542 Hz.
int32_t NvSearchInit(SNvSearchContext* context, const SNvSnapRequest* request,
                     SNvMeasurementSet* set) {
    context->strongCount = 0;
    context->weakCount = 0;
    context->dopplerSum = 0.0f;
    context->learnedOffset = 0.0f;
    context->clockBias = request->snapDrift * -kNvSearchHzPerPpm;
    context->span = request->processLengthMs;
    set->count = 0;
    for (auto& e : set->entries) e.source = 2;
    // Only the mark is cleared; the other fields keep the previous run's values, so test found
    // before reading them.
    for (auto& r : context->results) r.found = 0;
    return 0;
}

uint32_t NvSearchSatelliteAge(uint16_t week, uint32_t seconds, const SNvGpsTime& last) {
    if (last.week > week) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aSW1,%u,%u", last.week, week);
        return kNvSearchAgeMax;
    }
    if (last.week < week)
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aSW2,%u,%u", last.week, week);
    // Signed 64-bit arithmetic holds both a negative age and one beyond 32 bits. From week 2200,
    // second 604790, to week 2201, second 5, it gives 604800 + 5 - 604790 = 15 s.
    const int64_t age = static_cast<int64_t>(week - last.week) * kSecondsPerWeek +
                        static_cast<int64_t>(seconds) - static_cast<int64_t>(last.seconds);
    if (age < 0 || age > static_cast<int64_t>(kNvSearchAgeMax)) return kNvSearchAgeMax;
    return static_cast<uint32_t>(age);
}

// Halving in integers before doubling keeps the window even: 181 s gives 61 chips and 2 x (30 +
// 33) = 126, 200 s gives 68 chips and 134.
int32_t NvSearchAgedCodeWindow(uint32_t ageS) {
    const auto chips = static_cast<int64_t>(100.0 * ageS * 0.0034123606938770957);
    return static_cast<int32_t>(std::min<int64_t>(2 * (chips / 2 + 33), INT32_MAX));
}

// Every listed satellite gets the same span and window, chosen from a single reference age. An
// empty list has reference age 0 and is not wide.
int32_t NvSearchSelectWindows(const SNvSatPredictionList* list, const SNvSatTableEntry* table,
                              uint16_t week, uint32_t seconds, SNvSearchWindows* windows) {
    const int count = std::min<int>(list->count, kNvPredMaxEntries);
    float ages[kNvPredMaxEntries];
    int order[kNvPredMaxEntries];
    for (int i = 0; i < count; ++i) {
        const uint8_t prn = list->entries[i].prn;
        // A PRN outside the table gets a blank time instead of an out-of-range read.
        const SNvGpsTime last = prn < kNvSatTableSize ? table[prn].time : SNvGpsTime{};
        ages[i] = static_cast<float>(NvSearchSatelliteAge(week, seconds, last));
        order[i] = i;
    }
    std::stable_sort(order, order + count, [&](int a, int b) { return ages[a] < ages[b]; });
    uint32_t reference = 0;
    if (count > 0) {
        // With four or more satellites this is the fourth-lowest age, so at least four were
        // measured that recently. Ages 200, 5, 25 and 20 s give 200 s, hence a window of 134 and a
        // wide search.
        const float age = count >= 4 ? ages[order[3]] : ages[0];
        // As a float the largest age rounds up to 2^32, which does not fit uint32_t, so it is
        // caught before the cast.
        reference = age >= 4294967295.0f ? kNvSearchAgeMax : static_cast<uint32_t>(age);
    }
    windows->referenceAge = reference;
    int16_t span = 512;
    int32_t window = 64;
    // Ages of 31 to 180 s keep the defaults of 512 bins and a window of 64, which do not count as
    // wide.
    if (reference <= 12) {
        span = 128;
    } else if (reference <= 30) {
        span = 256;
    } else if (reference > 180) {
        window = NvSearchAgedCodeWindow(reference);
    }
    int32_t wide = 0;
    for (int i = 0; i < count; ++i) {
        windows->span[i] = span;
        windows->codeWindow[i] = window;
        const bool isWide = span == 512 && (window > 64 || window < 32);
        if (isWide) wide = 1;
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "aSW3,%d,%d,%d,%d", list->entries[i].prn,
                   span, window, isWide ? 1 : 0);
    }
    return wide;
}

// Both tests are independent, so one result can raise both counts. The caller must pass each
// strong satellite once, or its Doppler error weighs twice in the mean.
bool NvSearchUpdateCounts(SNvSearchContext* context, const SNvSearchResult& result, int listIndex,
                          const SNvSpThresholds* thresholds) {
    if (result.snr > thresholds->cfixMinSnr) ++context->weakCount;
    if (result.snr > thresholds->cfixReliableLevel) {
        ++context->strongCount;
        // From the first strong satellite on, the measured offset replaces the bias derived from
        // the request's drift; keeping both would apply two corrections.
        context->clockBias = 0.0f;
        context->dopplerSum += result.doppler - result.predictedDoppler;
        // The mean is cut to whole Hz because the correlator takes it as int16: errors of 120.5
        // and 124.0 Hz give 122.
        context->learnedOffset =
            std::trunc(context->dopplerSum / static_cast<float>(context->strongCount));
    }
    if (context->strongCount >= 6 || context->weakCount >= 7) return true;
    // Gives up from the sixth list position when nothing has passed either threshold. The index
    // counts list positions, including entries the loop skipped.
    return context->strongCount == 0 && context->weakCount == 0 && listIndex >= 5;
}

// Walks the results by PRN, so the set is in PRN order whatever the list order. Entry n of
// codeIndices belongs to entry n of the set.
void NvSearchBuildMeasurements(const SNvSearchContext* context, const SNvSnapRequest* request,
                               SNvMeasurementSet* set, int16_t* codeIndices, float reportThreshold,
                               const SNvSpThresholds* thresholds) {
    float differences[kNvSearchResults];
    int n = 0;
    for (int prn = 1; prn < kNvSearchResults; ++prn) {
        const SNvSearchResult& r = context->results[prn];
        // Written as a negated comparison so that a NaN ratio is dropped too.
        if (r.found != 1 || !(r.snr > reportThreshold)) continue;
        SNvSvMeasurement& m = set->entries[n];
        m = SNvSvMeasurement{};
        m.prn = static_cast<uint8_t>(prn);
        m.source = r.snr > thresholds->cfixReliableLevel ? 0 : 3;
        m.codePhase = r.codePhase;
        m.doppler = r.doppler;
        m.level = r.snr;
        codeIndices[n] = r.codeIndex;
        differences[n] = r.predictedDoppler - r.doppler;
        ++n;
    }
    set->count = static_cast<uint16_t>(n);
    set->kind = n > 0 ? 1 : 0;
    set->week = static_cast<int16_t>(request->timeTag.week);
    set->seconds = request->timeTag.seconds;
    set->nanoseconds = request->timeTag.nanoseconds;
    // The difference is predicted minus measured, the reverse of the learning sum, which matches
    // the sign NvSearchInit gives drift. Satellites measured 157.542 Hz above prediction yield
    // -0.1 ppm. The median keeps one false peak from pulling the estimate.
    set->driftCorrection = NvMedianFloat(differences, n, nullptr) * (1.0f / kNvSearchHzPerPpm);
    set->lengthMs = request->processLengthMs;
}

int32_t NvSearchSatellitesLoop(SNvSearchContext* context, const uint8_t* samples,
                               const SNvSnapRequest* request, int lengthMs, SNvMeasurementSet* set,
                               const SNvSpThresholds* thresholds, int16_t* codeIndices,
                               uint32_t flags, const std::atomic<int32_t>* cancel) {
    if (Cancelled(cancel)) return ENvSearchCancelled;
    if (lengthMs != 64 && lengthMs != 128 && lengthMs != 256 && lengthMs != 440 &&
        lengthMs != 512) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aSL1,%d", lengthMs);
        return ENvSearchBadLength;
    }
    if (context == nullptr || samples == nullptr || request == nullptr || set == nullptr ||
        thresholds == nullptr || codeIndices == nullptr) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aSL2");
        return ENvSearchLoopBadArgument;
    }
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "aSL3,%d,%d", lengthMs,
               request->predictedList.count);
    // Only the pointer is kept, so the snapshot must stay valid while the context is in use.
    context->samples = samples;
    std::memset(context->transposed, 0, sizeof context->transposed);
    NvSearchTransposeSamples(samples, context->transposed, lengthMs, 128);
    const float report = (flags & ENvSearchReportAll) != 0 ? 0.0f : thresholds->cfixMinSnr;
    const auto* bits = reinterpret_cast<const int8_t*>(request->predictedBits);
    const int count = ListCount(request);
    for (int i = 0; i < count; ++i) {
        NvSleep(1000);
        const SNvSatPrediction& sat = request->predictedList.entries[i];
        // The PRN indexes the results array, so it is checked before the first access.
        if (sat.prn < 1 || sat.prn >= kNvSearchResults) {
            NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aSL4,%d", sat.prn);
            continue;
        }
        const SNvSearchResult& before = context->results[sat.prn];
        // A repeated weak satellite is searched again; a strong one is not, since it would be
        // counted and summed twice.
        if (before.found == 1 && before.snr > thresholds->cfixReliableLevel)
            continue;  // listed twice
        int span = lengthMs;
        // A satellite flagged as measured, or two strong results already found, makes half the
        // span enough: 512 becomes 256.
        if ((sat.source & ENvSatMeasured) != 0 || context->strongCount > 1) {
            span /= 2;
            NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_SP, "", "aSL5,%d,%d", sat.prn, span);
        }
        context->span = static_cast<uint16_t>(span);
        if (Cancelled(cancel)) return ENvSearchCancelled;
        // After NvSearchInit at most one of clock bias and learned offset is non-zero, as the
        // first strong result swaps one for the other. The correlator's result for this PRN is
        // what the counting step below reads.
        const int32_t r = NvFreqDomainCorrelate(
            context, i, &request->predictedList, context->clockBias, bits, lengthMs, span,
            static_cast<int16_t>(context->learnedOffset), context->results,
            thresholds->cfixSmearAboveNoise, thresholds->cfixSmearBelowPeak, cancel);
        if (r == ENvSearchCancelled || Cancelled(cancel)) return ENvSearchCancelled;
        if (r != 0) continue;  // refused (traced): the entry stays as it was
        // Stopping early still builds the set from what was found; cancellation returns without
        // building it.
        if (NvSearchUpdateCounts(context, context->results[sat.prn], i, thresholds)) break;
    }
    NvSearchBuildMeasurements(context, request, set, codeIndices, report, thresholds);
    return 0;
}

int32_t NvSearchSatellites(SNvSearchContext* context, uint32_t workPadSize, const uint8_t* samples,
                           const SNvSnapRequest* request, int lengthMs,
                           const SNvSatTableEntry* table, uint16_t week, uint32_t seconds,
                           SNvMeasurementSet* set, const SNvSpThresholds* thresholds,
                           int16_t* codeIndices, float driftPpm, uint32_t flags,
                           int16_t* strongCount, const std::atomic<int32_t>* cancel) {
    SNvSearchWindows windows{};
    std::fill(std::begin(windows.span), std::end(windows.span), int16_t{256});
    std::fill(std::begin(windows.codeWindow), std::end(windows.codeWindow), 256);
    // Zeroed before the checks so that a refused or early cancelled call leaves 0.
    if (strongCount != nullptr) *strongCount = 0;
    int32_t check = 0;
    if (context == nullptr || samples == nullptr || request == nullptr || set == nullptr ||
        thresholds == nullptr || table == nullptr || codeIndices == nullptr ||
        strongCount == nullptr) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aSS1,%p,%p,%p,%p,%p,%p,%p",
                   static_cast<void*>(context), static_cast<const void*>(samples),
                   static_cast<const void*>(request), static_cast<void*>(set),
                   static_cast<const void*>(thresholds), static_cast<const void*>(table),
                   static_cast<void*>(codeIndices));
        check = ENvSearchBadArgument;
    } else if (workPadSize < NvSearchGetWorkPadSize()) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aSS2,%u", workPadSize);
        check = ENvSearchBadArgument;
    } else if (lengthMs != 512) {
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_SP, "", "aSS3,%d", lengthMs);
        // A list that is too long is only traced; check stays 0 and the search goes on.
        check = ENvSearchBadLength;
    } else if (request->predictedList.count > kNvSearchMaxListed) {
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_SP, "", "aSS4,%d", request->predictedList.count);
    }
    if (check != 0) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aSS5,%d", check);
        return check;
    }
    const int32_t wide =
        NvSearchSelectWindows(&request->predictedList, table, week, seconds, &windows);
    int32_t result = 0;
    if (wide == 0) {
        if (Cancelled(cancel)) return ENvSearchCancelled;
        result = NvSearchFft(context, workPadSize, samples, request, lengthMs, set, thresholds,
                             codeIndices, driftPpm, flags, &windows, cancel);
    } else {
        // The loop does not reset the context itself, so results and counts of an earlier run
        // would otherwise leak into this one.
        NvSearchInit(context, request, set);
        if (Cancelled(cancel)) return ENvSearchCancelled;
        // The strong count is copied out whatever this returns, so after a cancelled loop it
        // covers the satellites processed until then.
        result = NvSearchSatellitesLoop(context, samples, request, lengthMs, set, thresholds,
                                        codeIndices, flags, cancel);
    }
    *strongCount = context->strongCount;
    return result;
}
