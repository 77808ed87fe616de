// The aided cold start's fixes from correlator-channel captures: the
// range-Doppler fix of the measured satellites and the compressed-solution
// fix of the predicted ones.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "AidedColdStart.h"
#include "AutonomousDownload.h"
#include "AutonomousSubframe.h"
#include "AutonomousTimeSync.h"
#include "FmContext.h"
#include "FmTime.h"
#include "HotStart.h"
#include "NvErrorText.h"
#include "NvFm.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvLog.h"
#include "NvNcFix.h"
#include "Tracking.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}

void FilterLowSatellites(SNvEngineContext* c) {
    if (c->measurementSet.count > 6)
        NvFmElevationFilter(&c->measurementSet, &c->snapRequest.predictedList,
                            c->working.elevationLimitRad, &c->flow->tracking.droppedLowSats);
}

// Satellites of a range-Doppler fix whose ranges outnumber its unknowns.
constexpr uint16_t kCheckedFixSats = 4;

// An accepted fix becomes the engine's position, then is committed.
NvStatus Adopt(SNvEngineContext* c, uint32_t publish) {
    const SNvNavResult& sol = c->navSolution;
    std::memcpy(c->initialPositionEcef, sol.ecef, sizeof(c->initialPositionEcef));
    c->initialPositionTime = sol.time;
    c->positionSource = ENvPositionLast;
    return NvFmFlowServices().core.snapSolutionCommit(c, publish);
}

}  // namespace

NvStatus NvFmRangeDopplerFix(SNvEngineContext* c) {
    uint32_t& quality = c->flow->autonomousFix.positionQuality;
    NvFmFlowServices().core.navigationRestart(c);
    NvFmRegressionOptionSet(c);
    FilterLowSatellites(c);
    if (c->measurementSet.count < 6) quality = 2;
    c->solutionFlags &= ~kNvSolutionFlagKeepClock;
    c->navQualityWord = quality;
    const NvStatus st = NvFmFlowServices().nav.runNavSolution(c);
    c->navQualityWord = 0;
    quality = 0;
    const NvStatus refused = NvFmSnapFixRefusal(c, st, false);
    if (refused < 0) return refused;
    // Committed, the fix sets the clock by its bias. From three satellites
    // the ranges and the height leave nothing over to show an alias: on a
    // crystal beyond the aided window three gave one 113 km from a position
    // known to 2 km, its clock 68 km off. Such a fix may move the position
    // only as far as the aiding is trusted; with more satellites a host's
    // position far off is corrected as before.
    if (c->navSolution.satellitesUsed < kCheckedFixSats && NvFmSnapFixBeyondStoredPosition(c)) {
        FM_TRACE(NVLOG_WARNING, "aAcD,%d", c->navSolution.satellitesUsed);
        return EAgpsErrNav;
    }
    c->flow->firstPositionFailed = 0;
    NvFmSnapFixClock(c);
    return st;
}

NvStatus NvFmCompressFix(SNvEngineContext* c) {
    const NvStatus st = NvFmSnapFixTwice(c, false);
    if (st < 0) return st;
    NvFmSnapFixClock(c);
    NvFmFlowServices().core.navInfoPublish(c, &c->measurementSet, &c->navSolution,
                                           &c->snapRequest.predictedList);
    SNvAutonomousFixArea& fa = c->flow->autonomousFix;
    NvFmFlowServices().core.solutionQualityGrade(c, &c->navSolution, fa.positionQuality,
                                                 &fa.solutionGrade);
    return st;
}

namespace {

// A fix state: the fix, then the adoption and commit of an accepted one.
NvStatus FixState(void* context, NvStatus previousResult, NvStatus (*fix)(SNvEngineContext*),
                  uint32_t publish) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    NvStatus st = fix(c);
    if (st >= 0) st = Adopt(c, publish);
    FM_TRACE(NVLOG_INFO, "aAcC,%d,%s,%d", publish, st >= 0 ? "Success" : "Failed", st);
    return st;
}

}  // namespace

NvStatus RangeDopplerNavSolution(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    return FixState(context, previousResult, NvFmRangeDopplerFix, 0);
}

NvStatus CompressSolutionNavSolution(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    return FixState(context, previousResult, NvFmCompressFix, 1);
}

// ---- Initial position -------------------------------------------------------------------

namespace {

constexpr float kSecondsPerMetre = 3.335641e-9f;
constexpr uint32_t kFixSourcesAll = 11;
constexpr uint32_t kCoarseConsensus = 3;
constexpr uint16_t kAllSubframes = 7;
constexpr NvStatus kFixFailed = ENvFatalError;

SNvAidedColdStartArea& Area(SNvEngineContext* c) {
    return c->flow->aided;
}

const SNvSvMeasurement* Measured(const SNvMeasurementSet& set, uint8_t prn) {
    for (uint32_t i = 0; i < std::min<uint32_t>(set.count, kNvMaxMeasurements); ++i)
        if (set.entries[i].prn == prn) return &set.entries[i];
    return nullptr;
}

}  // namespace

NvStatus NvFmAcsSnapshotFix(SNvEngineContext* c, double position[3]) {
    SNvAidedColdStartArea& a = Area(c);
    FM_TRACE(NVLOG_INFO, "aAf0,%d", a.currentSat);
    SNvFixSatTable& table = c->flow->fixSats;
    table = SNvFixSatTable{};
    SNvMeasurementSet& fixSet = c->flow->firstFixSet;
    fixSet = SNvMeasurementSet{};
    float edges[kNvNcFixSatellites] = {};
    SNvGpsTime times[kNvNcFixSatellites] = {};
    SNvNcFixSatList list{};
    list.mode = 1;
    // The height row holds the fix to the height the host gave (or a saved
    // fix left); without one, to the ellipsoid.
    double height = 0.0;
    if (NvFmKnownAltitude(c, &height)) list.heightM = static_cast<float>(height);
    uint32_t mask = 0;
    const SNvMeasurementSet set = c->measurementSet;
    const SNvGpsTime setTime = NvFmSetTime(set);
    // The fix reads a bit phase on the GPS time's 20-ms grid (when an edge
    // arrives, modulo 20 ms); the bit edge is counted from the snapshot's
    // first sample, which lies anywhere on that grid.
    const double startOnGridMs =
        std::fmod(std::fmod(setTime.seconds, 20.0) * 1000.0 + setTime.nanoseconds * 1e-6, 20.0);
    for (uint32_t i = 0; i < std::min<uint32_t>(a.currentSat, kNvAidedHowRecords); ++i) {
        const SNvAidedHowRecord& rec = a.how[i];
        const SNvSvMeasurement* m = rec.prn != 0 ? Measured(set, rec.prn) : nullptr;
        if (rec.status == ENvHowUnverified || m == nullptr || rec.prn > 32) continue;
        if (table.count >= kNvFixSatEntries || list.count >= kNvNcFixMaxListEntries) break;
        mask |= 1u << (rec.prn - 1);
        const float bitPhase = static_cast<float>(std::fmod(rec.bitEdgeMs + startOnGridMs, 20.0));
        edges[rec.prn - 1] = bitPhase;
        times[rec.prn - 1] = setTime;
        const float travelMs = rec.rangeM * kSecondsPerMetre * 1000.0f;
        SNvFixSatEntry& e = table.entries[table.count++];
        e.prn = rec.prn;
        e.subframeSeen = kAllSubframes;
        e.captureTime = setTime;
        e.firstMeasurementTime = setTime;
        e.howBitOffset = 0;
        e.bitEdgeMs = rec.bitEdgeMs;
        e.doppler = m->doppler;
        e.codePhase = m->codePhase;
        e.frameTimeMs = rec.transmitOffsetMs + travelMs;
        e.result = 0;
        e.valid = 1;
        SNvNcFixSatEntry& l = list.entries[list.count++];
        l.satellite = rec.prn;
        l.usable = 1;
        l.observation = {setTime.seconds, setTime.nanoseconds, bitPhase,
                         m->doppler,      m->codePhase,        travelMs};
        fixSet.entries[fixSet.count++] = *m;
    }
    fixSet.week = set.week;
    fixSet.seconds = set.seconds;
    fixSet.nanoseconds = set.nanoseconds;
    SNvNcFixSolution solution{};
    uint32_t rejected = 0, errors = 0, above = 0;
    double pdop[2] = {}, hdop[2] = {}, vdop[2] = {};
    int32_t used = 0;
    const NvStatus st = NvFmFlowServices().nav.ncFixComputePosition(
        c->fmWorkPad.pointer, c->fmWorkPad.size, c->predictedSatInfo, edges, times, &fixSet,
        &setTime, &list, &solution, mask, &rejected, &errors, pdop, hdop, vdop,
        NvFmAgpsElevationLimit(c), &used, &above);
    FM_TRACE(NVLOG_DEBUG1, "aAf1,%d,%f,%f,%f,%d", st, solution.clockBias * 1000.0, hdop[0], vdop[0],
             used);
    if (st < 0) {
        FM_TRACE(NVLOG_WARNING, "aAf2,%d,%d", st, errors);
        for (uint32_t i = 0; i < table.count; ++i)
            if (rejected & (1u << (table.entries[i].prn - 1)))
                FM_TRACE(NVLOG_DEBUG1, "aAf3,%d", table.entries[i].prn);
        table.retimeMask = rejected;
        return st;
    }
    position[0] = solution.x;
    position[1] = solution.y;
    position[2] = solution.z;
    return st;
}

bool NvFmStoredPositionKnown(const SNvEngineContext* c) {
    const uint32_t source = c->positionSource;
    return (source == ENvPositionConfig || source == ENvPositionAiding ||
            source == ENvPositionLast) &&
           c->positionUncertainty.load() != kNvNoPosition && NvFmPositionIsSet(c);
}

NvStatus InitialPosition(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    double position[3] = {};
    NvStatus st;
    if (NvFmStoredPositionKnown(c)) {
        // The stored position is the first position; the subframe jobs of
        // the hand-over-word capture are done with before it is taken.
        if (c->jobe != nullptr)
            NvJobsExecutorWaitType(c->jobe, kNvSubframeJobType, kNvDownloadSubFrameJobType);
        std::memcpy(position, c->initialPositionEcef, sizeof(position));
        FM_TRACE(NVLOG_INFO, "aAf5,%f,%f,%f", position[0], position[1], position[2]);
        SNvGpsTime now{};
        st = NvFmCurrentGpsTime(c, &now);
    } else {
        st = NvFmAcsSnapshotFix(c, position);
    }
    const SNvGpsTime setTime = NvFmSetTime(c->measurementSet);
    if (st >= 0) {
        std::memcpy(c->receivedPositionEcef, position, sizeof(position));
        c->aidingChanged.fetch_or(kNvAidingPositionChanged);
        c->positionSource = ENvPositionAutonomous;
        c->initialPositionTime = setTime;
        st = NvFmFlowServices().aiding.aidingUpdatesApply(c);
        c->positionUncertainty = kNvAcsFineTimeMs;
    } else {
        st = kFixFailed;
    }
    NvFmFlowServices().core.navigationRestart(c);
    SNvGpsTime at = setTime;
    c->snapRequest.predictedList = SNvSatPredictionList{};
    NvFmFlowServices().nav.predictVisibleSatellites(
        NvFmNavRecord(c), &at, 0.0, &c->snapRequest.predictedList, kFixSourcesAll, 1, 1);
    FM_TRACE(NVLOG_INFO, "aAf4,%s,%d", st >= 0 ? "Success" : "Failed", st);
    return st;
}

int NvFmInitialPositionGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    return !NvFmAcsFineTime(c) && Area(c).consensusCount >= static_cast<int32_t>(kCoarseConsensus);
}

int NvFmRangeDopplerGuard(uintptr_t, void* context, uint32_t repeatCount, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult) || !NvFmAcsFineTime(c)) return 0;
    if (repeatCount == 0) return Area(c).correlationDone != 0 && NvFmAcsMeasuredCount(c) >= 3;
    return repeatCount <= 2;
}

// ---- Correlator-channel captures ------------------------------------------------------------

namespace {

constexpr float kChannelOffsetS = 0.68f;
constexpr uint32_t kChannelLengthMs = 512;
constexpr uint8_t kChannelTaps = 15;
constexpr uint8_t kChannelSubBlockMs = 2;

void ChannelCapture(SNvEngineContext* c) {
    SNvSnapRequest& r = c->snapRequest;
    r.timingOffsetS = kChannelOffsetS;
    c->tagUpdatesReference = 1;
    r.snapTracking = 1;
    r.snapLengthMs = kChannelLengthMs;
    r.processLengthMs = kChannelLengthMs;
    r.blockLengthMs = 0;
    r.snapPeriodTenths = 1;
    r.tapsPerChannel = kChannelTaps;
    r.detectOnly = 0;
    c->snapshotKind = ENvSnapSingle;
}

}  // namespace

NvStatus RangeDopplerSolutionPrepareSnap(uintptr_t, void* context, NvStatus previousResult,
                                         uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    // The detection replaces the measurement set the job merges into: the
    // job must have ended first.
    if (Area(c).jobDone.load() == 0) NvFmAcsStopJob(c);
    ChannelCapture(c);
    c->snapRequest.subBlockMs = kChannelSubBlockMs;
    return ENvOk;
}

NvStatus CompressSolutionPrepareSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    if (Area(c).jobDone.load() == 0) NvFmAcsStopJob(c);
    ChannelCapture(c);
    return ENvOk;
}

NvStatus RangeDopplerSolutionRequestSnap(uintptr_t, void* context, NvStatus previousResult,
                                         uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    return NvFmFlowServices().core.snapRequest(c, 1,
                                               NvFmFlowServices().core.rangeDopplerSnapPrepare);
}

NvStatus CompressSolutionRequestSnap(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    return NvFmFlowServices().core.snapRequest(c, 1, NvFmCompressSnapPrepare);
}

NvStatus RangeDopplerSolutionDoStcNc(uintptr_t, void* context, NvStatus, uintptr_t) {
    // The aided start's fix is made from these code phases alone: a weak
    // satellite at 5 kHz placed at its largest cell put one 115 m off.
    return NvFmChannelSnapDetect(Ctx(context), false, true);
}

NvStatus CompressSolutionDoStcNc(uintptr_t, void* context, NvStatus, uintptr_t) {
    return NvFmChannelSnapDetect(Ctx(context), true, true);
}
