// The autonomous start's first position: the snapshot position fix's time
// bias applied to the stored measurements and times, then the first fix
// condensed from the stored epochs by the navigation's regression (or, with
// none, from the snapshot fix's set), which becomes the engine's initial
// position, drift, fine time and clock.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <mutex>

#include "AutonomousPosition.h"
#include "AutonomousSearch.h"
#include "AutonomousTimeSync.h"
#include "FmClockDrift.h"
#include "FmContext.h"
#include "FmLevels.h"
#include "FmSatLists.h"
#include "FmTime.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmNavInfo.h"
#include "NvHistory.h"
#include "NvLock.h"
#include "NvLog.h"
#include "NvMemory.h"
#include "NvNavBits.h"
#include "NvNavTracking.h"
#include "NvOsSystemServices.h"
#include "NvTime.h"
#include "trnHeightCheck.h"
#include "trnRegression.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kAidingPosition = 0x100;
constexpr uint32_t kMinOrbits = 3;
constexpr NvStatus kNavFailed = -1127;
constexpr uint32_t kStatusBitMask = ~0x100u;

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}

// Now, in the decoded week once it is known.
SNvGpsTime Now(SNvEngineContext* c) {
    SNvGpsTime now{};
    NvFmCurrentGpsTime(c, &now);
    if (c->flow->autonomousFix.weekKnown.load() != 0) now.week = c->flow->autonomousFix.decodedWeek;
    return now;
}

}  // namespace

NvStatus UpdateClockBiasFineSync(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvAutonomousFixArea& fa = f.autonomousFix;
    c->aidingChanged.fetch_or(kAidingPosition);
    c->positionSource = ENvPositionAutonomous;
    NvFmFlowServices().aiding.aidingUpdatesApply(c);
    if (fa.weekKnown.load() != 0) {
        NvLockAcquire(c->maintenanceSnapResultsLock);
        f.firstFixSet.week = static_cast<int16_t>(fa.decodedWeek);
        NvLockRelease(c->maintenanceSnapResultsLock);
    }
    NvFmFlowServices().aiding.aidingUpdatesApply(c);

    const SNvGpsTime now = Now(c);
    NvFmFlowServices().core.navigationRestart(c);
    SNvSatPredictionList& predicted = c->snapRequest.predictedList;
    predicted = SNvSatPredictionList{};
    NvFmFlowServices().nav.predictVisibleSatellites(
        NvFmNavRecord(c), &now, NvFmAgpsElevationLimit(c), &predicted, kNvFlowSourcesAll, 0, 0);
    uint32_t ephemeris = 0, other = 0, longTerm = 0;
    NvFmCountByFlags(&predicted, &ephemeris, &other, &longTerm);
    if (ephemeris < kMinOrbits && longTerm < kMinOrbits) {
        std::atomic_ref<uint8_t>(f.autonomous.requiredEphemeris).fetch_add(1);
        FM_TRACE(NVLOG_ERROR, "aY0,%u,%u", ephemeris, longTerm);
        return ENvGeneralFailure;
    }
    fa.orbitCount = std::max(ephemeris, longTerm);
    // Rebuilt, not added to: the download marks every satellite whose orbit
    // it completed, those below the elevation limit too, and the mask picks
    // the satellites of the first position.
    fa.ephemerisCompleteMask.store(NvFmPredictedMask(&predicted));
    const SNvMeasurementSet first = NvFmFirstFixSet(c);
    fa.firstFixOrbitSats = NvFmMeasurementsInMask(first, fa.ephemerisCompleteMask.load());
    FM_TRACE(NVLOG_INFO, "aY1,%u,%u,0x%x,%u", ephemeris, longTerm, fa.ephemerisCompleteMask.load(),
             fa.firstFixOrbitSats);

    // The fix's time bias comes off every time the start kept.
    const int32_t ms = fa.timeBiasMs, ns = fa.timeBiasNs;
    NvTimeDeltaAdjust(-(ms * 1000 + ns / 1000));
    NvStatus st = NvFmHistoryBiasShift(c, ns, ms);
    NvFmBiasFromDetections(c, &f.downloadList.set, &predicted, f.downloadList.times, ns, ms);
    SNvTimeReference reference{};
    {
        std::lock_guard<std::mutex> hold(c->timeReferenceLock);
        NvFmTimeAddSeconds(&c->timeReference.time, ns, ms, 0.0);  // takes the bias off
        if (fa.weekKnown.load() != 0) c->timeReference.time.week = fa.decodedWeek;
        reference = c->timeReference;
    }
    if (st >= 0)
        st = NvFmFlowServices().core.timeReferenceSet(
            c, reference.counterLow, reference.counterHigh, reference.time.week,
            reference.time.seconds, reference.time.nanoseconds,
            static_cast<uint32_t>(NvFmTimeRefUncertaintyMs(reference)));
    if (st < 0) {
        std::atomic_ref<uint8_t>(f.autonomous.requiredEphemeris).fetch_add(1);
        FM_TRACE(NVLOG_ERROR, "aY2,%d", st);
    }
    return st;
}

uint32_t NvFmMeasurementsInMask(const SNvMeasurementSet& set, uint32_t mask) {
    uint32_t held = 0;
    for (uint32_t i = 0; i < set.count && i < kNvMaxMeasurements; ++i)
        if (NvFmPrnBit(set.entries[i].prn) & mask) ++held;
    return held;
}

namespace {

constexpr uint32_t kRunFirstSet = 0x10;
constexpr uint32_t kRunSnapshotSet = 0x12;
constexpr uint32_t kRunHistoryEpoch = 0x112;
constexpr uint32_t kRunRegression = 0x11A;
constexpr uint32_t kUncertaintyNoFixMs = 125000;
constexpr uint32_t kUncertaintyFixMs = 500;
constexpr uint32_t kQualityDegraded = 2;
constexpr uint32_t kOrbitsDriftFirst = 3;
constexpr uint32_t kRegressionMaxEpochSats = 6;
constexpr uint32_t kRegressionFewOrbits = 4;
constexpr uint32_t kRegressionFewOrbitsSats = 3;
constexpr uint32_t kMinRows = 3;
// The position fit's speed below which it takes every epoch's mean position.
constexpr double kStillBelowMps = 1.0;
constexpr int32_t kDpmPriority = 4;
constexpr int32_t kDpmRequestLevel = 7;
constexpr uint32_t kSavePosition = 0x1;
constexpr double kNsPerMetre = 3.3356409519815204;
constexpr double kPpmPerMetrePerS = 3.3356409519815204e-09 * 1e6;
constexpr double kDegreesPerRadian = 57.29577957855229;
constexpr uint32_t kClockRetryUs = 100000;
constexpr int32_t kClockReadFailed = -54;

SNvGpsTime SetTime(const SNvMeasurementSet& set) {
    return {static_cast<uint16_t>(set.week), set.seconds, set.nanoseconds};
}

double Seconds(const SNvGpsTime& t) {
    return static_cast<double>(t.week) * 604800.0 + t.seconds + t.nanoseconds * 1e-9;
}

// The engine's initial position: the last position, at the set's time.
void InitialPositionStore(SNvEngineContext* c, const SNvNavResult& sol, const SNvGpsTime& at) {
    c->positionSource = ENvPositionLast;
    c->initialPositionTime = at;
    c->initialLatitude = sol.latitude * kDegreesPerRadian;
    c->initialLongitude = sol.longitude * kDegreesPerRadian;
    c->initialAltitude = sol.altitude;
    std::copy(std::begin(sol.ecef), std::end(sol.ecef), std::begin(c->initialPositionEcef));
    FM_TRACE(NVLOG_DEBUG2, "aYa,%f,%f,%f", c->initialLatitude, c->initialLongitude,
             c->initialAltitude);
}

bool LastValidPosition(const SNvEngineContext* c) {
    return c->lastValidTime.week != 0;
}

NvStatus Validate(SNvEngineContext* c, uint32_t* quality) {
    const SNvNavResult& sol = c->navSolution;
    const double position[3] = {sol.latitude, sol.longitude, sol.altitude};
    return NvFmFlowServices().core.solutionValidate(c, position, kNvFirstFixMaxAltitude, 0.0,
                                                    sol.hdop, quality);
}

// A drift the first position puts into the tuning is the one it learnt:
// drift.XML keeps it for the next start once it is worth a save, with the
// time of the set it fixed on.
// The navigation's own epochs carry the old tuning's Dopplers: left beside
// the new ones, its velocity over several epochs took the whole drift for
// the crystal's again (-1.2 ppm on a car at 70 m/s), the tracking captures
// were tuned for it twice and lost their satellites.
void LearntDriftAdd(SNvEngineContext* c, double ppm, const SNvGpsTime& at) {
    NvFmInitialDriftAdd(c, ppm);
    if (c->resultHistory != nullptr) NvHistoryClear(c->resultHistory);
    NvFmLearntDriftSave(c, ppm, at);
}

// The snapshot fix's drift applied to every stored measurement, the
// history's code phases moved to the reference time. A crystal ppm fast
// showed every carrier ppm x L1 low: the tuning that takes ppm out brings
// them back up, and the Dopplers the table and the sets keep from the old
// tuning move up with them (moved down, they stood twice the drift off the
// carriers, 3.8 kHz at -1.2 ppm: the navigation took that for its drift and
// every hot start after the first position searched beside the satellites).
// Its pseudoranges grew by ppm x c a second, so older code phases move up.
void HistoryDriftApply(SNvEngineContext* c, double ppm, const SNvGpsTime& reference) {
    LearntDriftAdd(c, ppm, reference);
    NvFmSatTableApplyDrift(c, static_cast<float>(-ppm));
    const int32_t held = NvFmMeasurementHistoryEach(c, [&](SNvMeasurementSet* set) {
        NvFmMeasurementsDriftCorrect(set, -ppm);
        const auto dt = static_cast<float>(Seconds(reference) - Seconds(SetTime(*set)));
        NvFmMeasurementsCodePhaseShift(set, ppm, dt);
    });
    NvLockAcquire(c->maintenanceSnapResultsLock);
    NvFmMeasurementsDriftCorrect(&c->flow->firstFixSet, -ppm);
    NvLockRelease(c->maintenanceSnapResultsLock);
    FM_TRACE(NVLOG_DEBUG2, "aYb,%f,%d", ppm, held);
    c->flow->autonomousFix.driftPpm = 0.0;
}

struct RegressionResult {
    double clockBiasM = 0.0;
    double clockDriftMps = 0.0;
    bool driftValid = false;
};

// One history epoch's single fix; false when the epoch is not used.
bool EpochFix(SNvEngineContext* c, SNvMeasurementSet set, uint32_t mask, uint32_t* quality,
              bool* firstValid, float* accuracy) {
    NvFmMeasurementsKeepMask(&set, mask);
    NvFmFlowServices().core.navigationRestart(c);
    NvStatus st = NvFmFlowServices().nav.navRunFirstFix(c, &set, kRunHistoryEpoch,
                                                        static_cast<int32_t>(*quality), nullptr,
                                                        &c->navSolution, accuracy);
    if (!*firstValid && *quality != kQualityDegraded && LastValidPosition(c) && st >= 0 &&
        c->navSolution.satellitesUsed > 3) {
        const uint32_t before = *quality;
        Validate(c, quality);
        FM_TRACE(NVLOG_DEBUG2, "aYc,%u,%u", before, *quality);
        *firstValid = true;
        if (*quality != before) {
            NvFmFlowServices().core.navigationRestart(c);
            st = NvFmFlowServices().nav.navRunFirstFix(c, &set, kRunHistoryEpoch,
                                                       static_cast<int32_t>(*quality), nullptr,
                                                       &c->navSolution, accuracy);
        }
    }
    const SNvNavResult& sol = c->navSolution;
    if (st < 0) {
        FM_TRACE(NVLOG_ERROR, "aYd,%d", st);
        return false;
    }
    if (!NvFmFirstFixEpochUsable(st, sol.altitude, sol.satellitesUsed)) {
        FM_TRACE(NVLOG_ERROR, "aYe,%f,%u", sol.altitude, sol.satellitesUsed);
        return false;
    }
    if (c->dopMaxSat != 0 && sol.satellitesUsed <= c->dopMaxSat &&
        ((c->vdopLimit > 0.0f && sol.vdop > c->vdopLimit) ||
         (c->gdopLimit > 0.0f && sol.pdop > c->gdopLimit) ||
         (c->hdopLimit > 0.0f && sol.hdop > c->hdopLimit)))
        FM_TRACE(NVLOG_WARNING, "aYf,%u,%f,%f,%f", sol.satellitesUsed, sol.vdop, sol.pdop,
                 sol.hdop);
    return true;
}

float MeanLevel(const SNvMeasurementSet& set, uint32_t mask) {
    float sum = 0.0f;
    uint32_t n = 0;
    for (uint32_t i = 0; i < set.count && i < kNvMaxMeasurements; ++i) {
        if ((NvFmPrnBit(set.entries[i].prn) & mask) == 0) continue;
        sum += set.entries[i].level;
        ++n;
    }
    return n == 0 ? 0.0f : sum / static_cast<float>(n);
}

// The height the next navigation holds is the one the epochs agree on.
// Standing still, the position fit centres each earth-fixed axis on its own,
// and as those axes mix the horizontal with up, the epochs' horizontal scatter
// moves the fitted point's height: their heights are averaged. Moving, the fit
// extrapolates from its newest few epochs, so their heights are fitted as the
// height check fits its own; epochs that fail its spread or level limits
// leave no height and the next snapshot fix keeps its own.
void FirstPositionHeight(SNvEngineContext* c, const SNvRegressionPoint* rows,
                         const uint8_t (*heights)[40], int32_t count, bool moving) {
    if (!moving) {
        double sum = 0.0;
        for (int32_t i = 0; i < count; ++i) sum += rows[i].carried[1];
        c->firstFixHeight = sum / count;
        c->firstFixHeightPending = 1;
        FM_TRACE(NVLOG_DEBUG2, "aYm,%d,%f,%f", count, c->navSolution.altitude, c->firstFixHeight);
        return;
    }
    double estimate = c->navSolution.altitude;
    int16_t reject = 1;
    float meanVdop = 0.0f;
    int16_t meanSats = 0;
    const NvStatus st = NvFmFlowServices().nav.heightRegression(
        c->fmWorkPad.pointer, c->fmWorkPad.size, heights, (count - 1) % kNvHeightRingSize,
        count - 1, &estimate, &reject, &meanVdop, &meanSats);
    FM_TRACE(NVLOG_DEBUG2, "aYl,%d,%d,%f,%f", st, reject, c->navSolution.altitude, estimate);
    c->firstFixHeight = estimate;
    c->firstFixHeightPending = (st >= 0 && reject == 0) ? 1u : 0u;
}

// The first fix condensed from the stored epochs: -3 with fewer than 3
// usable ones.
NvStatus FirstFixRegression(SNvEngineContext* c, int32_t held, uint32_t mask, uint32_t* quality,
                            bool* firstValid, RegressionResult* out) {
    SNvAutonomousFixArea& fa = c->flow->autonomousFix;
    uint32_t wanted = std::min(fa.firstFixOrbitSats, kRegressionMaxEpochSats);
    if (fa.orbitCount == kRegressionFewOrbits && *quality == kQualityDegraded)
        wanted = std::min(fa.firstFixOrbitSats, kRegressionFewOrbitsSats);
    void* block = nullptr;
    const uint32_t bytes = static_cast<uint32_t>(held) * sizeof(SNvRegressionPoint);
    if (NvMemoryAllocate(&block, bytes, "FF", "FF", __FILE__, __LINE__) != ENvOk ||
        block == nullptr)
        return ENvNoMemory;
    auto* rows = static_cast<SNvRegressionPoint*>(block);

    void* entry = nullptr;
    NvHistoryGet(c->measurementHistory, 0, &entry);
    const SNvMeasurementSet newest = *static_cast<const SNvMeasurementSet*>(entry);
    const double t0 = Seconds(SetTime(newest));
    uint32_t valid = 0, four = 0, rich = 0;
    double weights = 0.0;
    int32_t count = 0;
    uint8_t heights[kNvHeightRingSize][40] = {};
    for (int32_t i = held - 1; i >= 0; --i) {
        entry = nullptr;
        if (NvHistoryGet(c->measurementHistory, -i, &entry) != ENvOk || entry == nullptr) continue;
        const SNvMeasurementSet set = *static_cast<const SNvMeasurementSet*>(entry);
        if (NvFmMeasurementsInMask(set, fa.ephemerisCompleteMask.load()) < wanted) continue;
        float accuracy = 0.0f;
        if (EpochFix(c, set, mask, quality, firstValid, &accuracy) &&
            c->navSolution.fixState == 0) {
            const SNvNavResult& sol = c->navSolution;
            ++valid;
            if (sol.satellitesUsed > 3) {
                weights += 1.0 / std::max(static_cast<double>(accuracy), 1e-9);
                if (sol.satellitesUsed == 4)
                    ++four;
                else
                    ++rich;
            }
            SNvRegressionPoint& row = rows[count++];
            std::copy(std::begin(sol.ecef), std::end(sol.ecef), std::begin(row.ecef));
            // The fit takes its velocity north, up, east.
            row.velocity[0] = sol.velocity[0];
            row.velocity[1] = sol.velocity[2];
            row.velocity[2] = sol.velocity[1];
            row.clock_drift = sol.navTerms[ENvNavTermClockDrift];
            row.clock_bias = sol.navTerms[ENvNavTermClockBias];
            row.time = Seconds(SetTime(set)) - t0;
            row.dop = sol.hdop;
            row.carried[0] = accuracy;
            row.carried[1] = sol.altitude;
            NvNavHeightRecordPut(
                heights, (count - 1) % kNvHeightRingSize,
                SNvHeightRecord{static_cast<int16_t>(sol.satellitesUsed), sol.altitude,
                                Seconds(SetTime(set)), sol.furtherDop, MeanLevel(set, mask)});
        }
        NvOsSleep(1);
    }
    NvStatus result = ENvGeneralFailure;
    if (static_cast<uint32_t>(count) >= kMinRows) {
        const double w = 1.0 / std::max(weights, 1e-9);
        SNvNavExternalSolution fit{};
        const NvStatus fitted = NvFmFlowServices().nav.regressionFit(
            c->fmWorkPad.pointer, c->fmWorkPad.size, rows, count, &fit);
        FM_TRACE(NVLOG_DEBUG2, "aYg,%d,%d,%f,%f", fitted, count, fit.clock_bias, fit.clock_drift);
        if (fitted != ENvGeneralError) {
            out->clockBiasM = fit.clock_bias;
            if (!out->driftValid) {
                out->clockDriftMps = fit.clock_drift;
                out->driftValid = true;
            }
            fit.clock_bias = 0.0;
            fit.clock_drift = 0.0;
            NvFmFlowServices().core.navigationRestart(c);
            SNvMeasurementSet last = newest;
            NvFmMeasurementsKeepMask(&last, mask);
            NvFmFlowServices().nav.navRunFirstFix(c, &last, kRunRegression,
                                                  static_cast<int32_t>(*quality), &fit,
                                                  &c->navSolution, nullptr);
            FirstPositionHeight(c, rows, heights, count,
                                std::hypot(fit.velocity[0], fit.velocity[1]) >= kStillBelowMps);
            fa.solutionGrade = NvFmFirstFixGrade(valid, rich, weights);
            FM_TRACE(NVLOG_DEBUG2, "aYh,%u,%u,%u,%f,%u", valid, four, rich, w, fa.solutionGrade);
            InitialPositionStore(c, c->navSolution, SetTime(newest));
            result = ENvOk;
        }
    } else {
        FM_TRACE(NVLOG_ERROR, "aYi,%d", count);
    }
    NvMemoryFree(&block, __FILE__, __LINE__);
    return result;
}

// The engine clock from the front end's counter against the reference.
void ClockSetFromFix(SNvEngineContext* c, const SNvTimeReference& reference) {
    const SNvAgpsHwTimeTag at{
        (static_cast<uint64_t>(reference.counterHigh) << 32) | reference.counterLow,
        reference.time.week, reference.time.seconds, reference.time.nanoseconds};
    SNvAgpsHwTimeTag now{};
    NvStatus st = NvFmFlowServices().hw.hwGetGpsTime(c->hw, &at, &now);
    if (st < 0) {
        NvOsSleep(kClockRetryUs);
        if (NvFmFlowServices().core.hardwareEventReport(c, kClockReadFailed) >= 0)
            st = NvFmFlowServices().hw.hwGetGpsTime(c->hw, &at, &now);
    }
    if (st >= 0) {
        const SNvGpsTime time{now.week, now.seconds, now.nanoseconds};
        FM_TRACE(NVLOG_DEBUG2, "aYj,%u,%u,%u", time.week, time.seconds, time.nanoseconds);
        NvFmFlowServices().core.setSystemTime(c, &time, kUncertaintyFixMs);
        NvFmClockDriftUpdate(c, &time, now.counter);
    } else {
        FM_TRACE(NVLOG_ERROR, "aYk,%d", st);
    }
    // Whether or not the clock moved, those waiting for the time go on.
    c->timeSet = 1;
    NvFmWakeMaintenance(c);
    if (c->timeSyncEvent != 0) NvEventSet(c->timeSyncEvent);
}

// The search and tracking part of the autonomous record, before its download
// list: the two search jobs' records (unless a job still holds one) and the
// download passes' last measurements.
void SearchAndTrackingClear(SNvFlowState& f) {
    SNvAutonomousRecord& a = f.autonomous;
    for (auto [job, type] : {std::pair{&a.searchJob, kNvSearchJobType},
                             std::pair{&a.additionJob, kNvAdditionSearchJobType}}) {
        const uint8_t state = job->header.state.load();
        if (state != ENvJobQueued && state != ENvJobRunning) NvFmSearchJobClear(job, type);
    }
    for (SNvSvMeasurement& m : a.lastMeasurements) m = SNvSvMeasurement{};
}

}  // namespace

NvStatus CalculateFirstPosition(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvAutonomousFixArea& fa = f.autonomousFix;
    // The computation is not to be starved.
    NvFmFlowServices().core.dpmUnregister(c, c->threadFm);
    NvFmFlowServices().core.dpmRegister(c, c->threadFm, kDpmPriority, 0, kDpmRequestLevel);
    NvFmFlowServices().core.setBasePriority(c, c->basePriority[1]);

    c->firstFixHeightPending = 0;
    const SNvGpsTime now = Now(c);
    SNvSatPredictionList& predicted = c->snapRequest.predictedList;
    predicted = SNvSatPredictionList{};
    NvFmFlowServices().nav.predictVisibleSatellites(
        NvFmNavRecord(c), &now, NvFmAgpsElevationLimit(c), &predicted, kNvFlowSourcesAll, 0, 0);
    c->positionUncertainty = kUncertaintyNoFixMs;
    const uint32_t mask = NvFmPredictedMask(&predicted) | fa.ephemerisCompleteMask.load();

    int32_t held = 0;
    if (c->measurementHistory != nullptr) NvHistoryGetCount(c->measurementHistory, &held);
    SNvMeasurementSet set{};
    void* newest = nullptr;
    if (held > 0 && NvHistoryGet(c->measurementHistory, 0, &newest) == ENvOk && newest != nullptr)
        set = *static_cast<const SNvMeasurementSet*>(newest);
    else
        held = 0;
    NvFmFlowServices().core.navResultsReset(c);

    bool driftApplied = false;
    if (fa.orbitCount == kOrbitsDriftFirst || held == 0) {
        HistoryDriftApply(c, fa.driftPpm, held > 0 ? SetTime(set) : SetTime(NvFmFirstFixSet(c)));
        driftApplied = true;
    }
    if (held == 0) set = NvFmFirstFixSet(c);

    NvFmFlowServices().core.navigationRestart(c);
    uint32_t quality = fa.positionQuality;
    bool firstValid = false;
    if (quality != kQualityDegraded && LastValidPosition(c)) {
        c->measurementSet = NvFmFirstFixSet(c);
        NvStatus st = ENvGeneralFailure;
        if (c->measurementSet.count >= 4)
            st = NvFmFlowServices().nav.navRunFirstFix(c, &c->measurementSet, kRunFirstSet,
                                                       static_cast<int32_t>(quality), nullptr,
                                                       &c->navSolution, nullptr);
        if (st < 0 || c->navSolution.satellitesUsed < 4) {
            FM_TRACE(NVLOG_DEBUG2, "aY4,%d,%u", st, c->navSolution.satellitesUsed);
        } else {
            uint32_t validated = 0;
            Validate(c, &validated);
            firstValid = true;
            if (quality == 0) quality = validated;
            FM_TRACE(NVLOG_DEBUG2, "aY5,%u", quality);
        }
    }

    NvStatus result = ENvOk;
    double clockBiasM = 0.0;
    bool biasFromRegression = false;
    if (held > 0) {
        RegressionResult fit;
        result = FirstFixRegression(c, held, mask, &quality, &firstValid, &fit);
        if (result >= 0 && driftApplied) {
            clockBiasM = fit.clockBiasM;
            biasFromRegression = true;
        } else if (!driftApplied) {
            const double d = fit.driftValid ? fit.clockDriftMps * kPpmPerMetrePerS : fa.driftPpm;
            LearntDriftAdd(c, d, SetTime(set));
            // The board is tuned anew for the drift added: the Dopplers the
            // satellite table keeps from the old tuning move with it. Left as
            // they were, a hot start took them for carriers of the new tuning
            // beside its own detections (the crystal's drift apart) and fixed
            // kilometres off. A crystal off by d showed every carrier -d x L1
            // from where it is; the tuning that takes d out puts it back by
            // d x L1 (moved the other way, the measured satellites were 12.6
            // kHz off after -4 ppm: a hot start found none of them and fixed
            // on four weak low ones, 143 m off).
            NvFmSatTableApplyDrift(c, static_cast<float>(-d));
            fa.driftPpm = 0.0;
            // The navigation drops the drift it holds, now in the tuning: kept
            // across its resets, it went on top of the tuning in the next
            // start's predictions (an aided start after a failed first
            // position searched every satellite the whole drift off).
            NvFmNavigationRestartWithoutDrift(c);
            FM_TRACE(NVLOG_DEBUG2, "aY6,%s,%f",
                     fit.driftValid ? "History Measures" : " Initial Pos", d);
        }
    } else {
        const SNvNavResult kept = c->navSolution;
        c->navSolution = SNvNavResult{};
        c->navSolution.navTerms[ENvNavTermClockBias] = kept.navTerms[ENvNavTermClockBias];
        c->navSolution.navTerms[ENvNavTermClockDrift] = kept.navTerms[ENvNavTermClockDrift];
        NvFmMeasurementsKeepMask(&set, mask);
        c->measurementSet = set;
        const NvStatus st = NvFmFlowServices().nav.navRunFirstFix(
            c, &set, kRunSnapshotSet, static_cast<int32_t>(quality), nullptr, &c->navSolution,
            nullptr);
        NvFmFlowServices().core.solutionQualityGrade(c, &c->navSolution, 0, &fa.solutionGrade);
        if (st < 0 || c->navSolution.satellitesUsed <= 2) {
            result = kNavFailed;
        } else if (c->navSolution.fixState == 0) {
            InitialPositionStore(c, c->navSolution, SetTime(set));
        }
    }
    SNvNavResult& sol = c->navSolution;
    if (!biasFromRegression) clockBiasM = sol.navTerms[ENvNavTermClockBias];
    char text[16];
    std::snprintf(text, sizeof text, "NVY-%4X", sol.fixState & kStatusBitMask);
    NvFmFlowServices().core.sendStatus(c, text);
    c->reportedWeek = kNvReportedWeekFirstFix;
    if (!NvFmFixStatusAccepted(sol.fixState) && result >= 0) result = kNavFailed;

    SNvTimeReference reference{};
    {
        std::lock_guard<std::mutex> hold(c->timeReferenceLock);
        reference = c->timeReference;
    }
    if (result >= 0) {
        const auto t = static_cast<int32_t>(clockBiasM * kNsPerMetre);
        c->timeBiasNs = t;
        c->measurementSet.kind = 2;
        NvTimeDeltaAdjust(-(t / 1000));
        {
            std::lock_guard<std::mutex> hold(c->timeReferenceLock);
            NvFmTimeAddSeconds(&c->timeReference.time, t, 0, 0.0);
            reference = c->timeReference;
        }
        NvFmFlowServices().core.timeReferenceSetFine(c, reference.counterLow, reference.counterHigh,
                                                     reference.time.week, reference.time.seconds,
                                                     reference.time.nanoseconds, 1);
        std::copy(std::begin(sol.ecef), std::end(sol.ecef), std::begin(c->initialPositionEcef));
        c->positionUncertainty = kUncertaintyFixMs;
        NvFmFlowServices().nav.predictCacheClear(c);
    }
    NvFmExtraSatsClear(&f.extraSats);
    if (result < 0) {
        c->firstFixHeightPending = 0;
        f.firstPositionFailed = 1;
        FM_TRACE(NVLOG_DEBUG2, "aY3,%d,%u,%d,%u", result, sol.satellitesUsed, set.count,
                 sol.fixState);
    } else {
        f.firstPositionFailed = 0;
        FM_TRACE(NVLOG_DEBUG2, "aY7,%u,%d", sol.satellitesUsed, fa.solutionGrade);
    }
    c->mantSaveRequest.fetch_or(kSavePosition);
    c->configChanged = 1;
    NvFmWakeMaintenance(c);

    ClockSetFromFix(c, reference);
    SearchAndTrackingClear(f);
    NvFmFlowServices().core.setBasePriority(c, c->basePriority[2]);
    NvFmFlowServices().core.dpmUnregister(c, c->threadFm);
    return ENvOk;
}

NvStatus RawAidingFilesSave(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    return previousResult;
}

namespace {

#define H(fn) \
    { .handler = fn }
constexpr int32_t kAny = ENvAnyFailure;

namespace PositionSyncRow {
enum : int16_t {
    UpdateClockBiasFineSync,
    CalculateFirstPosition,
    RawAidingFilesSave,
    SyncSMTermination,
    End
};
}  // namespace PositionSyncRow
const SNvStateTransition kPositionSyncToRawAidingFilesSave[] = {
    {ENvAborted, PositionSyncRow::RawAidingFilesSave}, {kAny, PositionSyncRow::RawAidingFilesSave}};
const SNvState kPositionSyncStates[] = {
    {ENvStateActionTransitions, H(UpdateClockBiasFineSync), 0, nullptr, 2,
     kPositionSyncToRawAidingFilesSave, 0, "UpdateClockBiasFineSync"},
    {ENvStateAction, H(CalculateFirstPosition), 0, nullptr, 0, nullptr, 0,
     "CalculateFirstPosition"},
    {ENvStateAction, H(RawAidingFilesSave), 0, nullptr, 0, nullptr, 0, "RawAidingFilesSave"},
    {ENvStateAction, H(SyncSMTermination), 0, nullptr, 0, nullptr, 0, "SyncSMTermination"},
};
static_assert(std::size(kPositionSyncStates) == PositionSyncRow::End);

#undef H

}  // namespace

const SNvStateMachine PositionSyncSM = {"PositionSyncSM", kPositionSyncStates,
                                        std::size(kPositionSyncStates)};
