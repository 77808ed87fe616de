// One satellite's 1-ms correlation stream, as bit synchronisation reads it:
// +-1 navigation bits (random or given) at 50 bit/s with edges at a chosen offset, a residual
// carrier, complex Gaussian noise at a chosen C/N0, signed 8-bit I/Q pairs.
// Shared by the bit-synchronisation tests and the sweep report program.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace nvbitsync {

struct StreamSpec {
    double edgeMs = 0.0;      // bit edges at edgeMs + 20 k ms, 0 <= edgeMs < 20
    double carrierHz = 0.0;   // residual carrier left on the values
    double cn0DbHz = 45.0;    // signal level against the noise
    bool signal = true;       // false: noise alone
    bool noise = true;        // false: the clean signal
    double amplitude = 0.0;   // clean signal's amplitude (LSB); 0: from cn0DbHz and noiseSigma
    double noiseSigma = 4.0;  // noise per part, LSB of the 8-bit values
    int32_t lengthMs = 1024;
    uint32_t seed = 1;
    std::vector<int> bits;  // +-1 bits sent from the first edge on (empty: random)
};

// Signal amplitude whose 1-ms coherent SNR A^2 / (2 sigma^2) is C/N0 x 1 ms.
inline double AmplitudeFor(double cn0DbHz, double noiseSigma) {
    return noiseSigma * std::sqrt(2.0 * std::pow(10.0, cn0DbHz / 10.0) * 1e-3);
}

// Distance between two edge offsets on the 20-ms circle.
inline double EdgeError(double got, double want) {
    double d = std::fmod(std::fabs(got - want), 20.0);
    return std::min(d, 20.0 - d);
}

inline std::vector<int8_t> MakeStream(const StreamSpec& s) {
    std::mt19937 rng(s.seed);
    std::uniform_int_distribution<int> coin(0, 1);
    std::uniform_real_distribution<double> turn(0.0, 2.0 * M_PI);
    std::normal_distribution<double> gauss(0.0, s.noiseSigma);

    const double a = s.amplitude > 0.0 ? s.amplitude : AmplitudeFor(s.cn0DbHz, s.noiseSigma);
    const int32_t bitCount = s.lengthMs / 20 + 3;
    std::vector<int> bits(bitCount);
    for (int& b : bits) b = coin(rng) ? 1 : -1;
    if (!s.bits.empty()) {
        for (size_t i = 0; i < bits.size(); ++i)
            bits[i] = s.bits[(i + s.bits.size() - 1) % s.bits.size()];
    }
    const double phase0 = turn(rng);
    const double w = 2.0 * M_PI * s.carrierHz * 1e-3;  // radians per ms

    // Integral of exp(j (w t + phase0)) over [t0, t1] ms, in ms.
    auto carrier = [&](double t0, double t1) {
        const std::complex<double> j(0.0, 1.0);
        if (w == 0.0) return std::polar(1.0, phase0) * (t1 - t0);
        return (std::exp(j * (w * t1 + phase0)) - std::exp(j * (w * t0 + phase0))) / (j * w);
    };
    auto bitAt = [&](double t) {
        return static_cast<double>(bits[static_cast<int>(std::floor((t - s.edgeMs) / 20.0)) + 1]);
    };

    std::vector<int8_t> out(2 * static_cast<size_t>(s.lengthMs));
    for (int32_t n = 0; n < s.lengthMs; ++n) {
        std::complex<double> v = 0.0;
        if (s.signal) {
            // Split the millisecond at a bit edge inside it.
            const double edge = s.edgeMs + 20.0 * std::floor((n + 1 - s.edgeMs) / 20.0);
            if (edge > n && edge < n + 1) {
                v = a * (bitAt(n) * carrier(n, edge) + bitAt(n + 1 - 1e-9) * carrier(edge, n + 1));
            } else {
                v = a * bitAt(n + 0.5) * carrier(n, n + 1);
            }
        }
        if (s.noise) {
            // I before Q: the order of two draws as arguments is the compiler's.
            const double i = gauss(rng);
            const double q = gauss(rng);
            v += std::complex<double>(i, q);
        }
        out[2 * n] = static_cast<int8_t>(std::clamp(std::lround(v.real()), -127L, 127L));
        out[2 * n + 1] = static_cast<int8_t>(std::clamp(std::lround(v.imag()), -127L, 127L));
    }
    return out;
}

}  // namespace nvbitsync
