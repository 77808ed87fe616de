// The satellite state service for tests and reports: ephemeris only, the
// record whose time of ephemeris is nearest (within 7,500 s), through the
// engine's orbit operations in the service's order.
#include <cmath>

#include "NavSimFix.h"
#include "NvPredict.h"
#include "NvSatStateService.h"

namespace {

NvStatus PredictSatellite(void* info, int32_t satellite, SNvSatState* state, const double rxEcef[3],
                          const double rxGeodetic[3], const SNvGpsTime* time, uint32_t requestFlags,
                          uint32_t* sourceUsed, int32_t, int32_t) {
    auto* predictor = static_cast<navsim::Predictor*>(info);
    *sourceUsed = 0;
    if (predictor->failFromCall >= 0 && predictor->calls >= predictor->failFromCall) {
        ++predictor->calls;
        return -3;
    }
    ++predictor->calls;
    if ((requestFlags & kNvPredictEphemeris) == 0) return kNvPredictNoSource;
    if (predictor->failing.count(satellite) != 0) return -3;
    const double t = time->week * 604800.0 + time->seconds + time->nanoseconds * 1e-9;
    const SNvPackedEphemeris* best = nullptr;
    double bestAge = 7500.0;  // half a four-hour fit and a margin
    for (const SNvPackedEphemeris& p : predictor->ephemerides) {
        if (p.svId != satellite || p.health != 0) continue;
        const double age = std::fabs(t - (p.week * 604800.0 + p.toe * 16.0));
        if (age <= bestAge) {
            if (best == nullptr || age < bestAge) best = &p;
            bestAge = age;
        }
    }
    if (best == nullptr) return -3;
    SNvEphemerisOrbit orbit{};
    if (NvEphemerisToEngineering(best, &orbit) < 0) return -35;
    SNvGpsTime at = *time;
    double elevation = 0.0;
    NvStatus st =
        NvSatPositionFromEphemeris(&orbit, &at, 1, state, 0, 1, &elevation, rxEcef, rxGeodetic);
    if (st < 0) return st;
    NvSatRangeLightTime(state, rxEcef, &at);
    st = NvSatPositionFromEphemeris(&orbit, &at, 1, state, 1, 1, &elevation, rxEcef, rxGeodetic);
    if (st < 0) return st;
    NvSatEarthRotationCorrect(state);
    state->elevation = elevation;
    state->usable = 1;
    state->satellite = satellite;
    const auto clock = predictor->clockOverride.find(satellite);
    if (clock != predictor->clockOverride.end()) state->clockCorrection = clock->second;
    *sourceUsed = kNvPredictUsedEphemeris;
    return ENvOk;
}

// The navigation's other entry points: no cache to propagate or force, and no
// ionosphere record (the synthetic sky has no atmosphere).
NvStatus PredictSatelliteWithPropagation(void* info, int32_t satellite, SNvSatState* state,
                                         const double rxEcef[3], const double rxGeodetic[3],
                                         const SNvGpsTime* time, uint32_t flags,
                                         uint32_t* sourceUsed, int32_t force, int32_t,
                                         int32_t noCache) {
    return PredictSatellite(info, satellite, state, rxEcef, rxGeodetic, time, flags, sourceUsed,
                            force, noCache);
}

NvStatus PredictSatelliteRange(void* info, int32_t satellite, SNvSatState* state,
                               const double rxEcef[3], const double rxGeodetic[3],
                               const SNvGpsTime* time, double* range, uint32_t flags,
                               uint32_t* sourceUsed) {
    const NvStatus st =
        PredictSatellite(info, satellite, state, rxEcef, rxGeodetic, time, flags, sourceUsed, 0, 0);
    if (st >= 0 && range != nullptr) {
        const double d[3] = {state->position[0] - rxEcef[0], state->position[1] - rxEcef[1],
                             state->position[2] - rxEcef[2]};
        *range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    }
    return st;
}

NvStatus PredictClearForce(void*) {
    return ENvOk;
}

NvStatus PredictGetIonosphere(void*, const SNvIonosphere** record) {
    *record = nullptr;
    return ENvOk;
}

constexpr SNvSatStateService kService = {PredictSatellite, PredictSatelliteWithPropagation,
                                         PredictSatelliteRange, PredictClearForce,
                                         PredictGetIonosphere};

// Linking the library installs its service, before main.
[[maybe_unused]] const bool gInstalled = (NvSatStateServiceInstall(&kService), true);

}  // namespace
