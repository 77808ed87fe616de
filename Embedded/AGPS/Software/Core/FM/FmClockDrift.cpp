// Clock drift and bias of the flows.
#include "FmClockDrift.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "FmTime.h"
#include "NvAgpsADM.h"
#include "NvAidingCallbacks.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmFlows.h"
#include "NvHistory.h"
#include "NvLock.h"
#include "NvLog.h"
#include "NvThread.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kSecondsPerWeek = 604800;
constexpr double kChipsPerNanosecond = 0.001023;

// A measurement set's time moved back by the bias and its code phases by the
// bias's nanoseconds.
void SetBiasShift(SNvMeasurementSet& set, int32_t nanoseconds, int32_t milliseconds) {
    SNvGpsTime t{static_cast<uint16_t>(set.week), set.seconds, set.nanoseconds};
    // Whole seconds are split off so that the nanosecond argument fits 32 bits: with both parts at
    // their limits it stays below 2,000,000,000. A bias of 2500 ms and 300 ns becomes -2 s and
    // -500,000,300 ns.
    NvFmTimeAddNanoseconds(&t, -(milliseconds / 1000),
                           -((milliseconds % 1000) * 1000000 + nanoseconds));
    set.week = static_cast<int16_t>(t.week);
    set.seconds = t.seconds;
    set.nanoseconds = t.nanoseconds;
    const uint32_t n = std::min<uint32_t>(set.count, kNvMaxMeasurements);
    // Only the nanosecond part moves the code phases, because a whole millisecond is one full code
    // period of 1023 chips.
    for (uint32_t i = 0; i < n; ++i)
        if (set.entries[i].prn != 0)
            set.entries[i].codePhase = NvFmBiasWrap(set.entries[i].codePhase, -nanoseconds);
}

}  // namespace

// ---- Operations -------------------------------------------------------------------

int8_t NvFmDriftBinIndex(float drift) {
    // Gives odd indices that rise by 2 for every 2/3 of drift: 0 gives 13 and 1 gives 15. From
    // about 38.7 upward the index no longer fits eight bits.
    return static_cast<int8_t>(2 * static_cast<int>(std::trunc(1.5f * drift + 6.0f + 1.0f)) - 1);
}

// One parameter outside ±0.001 is enough for 1; three values near zero count as not set.
int NvFmClockParamsUsable(const float params[3]) {
    for (int i = 0; i < 3; ++i)
        if (!(params[i] > -0.001f && params[i] < 0.001f)) return 1;
    return 0;
}

// The first call only stores its pair, since a stored counter of 0 means there is none. Later
// calls add GPS time elapsed minus sampled time elapsed: 100 s of GPS time against 99,999,000
// ticks at 1 MHz adds 0.001 s. Without a clock frequency the old pair is kept, and the next call
// spans the longer interval.
NvStatus NvFmClockDriftUpdate(SNvEngineContext* context, const SNvGpsTime* time, uint64_t counter) {
    if (context == nullptr || time == nullptr) return ENvInvalidArgument;
    uint32_t hz = 0;
    if (NvFmFlowServices().hw.hwGetClockFrequency(context->hw, &hz) != ENvOk || hz == 0)
        return ENvOk;
    SNvFlowState& f = *context->flow;
    if (f.driftPairCounter != 0) {
        const int16_t weeks = static_cast<int16_t>(time->week - f.driftPairTime.week);
        const double gps =
            static_cast<double>(weeks) * kSecondsPerWeek +
            (static_cast<double>(time->seconds) - f.driftPairTime.seconds) +
            (static_cast<double>(time->nanoseconds) - f.driftPairTime.nanoseconds) * 1e-9;
        // The unsigned difference is read as signed, so a counter that went back gives a negative
        // time, not a huge one.
        const double sampled =
            static_cast<double>(static_cast<int64_t>(counter - f.driftPairCounter)) / hz;
        NvTimeRtcDeltaAdd(gps - sampled);
    }
    f.driftPairTime = *time;
    f.driftPairCounter = counter;
    return ENvOk;
}

// The move is added to the pending value, so several calls before a commit add up. The change flag
// is raised after the sum is stored.
void NvFmInitialDriftAdd(SNvEngineContext* c, double ppm) {
    {
        std::lock_guard<std::mutex> hold(c->settingsLock);
        c->pending.initialDriftPpm = static_cast<float>(c->pending.initialDriftPpm + ppm);
    }
    c->configChanged = 1;
}

// The limit is converted from Hz to ppm, so 100 Hz is about 0.063 ppm. The sign of the drift does
// not matter, and a drift exactly at the limit is not saved.
bool NvFmDriftWorthSaving(const SNvEngineContext* c, double ppm) {
    constexpr double kPpmPerHz = 1e6 * 6.347513678891978e-10;
    return std::fabs(ppm) > c->driftMinDiffToSaveHz * kPpmPerHz;
}

void NvFmLearntDriftSave(SNvEngineContext* c, double ppm, const SNvGpsTime& at) {
    if (!NvFmDriftWorthSaving(c, ppm)) return;
    // Stamped before the request: the maintenance thread writes it with the drift.
    c->calibrationTime = at;
    c->mantSaveRequest.fetch_or(kNvSaveDrift);
}

// The remainder keeps the sign of its operand, hence the added period. A phase of 0.5 moved by
// -1000 ns gives -0.523 and wraps to 1022.477.
float NvFmBiasWrap(float codePhase, double biasNs) {
    double chips = std::fmod(codePhase + biasNs * kChipsPerNanosecond, 1023.0);
    if (chips < 0.0) chips += 1023.0;
    return static_cast<float>(chips);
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
    const bool best = c->flow->bestSnap.valid != 0;
    if (best) {
        const SNvMeasurementSet& set = c->flow->firstFixSet;
        at = {static_cast<uint16_t>(set.week), set.seconds, set.nanoseconds};
    }
    // The time has been copied by now, so the lock is not held during the calls below.
    NvLockRelease(c->maintenanceSnapResultsLock);
    // Without a best result the current time serves, provided an initial time was set; with
    // neither, there is no time to ask the service for, and the ageing error alone is returned.
    if (!best && c->initialTime.week != 0) {
        NvTimeNow(&at);
    } else if (!best) {
        FM_TRACE(NVLOG_INFO, "aI6,%f", static_cast<double>(c->ageingErr));
        return c->ageingErr;
    }
    float drift = 0.0f;
    NvFmFlowServices().core.driftForSearch(c, &drift, &at);
    return drift;
}

// Each call shifts the stored sets again, so a given bias must be applied once only. The limit on
// nanoseconds keeps the sum in SetBiasShift within 32 bits.
NvStatus NvFmHistoryBiasShift(SNvEngineContext* context, int32_t nanoseconds,
                              int32_t milliseconds) {
    if (context == nullptr || nanoseconds <= -1000000000 || nanoseconds >= 1000000000)
        return ENvInvalidArgument;
    if (context->flow->firstFixSet.kind != 0)
        SetBiasShift(context->flow->firstFixSet, nanoseconds, milliseconds);
    SNvHistory* history = context->measurementHistory;
    if (history == nullptr) return ENvOk;
    // The loop below treats each history entry as a whole measurement set, so smaller entries
    // would be written past their end.
    if (history->entrySize < static_cast<int32_t>(sizeof(SNvMeasurementSet)))
        return ENvInvalidArgument;
    // Index 0 and then negative indices are visited until the history refuses one.
    for (int32_t i = 0;; --i) {
        void* entry = nullptr;
        if (NvHistoryGet(history, i, &entry) != ENvOk) break;
        SetBiasShift(*static_cast<SNvMeasurementSet*>(entry), nanoseconds, milliseconds);
    }
    return ENvOk;
}

// The times array must reach the highest PRN in the list, up to 32 entries. A satellite without a
// usable prediction is traced and skipped, and its earlier result stays as it was.
NvStatus NvFmBiasFromDetections(SNvEngineContext* context, const SNvMeasurementSet* list,
                                const SNvSatPredictionList* predicted, const SNvGpsTime* times,
                                int32_t nanoseconds, int32_t milliseconds) {
    if (context == nullptr || list == nullptr || predicted == nullptr || times == nullptr ||
        nanoseconds <= -1000000000 || nanoseconds >= 1000000000)
        return ENvInvalidArgument;
    SNvAwtArea& awt = context->flow->awt;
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
        // Only the part of the range within one code period can be compared with a code phase. A
        // range of 21,000,000 m leaves 14,528 m beyond 70 whole milliseconds, or about 49.57
        // chips.
        const double rangeChips =
            std::fmod(static_cast<double>(prediction->range), kMetresPerMs) / kMetresPerMs * 1023.0;
        // The NC fix's results, which aiding while tracking reads on its own thread.
        std::lock_guard<std::mutex> hold(awt.ncfixLock);
        // Results are indexed by the PRN itself, but times and the result bits by PRN - 1.
        SNvAwtNcfixResult& r = awt.ncfixResult[m.prn];
        r.codePhaseCorrection = static_cast<float>(measured - rangeChips);
        r.dopplerCorrection = m.doppler - prediction->doppler;
        r.measuredAt = times[m.prn - 1];
        NvFmTimeAddNanoseconds(&r.measuredAt, -(milliseconds / 1000),
                               -((milliseconds % 1000) * 1000000 + nanoseconds));
        r.quality = m.level;
        // The bit is set once the fields are complete and while the lock is still held, so a
        // reader that takes the lock finds the flag and its data together.
        awt.ncfixResults.fetch_or(1u << (m.prn - 1));
        FM_TRACE(NVLOG_INFO, "aHh,%d,%f,%f,%d", m.prn, static_cast<double>(r.codePhaseCorrection),
                 static_cast<double>(r.dopplerCorrection), milliseconds);
    }
    return ENvOk;
}
