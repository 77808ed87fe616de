// One trial of the short-time detector's rate sweep, shared by its test (a
// few levels and seeds) and the stcnc-sweep report program (any): a
// satellite at a given C/N0 in a 3,072-ms channel snapshot made for one of
// the eight variants (sub-block length, 15 or 30 taps, bit-aligned or not),
// beside a channel of noise and the noise reference.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "NvChannelSnapshotSynth.h"
#include "NvStcNc.h"

namespace stcncsweep {

struct Variant {
    int e;
    int taps;
    int bitAligned;
};

constexpr Variant kVariants[] = {{1, 15, 1}, {1, 15, 0}, {2, 15, 1}, {2, 15, 0},
                                 {1, 30, 1}, {2, 30, 1}, {2, 30, 0}, {1, 30, 0}};

// Half-chip step interval of the correlator for a Doppler: its code follows
// the signal's drift of f / 1540 chips a second.
inline int16_t StepInterval(double dopplerHz) {
    if (std::fabs(dopplerHz) < 25.0) return 0x7FFE;
    return static_cast<int16_t>(std::lround(770000.0 / dopplerHz));
}

// A satellite whose window's tap 0 lies `lead` half-chips after its code
// phase and whose record misses its Doppler by `residual`.
inline snapsynth::Channel Satellite(uint8_t prn, double codePhase, double doppler, double cn0,
                                    double lead, double residual, int bitEdgeMs = 0) {
    snapsynth::Channel c;
    c.record.prn = prn;
    c.record.doppler = static_cast<float>(doppler - residual);
    c.record.codePhase = std::fmod(codePhase + 0.5 * lead, 1023.0);
    c.record.halfChipDriftMs = StepInterval(doppler - residual);
    c.record.bitPhaseMs = static_cast<int16_t>(bitEdgeMs);
    c.signal.codePhaseChips = codePhase;
    c.signal.dopplerHz = doppler;
    c.signal.cn0DbHz = cn0;
    c.signal.bitEdgeMs = bitEdgeMs;
    c.signal.carrierPhaseRad = 0.3 * prn;
    c.signal.bits = {1, -1, -1, 1,  -1, 1, 1,  1, -1, -1, 1, -1,
                     1, -1, -1, -1, 1,  1, -1, 1, 1,  -1, 1};
    return c;
}

inline snapsynth::Channel NoiseReference(uint8_t prn = 33) {
    snapsynth::Channel c;
    c.record.prn = prn;
    c.record.halfChipDriftMs = 0x7FFF;
    c.signal.present = false;
    return c;
}

struct Trial {
    NvStatus status = ENvOk;
    bool found = false;       // an entry within 0.15 chip and half a bin
    bool wrong = false;       // an entry elsewhere
    bool noiseEntry = false;  // an entry on the channel of noise
    double codeError = 0.0;   // of the entry, chips
    double dopplerError = 0.0;
    int16_t integratedMs = 0;
};

constexpr double kHalfBinHz = 1000.0 / 32.0 / 2.0;

// Seed s puts the satellite at a code phase, Doppler (-3 kHz up in 97-Hz
// steps), residual, bit edge and window lead of its own.
inline Trial Run(const Variant& v, double cn0DbHz, int seed) {
    const double lead = v.taps == 30 ? 13.0 + 0.1 * (seed % 7) : 6.0 + 0.1 * (seed % 7);
    const double doppler = -3000.0 + 97.0 * seed;
    std::vector<snapsynth::Channel> channels = {
        Satellite(3, 17.0 * seed + 2.5, doppler, cn0DbHz, lead, 4.0 * (seed % 5), seed % 20),
        NoiseReference(20), NoiseReference()};
    channels[1].record.doppler = 1500.0f;
    constexpr int kLengthMs = 3072;
    const int m = static_cast<int>(channels.size());
    const int slots15 = v.taps == 30 ? 2 * m : 0;
    const std::vector<int8_t> samples = snapsynth::Make(
        channels, v.taps, v.e, kLengthMs, 1000u + static_cast<uint32_t>(seed), slots15);
    std::vector<SNvCaptureChannel> records;
    for (const snapsynth::Channel& c : channels) records.push_back(c.record);
    std::vector<int32_t> work(NvStcNcGetWorkPadSize() / 4);
    const SNvSpThresholds thresholds = snapsynth::DefaultThresholds();
    const SNvGpsTime tag{2200, 1000, 0};
    std::vector<SNvSvMeasurement> entries(kNvMaxMeasurements);
    uint16_t count = 0;
    Trial t;
    t.status = NvDetectStcNc(static_cast<uint8_t>(v.taps), &count, entries.data(), records.data(),
                             static_cast<uint16_t>(m), static_cast<uint16_t>(slots15),
                             samples.data(), kLengthMs, 0, v.bitAligned, v.e, work.data(),
                             NvStcNcGetWorkPadSize(), &thresholds, &tag, 0, 0, &t.integratedMs);
    if (const SNvSvMeasurement* e = snapsynth::FindEntry(entries.data(), count, 3)) {
        t.codeError = snapsynth::CodeError(e->codePhase, channels[0].signal.codePhaseChips);
        t.dopplerError = e->doppler - doppler;
        t.found = std::fabs(t.codeError) < 0.15 && std::fabs(t.dopplerError) < kHalfBinHz;
        t.wrong = !t.found;
    }
    t.noiseEntry = snapsynth::FindEntry(entries.data(), count, 20) != nullptr;
    return t;
}

}  // namespace stcncsweep
