/*
 * Solves for position and clock, learns the oscillator drift and records the results for output.
 * NvFmRunNavSolution turns the context's measurement set into navSolution and leaves the clock
 * drift as the regression's estimate. NvFmDriftRegressionUpdate then gathers satellite counts
 * until there is enough support to apply that drift, have it saved and, after a large change,
 * shift the Dopplers in the satellite table. NvFmNavInfoPublish adds pending measurements and
 * stores the cycle in the history under the shared lock, normally waking the output thread. The
 * state lives in the engine context, and NvFmNavInfoCreate has to run before the first store.
 */
#include "NvFmNavInfo.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "NvAgpsHw.h"
#include "NvCommMessage.h"
#include "NvCommMgr.h"
#include "NvDspServices.h"
#include "NvErrorText.h"
#include "NvFmCompanions.h"
#include "NvFmTimeReference.h"
#include "NvFmFlowEntries.h"
#include "NvLog.h"
#include "NvMemory.h"
#include "NvNavTracking.h"
#include "NvOsSystemServices.h"

namespace {

constexpr double kEarthRadiusM = 6378137.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kNsPerMetre = 3.3356409519815204;          // 10^9 / c
constexpr double kPpmPerMetrePerS = 0.0033356409519815205;  // 10^6 / c
constexpr double kGoodQuality = 3.0;
constexpr uint16_t kLeastBiasSatellites = 4;
constexpr uint32_t kGoodSatellites = 5;
constexpr int32_t kNoAltitudeOverride = -32768;
// The blend in NvFmSolutionValidate divides by this number through its factor 20.0 / 100.0, so the
// two have to change together.
constexpr uint32_t kRadii = 5;

enum ENavStatus : uint32_t {
    kGood = kNvFixStateFix,
    kStatus5 = 5,
    kHeld = kNvFixStateCollecting,  // the saved solution again: no fix of this cycle
    kRegression = kNvFixStateRegression,
    kReset = kNvFixStateReset,
    kDiverged = kNvFixStateDiverged
};
// The initial fix's height row with up to nine satellites.
constexpr int32_t kHeightRowUpToNine = 2;
// NvFmRunNavSolution adds some of these with +=, which works because the bits are distinct and
// each is added at most once per run. A reset word of 0x5 gives 0x10 + 0x2 + 0x80 = 0x92.
enum EOption : uint32_t {
    kOptBase = 0x10,
    kOptClock = 0x2,
    kOptBit7 = 0x80,
    kOptBit8 = 0x100,
    kOptWide = 0x200
};

__attribute__((format(printf, 3, 4))) void Trace(uint32_t level, const char* fn, const char* format,
                                                 ...) {
    va_list args;
    va_start(args, format);
    NvLogTraceV(level, NVLOG_MODULE_FM, fn, format, args);
    va_end(args);
}

SNvCommManager* Manager(SNvEngineContext* c) {
    return static_cast<SNvCommManager*>(c->commMgr);
}

// Wraps one payload in a list stamped with the current time. The payload may lie on the caller's
// stack, as in NvFmSendNotification, so the pointer is good only until that caller returns. With
// no manager the message is dropped and ENvOk returned.
NvStatus SendOne(SNvEngineContext* c, uint16_t key, void* payload) {
    SNvCommMessageList list{};
    list.count = 1;
    list.messages[0].key = key;
    NvOsTimeNow(&list.messages[0].time);
    list.messages[0].payload = payload;
    if (c->commMgr == nullptr) return ENvOk;
    return NvCommMgrSend(Manager(c), &list);
}

// Guards the index into satTable; 0, the number in an empty slot, and anything above 32 are
// refused.
bool HasPrn(uint8_t prn) {
    return prn >= 1 && prn <= 32;
}

// Without the flows no set is the tracking flow's to accept.
bool TrackingAccepts(SNvEngineContext* c, const SNvMeasurementSet* set) {
    const SNvFmFlowEntries* flows = NvFmFlowEntries();
    return flows != nullptr && flows->trackingSolutionAcceptable != nullptr &&
           flows->trackingSolutionAcceptable(c, set);
}

}  // namespace

NvStatus NvFmNavInfoCreate(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    void* block = nullptr;
    NvStatus st = NvMemoryAllocate(&block, sizeof(SNvNavInfoEntry) * kNvNavInfoEntries, "FM",
                                   "navInfoHistory", __FILE__, __LINE__);
    if (st != ENvOk) return st;
    c->navInfoHistory = new (block) SNvNavInfoEntry[kNvNavInfoEntries]{};
    c->navInfoCount = 0;
    return ENvOk;
}

NvStatus NvFmNavInfoDestroy(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    if (c->navInfoHistory == nullptr) return ENvOk;
    void* block = c->navInfoHistory;
    c->navInfoHistory = nullptr;
    c->navInfoCount = 0;
    return NvMemoryFree(&block, __FILE__, __LINE__);
}

NvStatus NvFmSendNotification(SNvEngineContext* c, int32_t code) {
    if (c == nullptr) return ENvInvalidArgument;
    int32_t payload = code;
    return SendOne(c, ENvCommKeyNotification, &payload);
}

NvStatus NvFmSendStatus(SNvEngineContext* c, const char* text) {
    if (c == nullptr || text == nullptr) return ENvInvalidArgument;
    return SendOne(c, ENvCommKeyStatus, const_cast<char*>(text));
}

// Grade 1 needs at least five satellites and a navAccuracy, as set by NvFmRunNavSolution, not
// above 3.0; otherwise it is 2. Five satellites at 3.0 give 1, four at 1.0 give 2.
NvStatus NvFmSolutionQualityGrade(SNvEngineContext* c, const SNvNavResult* solution, uint32_t,
                                  uint32_t* grade) {
    if (c == nullptr || solution == nullptr || grade == nullptr) return ENvInvalidArgument;
    *grade =
        (solution->satellitesUsed >= kGoodSatellites && !(c->navAccuracy > kGoodQuality)) ? 1 : 2;
    c->solutionPending = 0;
    return ENvOk;
}

NvStatus NvFmPositionDistance(const double* a, const double* b, uint32_t* metres) {
    if (a == nullptr || b == nullptr || metres == nullptr) return ENvInvalidArgument;
    // Equirectangular distance at the mean latitude, longitude taken the short way.
    const double dLat = b[0] - a[0];
    // The remainder folds the difference into -pi to pi. From 179 to -179 degrees the raw -358
    // becomes 2, so at the equator the result is 222638 m, with the fraction cut off.
    double dLon = std::remainder(b[1] - a[1], 2.0 * kPi);
    const double east = std::cos((a[0] + b[0]) * 0.5) * dLon;
    const double d = kEarthRadiusM * std::sqrt(dLat * dLat + east * east);
    *metres = d >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
    return ENvOk;
}

// Takes latitude and longitude in radians and the altitude in position[2], and answers with grade
// 0 or 2; the return value only reports the distance call. An error1 above 15 decides alone, the
// last valid position is consulted next, and the lower limits are tried only if the grade is not
// yet 2.
NvStatus NvFmSolutionValidate(SNvEngineContext* c, const double* position, double altitudeLimit,
                              double error1, double error2, uint32_t* grade) {
    if (c == nullptr || position == nullptr || grade == nullptr) return ENvInvalidArgument;
    const char* fn = "NvFmSolutionValidate";
    *grade = 0;
    c->altitudeOverride = kNoAltitudeOverride;
    NvStatus st = ENvOk;
    if (error1 > 15.0) {
        *grade = 2;
        Trace(NVLOG_DEBUG1, fn, "aAv,%f,%f,%f", error1, error2, altitudeLimit);
    } else if (c->lastValidTime.week != 0) {
        const double last[2] = {c->lastValidLatitude * kPi / 180.0,
                                c->lastValidLongitude * kPi / 180.0};
        uint32_t distance = 0;
        st = NvFmPositionDistance(position, last, &distance);
        const uint32_t radius = c->altValidationRadius;
        Trace(NVLOG_DEBUG1, fn, "aAz,%d,%d,%d", static_cast<int>(distance),
              static_cast<int>(radius), kRadii);
        // The radius is tested first because it is the divisor. Whole-number division makes the
        // test true for distances under five radii.
        if (radius != 0 && distance / radius < kRadii) {
            *grade = 2;
            const uint32_t m = distance / radius;
            // The old altitude loses weight as the distance grows. At 2500 m with a radius of
            // 1000, m is 2; a last altitude of 100 and a new one of 200 give (3 * 100 + 2 * 200) *
            // 20 / 100 = 140.
            const double blend =
                ((kRadii - m) * c->lastValidAltitude + m * position[2]) * 20.0 / 100.0;
            c->altitudeOverride = static_cast<int32_t>(blend);
            Trace(NVLOG_DEBUG1, fn, "aAy,%d,%d,%d,%d,%d,%d,%d", static_cast<int>(distance),
                  static_cast<int>(radius), static_cast<int>(m),
                  static_cast<int>(c->lastValidAltitude), static_cast<int>(position[2]),
                  static_cast<int>(c->altitudeOverride), kRadii);
        } else {
            Trace(NVLOG_DEBUG1, fn, "aAx,%f,%f,%f", c->lastValidAltitude, position[2],
                  altitudeLimit);
            if (std::fabs(c->lastValidAltitude - position[2]) < altitudeLimit) *grade = 2;
        }
    }
    Trace(NVLOG_DEBUG1, fn, "aAw,%d", static_cast<int>(*grade));
    if (*grade != 2) {
        if (error1 > 5.0) {
            *grade = 2;
            Trace(NVLOG_DEBUG1, fn, "aAv,%f,%f,%f", error1, error2, altitudeLimit);
        } else if (error2 > c->hdopLimit) {
            *grade = 2;
            Trace(NVLOG_DEBUG1, fn, "aAu,%f,%f", error2, static_cast<double>(c->hdopLimit));
        }
    }
    Trace(NVLOG_DEBUG1, fn, "aAt,%d,%f,%f", static_cast<int>(*grade), error1, error2);
    return st;
}

// Runs the solver on a filtered copy of the measurements, then settles the outcome in order:
// carrier verdict, dead reckoning, reset requests, position to keep, clock. A failed run returns
// EAgpsErrNav. Held, regression and status 5 runs return ENvOk, so ENvOk alone does not mean a new
// fix.
NvStatus NvFmRunNavSolution(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    const char* fn = "NvFmRunNavSolution";
    uint32_t options = kOptBase;
    if (c->trackingResetWord & 0x1) {
        options = kOptBase | kOptClock;
        Trace(NVLOG_DEBUG1, fn, "aBX");
    }
    if (c->trackingResetWord & 0x4) {
        options += kOptBit7;
        Trace(NVLOG_DEBUG1, fn, "aBW");
    }
    if (c->aidedFirstFixState != 0) {
        options += kOptBit8;
        Trace(NVLOG_DEBUG1, fn, "aBV");
    }
    if (c->ultraHighSensitivity == 1 && !c->hwEventMark) {
        options += kOptWide;
        Trace(NVLOG_DEBUG1, fn, "aBU");
    }
    // Taken before navSolution is cleared, because a run without a fix may need this position and
    // clock put back.
    const SNvNavResult saved = c->navSolution;

    SNvMeasurementSet used = c->measurementSet;
    if (c->aidedMode == 4) {
        // The solution's set carries each satellite's level as measured.
        for (uint32_t i = 0; i < used.count && i < kNvMaxMeasurements; ++i) {
            for (uint32_t j = 0; j < c->measurementSet.count && j < kNvMaxMeasurements; ++j) {
                if (c->measurementSet.entries[j].prn == used.entries[i].prn) {
                    used.entries[i].level = c->measurementSet.entries[j].level;
                    break;
                }
            }
        }
    }
    if (c->navigationRunning) {
        Trace(NVLOG_DEBUG1, fn, "aBT,%d", static_cast<int>(c->working.posDelayMs));
        // Compacts in place: kept never runs ahead of i, so no entry is overwritten before it was
        // read. Sources 0, 2, 3 leave kept at 2, with the first and third entries in front.
        uint16_t kept = 0;
        for (uint32_t i = 0; i < used.count && i < kNvMaxMeasurements; ++i) {
            if (used.entries[i].source == 0 || used.entries[i].source == 3)
                used.entries[kept++] = used.entries[i];
        }
        if (!c->hwEventMark) used.count = kept;
    }

    c->navSolution = SNvNavResult{};
    if ((c->ultraHighSensitivity == 1 && c->snapRequest.snapLengthMs == 1280) || c->hwEventMark ||
        c->navResetRequest == 1 || !TrackingAccepts(c, &used)) {
        options &= ~kOptBase;
        Trace(NVLOG_DEBUG1, fn, "aBQ");
    }
    if (c->navOutputRestart) Trace(NVLOG_DEBUG1, fn, "aBP");

    int32_t accuracyBits = 0;
    int32_t io = 0;
    uint16_t height = 0;
    uint32_t own = 0;
    // A degraded snapshot fix, or the reset before this run that gave the
    // navigation the first position's height: the fix's height row holds it.
    int32_t heightRow = static_cast<int32_t>(c->navQualityWord);
    if (c->firstFixHeightPending != 0) {
        c->firstFixHeightPending = 0;
        heightRow = kHeightRowUpToNine;
        Trace(NVLOG_DEBUG1, fn, "aBR,%f", c->firstFixHeight);
    }
    NvNavRunTrackingSolution(c->navRecord, static_cast<uintptr_t>(c->modeSwitchEvent.load()), &used,
                             &c->navSolution, &accuracyBits, SNvNavExternalSolution{}, heightRow,
                             static_cast<int16_t>(c->navOutputRestart), options,
                             c->working.posDelayMs, &io, &height, &own);
    // The solver hands the accuracy over as the bits of a float in an integer, so the bytes are
    // copied. 3.0 arrives as 0x40400000, which a plain conversion would turn into 1077936128.0.
    std::memcpy(&c->navAccuracy, &accuracyBits, sizeof(float));
    c->navRunStatus = own;
    SNvNavResult& s = c->navSolution;
    uint32_t status = s.fixState;
    SNvCarrierVerdictIn carriers{};
    carriers.jumped = NvFmCarrierWatchJumped(&c->carrierWatch, used, NvAgpsHwChannelDrift(c->hw));
    carriers.fix = status == kGood || status == kRegression;
    // Only a fix measured, not carried on, says how the clock ran.
    carriers.biasM = (s.flags & kNvNavResultEstimated) || s.satellitesUsed < kLeastBiasSatellites
                         ? 0.0
                         : s.navTerms[ENvNavTermClockBias];
    carriers.driftMs = s.navTerms[ENvNavTermClockDrift];
    carriers.time = {static_cast<uint16_t>(used.week), used.seconds, used.nanoseconds};
    // The verdict is the left operand, so it is computed on runs without a fix too; with the
    // operands swapped the watch would miss those runs.
    if (!NvFmCarrierWatchVerdict(&c->carrierWatch, carriers) && carriers.fix) {
        // Aliases give a position that looks sound; it is not a fix.
        Trace(NVLOG_INFO, fn, "aBJ,%d", carriers.jumped ? 1 : 0);
        s.fixState = kNvFixStateNoFix;
        status = kNvFixStateNoFix;
    }

    if (c->navigationRunning) {
        // Counts runs that are estimated or have fewer than three satellites. With
        // deadReckoningPoints at 3 the estimated flag survives three such runs and is taken off
        // the fourth, unless a good, held or regression run cleared the count in between.
        if ((s.flags & kNvNavResultEstimated) || s.satellitesUsed < 3) {
            c->deadReckoningCount.fetch_add(1);
            if (c->deadReckoningCount.load() > c->deadReckoningPoints)
                s.flags &= ~kNvNavResultEstimated;
        }
        if ((status == kGood || status == kHeld || status == kRegression) && !c->hwEventMark) {
            c->deadReckoningCount = 0;
        }
        Trace(NVLOG_DEBUG1, fn, "a1y0,%d,%d,%d", static_cast<int>(c->deadReckoningCount.load()),
              static_cast<int>(status), static_cast<int>(s.satellitesUsed));
    }
    // A divergence is handled as a reset even if the solver did not ask for one; the forced bit
    // leads into the branch below. navSolution keeps the diverged state, which NvFmNavInfoStore
    // turns into no fix.
    if (status == kDiverged) {
        Trace(NVLOG_WARNING, fn, "aBO,%d", static_cast<int>(status));
        status = kReset;
        own |= kNvNavStatusResetNavigation;
    }
    // A request of 6 is left standing, along with its altitude. A request of 1 that is still set
    // at the next run makes that run drop the base option.
    if ((own & kNvNavStatusResetNavigation) && c->navResetRequest != 6) {
        if (status == kReset) {
            c->navResetRequest = 1;
            Trace(NVLOG_DEBUG1, fn, "aBN");
        } else {
            // Read here, before the saved altitude can replace this run's further down.
            c->resetAltitude = s.altitude;
            c->navResetRequest = 6;
            Trace(NVLOG_DEBUG1, fn, "aBM,%f,%d", s.altitude, static_cast<int>(status));
        }
    }
    if (own & kNvNavStatusResetFilter) {
        c->filterWord = 0;
        // Bit 0 makes the next run ask for the clock option. Bit 1 opens the clock block at the
        // end of this function, which clears bit 0 once there is a non-zero bias.
        c->trackingResetWord |= 0x3;
        Trace(NVLOG_DEBUG1, fn, "aBL");
    }
    // Position and clock go back to the previous solution, but velocity, flags and fix state stay
    // this run's, so the state has to be read along with the position.
    if (c->navInactive.load() == 0 && status != kGood && status != kRegression) {
        s.navTerms[ENvNavTermClockBias] = saved.navTerms[ENvNavTermClockBias];
        s.navTerms[ENvNavTermClockDrift] = saved.navTerms[ENvNavTermClockDrift];
        s.latitude = saved.latitude;
        s.longitude = saved.longitude;
        s.altitude = saved.altitude;
        for (int i = 0; i < 3; ++i) s.ecef[i] = saved.ecef[i];
    }
    if (status == kRegression) Trace(NVLOG_DEBUG1, fn, "aBK,%s", "ERegressionSolution");
    if (status == kHeld) Trace(NVLOG_DEBUG1, fn, "aBK,%s", "ERegressionCollecting");

    NvStatus result = ENvOk;
    if (status == kGood) {
        c->navOutputRestart = 0;
        if (c->aidedFirstFixState == 3) {
            for (int i = 0; i < 3; ++i) c->aidedFirstFixPosition[i] = s.ecef[i];
            c->aidedFirstFixState = 4;
            Trace(NVLOG_DEBUG1, fn, "aBI,%f,%d", s.altitude, static_cast<int>(s.satellitesUsed));
        }
        c->navFailureCounter = 0;
    } else if (status != kStatus5 && status != kHeld && status != kRegression) {
        Trace(NVLOG_DEBUG1, fn, "aBH,%d", static_cast<int>(status));
        result = EAgpsErrNav;
    }
    // Counting begins with a held run and then goes on with each run until a good one: held,
    // regression, held gives 3, while a regression right after a good fix leaves 0.
    if (status == kHeld || c->navFailureCounter != 0) c->navFailureCounter++;
    const double bias = s.navTerms[ENvNavTermClockBias];
    if (bias != 0.0) Trace(NVLOG_DEBUG1, fn, "aBG,%f", bias);

    if (result == EAgpsErrNav) {
        NvFmDriftRegressionReset(c);
        Trace(NVLOG_WARNING, fn, "aBD,%d", static_cast<int>(result));
        NvFmSendNotification(c, result);
        return result;
    }
    if (c->trackingResetWord & 0x2) {
        // Metres over the speed of light: a bias of 300 m is about 1000.7 ns, and a drift of 30
        // m/s is about 0.1 ppm.
        c->timeBiasNs = bias * kNsPerMetre;
        c->measurementSet.kind = 2;
        c->driftRegression.estimate =
            static_cast<float>(s.navTerms[ENvNavTermClockDrift] * kPpmPerMetrePerS);
        // A zero bias is taken as none available, so bit 0 stays and the next run asks for the
        // clock option again.
        if (bias != 0.0) {
            c->trackingResetWord &= ~0x1u;
            Trace(NVLOG_DEBUG1, fn, "aBF,%f", c->timeBiasNs);
        }
    }
    if (status == kStatus5) Trace(NVLOG_WARNING, fn, "aBE");
    return result;
}

// ---- Drift regression ------------------------------------------------------------

namespace {
constexpr float kLearntDriftTolerancePpm = 0.001f;
}  // namespace

// Keeps a running sum of the satellites used over the last driftMaxSnaps samples. With a length of
// 3, samples 5, 6 and 7 give 18; an 8 makes it 26, and taking off the 5 in the slot it replaces
// leaves 21.
NvStatus NvFmDriftRegressionAddSample(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    SNvDriftRegression& d = c->driftRegression;
    const uint32_t max = c->driftMaxSnaps;
    // Zero would divide by zero when the slot is worked out, and a larger value would index past
    // the ring. The sample is dropped and the caller still gets ENvOk.
    if (max == 0 || max > kNvDriftRingSize) {
        Trace(NVLOG_WARNING, "NvFmDriftRegressionAddSample", "aBw,%d", static_cast<int>(max));
        return ENvOk;
    }
    const uint8_t sample =
        static_cast<uint8_t>(std::min<uint32_t>(c->navSolution.satellitesUsed, 255));
    d.sum += sample;
    if (d.count >= max) d.full = 1;
    const uint32_t slot = d.count % max;
    if (d.full) d.sum -= d.ring[slot];
    d.ring[slot] = sample;
    d.count++;
    return ENvOk;
}

// Only the samples go. The estimate, the change last applied and the collect mark survive, so a
// collection under way carries on from an empty ring.
NvStatus NvFmDriftRegressionReset(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    SNvDriftRegression& d = c->driftRegression;
    std::memset(d.ring, 0, sizeof d.ring);
    d.sum = 0;
    d.count = 0;
    d.full = 0;
    return ENvOk;
}

NvStatus NvFmDriftRegressionApply(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    SNvDriftRegression& d = c->driftRegression;
    // The regression's drift is the filtered drift of the solutions collected.
    d.result = d.estimate;
    d.appliedChange = d.result;
    c->calibrationTime = NvFmTagTime(c->snapRequest.timeTag);
    // The solutions' drift is what the board's tuning left over: the
    // crystal's is the tuned drift plus that.
    c->calibratedDriftPpm = NvAgpsHwChannelDrift(c->hw) + d.result;
    {
        // drift.XML holds INITIAL-DRIFT as read, the correction included: the
        // learnt drift, not the one the start was tuned for. Within the
        // commit's own tolerance the file keeps the configured drift.
        std::lock_guard<std::mutex> hold(c->settingsLock);
        // With 1.0 ppm both configured and tuned, a leftover of 0.2 gives a correction of 0.2,
        // while 0.0005 is within the tolerance and gives 0.
        const float learnt = c->calibratedDriftPpm - c->pending.initialDriftPpm;
        c->driftCorrectionPpm = std::fabs(learnt) > kLearntDriftTolerancePpm ? learnt : 0.0f;
    }
    // Bit 0x4 is the drift file in the maintenance pass. It is raised after the correction is in
    // place and before the wake, because that thread may write the file at once.
    c->mantSaveRequest.fetch_or(0x4);
    NvFmWakeMaintenance(c);
    c->driftKnown = 1;
    c->driftInvalid = 0;
    c->driftRegressionState = 1;
    Trace(NVLOG_INFO, "NvFmDriftRegressionApply", "aBC,%lf",
          static_cast<double>(c->calibratedDriftPpm));
    Trace(NVLOG_INFO, "NvFmDriftRegressionApply", "aBB,%lf,%lf", static_cast<double>(d.result),
          static_cast<double>(c->snapRequest.snapDrift));
    return ENvOk;
}

NvStatus NvFmDriftJumpCheck(SNvEngineContext* c, uint32_t* flag) {
    if (c == nullptr || flag == nullptr) return ENvInvalidArgument;
    SNvDriftRegression& d = c->driftRegression;
    if (std::fabs(d.appliedChange) > c->driftMinDiffForHsPpm) {
        Trace(NVLOG_INFO, "NvFmDriftJumpCheck", "aBA,%f,%f", static_cast<double>(d.appliedChange),
              static_cast<double>(d.estimate));
        NvFmSatTableApplyDrift(c, d.estimate);
        *flag = 0;
        // The error code reports a jump to the caller of NvFmDriftRegressionUpdate; the drift has
        // already been applied by then. On the ENvOk path the flag is left untouched.
        return ENvFatalError;
    }
    return ENvOk;
}

NvStatus NvFmDriftRegressionUpdate(SNvEngineContext* c, uint32_t* flag) {
    if (c == nullptr || flag == nullptr) return ENvInvalidArgument;
    SNvDriftRegression& d = c->driftRegression;
    const char* fn = "NvFmDriftRegressionUpdate";
    // Collection starts when the drift is invalid or the estimate has moved far enough from the
    // applied change, and the mark then stays until the drift is applied. Hertz over megahertz is
    // ppm: 157.542 Hz at 1575.42 MHz is 0.1 ppm.
    if (c->driftInvalid) {
        d.collect = 1;
    } else if (std::fabs(d.appliedChange - d.estimate) > c->driftMinDiffToSaveHz / kNvL1MHz) {
        d.collect = 1;
    }
    if (!d.collect) return ENvOk;
    // Tested before the new sample is added. From an empty ring of at least four, with a minimum
    // of 20 and six satellites a run, the sum reaches 24 on the fourth call and the fifth applies
    // the drift.
    if (d.sum >= c->driftMinSatsInUse) {
        NvFmDriftRegressionApply(c);
        NvStatus jump = NvFmDriftJumpCheck(c, flag);
        d.collect = 0;
        Trace(NVLOG_INFO, fn, "aBz,%d", static_cast<int>(d.sum));
        return jump;
    }
    Trace(NVLOG_DEBUG1, fn, "aBy,%lf,%lf,%d", static_cast<double>(d.appliedChange),
          static_cast<double>(d.estimate), static_cast<int>(d.sum));
    NvFmDriftRegressionAddSample(c);
    Trace(NVLOG_DEBUG1, fn, "aBx,%f,%f", static_cast<double>(d.estimate),
          static_cast<double>(d.sum));
    return ENvOk;
}

// ---- Satellite table --------------------------------------------------------------

NvStatus NvFmSatTableUpdate(SNvEngineContext* c, SNvSvMeasurement* entries, uint32_t enable,
                            uint16_t week, uint32_t seconds, uint32_t nanoseconds) {
    if (c == nullptr || entries == nullptr) return ENvInvalidArgument;
    if (!enable) return ENvOk;
    // Goes over the whole array instead of a count, so the caller must pass kNvMaxMeasurements
    // entries, with a PRN outside 1 to 32 in the unused ones.
    for (uint32_t i = 0; i < kNvMaxMeasurements; ++i) {
        SNvSvMeasurement& m = entries[i];
        if (!HasPrn(m.prn)) continue;
        if (m.source == 0) {
            c->satTable[m.prn] = SNvSatTableEntry{m, SNvGpsTime{week, seconds, nanoseconds}};
        } else if (m.source == 3) {
            // Relabelled without being stored, so the table's entry and its time stay those of the
            // last source 0 measurement.
            m.source = 0;
        }
    }
    return ENvOk;
}

NvStatus NvFmSatTableClear(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    for (auto& e : c->satTable) e = SNvSatTableEntry{};
    return ENvOk;
}

NvStatus NvFmSatTableApplyDrift(SNvEngineContext* c, float ppm) {
    if (c == nullptr) return ENvInvalidArgument;
    for (auto& e : c->satTable) {
        // ppm times megahertz is hertz: 0.1 ppm lowers each stored Doppler by about 157.5 Hz. The
        // entry's time is not touched, so it ages as before.
        if (e.measurement.prn != 0) e.measurement.doppler -= ppm * kNvL1MHz;
    }
    return ENvOk;
}

NvStatus NvFmSatTableMarkMeasured(SNvEngineContext* c, SNvSatPredictionList* list,
                                  const SNvGpsTime* time) {
    if (c == nullptr || list == nullptr || time == nullptr) return ENvInvalidArgument;
    const char* fn = "NvFmSatTableMarkMeasured";
    const uint32_t n = std::min<uint32_t>(list->count, kNvSatPredictionMax);
    bool any = false;
    for (uint32_t i = 0; i < n; ++i) {
        SNvSatPrediction& p = list->entries[i];
        p.source &= ~ENvSatMeasured;
        if (!HasPrn(p.prn)) {
            Trace(NVLOG_DEBUG1, fn, "aBt,%d", static_cast<int>(p.prn));
            continue;
        }
        const SNvSatTableEntry& e = c->satTable[p.prn];
        if (e.measurement.prn == 0) continue;
        if (e.time.week == 0) {
            Trace(NVLOG_DEBUG1, fn, "aBs,%d", static_cast<int>(p.prn));
            continue;
        }
        if (e.measurement.prn != p.prn) {
            Trace(NVLOG_DEBUG1, fn, "aBr,%d", static_cast<int>(e.measurement.prn));
            continue;
        }
        int32_t age = 0;
        NvTimeDiffWholeSeconds(time, &e.time, &age);
        // An entry newer than the given time is refused like one that is too old; with a limit of
        // 10, ages 0 to 10 pass.
        if (age < 0 || age > static_cast<int32_t>(c->measurementAgeLimitS)) continue;
        p.doppler = e.measurement.doppler + kNvL1MHz * c->snapRequest.driftCorrection;
        p.source |= ENvSatMeasured;
        any = true;
    }
    if (any) {
        // Measured satellites first, the order otherwise kept.
        for (bool moved = true; moved;) {
            moved = false;
            for (uint32_t i = 0; i + 1 < n; ++i) {
                const bool a = list->entries[i].source & ENvSatMeasured;
                const bool b = list->entries[i + 1].source & ENvSatMeasured;
                // Only an unmeasured entry directly ahead of a measured one is swapped, so two of
                // the same sort never pass each other: U1 M2 U3 M4 ends as M2 M4 U1 U3.
                if (!a && b) {
                    std::swap(list->entries[i], list->entries[i + 1]);
                    moved = true;
                }
            }
        }
    }
    return ENvOk;
}

// ---- History ----------------------------------------------------------------------

NvStatus NvFmNavInfoStore(SNvEngineContext* c, const SNvMeasurementSet* set,
                          const SNvNavResult* solution, const SNvSatPredictionList* resultBlock) {
    if (c == nullptr) return ENvInvalidArgument;
    if (c->navInfoHistory == nullptr) return ENvNullPointer;
    NvLockAcquire(c->sharedResultsLock);
    // A full history is emptied instead of shifted, so indexes start at 0 again and the entry
    // being stored is then the only one.
    if (c->navInfoCount >= kNvNavInfoEntries) {
        Trace(NVLOG_DEBUG1, "NvFmNavInfoStore", "aBv");
        for (uint32_t i = 0; i < kNvNavInfoEntries; ++i) c->navInfoHistory[i] = SNvNavInfoEntry{};
        c->navInfoCount = 0;
    }
    SNvNavInfoEntry& e = c->navInfoHistory[c->navInfoCount];
    e = SNvNavInfoEntry{};
    if (set != nullptr) e.measurementSet = *set;
    if (solution != nullptr) {
        e.result = *solution;
        // A solution the navigation failed is still a position to the
        // protocols, which tell only "no fix" apart: publish it as that.
        if (e.result.fixState == kReset || e.result.fixState == kDiverged)
            e.result.fixState = kNvFixStateNoFix;
        // A held cycle's position is one the navigation did not confirm, and
        // the run puts back the last one, which a hold that lasts keeps while
        // the receiver moves on. It goes out as no fix, and without the
        // position, which the output thread would otherwise carry on as a fix
        // at standstill through the seconds that follow.
        if (e.result.fixState == kHeld) {
            e.result.fixState = kNvFixStateNoFix;
            e.result.latitude = e.result.longitude = e.result.altitude = 0.0;
            for (int i = 0; i < 3; ++i) e.result.ecef[i] = e.result.velocity[i] = 0.0;
        }
    }
    if (resultBlock != nullptr) e.predictions = *resultBlock;
    NvOsTimeNow(&e.storedTime);
    e.storedTick = NvOsTickCount();
    c->navInfoCount++;
    NvLockRelease(c->sharedResultsLock);
    // Done after the release, so the output thread does not wake up just to wait for this lock.
    if (c->navInactive.load() == 0) NvFmWakeCompanion(c, &c->threadOtpt);
    return ENvOk;
}

NvStatus NvFmNavInfoPublish(SNvEngineContext* c, SNvMeasurementSet* set,
                            const SNvNavResult* solution, const SNvSatPredictionList* resultBlock) {
    if (c == nullptr) return ENvInvalidArgument;
    // Extras that do not fit are dropped: with room for two and four pending, two are appended to
    // the caller's set and the count still goes to 0. While navigation is not running, or without
    // a set, they stay pending.
    if (c->navigationRunning && set != nullptr) {
        const uint32_t extra = std::min<uint32_t>(c->pendingExtraCount, kNvPendingExtraMax);
        for (uint32_t i = 0; i < extra && set->count < kNvMaxMeasurements; ++i) {
            set->entries[set->count++] = c->pendingExtra[i];
        }
        c->pendingExtraCount = 0;
    }
    return NvFmNavInfoStore(c, set, solution, resultBlock);
}
