/*
 * Synthesises complex baseband samples, 1024 a millisecond, and packs their signs into bytes.
 * Samples lays down the noise first, then has AddSignal add each satellite on top, a millisecond a
 * call. RawStream hands the result to PackSigns, which packs through PackSignsIq1 and converts the
 * bytes in place. The seed drives the noise alone, so changing the satellites leaves the noise of
 * a seed as it was.
 */
#include "GpsSim.h"

#include <cmath>
#include <random>

#include "Iq1Conv.h"
#include "NvCaCode.h"

namespace gpssim {

std::vector<int8_t> CaCode(uint8_t prn) {
    int16_t chips[NvCaChipsPerCode];
    NvCaCodeGenerate(prn, chips);
    return std::vector<int8_t>(chips, chips + NvCaChipsPerCode);
}

double ApparentDopplerHz(double dopplerHz, double oscillatorPpm) {
    return dopplerHz - kL1Hz * oscillatorPpm * 1e-6;
}

// A chip is 1024/1023 samples: 1022.5 chips come to 1023.4995 samples, 1024.4995 with the offset,
// and wrap to 0.4995.
double PassCodePhaseSamples(double codePhaseChips) {
    // The pass counts from one sample after the code period's start.
    return std::fmod(codePhaseChips * kSampleRateSps / kChipRate + 1.0, 1024.0);
}

// Unit noise per part has power 2 spread over the sample rate, so the signal's power is the C/N0
// ratio times 2 / 1.024 MHz; 45 dB-Hz gives an amplitude of about 0.249.
double AmplitudeFor(double cn0DbHz) {
    return std::sqrt(std::pow(10.0, cn0DbHz / 10.0) * 2.0 / kSampleRateSps);
}

void AddSignal(const std::vector<int8_t>& code, double amplitude, double t0, double codeStart,
               double chipRate, double phase0, double phaseStep, std::complex<float>* out,
               size_t count) {
    // The carrier advances by one complex multiplication a sample instead of a sine and a cosine.
    // Rounding builds up along the run, so Samples starts it afresh each millisecond.
    std::complex<double> rot(std::cos(phase0), std::sin(phase0));
    const std::complex<double> turn(std::cos(phaseStep), std::sin(phaseStep));
    for (size_t k = 0; k < count; ++k) {
        const double t = t0 + k / kSampleRateSps;
        double chip = std::fmod((t - codeStart) * chipRate, 1023.0);
        if (chip < 0) chip += 1023.0;
        const double a = amplitude * code[static_cast<size_t>(chip)];
        out[k] += std::complex<float>(static_cast<float>(a * rot.real()),
                                      static_cast<float>(a * rot.imag()));
        rot *= turn;
    }
}

std::vector<std::complex<float>> Samples(const Scenario& s) {
    const size_t total = static_cast<size_t>(s.lengthMs) * 1024;
    std::vector<std::complex<float>> out(total);
    std::mt19937_64 rng(s.seed);
    if (s.noise) {
        std::normal_distribution<float> normal(0.0f, 1.0f);
        for (auto& v : out) {
            const float re = normal(rng);
            v = {re, normal(rng)};
        }
    }
    for (const Satellite& sat : s.satellites) {
        const std::vector<int8_t> code = CaCode(sat.prn);
        const double f = ApparentDopplerHz(sat.dopplerHz, s.oscillatorPpm);
        // A chip spans 1540 carrier cycles, so f = 3080 Hz runs the code 2 chips/s faster. f
        // includes the oscillator offset, which thus moves carrier and code together.
        const double chipRate = kChipRate + f / 1540.0;
        const double amplitude = AmplitudeFor(sat.cn0DbHz);
        const double start = sat.codePhaseChips / kChipRate;  // s: code period start
        for (uint32_t ms = 0; ms < s.lengthMs; ++ms) {
            // Exact phase at the millisecond's start, then a fixed rotation.
            const double t0 = ms * 1e-3;
            int bit = 1;
            if (!sat.bits.empty()) {
                // The millisecond's middle picks one bit for all its samples. With the edge at 7.3
                // ms, millisecond 7 (0.2 past it) takes the first bit, 27 (20.2) the second if
                // there is one, and 6 (-0.8) the last, as the repeated sequence would.
                const double since = ms + 0.5 - sat.firstEdgeMs;
                const long index = since < 0 ? static_cast<long>(sat.bits.size()) - 1
                                             : static_cast<long>(since / 20.0) %
                                                   static_cast<long>(sat.bits.size());
                bit = sat.bits[static_cast<size_t>(index)];
            }
            AddSignal(code, amplitude * bit, t0, start, chipRate,
                      2.0 * M_PI * f * t0 + sat.carrierPhaseRad, 2.0 * M_PI * f / kSampleRateSps,
                      &out[static_cast<size_t>(ms) * 1024], 1024);
        }
    }
    return out;
}

std::vector<uint8_t> PackSignsIq1(const std::complex<float>* samples, size_t count) {
    std::vector<uint8_t> bytes(count / 4, 0);
    for (size_t i = 0; i < bytes.size() * 4; ++i) {
        const int j = static_cast<int>(i % 4);
        uint8_t b = 0;
        if (samples[i].real() < 0) b |= static_cast<uint8_t>(1 << (7 - 2 * j));
        if (samples[i].imag() < 0) b |= static_cast<uint8_t>(1 << (6 - 2 * j));
        bytes[i / 4] |= b;
    }
    return bytes;
}

std::vector<uint8_t> PackSigns(const std::vector<std::complex<float>>& samples) {
    std::vector<uint8_t> bytes = PackSignsIq1(samples.data(), samples.size());
    // Converts whole groups of four bytes, 16 samples; a shorter tail is left out of the
    // conversion.
    iq1conv::Iq1ToRaw(bytes.data(), bytes.data(), bytes.size() & ~static_cast<size_t>(3));
    return bytes;
}

std::vector<uint8_t> RawStream(const Scenario& scenario) {
    return PackSigns(Samples(scenario));
}

}  // namespace gpssim
