// A fake of the engine core's satellite state service for navigation tests.
// States come from a table that the test fills, or from the broadcast orbits
// of a RINEX navigation file, computed here on their own (IS-GPS-200 user
// algorithm, light time and Earth rotation) so that the navigation's orbit
// code is not its own reference. Including it installs the fake as the
// service the navigation reaches.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "RinexNav.h"
#include "NvGeodesy.h"
#include "NvSatStateService.h"

class FakeSatService {
public:
    // Table mode: a PRN is served when available[prn] is set.
    std::array<SNvSatState, 33> states{};
    std::array<bool, 33> available{};
    std::array<uint32_t, 33> source{};
    NvStatus failure = ENvDataNotValid;
    // Ionosphere hand-out.
    const SNvIonosphere* ionosphere = nullptr;
    NvStatus ionosphereStatus = ENvOk;
    // What the navigation asked for.
    int fullCalls = 0, propagationCalls = 0, rangeCalls = 0, clearForceCalls = 0;
    int lastForce = -1, lastHold = -1, lastNoCache = -1;
    uint32_t lastFlags = 0;

    // Orbit mode: every PRN of the file, its record nearest to the time.
    bool LoadRinex(const std::string& path) {
        RinexNavFile file;
        if (!ReadRinexNav(path, &file)) return false;
        for (const RinexNavRecord& r : file.records) records_[r.prn].push_back(r);
        return !records_.empty();
    }
    bool orbitMode() const { return !records_.empty(); }

    // Fills state for receive time t (s of week) at the receiver; false when
    // the file has no record of the PRN.
    bool Compute(int prn, double t, const double rx[3], SNvSatState* state) const {
        const auto it = records_.find(prn);
        if (it == records_.end()) return false;
        // Seconds of week on both sides: a record of the week before is as
        // near as its toe across the week end.
        auto gap = [t](double toe) {
            const double d = std::fabs(toe - t);
            return std::min(d, 604800.0 - d);
        };
        const RinexNavRecord* best = nullptr;
        for (const RinexNavRecord& r : it->second)
            if (best == nullptr || gap(r.toe) < gap(best->toe)) best = &r;
        double tau = 0.07, pos[3] = {}, clock = 0.0;
        for (int iter = 0; iter < 4; ++iter) {
            Position(*best, t - tau, pos, &clock);
            Rotate(pos, tau);
            tau = std::sqrt(Sq(pos[0] - rx[0]) + Sq(pos[1] - rx[1]) + Sq(pos[2] - rx[2])) / kC;
        }
        double ahead[3], behind[3], unused;
        Position(*best, t - tau + 0.5, ahead, &unused);
        Position(*best, t - tau - 0.5, behind, &unused);
        Rotate(ahead, tau);
        Rotate(behind, tau);
        for (int i = 0; i < 3; ++i) {
            state->position[i] = pos[i];
            state->velocity[i] = ahead[i] - behind[i];
        }
        double geodetic[3], local[3];
        NvEcefToGeodetic(rx, geodetic);
        NvEcefDifferenceToLocal(pos, rx, local);
        state->elevation =
            std::asin(local[2] / std::sqrt(Sq(local[0]) + Sq(local[1]) + Sq(local[2])));
        state->clockCorrection = clock;
        state->clockDrift = best->af1;
        state->satellite = static_cast<uint8_t>(prn);
        state->usable = 1;
        return true;
    }

    NvStatus Serve(int32_t prn, SNvSatState* state, const double rx[3], const SNvGpsTime* time,
                   uint32_t* used) {
        *used = 0;
        if (prn < 0 || prn > 32) return failure;
        if (orbitMode()) {
            SNvSatState s = *state;
            if (!Compute(prn, time->seconds + time->nanoseconds * 1e-9, rx, &s)) return failure;
            s.lastFullTime = *time;
            *state = s;
            *used = kNvSourceUsedEphemeris;
            return ENvOk;
        }
        if (!available[prn]) return failure;
        const SNvGpsTime asked = state->time;
        *state = states[prn];
        state->time = asked;
        *used = source[prn] != 0 ? source[prn] : kNvSourceUsedEphemeris;
        return ENvOk;
    }

    static double Sq(double v) { return v * v; }

private:
    static constexpr double kC = 299792458.0;
    static constexpr double kMu = 3.986005e14;
    static constexpr double kOmegaE = 7.2921151467e-5;

    static void Rotate(double p[3], double tau) {
        const double a = kOmegaE * tau;
        const double x = p[0] * std::cos(a) + p[1] * std::sin(a);
        const double y = -p[0] * std::sin(a) + p[1] * std::cos(a);
        p[0] = x;
        p[1] = y;
    }

    // ECEF at transmit time t (s of week) and the satellite clock correction.
    static void Position(const RinexNavRecord& r, double t, double out[3], double* clock) {
        const double A = r.sqrtA * r.sqrtA;
        double tk = t - r.toe;
        if (tk > 302400) tk -= 604800;
        if (tk < -302400) tk += 604800;
        const double n = std::sqrt(kMu / (A * A * A)) + r.deltaN;
        const double M = r.m0 + n * tk;
        double E = M;
        for (int i = 0; i < 30; ++i) E = M + r.e * std::sin(E);
        const double v = std::atan2(std::sqrt(1 - r.e * r.e) * std::sin(E), std::cos(E) - r.e);
        const double phi = v + r.omega;
        const double s2 = std::sin(2 * phi), c2 = std::cos(2 * phi);
        const double u = phi + r.cus * s2 + r.cuc * c2;
        const double rad = A * (1 - r.e * std::cos(E)) + r.crs * s2 + r.crc * c2;
        const double inc = r.i0 + r.cis * s2 + r.cic * c2 + r.idot * tk;
        const double xp = rad * std::cos(u), yp = rad * std::sin(u);
        const double node = r.omega0 + (r.omegaDot - kOmegaE) * tk - kOmegaE * r.toe;
        out[0] = xp * std::cos(node) - yp * std::cos(inc) * std::sin(node);
        out[1] = xp * std::sin(node) + yp * std::cos(inc) * std::cos(node);
        out[2] = yp * std::sin(inc);
        const double toc = TocOfWeek(r);
        double dt = t - toc;
        if (dt > 302400) dt -= 604800;
        if (dt < -302400) dt += 604800;
        *clock = r.af0 + r.af1 * dt + r.af2 * dt * dt -
                 4.442807633e-10 * r.e * r.sqrtA * std::sin(E) - r.tgd;
    }

    // Seconds of week of the record's epoch (calendar date to days since the GPS epoch).
    static double TocOfWeek(const RinexNavRecord& r) {
        auto days = [](int y, int m, int d) {
            y -= m <= 2;
            const int era = y / 400, yoe = y - era * 400;
            const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
            return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
        };
        const int since = days(r.year, r.month, r.day) - days(1980, 1, 6);
        return (since % 7) * 86400.0 + r.hour * 3600.0 + r.minute * 60.0 + r.second;
    }

    std::map<int, std::vector<RinexNavRecord>> records_;
};

inline FakeSatService gFakeSatService;

inline NvStatus FakePredictSatellite(void*, int32_t prn, SNvSatState* state, const double rx[3],
                                     const double*, const SNvGpsTime* time, uint32_t flags,
                                     uint32_t* used, int32_t force, int32_t noCache) {
    ++gFakeSatService.fullCalls;
    gFakeSatService.lastForce = force;
    gFakeSatService.lastNoCache = noCache;
    gFakeSatService.lastFlags = flags;
    return gFakeSatService.Serve(prn, state, rx, time, used);
}

inline NvStatus FakePredictSatelliteWithPropagation(void*, int32_t prn, SNvSatState* state,
                                                    const double rx[3], const double*,
                                                    const SNvGpsTime* time, uint32_t flags,
                                                    uint32_t* used, int32_t force, int32_t hold,
                                                    int32_t noCache) {
    ++gFakeSatService.propagationCalls;
    gFakeSatService.lastForce = force;
    gFakeSatService.lastHold = hold;
    gFakeSatService.lastNoCache = noCache;
    gFakeSatService.lastFlags = flags;
    return gFakeSatService.Serve(prn, state, rx, time, used);
}

inline NvStatus FakePredictSatelliteRange(void*, int32_t prn, SNvSatState* state,
                                          const double rx[3], const double*, const SNvGpsTime* time,
                                          double* range, uint32_t flags, uint32_t* used) {
    ++gFakeSatService.rangeCalls;
    gFakeSatService.lastFlags = flags;
    const NvStatus st = gFakeSatService.Serve(prn, state, rx, time, used);
    if (st >= 0 && range != nullptr)
        *range = std::sqrt(FakeSatService::Sq(state->position[0] - rx[0]) +
                           FakeSatService::Sq(state->position[1] - rx[1]) +
                           FakeSatService::Sq(state->position[2] - rx[2]));
    return st;
}

inline NvStatus FakePredictClearForce(void*) {
    ++gFakeSatService.clearForceCalls;
    return ENvOk;
}

inline NvStatus FakePredictGetIonosphere(void*, const SNvIonosphere** record) {
    *record = gFakeSatService.ionosphere;
    return gFakeSatService.ionosphereStatus;
}

inline constexpr SNvSatStateService kFakeSatStateService = {
    FakePredictSatellite, FakePredictSatelliteWithPropagation, FakePredictSatelliteRange,
    FakePredictClearForce, FakePredictGetIonosphere};

// The navigation reaches the fake from before main on.
inline const bool gFakeSatServiceInstalled =
    (NvSatStateServiceInstall(&kFakeSatStateService), true);
