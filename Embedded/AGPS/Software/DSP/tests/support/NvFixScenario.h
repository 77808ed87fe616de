// First-fix scenarios for navigation tests: measurements of the synthetic
// sky of tools/navsim (broadcast orbits of brdc0010.22n) at a place, with the
// satellite states the fake service predicts at an a-priori position, loaded
// into a navigation record whose Kalman object is laid out. Include it after
// support/NvFakeSatService.h, in one source per test program.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "NavSim.h"
#include "NvEngineTypes.h"
#include "NvGeodesy.h"
#include "trnNavRecord.h"

namespace navfix {

constexpr double kDeg = 3.141592653589793 / 180.0;
constexpr long double kLightMs = 299792.458L;
const std::string kNav = std::string(NV_GPS_DATA_DIR) + "/brdc0010.22n";
constexpr int kWeek = 2190;
constexpr double kTow = 554400.0;

struct Place {
    const char* name;
    double lat, lon, height;
};
// Receivers over the world; the first is the Lausanne truth.
const Place kWorld[] = {{"Lausanne", 46.5197, 6.6323, 500.0}, {"Tokyo", 35.68, 139.77, 40.0},
                        {"Cape Town", -33.92, 18.42, 20.0},   {"Reykjavik", 64.13, -21.94, 60.0},
                        {"Quito", -0.18, -78.47, 2850.0},     {"New York", 40.71, -74.0, 10.0},
                        {"Perth", -31.95, 115.86, 30.0},      {"McMurdo", -77.85, 166.67, 20.0}};

inline const navsim::Sky& TheSky() {
    static navsim::Sky sky = [] {
        navsim::Sky s;
        std::string error;
        EXPECT_TRUE(s.LoadRinex(kNav, &error)) << error;
        return s;
    }();
    return sky;
}

// One measurement of the fix: what the record holds for it.
struct Meas {
    int prn;
    float codePhase;  // m within the millisecond
    float level;
    double sat[3];
    double clock;      // s
    double vel[3];     // ECEF (m/s)
    double rangeRate;  // m/s, prepared Doppler; the test fills it
};

// A cycle: the record with its Kalman object laid out and the measurements in place.
struct Cycle {
    std::unique_ptr<SNvNavRecord> nav = std::make_unique<SNvNavRecord>();
    std::unique_ptr<SNvNavResult> result =
        std::make_unique<SNvNavResult>();  // stays put when the cycle moves
    std::vector<Meas> meas;
    double truth[3] = {};
    double apriori[3] = {};
    Cycle() {
        std::memset(static_cast<void*>(nav.get()), 0, sizeof *nav);
        NvKalmanLayout(&nav->kalman);
        NvKalmanCovLayout(&nav->kalman.cov, &nav->kalman_cov_arena, 15);
        nav->result = result.get();
    }
    void Load() {
        SNvNavMeasurements& m = nav->nav_meas;
        m = SNvNavMeasurements{};
        for (size_t j = 0; j < meas.size(); ++j) {
            m.meas[j].prn = static_cast<uint8_t>(meas[j].prn);
            m.meas[j].codePhase = meas[j].codePhase;
            m.meas[j].level = meas[j].level;
            m.meas[j].doppler = static_cast<float>(meas[j].rangeRate);
            m.sat_clock_corr[j] = meas[j].clock;
            for (int i = 0; i < 3; ++i) nav->sat_pos[j][i] = meas[j].sat[i];
            for (int i = 0; i < 3; ++i) nav->sat_vel[j][i] = meas[j].vel[i];
            m.used_satellites[j] = static_cast<int16_t>(meas[j].prn);
        }
        m.n_used = static_cast<int16_t>(meas.size());
        m.used_satellite_count = m.n_used;
    }
};

// Measurements of the sky at a place; satellite states predicted at the
// a-priori position offset by (north, east) metres.
inline Cycle MakeCycle(const Place& place, double codeNoise, uint32_t seed, double north,
                       double east, int maxSats = 33, double tow = kTow) {
    Cycle c;
    navsim::Receiver rx;
    rx.latitudeDeg = place.lat;
    rx.longitudeDeg = place.lon;
    rx.height = place.height;
    rx.clockBias = 2.5e-4;
    navsim::SnapshotOptions options = navsim::Noisy(codeNoise, 0.0, 0.0, seed);
    options.observationSpacingS = 0.0;
    options.maxSatellites = maxSats;
    const navsim::Snapshot snap = navsim::MakeSnapshot(TheSky(), rx, kWeek, tow, options);
    const double geo[3] = {place.lat * kDeg, place.lon * kDeg, place.height};
    NvGeodeticToEcef(geo, c.truth);
    const double off[3] = {north, east, 0.0};
    SNvLocalScratch scratch;
    NvLocalToEcef(off, c.truth, c.apriori, &scratch);
    if (!gFakeSatService.orbitMode()) gFakeSatService.LoadRinex(kNav);
    for (const navsim::Observation& o : snap.observations) {
        SNvSatState s{};
        if (!gFakeSatService.Compute(o.prn, tow, c.apriori, &s)) continue;
        Meas m{};
        m.prn = o.prn;
        m.codePhase = static_cast<float>(o.codePhaseChips * static_cast<double>(kLightMs) / 1023.0);
        m.level = static_cast<float>(14.0 + o.elevationDeg / 3.0);  // every weight class
        for (int i = 0; i < 3; ++i) m.sat[i] = s.position[i];
        for (int i = 0; i < 3; ++i) m.vel[i] = s.velocity[i];
        m.clock = s.clockCorrection;
        c.meas.push_back(m);
    }
    c.Load();
    return c;
}

}  // namespace navfix
