// Raw GPS L1 C/A signal generator for the signal-processing tests: per
// satellite a code phase, a Doppler (with its code Doppler, f / 1540 chips/s),
// a C/N0 and +-1 navigation bits; complex white noise; an oscillator offset;
// I and Q cut to sign bits and packed as the engine's raw capture stream
// (1.024 MHz, 256 bytes a millisecond). Seeded: the same input gives the same
// bytes.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gpssim {

constexpr double kSampleRateSps = 1024000.0;
constexpr double kChipRate = 1023000.0;
constexpr double kL1Hz = 1575420000.0;

struct Satellite {
    uint8_t prn = 1;  // 1..32
    double codePhaseChips =
        0.0;                   // where a code period starts in the first millisecond, chips 0..1023
    double dopplerHz = 0.0;    // carrier Doppler; the code runs f / 1540 chips/s faster
    double cn0DbHz = 45.0;     // against the complex noise
    std::vector<int8_t> bits;  // +-1 a 20-ms bit from the first edge on (repeated); empty: no data
    double firstEdgeMs = 0.0;  // first bit edge, 0 <= edge < 20
    double carrierPhaseRad = 0.0;
};

struct Scenario {
    std::vector<Satellite> satellites;
    uint32_t lengthMs = 128;
    uint32_t seed = 1;
    double oscillatorPpm =
        0.0;  // receiver clock offset: every carrier moves by -1575.42 Hz a ppm, the code alike
    bool noise = true;
};

// Adds count samples of one satellite's signal to out: amplitude (the bit's
// sign included) times the code chip times the carrier. Sample k lies at
// t0 + k / 1.024 MHz; its chip is ((t - codeStart) x chipRate) mod 1023,
// codeStart being a time when a code period starts. The carrier is
// exp(j phase0) turning phaseStep rad a sample.
void AddSignal(const std::vector<int8_t>& code, double amplitude, double t0, double codeStart,
               double chipRate, double phase0, double phaseStep, std::complex<float>* out,
               size_t count);

// Complex samples before the sign cut (noise of variance 1 per part).
std::vector<std::complex<float>> Samples(const Scenario& scenario);
// Raw capture stream of the sign-cut samples.
std::vector<uint8_t> RawStream(const Scenario& scenario);
// Sign-cut of samples into the raw capture stream (count a multiple of 16).
std::vector<uint8_t> PackSigns(const std::vector<std::complex<float>>& samples);
// Sign-cut of count samples in the neutral .iq1 layout: four samples a byte,
// the first in bits 7-6, I's sign above Q's, a bit set when negative.
std::vector<uint8_t> PackSignsIq1(const std::complex<float>* samples, size_t count);

// The Doppler that the receiver sees for a satellite under the offset.
double ApparentDopplerHz(double dopplerHz, double oscillatorPpm);
// The pass's code phase in samples (0..1024) of a satellite's code phase.
double PassCodePhaseSamples(double codePhaseChips);
// Amplitude of a signal of the given C/N0 against unit noise per part.
double AmplitudeFor(double cn0DbHz);
// The C/A code of a PRN (1..32) as +-1 chips, logic 1 as +1.
std::vector<int8_t> CaCode(uint8_t prn);

}  // namespace gpssim
