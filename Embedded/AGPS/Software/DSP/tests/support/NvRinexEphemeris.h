// Broadcast ephemerides for the signal-processing tests: the shared RINEX
// reader's records, packed the way the snapshot-fix tests pack them.
#pragma once

#include <string>
#include <vector>

#include "NavSimFix.h"
#include "NvPackedEphemeris.h"
#include "RinexNav.h"

namespace nvrinexeph {

using RinexEphemeris = RinexNavRecord;

inline std::vector<RinexEphemeris> ReadRinexNav(const std::string& path) {
    RinexNavFile file;
    ::ReadRinexNav(path, &file);
    return file.records;
}

inline SNvPackedEphemeris Pack(const RinexEphemeris& r) {
    return navsim::PackEphemeris(r);
}

}  // namespace nvrinexeph
