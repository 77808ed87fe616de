// The automatic mode machine and its verify-conditions check.
#include "AutomaticMode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "FmClockDrift.h"
#include "FmContext.h"
#include "FmHardware.h"
#include "FmSatLists.h"
#include "FmSharedStates.h"
#include "FmTime.h"
#include "NvFm.h"
#include "NvFmAiding.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmNavInfo.h"
#include "NvHistory.h"
#include "NvLog.h"
#include "NvOsSystemServices.h"

// Decides which start the receiver attempts and repeats that choice after each flow that ends
// without an abort. Handlers refresh the time class, position uncertainty and satellite counts in
// the engine context; the guards then read those values and try tracking, hot start and cold start
// in that order. UpdateAidingInfo must therefore run before the guards, as its row in the table
// ensures. Separately, a job checks a capture against the aiding and, if the aiding looks wrong,
// invalidates the time and aborts the flow. Both the flow and that job write verifyState, and the
// abort word is how either stops a running flow.
#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kTrackingMaxUncertaintyM = 500;
// Shared by the hot start, the aided cold start and the hand-over check, so a change moves all
// three.
constexpr uint32_t kStartMaxUncertaintyM = 125000;
// Must stay above kStartMaxUncertaintyM, or the aided cold start guard would pass again on the
// value it forced.
constexpr uint32_t kForcedUncertaintyM = 300000;
constexpr uint32_t kMaxUncertaintyM = 300000;
constexpr uint32_t kAutonomousExtraM = 100000;
constexpr int64_t kVerifyPeriodS = 61;
constexpr uint32_t kVerifyPriority = 3;
constexpr uint32_t kVerifyFoundEnough = 6;
constexpr uint32_t kVerifyTrimTo = 10;
// Ten predicted satellites are tracked as a batch of seven and one of three.
constexpr uint32_t kTrackBatch = 7;
// Both the starting assumption when no saved time exists and the fallback when a finer uncertainty
// is refused.
constexpr double kNoTimeMs = 1000.0;
constexpr uint32_t kAidingWaitUs = 1000000;
constexpr uint32_t kTimeSyncWaitUs = 2000000;
constexpr int32_t kNoticeTime = -1130;
constexpr int32_t kNoticeTimeSynched = 6147;

SNvEngineContext* Ctx(void* context) {
    return static_cast<SNvEngineContext*>(context);
}

// Satellites above the elevation with ephemeris or long-term ephemeris.
uint32_t CountSatellites(SNvEngineContext* c, uint32_t elevationDeg) {
    // Aiding that has arrived is taken in before the prediction, so the count can include it.
    NvFmFlowServices().aiding.aidingUpdatesApply(c);
    SNvGpsTime now{};
    NvFmCurrentGpsTime(c, &now);
    SNvSatPredictionList list{};
    NvFmFlowServices().nav.listSatsAboveMask(NvFmNavRecord(c), &now, elevationDeg * kPi / 180.0,
                                             &list, kNvFlowSourcesAll);
    uint32_t count = 0;
    uint32_t mask = 0;
    for (uint32_t i = 0; i < list.count && i < kNvPredMaxEntries; ++i) {
        const SNvSatPrediction& e = list.entries[i];
        if (!NvFmIsPredicted(e) || e.prn < 1 || e.prn > 32) continue;
        ++count;
        mask |= 1u << (e.prn - 1);
    }
    // Bits are only added here. UpdateAidingInfo clears the mask before its two counts, while the
    // hand-over check adds to what is there.
    c->flow->aidedSatMask.fetch_or(mask);
    FM_TRACE(NVLOG_DEBUG1, "awU,%d,%d,%d,%d,%X", elevationDeg, count, now.week, now.seconds,
             c->flow->aidedSatMask.load());
    return count;
}

// Blocks the flow while it waits for the time event. The class stored by ComputeTimeClass stays
// unknown for this pass; time that arrives meanwhile counts when the class is next computed.
// Without a network it returns at once.
void AskForTime(SNvEngineContext* c) {
    if (!c->flowInputs.settings.networkAvailable) return;
    FM_TRACE(NVLOG_INFO, "awG");
    NvFmFlowServices().core.requestTime(c);
    NvFmFlowServices().core.sendNotification(c, kNoticeTime);
    if (NvEventWait(c->timeSyncEvent, kTimeSyncWaitUs) == ENvOk &&
        NvFmFlowServices().core.sendNotification(c, kNoticeTimeSynched) == ENvOk)
        NvOsSleep(5000000);
}

// How fast the time reference's error grows (ppm). Time is read from the
// counter at its nominal rate, so on a crystal the engine knows to be off its
// error grows by that offset as well as by the temperature's. At 1.2 ppm the
// temperature's rate alone held a first position's time 16 s old to 4.8 us,
// and the engine went to tracking without the snapshot that re-times it.
double ReferenceGrowthPpm(const SNvEngineContext* c) {
    // The drift's sign does not matter: a temperature error of 0.5 ppm and a drift of -1.2 ppm
    // give 1.7 ppm, or 17 microseconds after 10 s.
    return c->temperatureErr + std::fabs(c->pending.initialDriftPpm);
}

// The time class the time reference gives now, on the estimate the choice
// makes; unknown when it gives none.
uint32_t TimeClassNow(SNvEngineContext* c) {
    // A zero counter marks a reference that was never set or was cleared, as GoToStandby does
    // after a suspend.
    if (NvFmTimeRefCounter(c->timeReference) == 0) return ENvTimeClassUnknown;
    SNvGpsTime now{};
    if (NvFmCurrentGpsTime(c, &now) != ENvOk) return ENvTimeClassUnknown;
    const double s = static_cast<double>(NvFmWholeSecondsBetween(now, c->timeReference.time));
    // The floor drops the part below a millisecond from the base; the unrounded uncertainty goes
    // separately to NvFmTimeClassOf, which needs it for the microsecond class. A reference good to
    // 0.5 ms thus starts at 0 but still ends no better than the millisecond class.
    const double estimate = NvFmUncertaintyGrowth(
        std::floor(NvFmTimeRefUncertaintyMs(c->timeReference)), s, ReferenceGrowthPpm(c));
    return NvFmTimeClassOf(estimate, NvFmTimeRefUncertaintyMs(c->timeReference));
}

// Prefers the counter-based reference and falls back on the saved system time, aged at the
// real-time clock's rate. With neither, the class is unknown and the network is asked for time.
void ComputeTimeClass(SNvEngineContext* c) {
    uint32_t timeClass = ENvTimeClassUnknown;
    bool haveEstimate = false;
    double estimate = 86400.0;
    if (NvFmTimeRefCounter(c->timeReference) != 0) {
        SNvGpsTime now{};
        if (NvFmCurrentGpsTime(c, &now) == ENvOk) {
            const double s =
                static_cast<double>(NvFmWholeSecondsBetween(now, c->timeReference.time));
            estimate = NvFmUncertaintyGrowth(std::floor(NvFmTimeRefUncertaintyMs(c->timeReference)),
                                             s, ReferenceGrowthPpm(c));
            haveEstimate = true;
            FM_TRACE(NVLOG_DEBUG1, "awF,%f,%d", estimate, static_cast<int>(s));
        }
    } else {
        FM_TRACE(NVLOG_DEBUG1, "awE");
    }
    // Also reached when a counter exists but the current time could not be read from it.
    if (!haveEstimate && c->flowInputs.savedSystemTimeValid) {
        SNvGpsTime now{};
        NvTimeNow(&now);
        const double s =
            static_cast<double>(NvFmWholeSecondsBetween(now, c->flowInputs.savedSystemTime.time));
        // For example, 10 ms of saved uncertainty after 3600 s at 20 ppm grows by 72 ms to 82 ms,
        // which is the second class.
        estimate = NvFmUncertaintyGrowth(c->lastTimeReference.uncertaintyMs, s, c->working.rtcPpm);
        haveEstimate = true;
        FM_TRACE(NVLOG_DEBUG1, "awD,%f,%d", estimate, static_cast<int>(s));
    }
    if (haveEstimate)
        timeClass = NvFmTimeClassOf(estimate, NvFmTimeRefUncertaintyMs(c->timeReference));
    FM_TRACE(NVLOG_DEBUG1, "awZ,%f,%d,%f", estimate, timeClass,
             NvFmTimeRefUncertaintyMs(c->timeReference));
    c->timeClass = timeClass;
    if (timeClass == ENvTimeClassUnknown) AskForTime(c);
}

// Ages the initial position by the distance that could have been covered since it was taken. With
// no position source, or when the time cannot be read, the stored uncertainty is left untouched.
NvStatus ComputePositionUncertainty(SNvEngineContext* c) {
    if (c->positionSource == ENvPositionNone) return ENvOk;
    SNvGpsTime now{};
    const NvStatus status = NvFmCurrentGpsTime(c, &now);
    FM_TRACE(NVLOG_DEBUG1, "awT,%d,%d,%d", status, now.week, now.seconds);
    if (status != ENvOk) return status;
    // The nanosecond difference may be negative, hence the signed cast: two whole seconds and
    // -500000000 ns give 1500 ms.
    int64_t ms = NvFmWholeSecondsBetween(now, c->initialTime) * 1000 +
                 (static_cast<int64_t>(now.nanoseconds) - c->initialTime.nanoseconds) / 1000000;
    FM_TRACE(NVLOG_DEBUG1, "awS,%d", static_cast<int>(ms));
    const uint32_t u = NvFmPositionUncertaintyOf(ms, c->maxSpeed, c->positionSource);
    if (u == kNvNoPosition) FM_TRACE(NVLOG_DEBUG1, "awQ,%d,%d", static_cast<int>(ms / 1000), 300);
    c->positionUncertainty = u;
    std::memcpy(c->initialPositionEcefRestore, c->initialPositionEcef,
                sizeof(c->initialPositionEcef));
    FM_TRACE(NVLOG_DEBUG1, "awP,%f,%f,%f,%d", c->initialPositionEcef[0], c->initialPositionEcef[1],
             c->initialPositionEcef[2], u);
    return ENvOk;
}

// Moves the engine time by the bias step less the time reference's
// uncertainty (sign +1 forward, -1 back); the uncertainty grows by what was
// moved. Nothing when the uncertainty already covers the step.
double BiasStep(SNvEngineContext* c, double uncertaintyMs, double sign) {
    SNvGpsTime step{};
    {
        std::lock_guard<std::mutex> guard(c->settingsLock);
        // Copied under the lock so that week, seconds and nanoseconds belong to the same step.
        step = c->timeBiasStep;
    }
    // The week term counts 604800000 ms. A step of 3 s with 1000 ms of uncertainty leaves 2000 ms:
    // the time moves by 2 s and the returned uncertainty is 3000 ms.
    const double stepMs = static_cast<double>(step.week) * 604800000.0 +
                          static_cast<double>(step.seconds) * 1000.0 +
                          static_cast<double>(step.nanoseconds) * 1e-6 - uncertaintyMs;
    if (stepMs < 0.0) return uncertaintyMs;
    NvTimeAddSeconds(&c->lastTimeReference.time, sign * stepMs / 1000.0);
    double delta = 0.0;
    // The system time delta moves by the same amount as the reference, and is left alone when it
    // cannot be read.
    if (NvTimeDeltaGet(&delta) == ENvOk) NvTimeDeltaSet(delta + sign * stepMs / 1000.0);
    if (c->updateSystemTime) NvTimeSyncSystemClock();
    return uncertaintyMs + stepMs;
}

// The bits the start-up takes, in order, with their trace tags.
struct SRequestTag {
    uint32_t bit;
    const char* tag;
};
// The row order, not the bit value, sets the order of the actions. A null tag means the bit is
// applied without a trace, and a bit without a row is left set by the start-up.
const SRequestTag kRequestOrder[] = {
    {0x40000, "awz"},    {0x2, "awy"},      {0x80, "awx"},      {0x100, "aww"},
    {0x4, "awv"},        {0x8, "awu"},      {0x10, "awt"},      {0x20, "aws"},
    {0x40, "awr"},       {0x200, "awq"},    {0x2000, "awp"},    {0x4000, "awo"},
    {0x80000, "awn"},    {0x400, "awm"},    {0x800, "awk"},     {0x1000, "awi"},
    {0x100000, nullptr}, {0x8000, nullptr}, {0x10000, nullptr}, {0x200000, nullptr}};

}  // namespace

// ---- Computations ---------------------------------------------------------------------

double NvFmUncertaintyGrowth(double baseMs, double seconds, double ratePpm) {
    // The rate is held in hundredths of a ppm, cut to a whole number and limited to 0 to 65535. At
    // 2.5 ppm it is 250, so 40 s add 40 * 250 * 0.00001 = 0.1 ms. Time running backwards adds as
    // much as time running forwards.
    const double scaled = ratePpm * 100.0;
    const uint16_t rate = scaled <= 0.0       ? 0
                          : scaled >= 65535.0 ? 65535
                                              : static_cast<uint16_t>(scaled);
    return baseMs + std::fabs(seconds) * static_cast<double>(rate) * 0.00001;
}

// Limits are in milliseconds: 5 microseconds, 1.5 ms and 750 ms. The finest class also needs the
// reference itself below 2 microseconds, because callers floor the base of the estimate; an
// estimate of 0.004 with a reference of 0.003 is only millisecond class. A NaN estimate fails each
// test and comes out unknown.
uint32_t NvFmTimeClassOf(double estimateMs, double referenceUncertaintyMs) {
    const double e = std::fabs(estimateMs);
    if (e < 0.005 && referenceUncertaintyMs < 0.002) return ENvTimeClassMicrosecond;
    if (e < 1.5) return ENvTimeClassMillisecond;
    if (e < 750.0) return ENvTimeClassSecond;
    return ENvTimeClassUnknown;
}

// Milliseconds times km/h divided by 3600 gives metres: one hour at 100 km/h is 100000 m, and
// 200000 m for an autonomous position. Exactly 300000 m is still accepted; above it the position
// counts as none. Dividing last keeps the integer precision.
uint32_t NvFmPositionUncertaintyOf(int64_t ms, uint32_t maxSpeedKmh, uint32_t positionSource) {
    const uint64_t magnitude = static_cast<uint64_t>(ms < 0 ? -ms : ms);
    uint64_t u = magnitude * maxSpeedKmh / 3600;
    if (positionSource == ENvPositionAutonomous) u += kAutonomousExtraM;
    return u > kMaxUncertaintyM ? kNvNoPosition : static_cast<uint32_t>(u);
}

const char* NvFmTimeClassText(uint32_t timeClass) {
    switch (timeClass) {
        case ENvTimeClassMicrosecond:
            return "1 MicroSec";
        case ENvTimeClassMillisecond:
            return "1 Mili Sec";
        case ENvTimeClassSecond:
            return "1 Sec";
        default:
            return "Unknown";
    }
}

// ---- Handlers -------------------------------------------------------------------------------

NvStatus AutomaticSMStartup(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    // This snapshot settles precedence between related bits, since the live word loses them as
    // they are handled: the 1 ms request overrules the 10 ms one, both overrule 1000 ms, and a
    // bias increase overrules a decrease.
    const uint32_t requests = c->requestWord.load();
    FM_TRACE(NVLOG_INFO, "awB,%08X", requests);
    f.searchPlanCounter = 0;
    f.coldStartShared[0] = f.coldStartShared[1] = 0;
    NvFmFlowServices().core.setBasePriority(c, c->basePriority[2]);
    const uint32_t pending = c->pendingCommand.load();
    // The command is reported here but not consumed; AutomaticSMInit still needs to see it to
    // decide whether to keep the navigation state.
    if (pending < kNvCommandNone) {
        NvFmFlowServices().core.sendCommandReport(c, pending, c->commandCounter.load());
        FM_TRACE(NVLOG_INFO, "awA,%d,%d", pending, c->commandCounter.load());
    }
    double u = NvFmTimeRefUncertaintyMs(c->timeReference);
    const double before = u;
    uint32_t refresh = 0;
    for (const SRequestTag& r : kRequestOrder) {
        // Re-read: an action may ask for a later bit (ephemeris clears the initial time).
        if (!(c->requestWord.load() & r.bit)) continue;
        if (r.tag != nullptr) FM_TRACE(NVLOG_DEBUG1, "%s", r.tag);
        switch (r.bit) {
            case ENvRequestClockUncertainty1ms:
                // Raises an uncertainty below 1 ms to 1 ms: 0.3 becomes 1, while 4.2 stays.
                if (std::floor(u) == 0.0) u = 1.0;
                break;
            case ENvRequestClockUncertainty10ms:
                if (!(requests & ENvRequestClockUncertainty1ms) && u < 10.0) u = 10.0;
                break;
            case ENvRequestClockUncertainty1000ms:
                if (!(requests &
                      (ENvRequestClockUncertainty1ms | ENvRequestClockUncertainty10ms)) &&
                    u < 1000.0)
                    u = 1000.0;
                break;
            case ENvRequestTimeBiasIncrease:
                u = BiasStep(c, u, 1.0);
                break;
            case ENvRequestTimeBiasDecrease:
                if (!(requests & ENvRequestTimeBiasIncrease)) u = BiasStep(c, u, -1.0);
                break;
            case ENvRequestCancelJobs:
                if (c->jobe) NvJobsExecutorSetMode(c->jobe, 0, nullptr);
                if (c->jenf) NvJobsExecutorSetMode(c->jenf, 0, nullptr);
                break;
            case ENvRequestClearTimeSync:
                f.autonomous.timeSyncRequest = 0;
                break;
            default:
                // Remaining bits are applied by the core service, which may set refresh; the
                // aiding restart takes it after the loop, once the requests have been applied.
                NvFmFlowServices().core.startupRequestApply(c, r.bit, &refresh);
                break;
        }
        // Clears just the handled bit, atomically, so a different request raised meanwhile is not
        // lost.
        c->requestWord.fetch_and(~r.bit);
    }
    // Written back once, after the whole loop, as several requests may have adjusted the local
    // value.
    if (u != before) NvFmTimeRefSetUncertaintyMs(&c->timeReference, u);
    NvFmFlowServices().core.startupAidingRestart(c, refresh);
    return ENvOk;
}

NvStatus GoToStandby(uintptr_t, void* context, NvStatus, uintptr_t runArg) {
    SNvEngineContext* c = Ctx(context);
    // Checked before the standby bit is set, so an aborted flow never shows as being in standby.
    if (c->abortWord.load() == ENvAbortFlow) return ENvAborted;
    FM_TRACE(NVLOG_INFO, "awg");
    c->engineState.fetch_or(ENvEngineStandby);
    // The event is handed in through the machine's run argument, unlike the state argument that
    // other rows fill in the table. The wait has no time limit.
    const NvStatus wait = NvEventWait(static_cast<NvEvent>(runArg), kNvWaitForever);
    NvFmWakeMaintenance(c);
    c->engineState.fetch_and(~ENvEngineStandby);
    c->requestWord.fetch_and(~ENvRequestStandby);
    // If the hardware was not suspended, the time reference is still usable and is kept.
    if (c->hwSuspended != 1) return wait;
    // The zero counter makes AutomaticSMInit build a new reference on the next run.
    c->timeReference.counterLow = 0;
    c->timeReference.counterHigh = 0;
    c->timeReference.time = SNvGpsTime{};
    const NvStatus exit = NvFmFlowServices().core.wakeFromStandby(c);
    NvFmFlowServices().core.sendStatus(c, "SR");
    c->standbySeen = 0;
    c->flow->verifyState = ENvVerifyIdle;
    c->flow->verifyArmedTime = SNvGpsTime{};
    // Fixes from before the suspend would be extrapolated across the gap.
    if (c->resultHistory != nullptr) NvHistoryClear(c->resultHistory);
    return exit;
}

NvStatus AutomaticSMInit(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    NvStatus result = ENvOk;
    // A valid reference is kept unless a resume was marked; then the time is rebuilt from the
    // saved system time.
    if (NvFmTimeRefCounter(c->timeReference) == 0 || c->flowInputs.resumeMarked) {
        SNvGpsTime chosen{};
        if (c->flowInputs.resumeMarked) {
            chosen = c->flowInputs.savedSystemTime.time;
            // Adds the time elapsed since the resume tick, split into seconds and nanoseconds:
            // 2345 ms become 2 s and 345000000 ns. The split keeps the nanosecond part within 32
            // bits.
            NvFmTimeAddNanoseconds(
                &chosen,
                static_cast<int32_t>(
                    NvOsTickElapsed(static_cast<uint32_t>(c->flowInputs.resumeTick)) / 1000),
                static_cast<int32_t>(
                    NvOsTickElapsed(static_cast<uint32_t>(c->flowInputs.resumeTick)) % 1000) *
                    1000000);
        } else {
            NvTimeNow(&chosen);
        }
        c->flowInputs.resumeMarked = 0;
        double uncertainty = kNoTimeMs;
        if (c->flowInputs.savedSystemTimeValid) {
            const double s = static_cast<double>(
                NvFmWholeSecondsBetween(chosen, c->flowInputs.savedSystemTime.time));
            // The added millisecond makes up for the cut to whole milliseconds in the call below:
            // 36.7 becomes 37.7 and is passed as 37, not 36.
            uncertainty =
                NvFmUncertaintyGrowth(c->working.rtcResolution, s, c->working.rtcPpm) + 1.0;
        }
        result = NvFmFlowServices().core.timeTagFromCounter(
            c, chosen.week, chosen.seconds, chosen.nanoseconds, static_cast<uint32_t>(uncertainty));
        // A refused time tag is tried once more with the coarse 1000 ms uncertainty, unless that
        // was already the value used.
        if (result != ENvOk && uncertainty != kNoTimeMs)
            result = NvFmFlowServices().core.timeTagFromCounter(c, chosen.week, chosen.seconds,
                                                                chosen.nanoseconds,
                                                                static_cast<uint32_t>(kNoTimeMs));
        // Mirrors the reference, because ComputeTimeClass ages lastTimeReference's uncertainty
        // when it has to fall back on the saved time.
        c->lastTimeReference.counter = NvFmTimeRefCounter(c->timeReference);
        c->lastTimeReference.time = c->timeReference.time;
        c->lastTimeReference.uncertaintyMs =
            static_cast<uint32_t>(NvFmTimeRefUncertaintyMs(c->timeReference));
    }
    // Without a pending command the navigation restarts and the time class, count and uncertainty
    // are reset, so the guards cannot pass on old values. With one, that state is kept and the
    // command is consumed.
    if (c->pendingCommand.load() == kNvCommandNone) {
        c->timeClass = ENvTimeClassUnknown;
        f.ephemerisSatCount = 0;
        c->positionUncertainty = kNvNoPosition;
        std::memcpy(c->initialPositionEcefRestore, c->initialPositionEcef,
                    sizeof(c->initialPositionEcef));
        FM_TRACE(NVLOG_INFO, "ax3,%f,%f,%f", c->initialPositionEcef[0], c->initialPositionEcef[1],
                 c->initialPositionEcef[2]);
        FM_TRACE(NVLOG_INFO, "ax2");
        NvFmFlowServices().core.navigationRestart(c);
        if (result == ENvOk && c->flowInputs.waitAidingAtInit) {
            c->flowInputs.waitAidingAtInit = 0;
            // The kinds are awaited one after another, each with its own limit. A wait that ends
            // without an abort moves on to the next kind, so missing aiding delays the start but
            // does not stop it.
            for (uint32_t kinds : {1u, 2u, 1024u, 8u, 4u}) {
                if (NvFmWaitAidingComplete(c, kAidingWaitUs, kinds) == ENvAborted ||
                    c->abortWord.load() == ENvAbortFlow)
                    return ENvAborted;
            }
        }
        NvFmFlowServices().aiding.aidingUpdatesApply(c);
    } else {
        c->pendingCommand = kNvCommandNone;  // consumed
    }
    f.verifyState = ENvVerifyIdle;
    return result;
}

NvStatus UpdateAidingInfo(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    NvFmRetryPace(&c->flow->choiceRetry, previousResult);
    // Comes first because it may wait for network time, and the counts and the position age below
    // read the current time.
    ComputeTimeClass(c);
    c->flow->aidedSatMask = 0;
    c->flow->ephemerisSatCount = CountSatellites(c, 0);
    // Two counts with different uses: the one at 0 degrees serves the tracking guard, the one
    // above the elevation limit the hot and aided cold starts.
    c->flow->elevationSatCount = CountSatellites(c, c->agpsElevationLimitDeg);
    // A failure here goes through kToTemp and ends the machine instead of reaching the guards.
    const NvStatus result = ComputePositionUncertainty(c);
    FM_TRACE(NVLOG_INFO, "awO,%s,%.2f,%d", NvFmTimeClassText(c->timeClass.load()),
             c->positionUncertainty.load() / 1000.0, c->flow->ephemerisSatCount);
    return result;
}

bool NvFmSearchDopplerOffset(SNvEngineContext* c, double* hz) {
    // Compares the Dopplers the search measured with those the orbits predict. An error of the
    // crystal shifts them together, so the median difference estimates it. The output is written
    // only when the result is true.
    SNvGpsTime now{};
    if (NvFmCurrentGpsTime(c, &now) != ENvOk) return false;
    SNvSatPredictionList list{};
    if (NvFmFlowServices().nav.predictVisibleSatellites(NvFmNavRecord(c), &now, 0.0, &list,
                                                        kNvFlowSourcesAll, 0, 1) != ENvOk)
        return false;
    double offsets[kNvPredMaxEntries];
    uint32_t n = 0;
    {
        SNvExtraSats& found = c->flow->extraSats;
        std::lock_guard<std::mutex> hold(found.lock);
        for (uint32_t i = 0; i < list.count && i < kNvPredMaxEntries; ++i) {
            const SNvSatPrediction& e = list.entries[i];
            if (!NvFmIsPredicted(e) || e.prn < 1 || e.prn > 32) continue;
            const SNvExtraSat& r = found.records[e.prn - 1];
            // A record whose number matches its place holds a found satellite; others are passed
            // over.
            if (r.prn == e.prn) offsets[n++] = static_cast<double>(r.doppler) - e.doppler;
        }
    }
    if (n < kNvDriftWitnesses) return false;
    std::sort(offsets, offsets + n);
    // The median resists a stray value: 100, 110 and 900 give 110, and 100, 110, 120 and 900 give
    // 115.
    const double median = n % 2 ? offsets[n / 2] : 0.5 * (offsets[n / 2 - 1] + offsets[n / 2]);
    // A false detection among them must not decide: most have to agree.
    uint32_t agree = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (std::fabs(offsets[i] - median) <= kNvDopplerAgreeHz) ++agree;
    FM_TRACE(NVLOG_INFO, "awI,%u,%u,%f", n, agree, median);
    // Needs both the minimum number of witnesses and a strict majority: three agreeing out of six
    // are refused.
    if (agree < kNvDriftWitnesses || 2 * agree <= n) return false;
    *hz = median;
    return true;
}

// The aided cold start's terms, on the aiding as it stands now. Only time
// that is not the flow's own counts: the check is made only after time
// aiding arrived.
bool NvFmAidedStartHandOver(SNvEngineContext* c) {
    SNvAutonomousRecord& a = c->flow->autonomous;
    SNvGpsTime aided{};
    {
        std::lock_guard<std::mutex> guard(c->power.suspendLock);
        aided = c->power.lastTimeSync;
    }
    // An unchanged time aiding means there is nothing new to judge, which also keeps the costlier
    // prediction below from running again.
    if (aided.week == a.timeAidAtStart.week && aided.seconds == a.timeAidAtStart.seconds &&
        aided.nanoseconds == a.timeAidAtStart.nanoseconds)
        return false;
    // Looked at once for each time aiding.
    a.timeAidAtStart = aided;
    const uint32_t timeClass = TimeClassNow(c);
    // Defaults that fail the test below, so a time class that is too coarse skips the prediction
    // work. The comparisons rely on finer classes having smaller values.
    uint32_t satellites = 0;
    uint32_t position = kNvNoPosition;
    if (timeClass <= ENvTimeClassSecond) {
        satellites = CountSatellites(c, c->agpsElevationLimitDeg);
        SNvGpsTime now{};
        if (c->positionSource != ENvPositionNone && NvFmCurrentGpsTime(c, &now) == ENvOk) {
            const int64_t ms =
                NvFmWholeSecondsBetween(now, c->initialTime) * 1000 +
                (static_cast<int64_t>(now.nanoseconds) - c->initialTime.nanoseconds) / 1000000;
            // Same reckoning as ComputePositionUncertainty, but kept local so that the values the
            // guards read do not change under a running flow.
            position = NvFmPositionUncertaintyOf(ms, c->maxSpeed, c->positionSource);
        }
    }
    // Must match the terms of NvFmAidedColdStartGuard; otherwise the search would be aborted for a
    // start that the guard then refuses.
    const bool handOver =
        timeClass <= ENvTimeClassSecond && position <= kStartMaxUncertaintyM && satellites >= 4;
    FM_TRACE(NVLOG_INFO, "awH,%d,%u,%u,%u", handOver, timeClass, position, satellites);
    if (!handOver) return false;
    // The search has measured the crystal against the orbits just handed.
    // The aided start's window reaches about a ppm: beyond it that start took
    // aliases for its satellites, fell back and searched afresh, 28 to 48 s
    // after the aiding where the search alone fixed 28 s after it. The front
    // end is tuned for the drift, as the autonomous first position tunes it,
    // and what the search found moves with the tuning; the drift is saved
    // once the aided start fixes.
    double hz = 0.0;
    // Cleared first, so a drift from an earlier hand-over is not taken for this one when no offset
    // can be measured.
    c->flow->aided.tunedDriftPpm = 0.0f;
    if (NvFmSearchDopplerOffset(c, &hz)) {
        // Hertz over the L1 frequency in MHz is ppm, with the sign turned to cancel the offset:
        // +1575.42 Hz gives -1 ppm.
        const double ppm = -hz / kNvL1MHz;
        FM_TRACE(NVLOG_INFO, "awV,%f", ppm);
        NvFmInitialDriftAdd(c, ppm);
        c->flow->aided.tunedDriftPpm = static_cast<float>(ppm);
        SNvExtraSats& found = c->flow->extraSats;
        std::lock_guard<std::mutex> hold(found.lock);
        // With an offset of 300 Hz, a record at 2500 Hz becomes 2200 Hz.
        for (SNvExtraSat& r : found.records)
            if (r.prn != 0) r.doppler = static_cast<float>(r.doppler - hz);
    }
    // Set last, once tuning and records agree. The abort ends the autonomous row, then the cold
    // start, and takes the mode machine to its terminating row.
    c->abortWord = ENvAbortFlow;
    return true;
}

// ---- Guards ---------------------------------------------------------------------------------

int NvFmStandbyGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    // Only looks at the bit; GoToStandby clears it after waking.
    return (c->requestWord.load() & ENvRequestStandby) != 0;
}

int NvFmSignalTestGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    // Tests and clears the bit in one atomic step, so one request starts one signal test.
    return (c->requestWord.fetch_and(~ENvRequestSignalTest) & ENvRequestSignalTest) != 0;
}

int NvFmTrackingGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    // The strictest terms of the three starts: microsecond time, at most 500 m and at least three
    // satellites, counted down to the horizon.
    if (c->timeClass.load() != ENvTimeClassMicrosecond ||
        c->positionUncertainty.load() > kTrackingMaxUncertaintyM || c->flow->ephemerisSatCount < 3)
        return 0;
    FM_TRACE(NVLOG_INFO, "awJ");
    return 1;
}

int NvFmHotStartGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    // Three satellites fix only with a height to hold: without one the hot
    // start would search and track to no fix for as long as the orbits
    // last, where a cold start goes on to decode more satellites.
    double height = 0.0;
    const uint32_t needed = NvFmKnownAltitude(c, &height) ? 3 : 4;
    if (c->timeClass.load() > ENvTimeClassMillisecond ||
        c->positionUncertainty.load() > kStartMaxUncertaintyM ||
        c->flow->elevationSatCount < needed)
        return 0;
    FM_TRACE(NVLOG_INFO, "awK");
    return 1;
}

int NvFmWarmStartGuard(uintptr_t, void*, uint32_t, NvStatus) {
    // Refuses unconditionally, so kWarmG passes the cold start straight to its aided row.
    return 0;
}

int NvFmAidedColdStartGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    if (c->timeClass.load() > ENvTimeClassSecond ||
        c->positionUncertainty.load() > kStartMaxUncertaintyM || c->flow->elevationSatCount < 4)
        return 0;
    FM_TRACE(NVLOG_INFO, "awL");
    // The initial time goes back 75 s and the uncertainty becomes 300000 m. That is above the
    // 125000 m limit, so this guard refuses until the uncertainty is computed again. At exactly
    // 125000 m the start passes without being forced.
    if (c->flowInputs.settings.forceInitialPosition == 1 &&
        c->positionUncertainty.load() < kStartMaxUncertaintyM) {
        NvFmTimeAddNanoseconds(&c->initialTime, -75, 0);
        c->positionUncertainty = kForcedUncertaintyM;
    }
    return 1;
}

int NvFmAutonomousGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    // A failed autonomous row returns to itself through this guard, so the last result is used
    // here to pace the retries.
    NvFmRetryPace(&c->flow->autonomousRetry, previousResult);
    FM_TRACE(NVLOG_INFO, "awN");
    return 1;
}

int NvFmVerifyConditionsGuard(uintptr_t, void* context, uint32_t, NvStatus previousResult) {
    // The first pass only arms the check and notes the time; a later pass lets it run once 61 s
    // have gone by. 60 s still refuse, 61 s pass. While a check is due or submitted, the guard
    // refuses and changes nothing.
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return 0;
    SNvFlowState& f = *c->flow;
    if (c->flowInputs.settings.aidedColdStartRetries != 1) return 0;
    SNvGpsTime now{};
    NvFmCurrentGpsTime(c, &now);
    uint32_t expected = ENvVerifyArmed;
    if (f.verifyState.load() == ENvVerifyArmed) {
        const int64_t since = NvFmWholeSecondsBetween(now, f.verifyArmedTime);
        if (since < kVerifyPeriodS) return 0;
        // Compare-and-exchange, because the job on JOBE may change the state between the load and
        // here.
        if (!f.verifyState.compare_exchange_strong(expected, ENvVerifyDue)) return 0;
        f.verifyArmedTime = now;
        FM_TRACE(NVLOG_INFO, "awf,%d", static_cast<int>(since));
        return 1;
    }
    expected = ENvVerifyIdle;
    if (f.verifyState.compare_exchange_strong(expected, ENvVerifyArmed)) f.verifyArmedTime = now;
    return 0;
}

// ---- Verify conditions ---------------------------------------------------------------------

NvStatus VerifiyConditionsInitilize(uintptr_t, void* context, NvStatus, uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    SNvFlowState& f = *c->flow;
    f.verifySatLimit = 18;
    // Cleared because the send step copies samples only if the flow has some; a former capture
    // must not be judged in their place.
    std::memset(f.verifyJob.samples, 0, sizeof(f.verifyJob.samples));
    SNvSnapRequest& r = c->snapRequest;
    r.snapTracking = 0;
    r.detectOnly = 1;
    r.snapLengthMs = 128;
    r.processLengthMs = 128;
    r.blockLengthMs = 0;
    r.blockSizeCode = 1024;
    f.nextSnapSeconds = 10;
    f.detectThreshold = 0.0f;
    return ENvOk;
}

NvStatus NvFmVerifySnapPrepare(void* context) {
    // Reaches the snapshot request as a callback, its address carried in the kVerifyStates row. It
    // predicts the satellites at the moment of preparing, so the list fits the capture.
    SNvEngineContext* c = Ctx(context);
    SNvSnapRequest& r = c->snapRequest;
    r.channelWord = 0;
    SNvGpsTime now{};
    NvFmCurrentGpsTime(c, &now);
    return NvFmFlowServices().nav.predictVisibleSatellites(
        NvFmNavRecord(c), &now, 0.0, &r.predictedList, kNvFlowSourcesAll, 0, 1);
}

NvStatus VerifyConditionsSendJobToProcess(uintptr_t, void* context, NvStatus previousResult,
                                          uintptr_t) {
    SNvEngineContext* c = Ctx(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    SNvFlowState& f = *c->flow;
    SNvVerifyJob& job = f.verifyJob;
    job.header.priority = kVerifyPriority;
    job.header.type = kNvVerifyConditionsJobType;
    // The job works on its own copies, so the flow can reuse its request and sample buffer while
    // the job is waiting.
    job.request = c->snapRequest;
    if (f.sampleData != nullptr) std::memcpy(job.samples, f.sampleData, sizeof(job.samples));
    // Must precede the submit: the job treats any other state as a withdrawal and returns without
    // tracking.
    f.verifyState = ENvVerifySubmitted;
    job.header.state = ENvJobQueued;
    const NvStatus status = NvJobsExecutorSubmit(c->jobe, &job.header);
    if (status != ENvOk) {
        // A refused job never runs: free the record and let the check arm again.
        job.header.state = ENvJobFree;
        f.verifyState = ENvVerifyArmed;
    }
    return status;
}

NvStatus VerifyConditionsTerminate(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    uint32_t due = ENvVerifyDue;
    // Rearms a check that ended before submission. Once submitted, the exchange fails and the job
    // itself settles the state.
    Ctx(context)->flow->verifyState.compare_exchange_strong(due, ENvVerifyArmed);
    return previousResult;
}

namespace {

// Tracks n satellites (at most a batch) on the job's copies of the request and
// samples with the engine's thresholds; the number found, 0 when the tracker
// fails.
uint32_t TrackBatch(SNvEngineContext* c, SNvVerifyJob* v, SNvTrackWork* work,
                    const SNvSatPrediction* sats, uint32_t n, SNvSvMeasurement* out) {
    // The tracker reads its satellites from the request: a copy per batch.
    SNvSnapRequest request = v->request;
    request.predictedList.count = static_cast<uint16_t>(n);
    std::memcpy(request.predictedList.entries, sats, n * sizeof(SNvSatPrediction));
    uint16_t count = 0;
    uint8_t auxiliary = 0;
    float frequencyOffset = 0.0f;
    const NvStatus st =
        NvFmFlowServices().sp.trackBatch(&request, v->samples, work, &c->spThresholds.ncfix, &count,
                                         out, &auxiliary, &frequencyOffset, 0, nullptr);
    // Clamped because callers walk the output array by this number.
    return st == ENvOk ? std::min<uint32_t>(count, kNvMaxMeasurements) : 0;
}

}  // namespace

NvStatus NvFmVerifyConditionsJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size) {
    SNvEngineContext* c = Ctx(context);
    if (c == nullptr || job == nullptr) return ENvInvalidArgument;
    SNvFlowState& f = *c->flow;
    // Requires the state set by the send step, so a reset by standby or initialization withdraws a
    // job still in the queue.
    if (f.verifyState.load() != ENvVerifySubmitted) {
        f.verifyState = ENvVerifyArmed;  // withdrawn
        return ENvOk;
    }
    if (workPad == nullptr || size < NvFmFlowServices().sp.trackGetMinWorkSize()) {
        // No room to track in: the aiding cannot be judged, the check arms again.
        FM_TRACE(NVLOG_ERROR, "awW,%u", size);
        f.verifyState = ENvVerifyArmed;
        return ENvInvalidArgument;
    }
    SNvVerifyJob* v = reinterpret_cast<SNvVerifyJob*>(job);
    SNvSatPredictionList& predicted = v->request.predictedList;
    // A longer list is sorted and cut to ten, which bounds the work to two batches.
    if (predicted.count > kVerifyTrimTo) NvFmPredictedListSort(&predicted, kVerifyTrimTo);
    auto* work = reinterpret_cast<SNvTrackWork*>(workPad);

    SNvSvMeasurement out[kNvMaxMeasurements];
    uint32_t outCount = 0;
    float best = 0.0f;
    uint32_t found = 0, withEphemeris = 0, foundWithEphemeris = 0;
    uint32_t tried = 0;
    for (uint32_t start = 0; start < predicted.count; start += kTrackBatch) {
        const uint32_t n = std::min<uint32_t>(kTrackBatch, predicted.count - start);
        outCount = TrackBatch(c, v, work, &predicted.entries[start], n, out);
        for (uint32_t i = 0; i < n; ++i) {
            const SNvSatPrediction& p = predicted.entries[start + i];
            // The mask keeps the shift within 32 bits, even for a number of 0, which lands on bit
            // 31.
            tried |= 1u << ((p.prn - 1) & 31);
            bool hit = false;
            // Being listed is not enough: a satellite counts as found with a positive level.
            for (uint32_t k = 0; k < outCount; ++k)
                if (out[k].prn == p.prn && out[k].level > 0.0f) hit = true;
            if (hit) ++found;
            if (NvFmIsPredicted(p)) {
                ++withEphemeris;
                if (hit) ++foundWithEphemeris;
            }
        }
    }
    FM_TRACE(NVLOG_INFO, "awa,%d,%d,%d,%d,%d", predicted.count, found, withEphemeris,
             foundWithEphemeris, 0);

    bool failed = false;
    // Five or fewer found is not yet a verdict, since reception may simply be poor. The second
    // search asks whether satellites the aiding did not list are strong in the same samples; if
    // so, the signal is there and the aiding is wrong.
    if (found < kVerifyFoundEnough) {
        float drift = 0.0f;
        // The capture's own time is used, as the samples show the sky of that moment and the job
        // may run later.
        SNvGpsTime tag = NvFmTagTime(v->request.timeTag);
        NvFmFlowServices().core.driftForSearch(c, &drift, &tag);
        SNvSatPredictionList almanac{};
        NvFmFlowServices().nav.predictVisibleSatellites(NvFmNavRecord(c), &tag, 0.0, &almanac,
                                                        kNvFlowSourceAlmanac, 0, 1);
        SNvSatPrediction others[kNvPredMaxEntries];
        uint32_t otherCount = 0;
        for (uint32_t i = 0; i < almanac.count && i < kNvPredMaxEntries; ++i) {
            const uint8_t prn = almanac.entries[i].prn;
            // Keeps those the almanac predicts and the first search did not try; repeating the
            // others would say nothing new.
            if (prn >= 1 && prn <= 32 && !((tried >> (prn - 1)) & 1u))
                others[otherCount++] = almanac.entries[i];
        }
        const uint32_t ticks = NvOsTickCount();
        for (uint32_t start = 0; start < otherCount; start += kTrackBatch) {
            const uint32_t n = std::min<uint32_t>(kTrackBatch, otherCount - start);
            outCount = TrackBatch(c, v, work, &others[start], n, out);
            for (uint32_t k = 0; k < outCount; ++k) best = std::max(best, out[k].level);
        }
        FM_TRACE(NVLOG_INFO, "awe,%d", NvOsTickElapsed(ticks));
        // The level must exceed the setting; an equal one leaves the aiding standing.
        if (best > c->flowInputs.settings.verifyAidingSnr) {
            failed = true;
            FM_TRACE(NVLOG_INFO, "awd,%d,%f,%f,%d", otherCount, static_cast<double>(best),
                     static_cast<double>(c->flowInputs.settings.verifyAidingSnr), found);
        } else {
            FM_TRACE(NVLOG_INFO, "awc,%d", otherCount);
        }
    }
    if (failed) {
        FM_TRACE(NVLOG_ERROR, "aw9");
        c->noLastPosition = 1;
        // Idle rather than armed: the next check must first be armed again and then wait its full
        // period.
        f.verifyState = ENvVerifyIdle;
        NvFmFlowServices().core.timeInvalidate(c);
        // Comes after the time is invalidated, so the flow that restarts does not choose its start
        // on the rejected time.
        c->abortWord = ENvAbortFlow;
        return ENvFatalError;
    }
    f.verifyState = ENvVerifyArmed;
    return ENvOk;
}

// ---- Machines -------------------------------------------------------------------------------

namespace {

// H and M set the one member a row's kind uses: a handler for action rows, a machine for nested
// ones.
#define H(fn) \
    { .handler = fn }
#define M(m) \
    { .machine = &m }
constexpr int32_t kAny = ENvAnyFailure;

namespace AutomaticRow {
// The values index kAutomaticStates, so both must keep the same order. The namespace is needed
// because the enumerators share their names with the handlers and machines.
enum : int16_t {
    AutomaticSMStartup,
    GoToStandby,
    AutomaticSMInit,
    HandleHardwareRecovery,
    SignalTestSM,
    UpdateAidingInfo,
    Tracking,
    HotStartSM,
    ColdStart,
    AutomaticSMTerminate,
    TempTermination,
    End
};
}  // namespace AutomaticRow
// Lists failures only; on success the machine goes on to the following row.
const SNvStateTransition kToTemp[] = {{kAny, AutomaticRow::TempTermination}};
const SNvStateTransition kStandbyT[] = {{kAny, AutomaticRow::AutomaticSMTerminate},
                                        {0, AutomaticRow::AutomaticSMTerminate}};
// Abort stands before the catch-all so that it ends the machine; other results lead back to the
// recovery row and from there to a new choice.
const SNvStateTransition kFlowT[] = {{ENvAborted, AutomaticRow::AutomaticSMTerminate},
                                     {kAny, AutomaticRow::HandleHardwareRecovery},
                                     {0, AutomaticRow::HandleHardwareRecovery}};
const SNvStateGuard kStandbyG[] = {{NvFmStandbyGuard, AutomaticRow::AutomaticSMInit}};
const SNvStateGuard kSignalTestG[] = {{NvFmSignalTestGuard, AutomaticRow::UpdateAidingInfo}};
// The second member is the row taken when the guard refuses: tracking gives way to the hot start,
// and the hot start to the cold start, which has no guard.
const SNvStateGuard kTrackingG[] = {{NvFmTrackingGuard, AutomaticRow::HotStartSM}};
const SNvStateGuard kHotStartG[] = {{NvFmHotStartGuard, AutomaticRow::ColdStart}};

const SNvState kAutomaticStates[] = {
    {ENvStateActionTransitions, H(AutomaticSMStartup), 0, nullptr, 1, kToTemp, 0,
     "AutomaticSMStartup"},
    {ENvStateActionTransitions, H(GoToStandby), 1, kStandbyG, 2, kStandbyT, 0, "GoToStandby"},
    {ENvStateActionTransitions, H(AutomaticSMInit), 0, nullptr, 1, kToTemp, 0, "AutomaticSMInit"},
    {ENvStateAction, H(HandleHardwareRecovery), 0, nullptr, 0, nullptr, 0,
     "HandleHardwareRecovery"},
    {ENvStateNested, M(SignalTestSM), 1, kSignalTestG, 3, kFlowT, 0, ""},
    {ENvStateActionTransitions, H(UpdateAidingInfo), 0, nullptr, 1, kToTemp, 0, "UpdateAidingInfo"},
    {ENvStateNested, M(Tracking), 1, kTrackingG, 3, kFlowT, 0, ""},
    {ENvStateNested, M(HotStartSM), 1, kHotStartG, 3, kFlowT, 0, ""},
    {ENvStateNested, M(ColdStart), 0, nullptr, 3, kFlowT, 0, ""},
    {ENvStateActionTransitions, H(NvFmStatePassResult), 0, nullptr, 1, kToTemp, 0,
     "AutomaticSMTerminate"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "TempTermination"},
};
// Catches a row added on one side alone, but not two rows swapped.
static_assert(std::size(kAutomaticStates) == AutomaticRow::End);

namespace ColdRow {
enum : int16_t {
    WarmStart,
    AidedColdStart,
    VerifiyConditions,
    AutonomousNew,
    ColdStartTermination,
    End
};
}  // namespace ColdRow
const SNvStateGuard kWarmG[] = {{NvFmWarmStartGuard, ColdRow::AidedColdStart}};
const SNvStateGuard kAidedG[] = {{NvFmAidedColdStartGuard, ColdRow::AutonomousNew}};
const SNvStateGuard kVerifyG[] = {{NvFmVerifyConditionsGuard, ColdRow::ColdStartTermination}};
const SNvStateGuard kAutonomousG[] = {{NvFmAutonomousGuard, ColdRow::ColdStartTermination}};
const SNvStateTransition kWarmT[] = {{0, ColdRow::ColdStartTermination},
                                     {kAny, ColdRow::AidedColdStart}};
// A failed aided start goes to the check of its aiding, not directly to the autonomous start.
const SNvStateTransition kAidedT[] = {{0, ColdRow::ColdStartTermination},
                                      {kAny, ColdRow::VerifiyConditions}};
const SNvStateTransition kVerifyT[] = {{0, ColdRow::ColdStartTermination},
                                       {kAny, ColdRow::ColdStartTermination}};
// Abort must be listed first, or the catch-all would restart the autonomous search after a
// hand-over instead of letting the aided start take over.
const SNvStateTransition kAutonomousT[] = {{ENvAborted, ColdRow::ColdStartTermination},
                                           {kAny, ColdRow::AutonomousNew},
                                           {0, ColdRow::ColdStartTermination}};

const SNvState kColdStates[] = {
    {ENvStateNested, M(WarmStart), 1, kWarmG, 2, kWarmT, 0, ""},
    {ENvStateNested, M(AidedColdStart), 1, kAidedG, 2, kAidedT, 0, ""},
    {ENvStateNested, M(VerifiyConditions), 1, kVerifyG, 2, kVerifyT, 0, ""},
    {ENvStateNested, M(AutonomousNew), 1, kAutonomousG, 3, kAutonomousT, 0, ""},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "ColdStartTermination"},
};
static_assert(std::size(kColdStates) == ColdRow::End);

namespace VerifyRow {
enum : int16_t {
    VerifiyConditionsInitilize,
    RequestNoneTrackingSnap,
    FmServiceSnapWait,
    VerifyConditionsSendJobToProcess,
    VerifyConditionsTerminate,
    End
};
}  // namespace VerifyRow
// A failed step skips to the terminating row, which success also reaches in order, so a due check
// is rearmed either way.
const SNvStateTransition kVerifyEnd[] = {{kAny, VerifyRow::VerifyConditionsTerminate}};
const SNvState kVerifyStates[] = {
    {ENvStateActionTransitions, H(VerifiyConditionsInitilize), 0, nullptr, 1, kVerifyEnd, 0,
     "VerifiyConditionsInitilize"},
    {ENvStateActionTransitions, H(RequestNoneTrackingSnap), 0, nullptr, 1, kVerifyEnd,
     reinterpret_cast<uintptr_t>(&NvFmVerifySnapPrepare), "RequestNoneTrackingSnap"},
    {ENvStateActionTransitions, H(FmServiceSnapWait), 0, nullptr, 1, kVerifyEnd, 0,
     "FmServiceSnapWait"},
    {ENvStateActionTransitions, H(VerifyConditionsSendJobToProcess), 0, nullptr, 1, kVerifyEnd, 0,
     "VerifyConditionsSendJobToProcess"},
    {ENvStateAction, H(VerifyConditionsTerminate), 0, nullptr, 0, nullptr, 0,
     "VerifyConditionsTerminate"},
};
static_assert(std::size(kVerifyStates) == VerifyRow::End);

namespace SaveRow {
enum : int16_t { SaveMeasureHistory, SaveBestSnapResults, StateMachineTermination, End };
}  // namespace SaveRow
// Each guard covers its own save: refusing the history still leads to the best-snapshot test, and
// refusing that leads to the end.
const SNvStateGuard kEvenBlockG[] = {{NvFmHistoryEvenBlockGuard, SaveRow::SaveBestSnapResults}};
const SNvStateGuard kBetterG[] = {{NvFmBetterSnapGuard, SaveRow::StateMachineTermination}};
const SNvState kSaveStates[] = {
    {ENvStateAction, H(SaveMeasureHistory), 1, kEvenBlockG, 0, nullptr, 0, "SaveMeasureHistory"},
    {ENvStateAction, H(SaveBestSnapResults), 1, kBetterG, 0, nullptr, 0, "SaveBestSnapResults"},
    {ENvStateAction, H(NvFmStatePassResult), 0, nullptr, 0, nullptr, 0, "StateMachineTermination"},
};
static_assert(std::size(kSaveStates) == SaveRow::End);

#undef H
#undef M

}  // namespace

const SNvStateMachine AutomaticModeSM = {"AutomaticModeSM", kAutomaticStates,
                                         std::size(kAutomaticStates)};
const SNvStateMachine ColdStart = {"ColdStart", kColdStates, std::size(kColdStates)};
const SNvStateMachine VerifiyConditions = {"VerifiyConditions", kVerifyStates,
                                           std::size(kVerifyStates)};
const SNvStateMachine SaveSnapResultsSM = {"SaveSnapResultsSM", kSaveStates,
                                           std::size(kSaveStates)};
