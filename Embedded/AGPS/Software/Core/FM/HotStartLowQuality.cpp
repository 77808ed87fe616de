// The hot start's confirmation of a taken result: one more channel capture,
// the satellites that disagree with the result dropped, two solutions and
// their checks, then the commit.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "FmContext.h"
#include "FmLevels.h"
#include "FmSharedStates.h"
#include "HotStart.h"
#include "NvErrorText.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvLog.h"
#include "NvStcNc.h"
#include "Tracking.h"

#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxAltitudeM = 6000.0;
constexpr double kMinAltitudeM = -450.0;
constexpr double kNsPerMetre = 3.3356409519815204;
constexpr double kPpmPerMetrePerS = 0.0033356409519815205;
constexpr uint32_t kMinSolutionSats = 3;
constexpr uint32_t kFilterKeepMin = 3;
constexpr uint32_t kSpotLengthMs = 512;
constexpr uint32_t kTrackLengthMs = 128;
constexpr float kAlignmentOffsetS = 0.68f;
constexpr uint16_t kTapsPerChannel = 15;
constexpr int32_t kSubBlockMs = 2;
constexpr uint32_t kDetectWorkBytes = kNvDetectDataOffset + 256 * 1024;
constexpr float kTableLevel = 5.0f;
constexpr uint32_t kDistanceFactor = 5;
// The navigation's clock terms of a solution: bias (m) and drift (m/s).
constexpr int kClockBiasTerm = 0;
constexpr int kClockDriftTerm = 1;

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}
SNvHotStartArea& Area(SNvEngineContext* c) {
    return c->flow->hotStart;
}

// Returns the first entry with this PRN, or null. The pointer leads into the set, so it holds only
// as long as the set is not rewritten. The count is capped at the array's size before the walk.
const SNvSvMeasurement* Find(const SNvMeasurementSet& set, uint8_t prn) {
    for (uint32_t i = 0; i < std::min<uint32_t>(set.count, kNvMaxMeasurements); ++i)
        if (set.entries[i].prn == prn) return &set.entries[i];
    return nullptr;
}

void TraceSatellites(const SNvEngineContext* c) {
    FM_TRACE(NVLOG_DEBUG1, "aHlA,%d", c->navSolution.satellitesUsed);
    const SNvMeasurementSet& set = c->measurementSet;
    for (uint32_t i = 0; i < std::min<uint32_t>(set.count, kNvMaxMeasurements); ++i)
        FM_TRACE(NVLOG_DEBUG1, "aHlB,%d,%f", set.entries[i].prn,
                 static_cast<double>(set.entries[i].level));
}

// Withdraws the pending solution and gives the general navigation error. A caller with a more
// exact status uses it for the withdrawal alone and returns its own.
NvStatus Refuse(SNvEngineContext* c) {
    Area(c).solutionAvailable = 0;
    TraceSatellites(c);
    return EAgpsErrNav;
}

}  // namespace

NvStatus HandleLowQualitySolutionPrepareSnap(uintptr_t, void* context, NvStatus previousResult,
                                             uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvSnapRequest& r = c->snapRequest;
    // A result that came from a search is confirmed on 512 ms, one from tracking on 128 ms. The
    // same length is captured and processed: the detection reads processLengthMs, while the
    // measurement set records snapLengthMs.
    const uint32_t length = Area(c).spotResult ? kSpotLengthMs : kTrackLengthMs;
    r.snapLengthMs = length;
    r.processLengthMs = static_cast<uint16_t>(length);
    r.snapTracking = 1;
    r.blockLengthMs = 0;
    r.timingOffsetS = kAlignmentOffsetS;
    r.snapPeriodTenths = 1;
    r.detectOnly = 0;
    c->snapshotKind = ENvSnapSingle;
    return ENvOk;
}

NvStatus LowQualitySolutionRequestSnap(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    return NvFmFlowServices().core.snapRequest(c, 1,
                                               NvFmFlowServices().core.rangeDopplerSnapPrepare);
}

// Runs the detection over the capture in the flow's sample buffer and replaces the context's
// measurement set with what it finds. Publishing and collecting extra satellites happen whatever
// the detection returned; only the satellite table waits for ENvOk. The detection's status is the
// result.
NvStatus NvFmChannelSnapDetect(SNvEngineContext* c, bool publish, bool travelCentre) {
    SNvSnapRequest& r = c->snapRequest;
    // The channel plan leaves its channel count in the channel word.
    uint8_t n = static_cast<uint8_t>(std::min<uint32_t>(r.channelWord, kNvMaxCaptureChannels));
    // With a channel word of zero the channels are counted up to the first empty PRN: PRNs 5, 9, 0
    // give two. A used channel behind a gap would not be counted.
    if (n == 0)
        while (n < kNvMaxCaptureChannels && r.channels[n].prn != 0) ++n;
    for (uint8_t i = 0; i < n; ++i) {
        r.channels[i].keep = r.channels[i].gainExponent == 0 ? 1 : 0;
        r.channels[i].travelCentre = travelCentre ? 1 : 0;
    }
    std::vector<uint8_t> work(kDetectWorkBytes, 0);
    SNvMeasurementSet& set = c->measurementSet;
    // Emptied before the detection writes into it, so that a failed run cannot leave the previous
    // capture's satellites to be filtered and solved.
    set = SNvMeasurementSet{};
    const SNvGpsTime time = NvFmTagTime(r.timeTag);
    uint16_t count = 0;
    int16_t integrated = 0;
    const NvStatus st = NvFmFlowServices().sp.detectStcNc(
        kTapsPerChannel, &count, set.entries, r.channels, n, n,
        reinterpret_cast<const int8_t*>(c->flow->sampleData), r.processLengthMs, r.processLengthMs,
        0, kSubBlockMs, work.data(), static_cast<uint32_t>(work.size()), &c->spThresholds, &time, 0,
        0, &integrated);
    // The detection's own count is capped here, because later code indexes the entries by it.
    set.count = std::min<uint16_t>(count, kNvMaxMeasurements);
    set.week = static_cast<int16_t>(time.week);
    set.seconds = time.seconds;
    set.nanoseconds = time.nanoseconds;
    set.lengthMs = static_cast<uint16_t>(r.snapLengthMs);
    FM_TRACE(NVLOG_INFO, "aHl0,%d,%d", st, set.count);
    if (publish) NvFmFlowServices().core.navInfoPublish(c, &set, &c->navSolution, &r.predictedList);
    // The table takes the new entries only from a detection that ended with exactly ENvOk; any
    // other status, positive ones included, leaves it as it was.
    if (st == ENvOk)
        NvFmFlowServices().core.satTableUpdate(c, set.entries, 1, time.week, time.seconds,
                                               time.nanoseconds);
    NvFmExtraSatsCollect(&c->flow->extraSats, &set, 0, c->flow->sparePrn, kTableLevel);
    return st;
}

NvStatus LowQualityDoStcNc(uintptr_t, void* context, NvStatus, uintptr_t) {
    return NvFmChannelSnapDetect(Ctx(context), true, false);
}

// Keeps the satellites of the current set that the previous set also holds with an agreeing
// Doppler, and needs three of them to succeed. The current set is shortened in place even when the
// call then fails.
NvStatus NvFmFilterIncorrectSatellites(SNvMeasurementSet* current,
                                       const SNvMeasurementSet* previous) {
    if (current == nullptr || previous == nullptr) return ENvInvalidArgument;
    // With either set empty there is nothing to compare and the filter is skipped. An empty
    // current set then fails the count below, while three or more satellites pass unfiltered
    // against an empty previous set.
    if (current->count != 0 && previous->count != 0) {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < std::min<uint32_t>(current->count, kNvMaxMeasurements); ++i) {
            const SNvSvMeasurement& m = current->entries[i];
            const SNvSvMeasurement* p = Find(*previous, m.prn);
            if (p == nullptr) {
                FM_TRACE(NVLOG_WARNING, "aHl1,%d", m.prn);
                continue;
            }
            if (std::fabs(m.doppler - p->doppler) > kNvHotStartDopplerAgreeHz) {
                FM_TRACE(NVLOG_WARNING, "aHl2,%d,%f,%f", m.prn, static_cast<double>(m.doppler),
                         static_cast<double>(p->doppler));
                continue;
            }
            // Compacts within the same array. The write index never passes the read index, so no
            // entry is overwritten before it was looked at. Of five entries with the second
            // dropped, entries 2 to 4 move down by one and the count becomes 4; the old last entry
            // stays behind the count.
            current->entries[kept++] = m;
        }
        current->count = static_cast<uint16_t>(kept);
    }
    if (current->count >= kFilterKeepMin) return ENvOk;
    FM_TRACE(NVLOG_ERROR, "aHl3,%d,%d", current->count, kFilterKeepMin);
    return ENvGeneralFailure;
}

NvStatus FilterIncorrectSatellites(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    return NvFmFilterIncorrectSatellites(&c->measurementSet, &Area(c).previousSet);
}

// Checks a fix in a fixed order: altitude, satellite count, the navigation's own status, then the
// distance from the last valid position. A failed solution that also breaks one of the first two
// limits therefore returns EAgpsErrNav and not its own status. Each refusal also clears
// solutionAvailable.
NvStatus NvFmSnapFixRefusal(SNvEngineContext* c, NvStatus result, bool checkDistance) {
    const SNvNavResult& sol = c->navSolution;
    // Both limits are inclusive: a fix at exactly 6000 m or -450 m passes.
    if (sol.altitude > kMaxAltitudeM || sol.altitude < kMinAltitudeM) {
        FM_TRACE(NVLOG_WARNING, "aHl5,%f", sol.altitude);
        return Refuse(c);
    }
    if (sol.satellitesUsed < c->working.hotStartNavSolutionMinSat) {
        FM_TRACE(NVLOG_INFO, "aHl6,%d,%d", sol.satellitesUsed,
                 c->working.hotStartNavSolutionMinSat);
        return Refuse(c);
    }
    if (result < 0) {
        Refuse(c);
        return result;
    }
    // Without a last valid position there is nothing to be far from: the
    // empty record's 0,0 would refuse every fix away from that point.
    if (checkDistance && c->lastValidTime.week != 0) {
        // The solution is in radians and the last valid position is stored in degrees, so only the
        // second is converted.
        const double a[2] = {sol.latitude, sol.longitude};
        const double b[2] = {c->lastValidLatitude * kPi / 180.0,
                             c->lastValidLongitude * kPi / 180.0};
        uint32_t metres = 0;
        NvFmPositionDistance(a, b, &metres);
        FM_TRACE(NVLOG_DEBUG1, "aHl7,%d,%d", metres, c->altValidationRadius);
        // With a validation radius of 3000 m, a fix is refused once it lies more than 15000 m
        // away.
        if (metres > kDistanceFactor * c->altValidationRadius) return Refuse(c);
    }
    return ENvOk;
}

// Tells whether the fix lies further over the ground from the stored position than that position's
// uncertainty allows. Without a stored position or a known uncertainty the answer is false, so a
// missing reference never counts against a fix.
bool NvFmSnapFixBeyondStoredPosition(const SNvEngineContext* c) {
    const uint32_t uncertainty = c->positionUncertainty.load();
    if (uncertainty == kNvNoPosition || !NvFmPositionIsSet(c)) return false;
    const double* stored = c->initialPositionEcef;
    const double* fix = c->navSolution.ecef;
    const double centre =
        std::sqrt(stored[0] * stored[0] + stored[1] * stored[1] + stored[2] * stored[2]);
    double d[3], up = 0.0;
    // Splits the offset into a part along the line from the Earth's centre and the rest. For a
    // stored position of (6371000, 0, 0) and a fix at (6371500, 300, 400), up is 500 and the part
    // across is also 500.
    for (int i = 0; i < 3; ++i) {
        d[i] = fix[i] - stored[i];
        up += d[i] * stored[i] / centre;
    }
    // Across the ground: a height the aiding did not know is no distance.
    double across = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double h = d[i] - up * stored[i] / centre;
        across += h * h;
    }
    across = std::sqrt(across);
    // An uncertainty of 10000 m and a validation radius of 3000 m give a limit of 25000 m.
    const double limit = static_cast<double>(uncertainty) +
                         kDistanceFactor * static_cast<double>(c->altValidationRadius);
    // The cap keeps the conversion to int defined: a wildly wrong fix could otherwise exceed the
    // type's range.
    FM_TRACE(NVLOG_DEBUG1, "aHlE,%d,%d", static_cast<int>(std::min(across, 2.0e9)),
             static_cast<int>(std::min(limit, 2.0e9)));
    return across > limit;
}

// Turns the clock terms of the solution into the engine's time bias (ns) and drift estimate (ppm).
// It must run after the fix was accepted, since it overwrites both.
void NvFmSnapFixClock(SNvEngineContext* c) {
    if (c->solutionFlags & kNvSolutionFlagKeepClock) return;
    const SNvNavResult& sol = c->navSolution;
    // The cast cuts towards zero, so 300 m is stored as 1000 ns. The 32-bit value reaches about
    // 2.147 s either way, or some 643,800 km of bias.
    c->timeBiasNs = static_cast<int32_t>(sol.navTerms[kClockBiasTerm] * kNsPerMetre);
    c->measurementSet.kind = 2;
    c->driftRegression.estimate =
        static_cast<float>(sol.navTerms[kClockDriftTerm] * kPpmPerMetrePerS);
    // A bias of exactly zero leaves the clock flag as it was.
    if (sol.navTerms[kClockBiasTerm] != 0.0) {
        c->solutionFlags &= ~kNvSolutionFlagClock;
        FM_TRACE(NVLOG_DEBUG1, "aHlD,%u", c->solutionFlags);
    }
}

void NvFmRegressionOptionSet(SNvEngineContext* c) {
    c->regressionOption = (c->engineState.load() & kNvStateRegression) != 0 ? 1 : 0;
}

// Solves the same measurement set twice, with a navigation restart before each run. The first run
// only yields a quality word and the decision whether distance counts; the second is the fix that
// is checked and kept. A failed first run does not end the call.
NvStatus NvFmSnapFixTwice(SNvEngineContext* c, bool regressionAgain) {
    uint32_t& quality = c->flow->autonomousFix.positionQuality;
    NvFmFlowServices().core.navigationRestart(c);
    // Low satellites are dropped only from a set of seven or more, and the drop holds for both
    // runs.
    if (c->measurementSet.count > 6)
        NvFmElevationFilter(&c->measurementSet, &c->snapRequest.predictedList,
                            c->working.elevationLimitRad, &c->flow->tracking.droppedLowSats);
    // The first run only validates; a failed one makes the distance count.
    bool firstFailed = false;
    c->solutionFlags = (c->solutionFlags & ~0x7u) | kNvSolutionFlagValidation;
    quality = 0;
    // The validation run judges the snapshot's own fix; the kept run is the
    // one that holds a pending first-position height.
    const uint32_t heightPending = std::exchange(c->firstFixHeightPending, 0u);
    const NvStatus first = NvFmFlowServices().nav.runNavSolution(c);
    // Put back whatever the validation run did to it, so that the kept run sees the original
    // request.
    c->firstFixHeightPending = heightPending;
    if (first < 0 || c->navSolution.satellitesUsed < kMinSolutionSats) {
        FM_TRACE(NVLOG_DEBUG1, "aHl4,%d,%d", first, c->navSolution.satellitesUsed);
        quality = 2;
        firstFailed = true;
    } else {
        const double position[3] = {c->navSolution.latitude, c->navSolution.longitude,
                                    c->navSolution.altitude};
        NvFmFlowServices().core.solutionValidate(c, position, kMaxAltitudeM, 0.0,
                                                 c->navSolution.hdop, &quality);
    }
    NvFmFlowServices().core.navigationRestart(c);
    // The validation's flags must be gone before the kept run; a keep-clock flag left from earlier
    // would also make NvFmSnapFixClock skip the new clock.
    c->solutionFlags &= ~(kNvSolutionFlagKeepClock | kNvSolutionFlagValidation);
    if (regressionAgain) NvFmRegressionOptionSet(c);
    // A degraded fix holds the height the validation settled on.
    c->navQualityWord = quality;
    const NvStatus second = NvFmFlowServices().nav.runNavSolution(c);
    // The quality word applies to the kept run alone; left set, it would mark later solutions as
    // well.
    c->navQualityWord = 0;
    c->reportedWeek = kNvReportedWeekFirstFix;
    const NvStatus refused = NvFmSnapFixRefusal(c, second, firstFailed);
    // A refused fix is not kept: the next try's kept fix still holds the
    // first position's height.
    if (refused < 0 || second < 0) c->firstFixHeightPending = heightPending;
    return refused < 0 ? refused : second;
}

// Decides what an accepted fix means for the hot start. A good HDOP clears solutionAvailable. The
// first poor one leaves it set and notes lowQualityHandled; a poor one after that clears it too.
// All three cases go on to set the clock and the grade and return success.
NvStatus NvFmLowQualityNavSolution(SNvEngineContext* c) {
    SNvHotStartArea& hs = Area(c);
    NvFmRegressionOptionSet(c);
    const NvStatus second = NvFmSnapFixTwice(c, true);
    if (second < 0) return second;
    const SNvNavResult& sol = c->navSolution;
    // Despite its name the setting is an upper limit: a larger HDOP counts as poor.
    if (sol.hdop > c->working.hotStartMinHdop) {
        if (!hs.lowQualityHandled) {
            hs.lowQualityHandled = 1;
            FM_TRACE(NVLOG_WARNING, "aHl8,%f", sol.hdop);
            TraceSatellites(c);
        } else {
            hs.solutionAvailable = 0;
            FM_TRACE(NVLOG_WARNING, "aHl9,%f", sol.hdop);
        }
    } else {
        hs.solutionAvailable = 0;
    }
    NvFmSnapFixClock(c);
    uint32_t& grade = c->flow->autonomousFix.solutionGrade;
    NvFmFlowServices().core.solutionQualityGrade(c, &sol, 0, &grade);
    FM_TRACE(NVLOG_INFO, "aHlB,%d,%f", grade, static_cast<double>(c->driftRegression.estimate));
    return second;
}

// Solves, and on success stores the fix as the initial and last valid position and commits it. A
// negative status returns before any of this, so the earlier stored position survives a refused
// fix.
NvStatus HandleLowQualitySolutionNavSolution(uintptr_t, void* context, NvStatus previousResult,
                                             uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvHotStartArea& hs = Area(c);
    const NvStatus st = NvFmLowQualityNavSolution(c);
    if (st < 0) return st;
    NvFmHotStartStopJobs(c);
    FM_TRACE(NVLOG_DEBUG1, "%s", hs.spotResult ? "SPOT" : "NCFIX");
    if (hs.spotResult) hs.spotRotation = 0;
    const SNvNavResult& sol = c->navSolution;
    c->initialPositionTime = sol.time;
    c->positionSource = ENvPositionLast;
    hs.lowQualityResult = 1;
    // Stored in degrees, as NvFmSnapFixRefusal expects when it converts them back to radians.
    c->lastValidLatitude = sol.latitude * 180.0 / kPi;
    c->lastValidLongitude = sol.longitude * 180.0 / kPi;
    c->lastValidAltitude = sol.altitude;
    // A non-zero week here is also what switches on the distance check for later fixes.
    c->lastValidTime = sol.time;
    hs.verifyStage = ENvHsVerifyNone;
    hs.verifyCounter = 0;
    const NvStatus commit = NvFmFlowServices().core.snapSolutionCommit(c, 1);
    // Both job types are waited for even when the commit failed; its status is held and returned
    // afterwards.
    NvJobsExecutorWaitType(c->jobe, kNvHotStartSearchJobType, kNvJobTypeNone);
    NvJobsExecutorWaitType(c->jenf, kNvHotStartTrackJobType, kNvJobTypeNone);
    FM_TRACE(NVLOG_DEBUG1, "aHlC,%d", commit);
    return commit;
}

// Reached by failures and successes alike. solutionAvailable outlives the machine only if a poor
// HDOP was noted and the last step succeeded; otherwise it is cleared. The incoming status is
// passed on unchanged.
NvStatus HandleLowQualitySolutionTerminate(uintptr_t, void* context, NvStatus previousResult,
                                           uintptr_t) {
    SNvHotStartArea& hs = Area(Ctx(context));
    if (!(hs.lowQualityHandled && previousResult >= 0)) hs.solutionAvailable = 0;
    return previousResult;
}

namespace {

#define H(fn) \
    { .handler = fn }
namespace LowQualityRow {
// The enumerators are the row numbers of kLowQualityStates and must follow its order. They repeat
// the handlers' names, and their own namespace keeps the two apart.
enum : int16_t {
    HandleLowQualitySolutionPrepareSnap,
    LowQualitySolutionRequestSnap,
    FmServiceSnapWait,
    LowQualityDoStcNc,
    FilterIncorrectSatellites,
    HandleLowQualitySolutionNavSolution,
    HandleLowQualitySolutionTerminate,
    End
};
}  // namespace LowQualityRow
// Shared by the first five rows: a failure before the solution skips it and goes straight to the
// terminating row.
const SNvStateTransition kToEnd[] = {
    {ENvAnyFailure, LowQualityRow::HandleLowQualitySolutionTerminate}};

const SNvState kLowQualityStates[] = {
    {ENvStateActionTransitions, H(HandleLowQualitySolutionPrepareSnap), 0, nullptr, 1, kToEnd, 0,
     "HandleLowQualitySolutionPrepareSnap"},
    {ENvStateActionTransitions, H(LowQualitySolutionRequestSnap), 0, nullptr, 1, kToEnd, 0,
     "LowQualitySolutionRequestSnap"},
    {ENvStateActionTransitions, H(FmServiceSnapWait), 0, nullptr, 1, kToEnd, 0,
     "FmServiceSnapWait"},
    {ENvStateActionTransitions, H(LowQualityDoStcNc), 0, nullptr, 1, kToEnd, 0,
     "LowQualityDoStcNc"},
    {ENvStateActionTransitions, H(FilterIncorrectSatellites), 0, nullptr, 1, kToEnd, 0,
     "FilterIncorrectSatellites"},
    {ENvStateAction, H(HandleLowQualitySolutionNavSolution), 0, nullptr, 0, nullptr, 0,
     "HandleLowQualitySolutionNavSolution"},
    {ENvStateAction, H(HandleLowQualitySolutionTerminate), 0, nullptr, 0, nullptr, 0,
     "HandleLowQualitySolutionTerminate"},
};
// Catches a row added on one side only. Two rows swapped in just one of the lists would still
// compile.
static_assert(std::size(kLowQualityStates) == LowQualityRow::End);

#undef H

}  // namespace

const SNvStateMachine HandleLowQualitySolutionSM = {"HandleLowQualitySolutionSM", kLowQualityStates,
                                                    std::size(kLowQualityStates)};
