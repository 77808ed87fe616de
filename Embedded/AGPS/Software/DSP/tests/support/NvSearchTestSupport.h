// Hot-start search scenarios over gpssim snapshots: 512 ms, satellites with
// navigation bits that the request predicts, predictions wrong by known
// amounts, an oscillator offset the request does not know. Shared by the
// search tests and the benchmark.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "GpsSim.h"
#include "NvSearch.h"

namespace nvsearchtest {

constexpr double kLightMps = 299792458.0;
constexpr int kPredictedBits = 23;

struct SatelliteCase {
    uint8_t prn;
    double cn0DbHz;
    double dopplerHz;       // true
    double codePhaseChips;  // true
    double rangeM;          // true
    double dopplerErrorHz;  // prediction - truth
    double rangeErrorM;
};

struct SearchScenario {
    gpssim::Scenario sim;
    std::vector<SatelliteCase> satellites;
    std::vector<int8_t> bits;  // the predicted bits, 1 or -1
    double oscillatorPpm;
};

// Bit offset of the taper for a range: which bit each millisecond carries.
inline int BitOffsetMs(double rangeM) {
    return static_cast<int>((0.08 - rangeM * 3.3356409519815204e-9) * 1000.0 + 0.5);
}

// 12 satellites from 45 to 30 dB-Hz (strongest first), Dopplers and code
// phases spread, predictions off by up to 30 Hz and 900 m, errors whose
// median is 0 over any leading or trailing 6 or 7 of them.
inline SearchScenario TwelveSatellites(uint32_t seed, double oscillatorPpm = 0.2) {
    SearchScenario s;
    s.oscillatorPpm = oscillatorPpm;
    std::mt19937 rng(seed);
    for (int i = 0; i < kPredictedBits; ++i) s.bits.push_back((rng() & 1) != 0 ? 1 : -1);
    const uint8_t prns[12] = {2, 5, 7, 9, 12, 15, 17, 20, 23, 26, 29, 31};
    const double errors[12] = {30, -30, 15, -15, 5, -5, 0, 20, -20, 10, -10, 0};
    for (int i = 0; i < 12; ++i) {
        SatelliteCase c{};
        c.prn = prns[i];
        c.cn0DbHz = 45.0 - 15.0 * i / 11.0;
        c.dopplerHz = -3700.0 + 670.0 * i + 13.0 * (i % 3);
        // The code period starts where the travel time's fraction of a
        // millisecond puts it; one satellite just before the period's end.
        c.rangeM = 20200e3 + 270e3 * i;
        double travelMs = c.rangeM / kLightMps * 1000.0;
        if (i == 5) {
            travelMs = std::floor(travelMs) + 0.99961;
            c.rangeM = travelMs / 1000.0 * kLightMps;
        }
        c.codePhaseChips = (travelMs - std::floor(travelMs)) * 1023.0;
        c.dopplerErrorHz = errors[i];
        c.rangeErrorM = (i % 2 == 0 ? 1 : -1) * 75.0 * i;
        s.satellites.push_back(c);
    }
    s.sim.lengthMs = 512;
    s.sim.seed = seed;
    s.sim.oscillatorPpm = oscillatorPpm;
    for (const SatelliteCase& c : s.satellites) {
        gpssim::Satellite g;
        g.prn = c.prn;
        g.cn0DbHz = c.cn0DbHz;
        g.dopplerHz = c.dopplerHz;
        g.codePhaseChips = c.codePhaseChips;
        g.carrierPhaseRad = 0.3 * c.prn;
        // Millisecond i carries predicted bit (i + o) / 20.
        const int o = BitOffsetMs(c.rangeM);
        const int edge = ((-o) % 20 + 20) % 20;
        const int first = (edge + o) / 20;
        for (int k = first; k < kPredictedBits; ++k) g.bits.push_back(s.bits[k]);
        for (int k = 0; k < 6; ++k) g.bits.push_back((rng() & 1) != 0 ? 1 : -1);
        if (first > 0) g.bits.push_back(s.bits[first - 1]);
        g.firstEdgeMs = edge;
        s.sim.satellites.push_back(g);
    }
    return s;
}

// The request of the search: the satellites in the given order, predicted
// Dopplers without the oscillator offset, the bits, the time tag.
inline SNvSnapRequest RequestFor(const SearchScenario& s, const std::vector<int>& order) {
    SNvSnapRequest r{};
    r.snapLengthMs = 512;
    r.processLengthMs = 512;
    r.snapDrift = 0.0f;
    r.timeTag.week = 2190;
    r.timeTag.seconds = 345600;
    r.timeTag.nanoseconds = 250000000;
    for (int i : order) {
        const SatelliteCase& c = s.satellites[static_cast<size_t>(i)];
        SNvSatPrediction& e = r.predictedList.entries[r.predictedList.count++];
        e = SNvSatPrediction{};
        e.prn = c.prn;
        e.source = ENvSatFromEphemeris;
        e.doppler = static_cast<float>(c.dopplerHz + c.dopplerErrorHz);
        e.range = static_cast<float>(c.rangeM + c.rangeErrorM);
    }
    for (int i = 0; i < kPredictedBits; ++i) r.predictedBits[i] = static_cast<uint8_t>(s.bits[i]);
    r.predictedBitsCount = kPredictedBits;
    return r;
}

inline SNvSpThresholds Thresholds() {
    SNvSpThresholds t{};
    t.cfixMinSnr = 14.0f;
    t.cfixReliableLevel = 15.0f;
    t.cfixSmearAboveNoise = 6.31f;
    t.cfixSmearBelowPeak = 0.1585f;
    return t;
}

// A job work pad of the search's size, zeroed.
struct WorkPad {
    WorkPad() : bytes(new uint8_t[NvSearchGetWorkPadSize()]()) {}
    SNvSearchContext* context() { return reinterpret_cast<SNvSearchContext*>(bytes.get()); }
    std::unique_ptr<uint8_t[]> bytes;
};

// Code phases on the 1023-chip circle.
inline double ChipError(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 1023.0);
    return std::min(d, 1023.0 - d);
}

}  // namespace nvsearchtest
