// Snapshots of the synthetic sky as the snapshot position fix takes them,
// and a satellite state service for tests and reports: broadcast ephemeris
// through the engine's orbit operations in the service's order.
//
// The library defines NvPredictSatellite: link it in place of the engine
// core, never beside it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "NavSim.h"
#include "NvNcFix.h"
#include "NvPackedEphemeris.h"

namespace navsim {

struct NcFixInputs {
    SNvMeasurementSet set{};
    SNvNcFixSatList list{};
    float referenceBitPhases[kNvNcFixSatellites] = {};  // entry n-1 for satellite n
    SNvGpsTime dataTimes[kNvNcFixSatellites] = {};
    SNvGpsTime measurementTime{};
};

// One measurement and one list entry per observation, in the snapshot's
// order, at most 18 list entries and 33 measurements; quality 10.
NcFixInputs ToNcFixInputs(const Snapshot& snapshot);

// The prediction context handed to the fix.
struct Predictor {
    std::vector<SNvPackedEphemeris> ephemerides;
    std::map<int, double> clockOverride;  // PRN -> clock term written after a success
    std::set<int> failing;                // PRNs for which no source is found
    int failFromCall = -1;                // from this call on (counted from 0) nothing is found
    int calls = 0;
};

// Packs every record of a RINEX 2 navigation file; false with a message.
bool LoadPredictor(const std::string& rinexPath, Predictor* predictor, std::string* error);

}  // namespace navsim
