// The autonomous start's first-position decisions.
#include "AutonomousPosition.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "AutonomousDownload.h"
#include "AutonomousSearch.h"
#include "AutonomousTimeSync.h"
#include "FmContext.h"
#include "FmSatLists.h"
#include "FmSharedStates.h"
#include "NvAidingEphemeris.h"
#include "NvFm.h"
#include "NvFmContext.h"
#include "NvFmFlowServices.h"
#include "NvFmMeasurement.h"
#include "NvLock.h"
#include "NvLog.h"
#include "NvNcFix.h"

// Finds the first position from one snapshot's measurements, as a background job that a state
// handler queues. The job copies the first-fix set, checks the engine state bits, cuts the set
// down to satellites with both a usable table entry and an orbit, and solves; a refused solution
// may be tried once more without its Doppler outliers. Success writes position, drift, time bias
// and week to the shared context and clears the no-position bit, so later jobs stop at the check.
// Failure marks satellites stale and can raise the attempts-exhausted bit. The small functions in
// front hold the numeric limits and corrections, working on their arguments alone.
#define FM_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kMinSatellites = 3;
constexpr uint32_t kStatusAlsoAccepted = 5;
constexpr double kL1Hz = 1575420000.0;
// One ppm of the carrier is 1575.42 Hz, so 1 Hz is about 0.000635 ppm.
constexpr double kHzToPpm = 6.347513678891978e-10 * 1e6;  // 1 / 1575.42 MHz, in ppm
constexpr double kSpeedOfLight = 299792458.0;
// The chip rate over the speed of light, 1.023e6 / 299792458: one chip is about 293 m long.
constexpr float kChipsPerMetre = 0.0034123608f;

}  // namespace

bool NvFmFirstFixEpochUsable(NvStatus result, double altitude, uint32_t satellitesUsed) {
    if (result < 0) return false;
    if (altitude > kNvFirstFixMaxAltitude || altitude < kNvFirstFixMinAltitude) return false;
    return satellitesUsed >= kMinSatellites;
}

bool NvFmFixStatusAccepted(uint32_t fixStatus) {
    return fixStatus == 0 || fixStatus == kStatusAlsoAccepted;
}

// The ratio is an integer division: 8 valid epochs over 3 rich ones give 2 and pass, 9 over 3 give
// 3 and are graded 2. Past that test the grade is 1 as long as 1 / weightSum is at most 3: a sum
// of 0.5 gives 2.0 and grade 1, a sum of 0.25 gives 4.0 and grade 2. The floor of 1e-9 keeps a
// zero sum from dividing by zero and lets it end as grade 2.
uint32_t NvFmFirstFixGrade(uint32_t validEpochs, uint32_t richEpochs, double weightSum) {
    if (richEpochs == 0 || validEpochs / richEpochs > 2) return 2;
    const double w = 1.0 / std::max(weightSum, 1e-9);
    if (w < 1.0) return 1;
    return w > 3.0 ? 2 : 1;
}

// The same shift applies to each satellite because a clock drift moves all carriers alike: 2 ppm
// takes 3150.84 Hz off each Doppler. The loop is bounded by the array as well as by the count.
void NvFmMeasurementsDriftCorrect(SNvMeasurementSet* set, double ppm) {
    if (set == nullptr) return;
    const double hz = ppm * kL1Hz * 1e-6;
    for (uint32_t i = 0; i < set->count && i < kNvMaxMeasurements; ++i)
        set->entries[i].doppler = static_cast<float>(set->entries[i].doppler - hz);
}

// One ppm over one second is 299.79 m, or about 1.023 chips. A phase of 1022.5 moved by that
// becomes 1023.523 and wraps to 0.523. A negative sum gets one code period added before fmod,
// because fmod keeps the sign of its argument; that single addition covers sums down to -1023.
void NvFmMeasurementsCodePhaseShift(SNvMeasurementSet* set, double ppm, float dtS) {
    if (set == nullptr) return;
    const float chips = static_cast<float>(ppm * kSpeedOfLight * 1e-6 * dtS * kChipsPerMetre);
    for (uint32_t i = 0; i < set->count && i < kNvMaxMeasurements; ++i) {
        float c = set->entries[i].codePhase + chips;
        if (c < 0.0f) c += 1023.0f;
        set->entries[i].codePhase = std::fmod(c, 1023.0f);
    }
}

NvStatus NvFmFixSatellitesCheck(uint32_t satellitesUsed) {
    return satellitesUsed < kMinSatellites ? ENvGeneralFailure : ENvOk;
}

// The conditional binds more loosely than the ||, so both tests choose between 2 and 0. The bounds
// are strict: 5.0 and 0.9 give 0, while 1.0 gives 2.
uint32_t NvFmFixHdopQuality(double hdop) {
    return hdop > 5.0 || (hdop > 0.9 && hdop < 1.1) ? 2 : 0;
}

double NvFmFixDriftPpm(double frequencyOffsetHz) {
    return -(frequencyOffsetHz * kHzToPpm);
}

// The cast truncates toward zero, so both parts carry the sign of the bias: -0.0015 s is -1.5 ms
// and splits into -1 ms and -500000 ns. The milliseconds must fit 32 bits, which limits the bias
// to about 24 days.
void NvFmFixTimeBiasSplit(double biasS, int32_t* milliseconds, int32_t* nanoseconds) {
    const double ms = biasS * 1000.0;
    const int32_t whole = static_cast<int32_t>(ms);
    *milliseconds = whole;
    *nanoseconds = static_cast<int32_t>((ms - whole) * 1e6);
}

// Six attempts still let the start go on; the seventh ends it.
bool NvFmFixGivesUp(uint32_t attempts) {
    return attempts > kNvFixAttemptsMax;
}

// ---- The snapshot position fix job ------------------------------------------------

namespace {

// Used twice: as the kind asked of the aiding manager, and as the nonzero "expired" answer assumed
// when the manager's expiry check fails.
constexpr uint32_t kKindEphemeris = 2;
constexpr uint32_t kOrbitCheckMax = 9;
constexpr uint32_t kAidingPosition = 0x100;
// This failure is treated apart in the job: it neither marks the re-timed satellites stale nor
// lets the attempt count end the start.
constexpr NvStatus kFixNotConverged = -19;

bool TimeSet(const SNvGpsTime& t) {
    return t.week != 0 || t.seconds != 0 || t.nanoseconds != 0;
}

// The first matching bit wins, in the order 1, 4, 2, so flags of 6 are reported as the parameter
// failure and not as missing ephemeris.
const char* FailureText(uint32_t flags) {
    if (flags & 1u) return "gdop failure";
    if (flags & 4u) return "preprae parameters failure";
    if (flags & 2u) return "failed not enough ephemeris";
    return "unknown failure";
}

// The fix's inputs from the table: one observation per usable entry.
SNvNcFixSatList FixList(const SNvFixSatTable& table) {
    // Relies on NvFmFixSatellitesCompact having run: the table's count then covers just the usable
    // entries at its front, and so each one can be marked usable here without another test.
    SNvNcFixSatList list{};
    list.mode = 1;
    list.rejected = table.retimeMask;
    const uint32_t n = std::min<uint32_t>(table.count, kNvNcFixMaxListEntries);
    for (uint32_t i = 0; i < n; ++i) {
        const SNvFixSatEntry& e = table.entries[i];
        SNvNcFixSatEntry& out = list.entries[list.count++];
        // The time of the first measurement is preferred; the capture time stands in when the
        // former is all zero.
        const SNvGpsTime& at =
            TimeSet(e.firstMeasurementTime) ? e.firstMeasurementTime : e.captureTime;
        out.satellite = e.prn;
        out.usable = 1;
        out.observation = {at.seconds, at.nanoseconds, e.bitEdgeMs,
                           e.doppler,  e.codePhase,    e.frameTimeMs};
    }
    return list;
}

}  // namespace

// Compacts in place: the write index never passes the read index, so no unread entry is
// overwritten. The freed tail is cleared so that no dropped satellite lingers behind the new
// count. A mask of 0 empties the set.
void NvFmMeasurementsKeepMask(SNvMeasurementSet* set, uint32_t mask) {
    if (set == nullptr) return;
    const uint32_t n = std::min<uint32_t>(set->count, kNvMaxMeasurements);
    uint16_t kept = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (NvFmPrnBit(set->entries[i].prn) & mask) set->entries[kept++] = set->entries[i];
    for (uint32_t i = kept; i < n; ++i) set->entries[i] = SNvSvMeasurement{};
    set->count = kept;
}

uint32_t NvFmFixSatellitesCompact(SNvEngineContext* c, uint16_t week) {
    SNvFixSatTable& t = c->flow->fixSats;
    uint32_t end = 0;
    while (end < kNvFixSatEntries && t.entries[end].prn != 0) ++end;
    // Zero means "not there" for both fields, so an entry needs a subframe and a nonzero bit
    // offset to count.
    auto usable = [](const SNvFixSatEntry& e) {
        return e.subframeSeen != 0 && e.howBitOffset != 0;
    };
    // Unusable entries are moved behind the usable ones, not deleted, so they can still become
    // usable later. The table's count leaves them out.
    std::stable_partition(t.entries, t.entries + end, usable);
    uint32_t mask = 0;
    uint8_t count = 0;
    for (uint32_t i = 0; i < end && usable(t.entries[i]); ++i) {
        SNvFixSatEntry& e = t.entries[i];
        // An unset time stays unset.
        if (TimeSet(e.captureTime)) e.captureTime.week = week;
        // Giving a week to an all-zero time would make it look set, and FixList would then choose
        // it over the capture time.
        if (TimeSet(e.firstMeasurementTime)) e.firstMeasurementTime.week = week;
        mask |= NvFmPrnBit(e.prn);
        ++count;
    }
    for (SNvGpsTime& time : c->flow->autonomousFix.bitSyncTime)
        if (TimeSet(time)) time.week = week;
    t.count = count;
    return mask;
}

uint32_t NvFmOrbitSatellitesMark(SNvEngineContext* c, const SNvMeasurementSet& set) {
    void* data = nullptr;
    const SNvEphemerisCollection* ephemeris = nullptr;
    // On failure the pointer stays null, and the satellites can then qualify through long-term
    // orbits alone.
    if (NvFmFlowServices().aiding.admGetActiveData(c->admRecord, kKindEphemeris, &data) >= 0)
        ephemeris = static_cast<const SNvEphemerisCollection*>(data);
    const SNvGpsTime at = NvFmSetTime(set);
    const SNvSatPredictionList& predicted = c->snapRequest.searchPredictedList;
    uint32_t mask = 0;
    // A tenth or later satellite gets no bit, so the check that follows drops it from the set.
    const uint32_t n = std::min<uint32_t>({set.count, kNvMaxMeasurements, kOrbitCheckMax});
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t prn = set.entries[i].prn;
        const uint32_t bit = NvFmPrnBit(prn);
        if (bit == 0) continue;
        // The manager answers with the kinds expired for the satellites asked.
        uint32_t expired = 0;
        if (ephemeris != nullptr && NvFmFlowServices().aiding.admCheckExpired(
                                        c->admRecord, kKindEphemeris, &at, &expired, bit) < 0)
            expired = kKindEphemeris;
        // The collection is indexed by PRN; the svId comparison confirms that the slot really
        // holds this satellite's data.
        if (ephemeris != nullptr && ephemeris->ephemeris[prn].svId == prn &&
            ephemeris->ephemeris[prn].health == 0 && expired == 0) {
            mask |= bit;
            continue;
        }
        for (uint32_t k = 0; k < predicted.count && k < kNvPredMaxEntries; ++k)
            if (predicted.entries[k].prn == prn &&
                (predicted.entries[k].source & ENvSatFromLtEphemeris))
                mask |= bit;
    }
    // The shared mask gathers bits over successive calls, while the return value covers this set
    // alone.
    std::atomic_ref<uint32_t>(c->flow->autonomous.preciseOrbitMask).fetch_or(mask);
    return mask;
}

// The receiver's clock error adds nearly the same offset to each Doppler, so the median offset
// stands for the clock and a distant one for a bad detection. Offsets of 990, 1000, 1005, 1010 and
// 2400 Hz have the median 1005; the last lies 1395 Hz away and is named, four against one.
uint32_t NvFmDopplerOutliers(const SNvMeasurementSet& set, const SNvSatPredictionList& predicted,
                             uint32_t mask) {
    uint32_t prns[kNvMaxMeasurements] = {};
    double offsets[kNvMaxMeasurements] = {};
    uint32_t n = 0;
    // Below the horizon of the known position nothing is received: such a
    // detection is noise, or another satellite's code.
    uint32_t unseen = 0, unseenCount = 0;
    for (uint32_t i = 0; i < set.count && i < kNvMaxMeasurements; ++i) {
        const SNvSvMeasurement& m = set.entries[i];
        if ((NvFmPrnBit(m.prn) & mask) == 0) continue;
        bool listed = false;
        for (uint32_t k = 0; k < predicted.count && k < kNvPredMaxEntries; ++k) {
            if (predicted.entries[k].prn != m.prn) continue;
            prns[n] = m.prn;
            offsets[n++] = static_cast<double>(m.doppler) - predicted.entries[k].doppler;
            listed = true;
            break;
        }
        if (!listed && (unseen & NvFmPrnBit(m.prn)) == 0) {
            unseen |= NvFmPrnBit(m.prn);
            ++unseenCount;
        }
    }
    // With a minimum of four to agree, fewer than five satellites could not name one. The test for
    // n of 0 also protects the median below from an empty array.
    if (n == 0 || n + unseenCount < kNvDopplerOutlierMinKept + 1) return 0;
    double sorted[kNvMaxMeasurements];
    std::copy_n(offsets, n, sorted);
    std::sort(sorted, sorted + n);
    const double median = n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    uint32_t outliers = unseen, apart = unseenCount;
    uint32_t keptCount = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (std::fabs(offsets[i] - median) <= kNvDopplerOutlierHz) {
            ++keptCount;
            continue;
        }
        outliers |= NvFmPrnBit(static_cast<uint8_t>(prns[i]));
        ++apart;
    }
    // Only a clear majority that agrees names the others.
    if (keptCount < kNvDopplerOutlierMinKept || keptCount <= apart) return 0;
    return outliers;
}

// Both masks are written only after the three state bits have passed, so the caller must preset
// them. The fix table is compacted and given the set's week even when a later test refuses the
// fix. Three satellites are required twice, because one with a usable table entry may lack an
// orbit or be absent from the set.
bool NvFmInitialPositionCheck(SNvEngineContext* c, SNvMeasurementSet* set, uint32_t* fixMask,
                              uint32_t* orbitMask) {
    FM_TRACE(NVLOG_DEBUG1, "aP1,%d,%u,%u", set->week, set->seconds, set->nanoseconds);
    const uint32_t state = c->engineState.load();
    if ((state & kNvStateNoPositionYet) == 0) {
        FM_TRACE(NVLOG_DEBUG1, "aP2,0x40000");
        return false;
    }
    if ((state & kNvStateBestSaved) == 0) {
        FM_TRACE(NVLOG_DEBUG1, "aP2,0x4000");
        return false;
    }
    if (state & kNvStateAttemptsExhausted) {
        FM_TRACE(NVLOG_DEBUG1, "aP2,0x2000");
        return false;
    }
    *fixMask = NvFmFixSatellitesCompact(c, static_cast<uint16_t>(set->week));
    const uint8_t usable = c->flow->fixSats.count;
    if (usable < 3) {
        FM_TRACE(NVLOG_INFO, "aP3,%d,3", usable);
        return false;
    }
    *orbitMask = NvFmOrbitSatellitesMark(c, *set);
    NvFmMeasurementsKeepMask(set, *fixMask);
    NvFmMeasurementsKeepMask(set, *orbitMask);
    if (set->count < 3) {
        FM_TRACE(NVLOG_INFO, "aP4,%d,3", set->count);
        return false;
    }
    return true;
}

// Each path returns ENvOk; the outcome is carried by the engine state and the autonomous fix area
// instead. The abort request is read at the start, not between the steps.
NvStatus NvFmInitialPositionJob(void* context, SNvJob* job, uint8_t* workPad, uint32_t size) {
    SNvEngineContext* c = static_cast<SNvEngineContext*>(context);
    auto* record = reinterpret_cast<SNvInitialPositionJob*>(job);
    SNvFlowState& f = *c->flow;
    SNvAutonomousFixArea& fa = f.autonomousFix;
    FM_TRACE(NVLOG_DEBUG2, "aP0");
    if (job->abortRequest.load() != 0) {
        FM_TRACE(NVLOG_DEBUG1, "aP6");
        return ENvOk;
    }
    record->set = NvFmFirstFixSet(c);
    // The decoded week must replace the set's own before the check, since the check spreads the
    // set's week over the satellite table and setTime is built from it.
    if (fa.weekKnown.load() != 0) record->set.week = static_cast<int16_t>(fa.decodedWeek);

    uint32_t fixMask = 0, orbitMask = 0;
    if (!NvFmInitialPositionCheck(c, &record->set, &fixMask, &orbitMask)) return ENvOk;

    SNvNcFixSatList list = FixList(f.fixSats);
    double height = 0.0;
    if (NvFmKnownAltitude(c, &height)) list.heightM = static_cast<float>(height);
    SNvNcFixSolution solution{};
    uint32_t rejected = 0, flags = 0, above = 0;
    double pdop[2] = {}, hdop[2] = {}, vdop[2] = {};
    int32_t used = 0;
    const SNvGpsTime setTime = NvFmSetTime(record->set);
    // A copy of the reduced set as it went into the first solution, because the solver gets a
    // writable pointer to the record's set. The second solution starts again from this copy.
    const SNvMeasurementSet given = record->set;
    // One solution of the record's set under orbitMask, from fresh outputs.
    auto solve = [&] {
        solution = SNvNcFixSolution{};
        rejected = flags = 0;
        used = 0;
        return NvFmFlowServices().nav.ncFixComputePosition(
            workPad, size, c->predictedSatInfo, fa.bitEdgeMs, fa.bitSyncTime, &record->set,
            &setTime, &list, &solution, orbitMask, &rejected, &flags, pdop, hdop, vdop,
            NvFmAgpsElevationLimit(c), &used, &above);
    };
    NvStatus status = solve();
    // One carrier alias or false detection among the satellites refuses
    // every attempt, and the download times the same set again and again:
    // with a known position the Dopplers that stand apart from the common
    // clock offset to their predictions are left out for a second solution.
    if (status == kNvNcFixRejected && NvFmPositionIsSet(c)) {
        SNvSatPredictionList predicted{};
        NvFmFlowServices().nav.predictVisibleSatellites(NvFmNavRecord(c), &setTime, 0.0, &predicted,
                                                        kNvFlowSourcesAll, 1, 1);
        const uint32_t outliers = NvFmDopplerOutliers(given, predicted, orbitMask);
        if (outliers != 0) {
            FM_TRACE(NVLOG_INFO, "aPm,0x%x,0x%x", orbitMask, outliers);
            orbitMask &= ~outliers;
            record->set = given;
            NvFmMeasurementsKeepMask(&record->set, orbitMask);
            status = solve();
        }
    }
    if (status < 0) {
        FM_TRACE(NVLOG_WARNING, "aP7,%d,%s,%d,%u", status, FailureText(flags), record->set.week,
                 record->set.seconds);
        if (f.fixSats.retimeMask != 0) FM_TRACE(NVLOG_DEBUG1, "aP8,0x%x", f.fixSats.retimeMask);
    } else {
        for (uint8_t prn = 1; prn <= 32; ++prn)
            if (rejected & NvFmPrnBit(prn)) FM_TRACE(NVLOG_DEBUG2, "aP9,%d", prn);
        // A negative count is raised to 0 first; cast directly to unsigned it would become huge
        // and pass the test.
        if (NvFmFixSatellitesCheck(static_cast<uint32_t>(std::max(used, 0))) < 0) {
            FM_TRACE(NVLOG_DEBUG1, "aPa,%d", used);
            status = ENvGeneralFailure;
        }
    }

    SNvAutonomousRecord& a = f.autonomous;
    fa.lastAttempts = std::atomic_ref<uint8_t>(a.firstPositionAttempts).load();
    fa.firstFixPending = 0;
    fa.positionQuality = 0;

    if (status >= 0) {
        // The three DOP pairs with the height row, as the fix reports them.
        FM_TRACE(NVLOG_DEBUG1, "aPb,%.3f", solution.clockBias * 1000.0);
        // The limits matter just for solutions with few satellites, up to dopMaxSat, and a limit
        // of 0 switches its own test off. A hit turns the solution into a failure and sets flag 1,
        // so it takes the failure path below.
        if (c->dopMaxSat != 0 && static_cast<uint32_t>(used) <= c->dopMaxSat &&
            ((c->gdopLimit > 0.0f && pdop[1] > c->gdopLimit) ||
             (c->vdopLimit > 0.0f && vdop[1] > c->vdopLimit) ||
             (c->hdopLimit > 0.0f && hdop[1] > c->hdopLimit))) {
            FM_TRACE(NVLOG_INFO, "aPc,%d,%.2f,%.2f,%.2f", used, pdop[1], vdop[1], hdop[1]);
            flags |= 1u;
            status = ENvGeneralFailure;
        }
    }
    if (status >= 0) {
        if (fa.positionQuality == 0) {
            fa.positionQuality = NvFmFixHdopQuality(hdop[1]);
            if (fa.positionQuality != 0) FM_TRACE(NVLOG_DEBUG1, "aPd,%.3f", hdop[1]);
        }
        fa.driftPpm = NvFmFixDriftPpm(solution.clockDrift);
        FM_TRACE(NVLOG_DEBUG1, "aPe,%.4f", fa.driftPpm);
        NvFmFixTimeBiasSplit(solution.clockBias, &fa.timeBiasMs, &fa.timeBiasNs);
        c->positionSource = ENvPositionAutonomous;
        c->initialPositionTime = setTime;
        c->receivedPositionEcef[0] = solution.x;
        c->receivedPositionEcef[1] = solution.y;
        c->receivedPositionEcef[2] = solution.z;
        c->aidingChanged.fetch_or(kAidingPosition);
        // Cleared after the position and its time are stored, so a thread that sees the bit gone
        // finds them complete.
        c->engineState.fetch_and(~kNvStateNoPositionYet);
        NvLockAcquire(c->maintenanceSnapResultsLock);
        f.firstFixSet = record->set;
        NvLockRelease(c->maintenanceSnapResultsLock);
        // With every orbit known from aiding no subframe 1 was decoded before
        // the fix: the week is the one its set was timed in, not week 0.
        if (fa.weekKnown.load() == 0) fa.decodedWeek = static_cast<uint16_t>(record->set.week);
        // Raised after the week is stored, matching the reader above, which tests the flag before
        // it takes the week.
        fa.weekKnown.store(1);
        NvFmSubframeStreamStop(c);
        FM_TRACE(NVLOG_DEBUG2, "aPf,%d,%d", fa.timeBiasMs, fa.timeBiasNs);
        return ENvOk;
    }

    if (status == kFixNotConverged) {
        FM_TRACE(NVLOG_WARNING, "aPg");
    } else {
        if (flags & 1u) FM_TRACE(NVLOG_DEBUG2, "aPh");
        fa.staleMask.fetch_or(f.fixSats.retimeMask);
        FM_TRACE(NVLOG_DEBUG2, "aPi,0x%x", f.fixSats.retimeMask);
        if (NvFmFixGivesUp(fa.lastAttempts)) {
            FM_TRACE(NVLOG_INFO, "aPj,%d", fa.lastAttempts);
            // From here on NvFmInitialPositionCheck refuses each job for as long as the bit stays
            // up.
            c->engineState.fetch_or(kNvStateAttemptsExhausted);
        }
    }
    // Reached by both kinds of failure. The whole table is marked stale, including entries behind
    // the usable count, while satellites that took part in this attempt have subframeSeen set back
    // to 1 and so stay usable.
    for (uint32_t i = 0; i < kNvFixSatEntries; ++i) {
        SNvFixSatEntry& e = f.fixSats.entries[i];
        fa.staleMask.fetch_or(NvFmPrnBit(e.prn));
        if (NvFmPrnBit(e.prn) & fixMask) e.subframeSeen = 1;
    }
    FM_TRACE(NVLOG_DEBUG2, "aPk,%d", status);
    return ENvOk;
}

// Takes the first free record, and does nothing when none is free. The previous result is returned
// even when the executor refuses the job, so a missed attempt does not disturb the flow.
NvStatus SendInitialPositionJob(uintptr_t, void* context, NvStatus previousResult, uintptr_t) {
    SNvEngineContext* c = static_cast<SNvEngineContext*>(context);
    if (NvFmAborted(c, previousResult)) return ENvAborted;
    for (SNvInitialPositionJob& record : c->flow->autonomousFix.jobs) {
        if (record.header.state.load() != ENvJobFree) continue;
        record.header.id = 0;
        record.header.abortRequest = 0;
        record.set = SNvMeasurementSet{};
        FM_TRACE(NVLOG_DEBUG1, "aPl");
        record.header.type = kNvInitialPositionJobType;
        record.header.priority = kNvInitialPositionJobPriority;
        // The state is set before the submission because the executor may start the job at once; a
        // refusal turns it back to free.
        record.header.state = ENvJobQueued;
        if (c->jobe == nullptr || NvJobsExecutorSubmit(c->jobe, &record.header) != ENvOk)
            record.header.state = ENvJobFree;
        return previousResult;
    }
    return previousResult;
}
