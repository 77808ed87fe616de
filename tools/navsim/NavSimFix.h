// Snapshots of the synthetic sky as the snapshot position fix takes them,
// and a satellite state service for tests and reports: broadcast ephemeris
// through the engine's orbit operations in the service's order.
//
// navsimpredict installs that service: link it in place of the engine core,
// never beside it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "RinexNav.h"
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

// The fix's outputs for one run.
struct NcFixRun {
    NvStatus result = 0;
    SNvNcFixSolution solution{};
    uint32_t errorFlags = 0, rejected = 0, aboveMask = 0;
    double pdop[2] = {}, hdop[2] = {}, vdop[2] = {};
    int32_t satelliteCount = 0;
};

// Runs the fix on the inputs (edited in place) with a work pad of its own
// size; the rejected mask starts from the list's.
NcFixRun RunNcFix(void* predictionContext, NcFixInputs* in, double elevationMaskRad,
                  uint32_t allowedMask = ~0u);

// The prediction context handed to the fix.
struct Predictor {
    std::vector<SNvPackedEphemeris> ephemerides;
    std::map<int, double> clockOverride;  // PRN -> clock term written after a success
    std::set<int> failing;                // PRNs for which no source is found
    int failFromCall = -1;                // from this call on (counted from 0) nothing is found
    int calls = 0;
};

// The broadcast integers of one RINEX record. worstMismatch (optional): the
// largest distance of a value from a multiple of its scale, in units of the
// allowance for the file's twelve printed digits (1e-3 + 2e-7 |q|); above 1
// the record is not a broadcast one.
SNvPackedEphemeris PackEphemeris(const RinexNavRecord& record, double* worstMismatch = nullptr);

// Packs every record of a RINEX 2 navigation file; false with a message.
bool LoadPredictor(const std::string& rinexPath, Predictor* predictor, std::string* error);

}  // namespace navsim
