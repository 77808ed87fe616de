// Raw compression of simulated recordings: taps where the signal is, values
// against a double-precision correlation, the code followed over a long
// recording, the 2-ms forms, the request checks; rotate-and-decimate sums.
#include "NvCompress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "GpsSim.h"
#include "NvCaCode.h"

namespace {
namespace nvcompress_test {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Rounds the code phase to quarter samples first and splits it afterwards, so a fraction that
// rounds up carries into the whole sample: 10.9 gives q = 44, hence code phase 11 and quarter 0,
// while 10.3 gives q = 41, hence 10 and 1. The phase has to be non-negative, because / and % keep
// the sign of q.
SNvCompressRequest OneSatellite(int prn, double passSamples, int doppler, int taps, int spacing,
                                int lengthMs) {
    SNvCompressRequest r{};
    r.count = 1;
    r.prn[0] = prn;
    const double q = std::round(passSamples * 4.0);
    // A phase that rounds up to 1024 samples wraps to 0: 1023.9 gives q = 4096, and 4096 / 4 %
    // 1024 is 0.
    r.codePhase[0] = static_cast<int32_t>(q) / 4 % 1024;
    r.quarter[0] = static_cast<int32_t>(q) % 4;
    r.doppler[0] = doppler;
    r.spacing = spacing;
    r.taps = taps;
    r.blockWord = 1;
    r.lengthMs = lengthMs;
    return r;
}

// What one call leaves behind. The values are interleaved bytes, real then imaginary, and get
// their size only from the satellite's entry in shifts, the power of two that Value applies.
struct Output {
    int32_t status;
    std::vector<int8_t> first, second;
    std::vector<int32_t> shifts;
};

// Runs the compression on buffers filled with marks, so that a test can tell what was written: 99
// in the first output, 0 in the second, -99 in the shifts. The size covers the largest satellite
// and tap counts and at least 8 ms, so a refused request of length 0 still leaves a first[0] to
// look at.
Output Compress(const SNvCompressRequest& r, const std::vector<uint8_t>& raw, uint32_t flags) {
    Output o;
    o.first.assign(
        2 * static_cast<size_t>(std::max(r.lengthMs, 8)) * kNvCompressMaxSats * kNvCompressMaxTaps,
        99);
    o.second.assign(o.first.size(), 0);
    o.shifts.assign(kNvCompressMaxSats, -99);
    std::vector<uint8_t> work(NvCompressGetWorkPadSize());
    o.status = NvCompressSingleSatelliteRaw(o.first.data(), o.second.data(), &r, raw.data(),
                                            work.data(), o.shifts.data(), flags);
    return o;
}

// Undoes the byte scaling. The index counts complex values, not bytes, and a byte of 50 with a
// shift of 3 stands for 50 * 2^3 = 400. Values with different shifts can be compared only after
// this step.
std::complex<double> Value(const std::vector<int8_t>& out, size_t pair, int shift) {
    return {std::ldexp(out[2 * pair], shift), std::ldexp(out[2 * pair + 1], shift)};
}

// All recordings built here use seed 7, so repeated runs ask the simulator for the same noise and
// the numeric bounds are not judged against a new draw each time.
gpssim::Scenario Scenario(uint32_t lengthMs, std::vector<gpssim::Satellite> sats,
                          bool noise = true) {
    gpssim::Scenario s;
    s.satellites = std::move(sats);
    s.lengthMs = lengthMs;
    s.seed = 7;
    s.noise = noise;
    return s;
}

gpssim::Satellite Sat(uint8_t prn, double chips, double doppler, double cn0) {
    gpssim::Satellite s;
    s.prn = prn;
    s.codePhaseChips = chips;
    s.dopplerHz = doppler;
    s.cn0DbHz = cn0;
    return s;
}

// Double-precision correlation of one 1-ms block with the replica of the
// given quarter delay read from start index w, carrier wiped with an exact
// phasor, at the scale of the compression (samples of 32, carrier of 64 over
// 1024, block phasor of 16).
std::complex<double> Correlate(const std::vector<uint8_t>& raw, int prn, int block, int w,
                               int quarter, double doppler) {
    // One block is 1 ms: 1023 chips resampled to 1024 samples, and 1024 complex input samples held
    // as 2048 interleaved values. The raw form takes 2 bits a sample, hence the 256 bytes per
    // block in the offset below.
    std::vector<int16_t> chips(1023), replica(1024), samples(2048);
    NvCaCodeGenerate(static_cast<uint16_t>(prn), chips.data());
    NvCaCodeResample(chips.data(), 1024, quarter, replica.data());
    NvDspUnpackOneBitIq(raw.data() + 256 * block, samples.data(), 1024, 0);
    std::complex<double> sum;
    // Radians per sample at 1024 samples a millisecond: 1000 Hz gives -2 pi / 1024, one full turn
    // back over the block.
    const double a = -2.0 * kPi * doppler / 1024000.0;
    for (int k = 0; k < 1024; ++k) {
        const std::complex<double> x(samples[2 * k], samples[2 * k + 1]);
        // The replica is read circularly from w. The offset in k + 2 turns the whole sum by a
        // constant angle for a given Doppler; it matters because the values are compared as
        // complex numbers, not by magnitude.
        sum += x * std::polar(1.0, a * (k + 2)) * static_cast<double>(replica[(w + k) % 1024]);
    }
    // The carrier of every block restarts: the rotation between blocks.
    const double b = -2.0 * kPi * doppler / 1000.0;
    return sum * (32.0 * 64.0 / 1024.0) * std::polar(16.0, b * (block + 2));
}

// Noise is off, so the ratios show the shape of the code correlation alone. Tap 2 is the prompt
// one; taps 1 and 0 lie one and two steps earlier.
TEST(NvCompress, PromptTapHoldsThePeak) {
    // Half-sample taps: the neighbours of the prompt tap hold about half of it;
    // one-sample taps: the earlier ones next to nothing.
    const auto raw = gpssim::RawStream(Scenario(40, {Sat(11, 333.25, 1700.0, 50.0)}, false));
    const double pass = gpssim::PassCodePhaseSamples(333.25);
    // A sample is about one chip long (1024 samples for 1023 chips), and the code's correlation
    // falls linearly to nearly zero over one chip. Half a sample off therefore leaves about half
    // the amplitude, a whole sample almost none.
    for (int spacing : {0, 1}) {
        const Output o =
            Compress(OneSatellite(11, pass, 1700, 3, spacing, 40), raw, kNvCompressOneMs);
        ASSERT_EQ(o.status, 0);
        // Squared magnitudes are summed over the 40 blocks because they do not depend on carrier
        // phase or sign. The values lie block by block with the taps inside, so tap t of block b
        // is pair 3 * b + t.
        double power[3] = {};
        for (int b = 0; b < 40; ++b) {
            for (int t = 0; t < 3; ++t)
                power[t] += std::norm(Value(o.first, 3 * b + t, o.shifts[0]));
        }
        EXPECT_GT(power[2], power[1]);
        EXPECT_GT(power[1], power[0]);
        // The root turns the power ratio into the amplitude ratio that the bounds of 0.5 and 0.1
        // refer to.
        const double ratio = std::sqrt(power[1] / power[2]);
        if (spacing == 0) {
            EXPECT_NEAR(ratio, 0.5, 0.1);
        } else {
            EXPECT_LT(ratio, 0.1);
        }
    }
}

// Both satellites go through one request, and each is compared with Correlate on the same raw
// bits. Noise and the other satellite's signal are thus in both results and do not count as
// errors.
TEST(NvCompress, MatchesADoublePrecisionCorrelation) {
    const auto raw = gpssim::RawStream(
        Scenario(40, {Sat(6, 120.0, -2200.0, 46.0), Sat(19, 900.5, 800.0, 44.0)}));
    SNvCompressRequest r = OneSatellite(6, gpssim::PassCodePhaseSamples(120.0), -2200, 1, 0, 40);
    r.count = 2;
    r.prn[1] = 19;
    const double pass = gpssim::PassCodePhaseSamples(900.5);
    r.codePhase[1] = static_cast<int32_t>(std::floor(pass));
    r.quarter[1] = static_cast<int32_t>(std::round((pass - std::floor(pass)) * 4.0)) % 4;
    r.doppler[1] = 800;
    const Output o = Compress(r, raw, kNvCompressOneMs);
    ASSERT_EQ(o.status, 0);
    for (int s = 0; s < 2; ++s) {
        // Start index that lines the replica up with the code phase: phase 10 gives 1 - 10 + 1024
        // = 1015. Adding 1024 before the remainder keeps the index non-negative for phases above
        // 1.
        const int w = (1 - r.codePhase[s] + 1024) % 1024;
        std::vector<std::complex<double>> reference;
        double largest = 0.0;
        for (int b = 0; b < 40; ++b) {
            reference.push_back(Correlate(raw, r.prn[s], b, w, r.quarter[s], r.doppler[s]));
            // Errors are measured against the strongest block, because a block with a small
            // correlation would blow up a relative error.
            largest = std::max(largest, std::abs(reference.back()));
        }
        // The samples are cut to a few levels after the carrier wipe and the
        // phasors are held in 6 and 4 bits: the values follow the exact
        // correlation closely in phase, a little smaller, each within a tenth
        // of the largest and the byte's step.
        std::complex<double> cross;
        double engine = 0.0, exact = 0.0;
        double worst = 0.0;
        for (int b = 0; b < 40; ++b) {
            // With one tap, the pairs of a block are ordered by satellite, and each satellite has
            // its own shift.
            const std::complex<double> v = Value(o.first, 2 * b + s, o.shifts[s]);
            // The product with the conjugate keeps the phase difference, so the sum grows only
            // while that difference stays the same from block to block. Divided by the root of
            // both energies, its magnitude is at most 1 and gets there when one series is a
            // constant multiple of the other.
            cross += v * std::conj(reference[b]);
            engine += std::norm(v);
            exact += std::norm(reference[b]);
            worst = std::max(worst, std::abs(v - reference[b]));
        }
        std::printf(
            "satellite %d: coherence %.4f, gain %.3f, worst %.3f of the largest, step %.3f\n", s,
            std::abs(cross) / std::sqrt(engine * exact), std::sqrt(engine / exact), worst / largest,
            std::ldexp(1.0, o.shifts[s]) / largest);
        EXPECT_GT(std::abs(cross) / std::sqrt(engine * exact), 0.99);
        // The coherence does not see a common gain, so the gain has its own bound, 0.88 to 1.02.
        EXPECT_NEAR(std::sqrt(engine / exact), 0.95, 0.07);
        EXPECT_LT(worst, std::ldexp(1.0, o.shifts[s]) + 0.15 * largest);
    }
}

// At the GPS L1 ratio of 1540 carrier cycles to a chip, 4000 Hz moves the code by about 2.6 chips
// a second, or 8 chips over 3072 ms. Taps held at the starting phase would lose the signal early
// on; the two signs check the movement in both directions.
TEST(NvCompress, FollowsTheCodeOverALongRecording) {
    for (double doppler : {4000.0, -4000.0}) {
        SCOPED_TRACE(doppler);
        const auto raw = gpssim::RawStream(Scenario(3072, {Sat(23, 512.0, doppler, 48.0)}));
        const Output o = Compress(OneSatellite(23, gpssim::PassCodePhaseSamples(512.0),
                                               static_cast<int>(doppler), 3, 0, 3072),
                                  raw, kNvCompressOneMs);
        ASSERT_EQ(o.status, 0);
        // Looks at 20 blocks from the start of each third, at blocks 0, 1024 and 2048, so an error
        // that builds up shows in the later parts.
        for (int part = 0; part < 3; ++part) {
            double power[3] = {};
            std::complex<double> coherent;
            double incoherent = 0.0;
            for (int b = part * 1024; b < part * 1024 + 20; ++b) {
                for (int t = 0; t < 3; ++t)
                    power[t] += std::norm(Value(o.first, 3 * b + t, o.shifts[0]));
                // The magnitude of this sum reaches the sum of magnitudes only when the phases
                // agree. A carrier that is off would spread them over the 20 ms and pull the ratio
                // below 0.8, even with the code still on the prompt tap.
                coherent += Value(o.first, 3 * b + 2, o.shifts[0]);
                incoherent += std::abs(Value(o.first, 3 * b + 2, o.shifts[0]));
            }
            EXPECT_GT(power[2], power[1]) << "part " << part;
            EXPECT_GT(std::abs(coherent), 0.8 * incoherent) << "part " << part;
        }
    }
}

// The aided start's recording: 3,072 ms with both flags gives 3,072 1-ms
// blocks and 1,536 2-ms ones, each the sum of two halved 1-ms values.
TEST(NvCompress, TwoMillisecondForms) {
    constexpr int kMs = 3072;
    const auto raw = gpssim::RawStream(Scenario(kMs, {Sat(2, 40.0, 300.0, 48.0)}));
    const SNvCompressRequest r =
        OneSatellite(2, gpssim::PassCodePhaseSamples(40.0), 300, 3, 0, kMs);
    const Output both = Compress(r, raw, kNvCompressOneMs | kNvCompressTwoMs);
    ASSERT_EQ(both.status, 0);
    for (int k = 0; k < kMs / 2; ++k) {
        for (int t = 0; t < 3; ++t) {
            for (int part = 0; part < 2; ++part) {
                const int a = both.first[2 * (3 * (2 * k) + t) + part];
                const int b = both.first[2 * (3 * (2 * k + 1) + t) + part];
                // Each byte is halved before the addition, so the sum stays within -128 to 126 and
                // fits a byte. The shift rounds each operand down: -3 and 5 give -2 + 2 = 0, where
                // halving their sum would give 1.
                ASSERT_EQ(both.second[2 * (3 * k + t) + part], (a >> 1) + (b >> 1))
                    << "block " << k;
            }
        }
    }
    EXPECT_EQ(both.second[2 * 3 * (kMs / 2)], 0);  // nothing past the pairs
    // 2-ms blocks alone: the second output, about twice the 1-ms amplitude
    // (the second millisecond folded onto the first at full weight).
    const Output two = Compress(r, raw, kNvCompressTwoMs);
    ASSERT_EQ(two.status, 0);
    EXPECT_EQ(two.first[0], 99);
    double p1 = 0.0, p2 = 0.0;
    for (int k = 0; k < 32; ++k) {
        // The two runs may use different shifts, so both sides go through Value first. The 1-ms
        // side takes the first block of each pair.
        p1 += std::abs(Value(both.first, 3 * (2 * k) + 2, both.shifts[0]));
        p2 += std::abs(Value(two.second, 3 * k + 2, two.shifts[0]));
    }
    EXPECT_NEAR(p2 / p1, 2.0, 0.3);
}

// Each case changes one valid 8-ms request, so a refusal can be put down to that change.
// Neighbouring cases fix a limit from both sides: ten satellites pass and eleven do not, code
// phase 1024 passes and 1025 does not.
TEST(NvCompress, RequestChecks) {
    const std::vector<uint8_t> raw(256 * 8, 0x5A);
    struct Case {
        const char* what;
        void (*change)(SNvCompressRequest&);
        uint32_t flags;
        int32_t expected;
    } const cases[] = {
        {"valid", [](SNvCompressRequest&) {}, 1, 0},
        {"ten satellites",
         [](SNvCompressRequest& r) {
             r.count = 10;
             for (int i = 0; i < 10; ++i) r.prn[i] = i + 1;
         },
         1, 0},
        {"eleven satellites", [](SNvCompressRequest& r) { r.count = 11; }, 1, -1},
        {"no satellite", [](SNvCompressRequest& r) { r.count = 0; }, 1, -1},
        {"PRN 33", [](SNvCompressRequest& r) { r.prn[0] = 33; }, 1, -1},
        {"code phase 1024", [](SNvCompressRequest& r) { r.codePhase[0] = 1024; }, 1, 0},
        {"code phase 1025", [](SNvCompressRequest& r) { r.codePhase[0] = 1025; }, 1, -1},
        {"quarter 4", [](SNvCompressRequest& r) { r.quarter[0] = 4; }, 1, -1},
        {"spacing 2", [](SNvCompressRequest& r) { r.spacing = 2; }, 1, -1},
        {"four taps", [](SNvCompressRequest& r) { r.taps = 4; }, 1, -1},
        {"block word 3", [](SNvCompressRequest& r) { r.blockWord = 3; }, 2, -1},
        {"length 4097", [](SNvCompressRequest& r) { r.lengthMs = 4097; }, 1, -1},
        {"length 0", [](SNvCompressRequest& r) { r.lengthMs = 0; }, 1, -1},
        {"no flags", [](SNvCompressRequest&) {}, 0, -1},
        {"odd length, both flags", [](SNvCompressRequest& r) { r.lengthMs = 7; }, 3, 0},
    };
    for (const Case& c : cases) {
        SNvCompressRequest r = OneSatellite(1, 10.0, 0, 2, 0, 8);
        c.change(r);
        const Output o = Compress(r, raw, c.flags);
        EXPECT_EQ(o.status, c.expected) << c.what;
        if (c.expected != 0) {
            // A refusal has to come before the first write, so the marks set by Compress must
            // still be there.
            EXPECT_EQ(o.first[0], 99) << c.what;
            EXPECT_EQ(o.shifts[0], -99) << c.what;
        }
    }
    SNvCompressRequest r = OneSatellite(1, 10.0, 0, 2, 0, 8);
    std::vector<uint8_t> work(NvCompressGetWorkPadSize());
    int32_t shifts[10];
    int8_t out[64];
    EXPECT_EQ(NvCompressValidateRequest(&r, nullptr), -1);
    EXPECT_EQ(NvCompressSingleSatelliteRaw(out, out, &r, nullptr, work.data(), shifts, 1), -1);
    // No taps: nothing compressed, a shift of 0 for every satellite.
    r.taps = 0;
    // Two satellites, so that the zero shift is shown to be written for the second one as well.
    r.count = 2;
    r.prn[1] = 3;
    const Output o = Compress(r, raw, 1);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.shifts[0], 0);
    EXPECT_EQ(o.shifts[1], 0);
    EXPECT_EQ(o.first[0], 99);
    // A lower bound only: the work area may grow without breaking the test.
    EXPECT_GE(NvCompressGetWorkPadSize(), 174108u);
}

// The result runs from 0 up to but not including the modulus, also for negative input: -2200 plus
// three periods of 1000 is 800, where the % operator would give -200.
TEST(NvCompress, WrapModulo) {
    EXPECT_EQ(NvMathWrapModulo(-2200, 1000), 800);
    EXPECT_EQ(NvMathWrapModulo(2200, 500), 200);
    EXPECT_EQ(NvMathWrapModulo(0, 1000), 0);
    EXPECT_EQ(NvMathWrapModulo(1000, 1000), 0);
}

TEST(NvDspRotateDecimate, SumsRotatedGroups) {
    // Elements turning by -45 degrees a step, summed with a phasor of +45
    // degrees: each group adds up in phase.
    const int Q = 12;
    const double step = kPi / 4.0;
    std::vector<int16_t> input;
    for (int k = 0; k < 12; ++k) {
        // The angle restarts with each group of four, so the three groups are alike and must give
        // the same sum.
        const int j = k % 4;
        input.push_back(static_cast<int16_t>(std::lround(1000.0 * std::cos(-step * j))));
        input.push_back(static_cast<int16_t>(std::lround(1000.0 * std::sin(-step * j))));
    }
    // Fixed point with 12 fraction bits: 4096 is 1.0, and the cosine of 45 degrees becomes 2896.
    const NvFixedComplex phasor{static_cast<int32_t>(std::lround(4096.0 * std::cos(step))),
                                static_cast<int32_t>(std::lround(4096.0 * std::sin(step)))};
    std::vector<int16_t> output(6, 0);
    EXPECT_EQ(NvDspRotateDecimate(output.data(), input.data(), 12, &phasor, 4,
                                  NvMathFixedComplexFromInt16, NvMathFixedComplexToInt16, 4, 4, Q),
              0);
    for (int g = 0; g < 3; ++g) {
        // Four elements of 1000 in phase make 4000; the margin allows one unit of rounding for
        // each of them.
        EXPECT_NEAR(output[2 * g], 4000, 4);
        EXPECT_NEAR(output[2 * g + 1], 0, 4);
    }
    // A remainder is left out; groups above 10 are refused.
    std::vector<int16_t> partial(6, 7);
    EXPECT_EQ(NvDspRotateDecimate(partial.data(), input.data(), 10, &phasor, 4,
                                  NvMathFixedComplexFromInt16, NvMathFixedComplexToInt16, 4, 4, Q),
              0);
    // Ten elements in groups of 4 fill two output pairs, so the third pair, from index 4, keeps
    // its 7.
    EXPECT_EQ(partial[4], 7);
    EXPECT_EQ(NvDspRotateDecimate(partial.data(), input.data(), 11, &phasor, 11,
                                  NvMathFixedComplexFromInt16, NvMathFixedComplexToInt16, 4, 4, Q),
              -1);

    // With a phasor of 1.0 (64 at 6 fraction bits) and groups of two, the results are plain sums:
    // 10 + 6 = 16 and -4 + 2 = -2. The second group adds the ends of the byte range, -128 and 127,
    // and must give -1.
    const int8_t bytes[] = {10, -4, 6, 2, -128, 0, 127, 1};
    int8_t sums[4] = {};
    const NvFixedComplex unit{64, 0};
    EXPECT_EQ(NvDspRotateDecimateInt8(sums, bytes, 4, &unit, 2, 6), 0);
    EXPECT_EQ(sums[0], 16);
    EXPECT_EQ(sums[1], -2);
    EXPECT_EQ(sums[2], -1);
    EXPECT_EQ(sums[3], 1);
    // Unlike the 16-bit form, this one refuses a remainder: 3 elements do not divide into groups
    // of 2.
    EXPECT_EQ(NvDspRotateDecimateInt8(sums, bytes, 3, &unit, 2, 6), -1);
    EXPECT_EQ(NvDspRotateDecimateInt8(sums, bytes, 4, &unit, 11, 6), -1);
}

}  // namespace

}  // namespace nvcompress_test
}  // namespace
