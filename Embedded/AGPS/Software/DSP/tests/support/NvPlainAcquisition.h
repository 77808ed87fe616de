// A plain FFT acquisition built from the signal-processing kernels: ten
// non-coherent milliseconds of a raw-stream recording searched over 41
// Doppler bins of 250 Hz and every code lag. Shared by the tests that need to
// find the satellites of a real recording.
#pragma once

#include "../AcquisitionSearch.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "NvCaCode.h"
#include "NvFft.h"
#include "NvSampleFormat.h"
#include "SpExponent.h"

namespace nvplainacq {

using namespace acquisition;

struct Satellite {
    int prn;
    double elevationDeg;
    double rangeM;
    double ionoM;
};

inline std::map<int, Satellite> ReadSats(const std::string& path) {
    std::ifstream f(path);
    std::map<int, Satellite> sats;
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        Satellite s{};
        double azimuth;
        if (in >> s.prn >> azimuth >> s.elevationDeg >> s.rangeM >> s.ionoM) sats[s.prn] = s;
    }
    return sats;
}

}  // namespace nvplainacq
