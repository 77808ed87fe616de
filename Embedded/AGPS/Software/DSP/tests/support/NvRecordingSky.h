// What the satellites of a recording are at its first sample: Doppler from
// the day's broadcast orbits at the recording's place, code phase from the
// range and ionospheric delay its sats file lists, less the satellite's clock
// offset. The recordings' receiver clock is exact, so these are the truth a
// receiver should measure.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NavSim.h"
#include "NvPlainAcquisition.h"

namespace nvrecsky {

struct Satellite {
    int prn = 0;
    double elevationDeg = 0;
    double dopplerHz = 0;
    double travelS = 0;  // pseudo travel time of the signal arriving at the first sample
    double codePhaseChips =
        0;  // correlator convention: the first code epoch this far after the first sample
};

// The satellites above minElevationDeg with a usable orbit, highest first.
// `name` is a recording of NV_GPS_DATA_DIR ("<name>.iq1", ".sats.txt"), the
// first sample at week 2190, `tow`.
inline std::vector<Satellite> Predict(const std::string& name, uint32_t tow,
                                      double minElevationDeg) {
    navsim::Sky orbits;
    std::string error;
    EXPECT_TRUE(orbits.LoadRinex(NV_GPS_DATA_DIR "/brdc0010.22n", &error)) << error;
    navsim::Receiver rx;
    rx.latitudeDeg = 46.5197;
    rx.longitudeDeg = 6.6323;
    rx.height = 500.0;
    navsim::SnapshotOptions options;
    options.elevationMaskDeg = -90.0;
    const navsim::Snapshot snap = navsim::MakeSnapshot(orbits, rx, 2190, tow, options);
    std::vector<Satellite> out;
    for (const auto& [prn, sat] :
         nvplainacq::ReadSats(std::string(NV_GPS_DATA_DIR) + "/" + name + ".sats.txt")) {
        if (sat.elevationDeg <= minElevationDeg) continue;
        navsim::Real position[3], clock = 0;
        if (!orbits.State(prn, navsim::GpsSeconds(2190, tow), position, &clock)) continue;
        Satellite s;
        s.prn = prn;
        s.elevationDeg = sat.elevationDeg;
        for (const navsim::Observation& o : snap.observations) {
            if (o.prn == prn) s.dopplerHz = o.dopplerHz;
        }
        s.travelS =
            (sat.rangeM + sat.ionoM) / static_cast<double>(navsim::kC) - static_cast<double>(clock);
        const double ms = s.travelS * 1000.0;
        s.codePhaseChips = (ms - std::floor(ms)) * 1023.0;
        out.push_back(s);
    }
    std::sort(out.begin(), out.end(), [](const Satellite& a, const Satellite& b) {
        return a.elevationDeg > b.elevationDeg;
    });
    return out;
}

}  // namespace nvrecsky
