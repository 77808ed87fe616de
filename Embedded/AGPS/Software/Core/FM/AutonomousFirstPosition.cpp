// The autonomous start's first position: the snapshot position fix's time
// bias applied to the stored measurements and times, then the first fix
// from the newest stored epoch, committed as the engine's position and fine
// time.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>

#include "AutonomousPosition.h"
#include "AutonomousTimeSync.h"
#include "FmUtils.h"
#include "HotStart.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvHistory.h"
#include "NvLock.h"
#include "NvLog.h"
#include "NvNavBits.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kAidingPosition = 0x100;
constexpr uint32_t kMinOrbits = 3;
constexpr NvStatus kNavFailed = -1127;
constexpr uint32_t kStatusBitMask = ~0x100u;

SNvEngineContext* Ctx(void* context) { return static_cast<SNvEngineContext*>(context); }
const SNvFmFlowServices& S() { return NvFmFlowServices(); }

// Now, in the decoded week once it is known.
SNvGpsTime Now(SNvEngineContext* c) {
    SNvGpsTime now{};
    NvFmCurrentGpsTime(c, &now);
    if (c->flow.autonomousFix.weekKnown.load() != 0) now.week = c->flow.autonomousFix.decodedWeek;
    return now;
}

SNvMeasurementSet FirstFixSet(SNvEngineContext* c) {
    NvLockAcquire(c->maintenanceSnapResultsLock);
    const SNvMeasurementSet set = c->flow.firstFixSet;
    NvLockRelease(c->maintenanceSnapResultsLock);
    return set;
}

}  // namespace

NvStatus UpdateClockBiasFineSync(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = c->flow;
    SNvAutonomousFixArea& fa = f.autonomousFix;
    c->aidingChanged.fetch_or(kAidingPosition);
    c->positionSource = ENvPositionAutonomous;
    S().aidingUpdatesApply(c);
    if (fa.weekKnown.load() != 0) {
        NvLockAcquire(c->maintenanceSnapResultsLock);
        f.firstFixSet.week = static_cast<int16_t>(fa.decodedWeek);
        NvLockRelease(c->maintenanceSnapResultsLock);
    }
    S().aidingUpdatesApply(c);

    const SNvGpsTime now = Now(c);
    S().navigationRestart(c);
    SNvSatPredictionList& predicted = c->snapRequest.predictedList;
    predicted = SNvSatPredictionList{};
    S().predictVisibleSatellites(NvFmNavRecord(c), &now, c->working.elevationLimitRad, &predicted, kNvFlowSourcesAll,
                                 0, 0);
    uint32_t ephemeris = 0, other = 0, longTerm = 0;
    NvFmCountByFlags(&predicted, &ephemeris, &other, &longTerm);
    if (ephemeris < kMinOrbits && longTerm < kMinOrbits) {
        std::atomic_ref<uint8_t>(f.autonomous.requiredEphemeris).fetch_add(1);
        FM_TRACE(NVLOG_ERROR, "aY0,%u,%u", ephemeris, longTerm);
        return ENvGeneralFailure;
    }
    fa.ephemerisCompleteMask.fetch_or(NvFmPredictedMask(&predicted));
    FM_TRACE(NVLOG_INFO, "aY1,%u,%u,0x%x", ephemeris, longTerm, fa.ephemerisCompleteMask.load());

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
        st = S().timeReferenceSet(c, reference.counterLow, reference.counterHigh, reference.time.week,
                                  reference.time.seconds, reference.time.nanoseconds,
                                  static_cast<uint32_t>(NvFmTimeRefUncertaintyMs(reference)));
    if (st < 0) {
        std::atomic_ref<uint8_t>(f.autonomous.requiredEphemeris).fetch_add(1);
        FM_TRACE(NVLOG_ERROR, "aY2,%d", st);
    }
    return st;
}

bool NvFmFirstPositionAccepted(NvStatus result, const SNvNavResult& solution) {
    return result >= 0 && solution.satellitesUsed >= kMinOrbits && NvFmFixStatusAccepted(solution.fixState) &&
           NvFmFirstFixEpochUsable(result, solution.altitude, solution.satellitesUsed);
}

NvStatus CalculateFirstPosition(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = c->flow;
    SNvAutonomousFixArea& fa = f.autonomousFix;
    const SNvGpsTime now = Now(c);
    SNvSatPredictionList& predicted = c->snapRequest.predictedList;
    predicted = SNvSatPredictionList{};
    S().predictVisibleSatellites(NvFmNavRecord(c), &now, c->working.elevationLimitRad, &predicted, kNvFlowSourcesAll,
                                 0, 0);
    const uint32_t orbits = NvFmPredictedMask(&predicted) | fa.ephemerisCompleteMask.load();

    // The newest stored epoch, else the set of the snapshot position fix.
    int32_t held = 0;
    if (c->measurementHistory != nullptr) NvHistoryGetCount(c->measurementHistory, &held);
    SNvMeasurementSet set{};
    void* newest = nullptr;
    if (held > 0 && NvHistoryGet(c->measurementHistory, 0, &newest) == ENvOk && newest != nullptr)
        set = *static_cast<const SNvMeasurementSet*>(newest);
    else
        set = FirstFixSet(c);
    NvFmMeasurementsDriftCorrect(&set, fa.driftPpm);
    NvFmMeasurementsKeepMask(&set, orbits);

    S().navigationRestart(c);
    c->measurementSet = set;
    const NvStatus st = S().runNavSolution(c);
    const SNvNavResult& sol = c->navSolution;
    char text[16];
    std::snprintf(text, sizeof text, "NVY-%4X", sol.fixState & kStatusBitMask);
    S().sendStatus(c, text);
    const bool accepted = NvFmFirstPositionAccepted(st, sol);
    FM_TRACE(NVLOG_DEBUG2, "aY3,%d,%u,%d,%u", st, sol.satellitesUsed, set.count, sol.fixState);
    if (accepted) {
        NvFmSnapFixClock(c);
        std::copy(std::begin(sol.ecef), std::end(sol.ecef), std::begin(c->initialPositionEcef));
        c->initialPositionTime = sol.time;
        c->positionSource = ENvPositionLast;
        S().snapSolutionCommit(c, 1);
        f.firstPositionFailed = 0;
    } else {
        f.firstPositionFailed = 1;
    }
    {
        std::lock_guard<std::mutex> hold(f.extraSats.lock);
        f.extraSats.count = 0;
        for (SNvExtraSat& e : f.extraSats.records) e = SNvExtraSat{};
    }
    // Whoever waits for the time is woken, fixed or not.
    if (c->timeSyncEvent != 0) NvEventSet(c->timeSyncEvent);
    return ENvOk;
}

NvStatus RawAidingFilesSave(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    return previousResult;
}

namespace {

#define H(fn) {.handler = fn}
constexpr int32_t kAny = ENvAnyFailure;

const SNvStateTransition kTo2[] = {{ENvAborted, 2}, {kAny, 2}};
const SNvState kPositionSyncStates[] = {
    {ENvStateActionTransitions, H(UpdateClockBiasFineSync), 0, nullptr, 2, kTo2, 0, "UpdateClockBiasFineSync"},
    {ENvStateAction, H(CalculateFirstPosition), 0, nullptr, 0, nullptr, 0, "CalculateFirstPosition"},
    {ENvStateAction, H(RawAidingFilesSave), 0, nullptr, 0, nullptr, 0, "RawAidingFilesSave"},
    {ENvStateAction, H(SyncSMTermination), 0, nullptr, 0, nullptr, 0, "SyncSMTermination"},
};

#undef H

}  // namespace

const SNvStateMachine PositionSyncSM = {"PositionSyncSM", kPositionSyncStates, std::size(kPositionSyncStates)};
