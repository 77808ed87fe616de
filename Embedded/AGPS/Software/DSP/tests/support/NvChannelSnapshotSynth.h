// Channel snapshots made in the test: what a correlator channel gives for a
// satellite of known code phase, Doppler and level against Gaussian noise,
// computed per millisecond from the ideal correlation triangle and summed
// into sub-blocks, in the snapshot's layout (pairs of imaginary then real
// byte). The correlator's code holds between its half-chip steps while the
// signal's code drifts with its Doppler.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "NvCaptureChannel.h"
#include "NvSpThresholds.h"

namespace snapsynth {

constexpr double kPi = 3.14159265358979323846;
// Noise per part of a 1-ms sub-block, in bytes; longer sub-blocks are scaled
// down by their length, as the correlator does, so theirs is 8 / sqrt(e).
constexpr double kNoiseSigma = 8.0;

// The engine's default thresholds.
inline SNvSpThresholds DefaultThresholds() {
    SNvSpThresholds t{};
    NvFmSpThresholdsDefaults(&t);
    return t;
}

struct Signal {
    bool present = true;
    double codePhaseChips = 0.0;  // at the first sample
    double dopplerHz = 0.0;
    double cn0DbHz = 40.0;
    double carrierPhaseRad = 0.0;
    int bitEdgeMs = 0;         // first bit edge, 0..19
    std::vector<int8_t> bits;  // +-1 a bit; empty: no data
    double gain = 1.0;         // extra amplitude factor (a forced gain)
};

struct Channel {
    SNvCaptureChannel record{};
    Signal signal;
};

// A code-phase difference (chips), wrapped to within half a code.
inline double CodeError(double measured, double truth) {
    double d = std::fmod(measured - truth, 1023.0);
    if (d > 511.5) d -= 1023.0;
    if (d < -511.5) d += 1023.0;
    return d;
}

// The measurement of a satellite among the first count, or null.
inline const SNvSvMeasurement* FindEntry(const SNvSvMeasurement* entries, int count, uint8_t prn) {
    for (int k = 0; k < count; ++k) {
        if (entries[k].prn == prn) return &entries[k];
    }
    return nullptr;
}

// Tap code offset of the ideal correlation (chips, wrapped to half a code).
inline double Triangle(double chips) {
    return std::max(0.0, 1.0 - std::fabs(CodeError(chips, 0.0)));
}

// The correlator's half-chip steps made by the start of millisecond ms.
inline int StepsAt(int16_t intervalMs, int ms) {
    if (intervalMs == 0 || intervalMs == 0x7FFF) return 0;
    const int every = std::abs(static_cast<int>(intervalMs));
    return (ms / every) * (intervalMs > 0 ? 1 : -1);
}

// Snapshot of lengthMs ms in sub-blocks of e ms, taps per channel, in the
// plain layout (taps < 30) or the two-window one (taps == 30, slots of 15).
inline std::vector<int8_t> Make(const std::vector<Channel>& channels, int taps, int e, int lengthMs,
                                uint32_t seed, int slots15 = 0) {
    const int m = static_cast<int>(channels.size());
    const bool twoWindow = taps == 30;
    const int stride = twoWindow ? slots15 * 15 : m * taps;
    const int subBlocks = lengthMs / e;
    std::vector<int8_t> out(2 * static_cast<size_t>(stride) * subBlocks, 0);
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, kNoiseSigma / std::sqrt(static_cast<double>(e)));
    std::vector<std::complex<double>> sums(static_cast<size_t>(taps));
    for (int i = 0; i < m; ++i) {
        const Channel& ch = channels[i];
        const Signal& s = ch.signal;
        // Amplitude of one millisecond in the sub-block's scale.
        const double a =
            s.gain * kNoiseSigma / e * std::sqrt(2.0 * std::pow(10.0, s.cn0DbHz / 10.0) / 1000.0);
        const double residual = s.dopplerHz - ch.record.doppler;
        for (int sb = 0; sb < subBlocks; ++sb) {
            std::fill(sums.begin(), sums.end(), std::complex<double>(0.0, 0.0));
            for (int k = 0; k < e; ++k) {
                const int ms = sb * e + k;
                if (!s.present) continue;
                const double mid = ms + 0.5;
                const double code = s.codePhaseChips - s.dopplerHz * mid / 1540000.0;
                const double tap0 =
                    ch.record.codePhase - 0.5 * StepsAt(ch.record.halfChipDriftMs, ms);
                double bit = 1.0;
                if (!s.bits.empty()) {
                    const int index = ms < s.bitEdgeMs ? 0 : (ms - s.bitEdgeMs) / 20 + 1;
                    bit = s.bits[static_cast<size_t>(index) % s.bits.size()];
                }
                const double phase = 2.0 * kPi * residual * mid / 1000.0 + s.carrierPhaseRad;
                const double x = kPi * residual / 1000.0;
                const double sinc = x == 0.0 ? 1.0 : std::sin(x) / x;
                const std::complex<double> carrier = std::polar(a * bit * sinc, phase);
                for (int t = 0; t < taps; ++t)
                    sums[t] += carrier * Triangle(code - (tap0 - 0.5 * t));
            }
            const size_t base = static_cast<size_t>(sb) * stride + static_cast<size_t>(i) * taps;
            for (int t = 0; t < taps; ++t) {
                const double re = sums[t].real() + gauss(rng);
                const double im = sums[t].imag() + gauss(rng);
                out[2 * (base + t)] = static_cast<int8_t>(std::clamp(std::lround(im), -127L, 127L));
                out[2 * (base + t) + 1] =
                    static_cast<int8_t>(std::clamp(std::lround(re), -127L, 127L));
            }
        }
    }
    return out;
}

}  // namespace snapsynth
