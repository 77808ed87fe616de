/*
 * Computes a GPS satellite's position, velocity, range and elevation for a receiver position and
 * time from the records of the aiding data manager. The full-state calls go through ByPriority,
 * which tries ephemeris, LT ephemeris and almanac in that order and stops at the first that
 * succeeds; NvPredictSatelliteRange runs the same order for a plain range. The caller's
 * SNvSatState carries the history from call to call that cheap propagation and the acceleration
 * estimate need. Ranges are shared through a per-satellite cache under cacheLock. NvPredictInit
 * must run first: it constructs the context and installs the service table.
 */
#include "NvPredict.h"

#include <cmath>
#include <new>

#include "NvAgpsADM.h"
#include "NvAidingAlmanac.h"
#include "NvAidingEphemeris.h"
#include "NvAidingIonosphere.h"
#include "NvLog.h"
#include "NvLte.h"
#include "NvNavTime.h"

namespace {

constexpr uint32_t kKindAlmanac = 0x1;
constexpr uint32_t kKindEphemeris = 0x2;
constexpr uint32_t kKindIonosphere = 0x4;
constexpr uint32_t kKindLtEphemeris = 0x8;
constexpr double kSpeedOfLight = 299792458.0;
// A GPS orbit accelerates by roughly 0.6 m/s^2, so a larger estimate than this comes from bad
// input and not from motion.
constexpr double kMaxAcceleration = 3.0;      // m/s^2
constexpr double kFullComputationLag = -2.2;  // s
// A single propagation has to stay below this step, and the steps together may not go further than
// kPropagationAge from the last full computation.
constexpr double kPropagationStep = 20.0;     // s
constexpr double kPropagationAge = 25.0;      // s
constexpr double kMaxElapsed = 60.0;          // s

bool ValidSatellite(uint32_t n) {
    return n >= 1 && n <= 32;
}

// Holds the aiding data manager while records it handed out are read.
class AdmHold {
public:
    explicit AdmHold(SNvAdmRecord* adm) : adm_(adm) { NvAdmLock(adm_); }
    ~AdmHold() { NvAdmUnlock(adm_); }
    // A copy would release the lock a second time in its destructor.
    AdmHold(const AdmHold&) = delete;
    AdmHold& operator=(const AdmHold&) = delete;

private:
    SNvAdmRecord* adm_;
};

// The cast is unchecked, so T has to be the record type of the kind asked for. The record belongs
// to the manager: read it only while an AdmHold lives.
template <typename T>
T* Record(SNvPredictedSatInfo* info, uint32_t kind) {
    void* record = nullptr;
    if (NvAdmGetActiveData(info->adm, kind, &record) < 0) return nullptr;
    return static_cast<T*>(record);
}

// 0 when the kind's data of the satellite is younger than its update period,
// -3 when it is not, or the failure of the question.
NvStatus Fresh(SNvPredictedSatInfo* info, uint32_t kind, uint32_t satellite,
               const SNvGpsTime* time) {
    uint32_t required = 0;
    // Satellite 1 is bit 0 of the mask and satellite 32 is bit 31. Callers check the range first,
    // since satellite 0 would make the shift undefined.
    const NvStatus st = NvAdmCheckRequired(info->adm, kind, time, &required, 1u << (satellite - 1));
    if (st < 0) return st;
    return required != 0 ? ENvGeneralFailure : ENvOk;
}

double Distance(const double a[3], const double b[3]) {
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// The cache entry of satellite when it is younger than the age limit.
bool CachedRange(SNvPredictedSatInfo* info, uint32_t satellite, const SNvGpsTime* time,
                 SNvPredictCacheEntry* out) {
    // The entry is copied out under the lock, so the caller never sees one half written by another
    // thread.
    std::lock_guard<std::mutex> guard(info->cacheLock);
    const SNvPredictCacheEntry& e = info->cache[satellite];
    // Source 0 marks an empty slot, which is how NvPredictCacheClear leaves them.
    if (e.source == 0 || e.time.week == 0) return false;
    double age = 0.0;
    NvGpsTimeDiff(time, &e.time, &age);
    // An entry from after the asked time is refused too, not only an old one. With a limit of 2 s,
    // an age of 1.999 s is a hit and 2.0 s is not; a limit of 0 turns the cache off.
    if (age < 0.0 || age * 1000.0 >= info->cacheAgeLimitMs) return false;
    *out = e;
    return true;
}

// The elevation goes with the range: the navigation's list of satellites
// above a mask reads it from a range question's state, cached or not.
void CacheRange(SNvPredictedSatInfo* info, uint32_t satellite, double range, double elevation,
                const SNvGpsTime* time, uint32_t source) {
    std::lock_guard<std::mutex> guard(info->cacheLock);
    info->cache[satellite] = SNvPredictCacheEntry{range, *time, source, elevation};
}

// Needs the travel time of this computation in the state already. The entry is stamped with the
// time asked for, not with the earlier time at which the signal left.
void StoreRange(SNvPredictedSatInfo* info, SNvSatState* state, uint32_t satellite,
                const SNvGpsTime* time, uint32_t source) {
    state->range = state->travelTime * kSpeedOfLight;
    CacheRange(info, satellite, state->range, state->elevation, time, source);
}

// After a full computation: its velocity is the one the next estimate of the
// acceleration starts from, and its time the reference a propagation starts from.
void CloseFullComputation(SNvSatState* state, uint32_t satellite) {
    for (int k = 0; k < 3; ++k) state->previousVelocity[k] = state->velocity[k];
    state->lastFullTime = state->time;
    state->referenceTime = state->time;
    state->satellite = static_cast<uint8_t>(satellite);
    state->computed = 1;
}

// Filled by position, so the order has to follow the members of SNvSatStateService.
constexpr SNvSatStateService kSatStateService = {
    NvPredictSatellite, NvPredictSatelliteWithPropagation, NvPredictSatelliteRange,
    NvPredictClearForce, NvPredictGetIonosphere};

}  // namespace

// The caller provides this many bytes, suitably aligned for the type, and passes them to
// NvPredictInit. Zeroed memory alone is not enough, as the context holds a mutex that has to be
// constructed.
uint32_t NvPredictGetContextSize(void) {
    return sizeof(SNvPredictedSatInfo);
}

NvStatus NvPredictInit(void* memory, SNvAdmRecord* adm, uint32_t limitSeconds) {
    if (memory == nullptr) return ENvInvalidArgument;
    auto* info = new (memory) SNvPredictedSatInfo{};
    info->adm = adm;
    // The product is 32 bits wide and wraps for limits above 4294967 s.
    info->cacheAgeLimitMs = limitSeconds * 1000u;
    // Until NvPredictClearForce is called, the full-state calls refuse propagation and skip the
    // cached almanac range. NvPredictSatelliteRange does not look at this flag.
    info->forceRecompute = 1;
    NvSatStateServiceInstall(&kSatStateService);
    return ENvOk;
}

NvStatus NvPredictCacheSet(SNvPredictedSatInfo* info, uint32_t satellite, double value,
                           const SNvGpsTime* time, uint32_t source) {
    if (info == nullptr || time == nullptr || satellite > 32) return ENvInvalidArgument;
    std::lock_guard<std::mutex> guard(info->cacheLock);
    // No elevation is known here, so a later hit in NvPredictSatelliteRange gives an elevation of
    // 0. Slot 0 is accepted as well, while the lookups use 1 to 32.
    info->cache[satellite] = SNvPredictCacheEntry{value, *time, source, 0.0};
    return ENvOk;
}

NvStatus NvPredictCacheClear(SNvPredictedSatInfo* info) {
    if (info == nullptr) return ENvInvalidArgument;
    std::lock_guard<std::mutex> guard(info->cacheLock);
    for (SNvPredictCacheEntry& e : info->cache) e = SNvPredictCacheEntry{};
    return ENvOk;
}

// Allows propagation and cached almanac ranges again. A force argument on a single call still has
// its effect, because ByPriority combines the two.
NvStatus NvPredictClearForce(void* service) {
    auto* info = static_cast<SNvPredictedSatInfo*>(service);
    if (info == nullptr) return ENvInvalidArgument;
    info->forceRecompute = 0;
    return ENvOk;
}

NvStatus NvPredictGetIonosphere(void* service, const SNvIonosphere** out) {
    auto* info = static_cast<SNvPredictedSatInfo*>(service);
    if (info == nullptr || out == nullptr) return ENvInvalidArgument;
    void* record = nullptr;
    // Cleared on failure, so that the caller is not left with an old pointer.
    const NvStatus st = NvAdmGetActiveData(info->adm, kKindIonosphere, &record);
    *out = st >= 0 ? static_cast<const SNvIonosphere*>(record) : nullptr;
    return st;
}

NvStatus NvPredictFromEphemeris(SNvPredictedSatInfo* info, uint32_t satellite, SNvSatState* state,
                                const double rxEcef[3], const double rxGeodetic[3],
                                const SNvGpsTime* time, uint32_t force) {
    if (info == nullptr || state == nullptr || time == nullptr || !ValidSatellite(satellite))
        return ENvInvalidArgument;
    // Data past its update period fails here, before the state is touched, and ByPriority can go
    // on to the next source.
    NvStatus st = Fresh(info, kKindEphemeris, satellite, time);
    if (st < 0) return st;
    AdmHold hold(info->adm);
    const auto* eph = Record<SNvEphemerisCollection>(info, kKindEphemeris);
    if (eph == nullptr) return ENvInvalidArgument;
    // Indexed by the satellite number itself, not by the number less one. Any health value other
    // than 0 rules the satellite out.
    if (eph->ephemeris[satellite].health != 0) return ENvInvalidData;
    SNvEphemerisOrbit orbit{};
    st = NvEphemerisToEngineering(&eph->ephemeris[satellite], &orbit);
    if (st < 0) return st;

    double elapsed = 0.0;
    NvGpsTimeDiff(time, &state->lastFullTime, &elapsed);
    // A time well before the last full computation would pass the old state
    // off as the asked time.
    if (state->lastFullTime.week != 0 && elapsed < kFullComputationLag) return ENvGeneralError;
    // The previous velocity stays the last full computation's, the one the
    // elapsed time runs from. Taken from the state as it stands, it was the
    // velocity the propagations had carried to the last second: its change
    // over one second, set against the whole time since the full
    // computation, read as a fraction of the satellite's acceleration, and
    // the propagations that followed strayed metres and metres per second
    // off the orbit.
    for (int k = 0; k < 3; ++k) state->previousPosition[k] = state->position[k];
    // A copy, because NvSatRangeLightTime is given its address; the caller's time stays as asked
    // and is the one that stamps the cache.
    SNvGpsTime t = *time;
    double elevation = 0.0;
    // The light time is taken from the state's position: one never computed
    // (the Earth's centre) or long past would put the satellite tens of
    // metres along its orbit from where its signal left.
    const bool stale = state->lastFullTime.week == 0 || elapsed > kPropagationAge;
    // This extra pass only provides a position good enough for the light time. A state up to 25 s
    // old will do without it: the range changes by less than 1 km/s, so the light time is off by
    // under 0.1 ms, in which the satellite moves less than half a metre.
    if (force || stale) {
        st = NvSatPositionFromEphemeris(&orbit, &t, 1, state, 1, 1, &elevation, rxEcef, rxGeodetic);
        if (st < 0) return st;
    }
    NvSatRangeLightTime(state, rxEcef, &t);
    // Evaluated again with the time the light-time step left in t, which is what makes the
    // position and the elevation belong to the received signal.
    st = NvSatPositionFromEphemeris(&orbit, &t, 1, state, 1, 1, &elevation, rxEcef, rxGeodetic);
    if (st < 0) return st;
    state->elevation = elevation;
    StoreRange(info, state, satellite, time, kNvPredictUsedEphemeris);
    NvSatEarthRotationCorrect(state);

    // The lower bound avoids dividing a small velocity change by a tiny interval. The upper bound
    // also shuts out a first computation, which has no earlier velocity to compare with. For
    // example, 1 m/s gained over 4 s gives 0.25 m/s^2.
    if (!force && elapsed > 0.5 && elapsed < kPropagationStep) {
        double a[3];
        bool plausible = true;
        for (int k = 0; k < 3; ++k) {
            // All three axes are computed even after one has failed, since the trace below prints
            // them all.
            a[k] = (state->velocity[k] - state->previousVelocity[k]) / elapsed;
            plausible = plausible && std::fabs(a[k]) <= kMaxAcceleration;
        }
        if (plausible) {
            // Taken over as a whole or not at all: one implausible axis keeps the previous
            // acceleration on all three.
            for (int k = 0; k < 3; ++k) state->acceleration[k] = a[k];
        } else {
            NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_FM, "NvPredictFromEphemeris",
                       "al5,%3.3f,%3.3f,%3.3f,%i,%i", a[0], a[1], a[2], static_cast<int>(satellite),
                       static_cast<int>(time->seconds));
        }
    }
    // Has to follow the acceleration estimate. It replaces previousVelocity with the current
    // velocity, and the difference would otherwise be 0.
    CloseFullComputation(state, satellite);
    return ENvOk;
}

// The force argument has no name because this source is computed in full on every call.
NvStatus NvPredictFromLtEphemeris(SNvPredictedSatInfo* info, uint32_t satellite, SNvSatState* state,
                                  const double rxEcef[3], const double rxGeodetic[3],
                                  const SNvGpsTime* time, uint32_t) {
    if (info == nullptr || state == nullptr || time == nullptr || !ValidSatellite(satellite))
        return ENvInvalidArgument;
    NvStatus st = Fresh(info, kKindLtEphemeris, satellite, time);
    if (st < 0) return st;
    AdmHold hold(info->adm);
    auto* lte = Record<SNvLteData>(info, kKindLtEphemeris);
    if (lte == nullptr) return ENvInvalidArgument;
    double p[3], v[3], clock = 0.0, drift = 0.0;
    st = NvLteGetSatelliteState(lte, time, satellite, p, v, &clock, &drift);
    if (st < 0) return st;
    // The first query, at the time of reception, only serves to find the light time: 21000 km give
    // about 0.07 s. The second one asks for the state at the moment the signal left.
    const double tau = Distance(p, rxEcef) / kSpeedOfLight;
    SNvGpsTime t = *time;
    NvTimeAddSeconds(&t, -tau);
    st = NvLteGetSatelliteState(lte, &t, satellite, p, v, &clock, &drift);
    if (st < 0) return st;
    // The state is written only after both queries have succeeded, so a failure up to here leaves
    // it unchanged for the next source.
    for (int k = 0; k < 3; ++k) {
        state->previousPosition[k] = state->position[k];
        state->previousVelocity[k] = state->velocity[k];
        state->position[k] = p[k];
        state->velocity[k] = v[k];
    }
    // The time the signal left, not the time asked for. CloseFullComputation copies it into
    // lastFullTime and referenceTime, so later differences against them include the light time.
    state->time = t;
    state->travelTime = Distance(p, rxEcef) / kSpeedOfLight;
    double elevation = 0.0, azimuth = 0.0;
    NvSatLineOfSight(state->position, rxEcef, rxGeodetic, &elevation, &azimuth);
    state->elevation = elevation;
    StoreRange(info, state, satellite, time, kNvPredictUsedLtEphemeris);
    NvSatEarthRotationCorrect(state);
    state->clockCorrection = clock;
    state->clockDrift = drift;
    CloseFullComputation(state, satellite);
    return ENvOk;
}

NvStatus NvPredictFromAlmanac(SNvPredictedSatInfo* info, uint32_t satellite, SNvSatState* state,
                              const double rxEcef[3], const double rxGeodetic[3],
                              const SNvGpsTime* time, uint32_t force, uint32_t noCache) {
    if (info == nullptr || state == nullptr || time == nullptr || !ValidSatellite(satellite))
        return ENvInvalidArgument;
    SNvPredictCacheEntry cached{};
    // Only a noCache of exactly 1 bypasses the cache. A range from another source is not accepted,
    // because ByPriority reports this result as almanac.
    if (noCache != 1 && !force && CachedRange(info, satellite, time, &cached) &&
        cached.source == kNvPredictUsedAlmanac) {
        // A hit refreshes the range alone; position, velocity and elevation remain those the state
        // already had.
        state->range = cached.value;
        return ENvOk;
    }
    NvStatus st = Fresh(info, kKindAlmanac, satellite, time);
    if (st < 0) return st;
    AdmHold hold(info->adm);
    const auto* alm = Record<SNvAlmanacCollection>(info, kKindAlmanac);
    const auto* iono = Record<SNvIonosphere>(info, kKindIonosphere);
    // The conversion reads the ionosphere record too, so a good almanac without it still fails.
    if (alm == nullptr || iono == nullptr) return ENvInvalidArgument;
    if (alm->almanac[satellite].status != 0) return ENvInvalidData;
    SNvAlmanacOrbit orbit{};
    double coefficients[8];
    st = NvAlmanacToEngineering(&alm->almanac[satellite], iono, &orbit, coefficients);
    if (st < 0) return st;
    double elevation = 0.0, azimuth = 0.0;
    // This pass always runs, whatever the state holds, so the light time below starts from a
    // position of this satellite.
    st = NvSatPositionFromAlmanac(&orbit, time, rxEcef, rxGeodetic, 1, 1, state, &elevation,
                                  &azimuth);
    if (st < 0) return st;
    SNvGpsTime t = *time;
    NvSatRangeLightTime(state, rxEcef, &t);
    st =
        NvSatPositionFromAlmanac(&orbit, &t, rxEcef, rxGeodetic, 1, 1, state, &elevation, &azimuth);
    if (st < 0) return st;
    state->elevation = elevation;
    StoreRange(info, state, satellite, time, kNvPredictUsedAlmanac);
    NvSatEarthRotationCorrect(state);
    // CloseFullComputation is not called here, so an almanac result does not become the start of a
    // new propagation interval.
    state->satellite = static_cast<uint8_t>(satellite);
    state->computed = 1;
    return ENvOk;
}

namespace {

// Returns the first success, or else the status of the source tried last; with no source flag set
// that is kNvPredictNoSource. Later sources run only when the earlier ones have failed, and
// *sourceUsed stays 0 unless one succeeds.
NvStatus ByPriority(SNvPredictedSatInfo* info, uint32_t satellite, SNvSatState* state,
                    const double rxEcef[3], const double rxGeodetic[3], const SNvGpsTime* time,
                    uint32_t flags, uint32_t* sourceUsed, int32_t forceArgument, int32_t noCache,
                    bool propagate) {
    if (sourceUsed != nullptr) *sourceUsed = 0;
    if (info == nullptr || !ValidSatellite(satellite)) return ENvInvalidArgument;
    // Either the caller or the context can demand a full computation.
    const uint32_t force = static_cast<uint32_t>(forceArgument) | info->forceRecompute.load();
    NvStatus st = kNvPredictNoSource;
    if (flags & kNvPredictEphemeris) {
        // Every refusal of the propagation is negative, as is the -1 used when it is not wanted,
        // so both lead to the full computation below. A propagated state is reported as ephemeris
        // too, but its range does not go into the cache.
        st = propagate ? NvPredictPropagate(info, satellite, state, rxEcef, rxGeodetic, time, force)
                       : -1;
        if (st < 0)
            st = NvPredictFromEphemeris(info, satellite, state, rxEcef, rxGeodetic, time, force);
        if (st >= 0) {
            if (sourceUsed != nullptr) *sourceUsed = kNvPredictUsedEphemeris;
            return st;
        }
    }
    if (flags & kNvPredictLtEphemeris) {
        st = NvPredictFromLtEphemeris(info, satellite, state, rxEcef, rxGeodetic, time, force);
        if (st >= 0) {
            if (sourceUsed != nullptr) *sourceUsed = kNvPredictUsedLtEphemeris;
            return st;
        }
    }
    if (flags & kNvPredictAlmanac) {
        st = NvPredictFromAlmanac(info, satellite, state, rxEcef, rxGeodetic, time, force,
                                  static_cast<uint32_t>(noCache));
        if (st >= 0 && sourceUsed != nullptr) *sourceUsed = kNvPredictUsedAlmanac;
    }
    return st;
}

}  // namespace

// Does not propagate: an ephemeris request is computed in full each time. Only the almanac may
// answer from the cache, and noCache set to 1 prevents that.
NvStatus NvPredictSatellite(void* info, int32_t satellite, SNvSatState* state,
                            const double rxEcef[3], const double rxGeodetic[3],
                            const SNvGpsTime* time, uint32_t requestFlags, uint32_t* sourceUsed,
                            int32_t force, int32_t noCache) {
    if (satellite < 1 || satellite > 32) {
        if (sourceUsed != nullptr) *sourceUsed = 0;
        return ENvInvalidArgument;
    }
    return ByPriority(static_cast<SNvPredictedSatInfo*>(info), static_cast<uint32_t>(satellite),
                      state, rxEcef, rxGeodetic, time, requestFlags, sourceUsed, force, noCache,
                      false);
}

// hold: the navigation's own flag for a cycle it keeps; the service has no use for it.
NvStatus NvPredictSatelliteWithPropagation(void* info, int32_t satellite, SNvSatState* state,
                                           const double rxEcef[3], const double rxGeodetic[3],
                                           const SNvGpsTime* time, uint32_t requestFlags,
                                           uint32_t* sourceUsed, int32_t force, int32_t,
                                           int32_t noCache) {
    if (satellite < 1 || satellite > 32) {
        if (sourceUsed != nullptr) *sourceUsed = 0;
        return ENvInvalidArgument;
    }
    // Differs from NvPredictSatellite only in the last argument, which lets a recent state be
    // carried forward before the ephemeris is evaluated again.
    return ByPriority(static_cast<SNvPredictedSatInfo*>(info), static_cast<uint32_t>(satellite),
                      state, rxEcef, rxGeodetic, time, requestFlags, sourceUsed, force, noCache,
                      true);
}

// Carries the state from referenceTime to the asked time without evaluating the orbit. A negative
// result tells ByPriority to compute in full.
NvStatus NvPredictPropagate(SNvPredictedSatInfo* info, uint32_t satellite, SNvSatState* state,
                            const double rxEcef[3], const double[3], const SNvGpsTime* time,
                            uint32_t force) {
    if (info == nullptr || state == nullptr || time == nullptr || !ValidSatellite(satellite))
        return ENvInvalidArgument;
    uint32_t expired = 0;
    NvStatus st =
        NvAdmCheckExpired(info->adm, kKindEphemeris, time, &expired, 1u << (satellite - 1));
    if (st < 0) return st;
    if (expired != 0) return ENvGeneralFailure;
    {
        // The lock covers only the health check; the propagation itself reads nothing but the
        // state.
        AdmHold hold(info->adm);
        const auto* eph = Record<SNvEphemerisCollection>(info, kKindEphemeris);
        if (eph == nullptr) return ENvInvalidArgument;
        if (eph->ephemeris[satellite].health != 0) return ENvInvalidData;
    }
    // A change of week always leads to a full computation, as does a state whose reference time
    // was never set.
    if (state->referenceTime.week != time->week) return ENvGeneralFailure;
    double sinceFull = 0.0, step = 0.0;
    NvGpsTimeDiff(time, &state->lastFullTime, &sinceFull);
    NvGpsTimeDiff(time, &state->referenceTime, &step);
    NvStatus refused = ENvOk;
    // Both ages matter. With the last full computation at 100 s and the reference at 118 s, a
    // request for 126 s is a step of only 8 s but lies 26 s from the full computation, so it is
    // refused. Steps of 1 s therefore still get a full computation after 25 s.
    if (step > kPropagationStep || sinceFull > kPropagationAge) {
        refused = ENvGeneralFailure;
    } else if (step < 0.0 || step >= kPropagationStep || force) {
        refused = ENvGeneralError;
    }
    if (refused < 0) {
        state->referenceTime.week = state->time.week;
        return refused;
    }
    // The elapsed word is the signed step itself: unsigned differences of the
    // seconds and sub-second fields went wrong whenever a field borrowed.
    state->extrapolationTime = step;
    if (step > kMaxElapsed) return ENvGeneralError;
    st = NvSatPropagateState(state, step, time, &state->referenceTime, rxEcef);
    state->time = *time;
    // The next step starts from here. lastFullTime is left alone on purpose of the age check,
    // which has to keep growing across steps.
    state->referenceTime = *time;
    return st;
}

// Gives a range and an elevation with a single evaluation per source and no light-time pass. The
// hold lasts until the return, because the record pointers are read all the way down.
NvStatus NvPredictSatelliteRange(void* service, int32_t satellite, SNvSatState* state,
                                 const double rxEcef[3], const double rxGeodetic[3],
                                 const SNvGpsTime* time, double* range, uint32_t requestFlags,
                                 uint32_t* sourceUsed) {
    auto* info = static_cast<SNvPredictedSatInfo*>(service);
    if (info == nullptr || state == nullptr || time == nullptr || range == nullptr ||
        sourceUsed == nullptr)
        return ENvInvalidArgument;
    AdmHold hold(info->adm);
    const auto* alm = Record<SNvAlmanacCollection>(info, kKindAlmanac);
    const auto* eph = Record<SNvEphemerisCollection>(info, kKindEphemeris);
    const auto* iono = Record<SNvIonosphere>(info, kKindIonosphere);
    auto* lte = Record<SNvLteData>(info, kKindLtEphemeris);
    // All four records have to be there, whichever sources requestFlags names.
    if (alm == nullptr || eph == nullptr || iono == nullptr || lte == nullptr)
        return ENvInvalidArgument;
    if (satellite < 1 || satellite > 32) return ENvInvalidArgument;

    SNvPredictCacheEntry cached{};
    // A hit is accepted from any source, even one that requestFlags leaves out, so the caller has
    // to look at *sourceUsed. Only the elevation of the state is updated; its range and position
    // are not.
    if (CachedRange(info, static_cast<uint32_t>(satellite), time, &cached)) {
        *range = cached.value;
        *sourceUsed = cached.source;
        state->elevation = cached.elevation;
        return ENvOk;
    }
    // This is the status returned when requestFlags names no source.
    NvStatus st = ENvGeneralFailure;
    uint32_t source = 0;
    double value = 0.0;
    double elevation = 0.0, azimuth = 0.0;
    if (requestFlags & kNvPredictEphemeris) {
        st = Fresh(info, kKindEphemeris, satellite, time);
        if (st >= 0 && eph->ephemeris[satellite].health != 0) st = ENvInvalidData;
        SNvEphemerisOrbit orbit{};
        if (st >= 0) st = NvEphemerisToEngineering(&eph->ephemeris[satellite], &orbit);
        if (st >= 0)
            st = NvSatPositionFromEphemeris(&orbit, time, 1, state, 0, 1, &elevation, rxEcef,
                                            rxGeodetic);
        if (st >= 0) {
            // The straight distance at the asked time, whereas StoreRange derives its range from
            // the travel time. Both kinds end up in the same cache.
            value = Distance(state->position, rxEcef);
            source = kNvPredictUsedEphemeris;
        }
    }
    // A source counts only once it has produced a value, so any failure above, whether stale,
    // unhealthy or not convertible, brings the next one in.
    if (source == 0 && (requestFlags & kNvPredictLtEphemeris)) {
        st = Fresh(info, kKindLtEphemeris, satellite, time);
        double clock = 0.0, drift = 0.0;
        if (st >= 0)
            st = NvLteGetSatelliteState(lte, time, satellite, state->position, state->velocity,
                                        &clock, &drift);
        if (st >= 0) {
            // The query yields no elevation, unlike the ephemeris and almanac calls, so it is
            // worked out separately.
            NvSatLineOfSight(state->position, rxEcef, rxGeodetic, &elevation, &azimuth);
            value = Distance(state->position, rxEcef);
            source = kNvPredictUsedLtEphemeris;
        }
    }
    if (source == 0 && (requestFlags & kNvPredictAlmanac)) {
        st = Fresh(info, kKindAlmanac, satellite, time);
        if (st >= 0 && alm->almanac[satellite].status != 0) st = ENvInvalidData;
        SNvAlmanacOrbit orbit{};
        double coefficients[8];
        if (st >= 0)
            st = NvAlmanacToEngineering(&alm->almanac[satellite], iono, &orbit, coefficients);
        if (st >= 0)
            st = NvSatPositionFromAlmanac(&orbit, time, rxEcef, rxGeodetic, 1, 0, state, &elevation,
                                          &azimuth);
        if (st >= 0) {
            value = Distance(state->position, rxEcef);
            source = kNvPredictUsedAlmanac;
        }
    }
    // Returns the status of the last source tried, with *range and *sourceUsed left unwritten.
    if (source == 0) return st;
    CacheRange(info, static_cast<uint32_t>(satellite), value, elevation, time, source);
    state->range = value;
    state->elevation = elevation;
    *range = value;
    *sourceUsed = source;
    return ENvOk;
}
