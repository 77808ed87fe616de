/*
 * Checks that NvBitDetect recovers the transitions between navigation bits from complex
 * correlation values, one per 1 or 2 ms. Most tests make bits, turn them into values with Stream,
 * optionally merge these with TwoMs, run Detect and compare the result with the bits that went in.
 * The last two tests start from simulated raw samples instead and correlate them, first by hand
 * and then through the correlator channel. Other cases cover length limits, the Doppler fallback,
 * refused arguments and independence between calls and threads.
 */
#include "BitDetect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "GpsSim.h"
#include "NvCorrelator.h"
#include "NvMathFixed.h"
#include "support/NvBitSyncStream.h"
#include "support/NvNavBitsTestSupport.h"

namespace {
namespace bitdetect_test {

namespace {

using nvnavbits::lnav::Message;

// The fixed-point maths is initialised once for the whole suite, before its first test, so it is
// also complete before any test starts threads.
class BitDetectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { NvMathFixedInit(); }
};

// Holds copies of one detection's results, so they outlive the work pad and can be compared
// between runs. The -1 in valid marks an object that Detect has not filled.
struct Output {
    NvStatus status = 0;
    int32_t valid = -1;
    std::vector<uint8_t> transitions, confidences;
};

// Runs one detection on its own fresh work pad, so calls share no memory through this helper.
// values holds two bytes per complex value, and a padSize of 0 selects 200000 bytes. After a
// failure the vectors keep their full size and whatever the call left in them.
Output Detect(const std::vector<int8_t>& values, int32_t perBit, float dopplerHz = 0.0f,
              int32_t padSize = 0) {
    std::vector<uint8_t> pad(padSize > 0 ? padSize : 200000);
    SNvBitDetectInput in{values.data(), static_cast<int32_t>(values.size() / 2), dopplerHz, perBit};
    Output out;
    // Room for every bit plus a margin: 1200 values at 20 per bit give 62 entries for 59
    // transitions. The max avoids a division by zero in the test that passes perBit 0.
    const size_t bits = values.size() / 2 / std::max(perBit, 1) + 2;
    // The 0xEE fill is neither 0 nor 1, so an entry the detector counts but does not write shows
    // up as a transition error.
    out.transitions.assign(bits, 0xEE);
    out.confidences.assign(bits, 0xEE);
    SNvBitDetectResult r{};
    r.transitions = out.transitions.data();
    r.confidences = out.confidences.data();
    out.status = NvBitDetect(pad.data(), static_cast<int32_t>(pad.size()), &in, 1, &r);
    out.valid = r.valid;
    if (out.status == ENvOk) {
        out.transitions.resize(r.count);
        out.confidences.resize(r.count);
    }
    return out;
}

// Two consecutive 1-ms values make one 2-ms value.
std::vector<int8_t> TwoMs(const std::vector<int8_t>& oneMs) {
    // Four input bytes, two complex values, become two output bytes; an unpaired last value is
    // dropped.
    std::vector<int8_t> out(oneMs.size() / 4 * 2);
    for (size_t j = 0; 2 * j + 1 < out.size(); ++j) {
        for (size_t part = 0; part < 2; ++part) {
            const int sum = oneMs[4 * j + part] + oneMs[4 * j + 2 + part];
            // The sum of two int8 values can leave the int8 range, so 100 + 60 is stored as 127
            // instead of wrapping to a negative number.
            out[2 * j + part] = static_cast<int8_t>(std::clamp(sum, -127, 127));
        }
    }
    return out;
}

// Gives +1 or -1 per bit. The low bit of mt19937 is used directly because its sequence is fixed by
// the C++ standard, so a seed gives the same bits with every library.
std::vector<int> RandomBits(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int> bits(n);
    for (int& b : bits) b = (rng() & 1) ? 1 : -1;
    return bits;
}

// Callers keep bits and lengthMs in step at 20 ms a bit: 60 bits go with 1200 ms.
std::vector<int8_t> Stream(const std::vector<int>& bits, double carrierHz, double cn0, bool noise,
                           uint32_t seed, int32_t lengthMs) {
    nvbitsync::StreamSpec s;
    s.bits = bits;
    s.carrierHz = carrierHz;
    s.cn0DbHz = cn0;
    s.noise = noise;
    s.seed = seed;
    s.lengthMs = lengthMs;
    return nvbitsync::MakeStream(s);
}

// Transition i lies between bits i and i + 1, so bits must be at least one longer than the
// transitions. Only changes are compared, so a stream that is inverted as a whole counts no
// errors.
int TransitionErrors(const Output& out, const std::vector<int>& bits) {
    int errors = 0;
    for (size_t i = 0; i < out.transitions.size(); ++i)
        errors += out.transitions[i] != (bits[i] != bits[i + 1]) ? 1 : 0;
    return errors;
}

TEST_F(BitDetectTest, ValueCountLimits) {
    const std::vector<int> bits = RandomBits(20, 1);
    const std::vector<int8_t> values = Stream(bits, 100, 45, true, 2, 400);
    struct Case {
        int32_t values, perBit;
        NvStatus status;
        int16_t count;
    };
    // The count is the number of bits begun, less one: 256 / 20 begins 13 bits and gives 12, 261 /
    // 20 begins 14 and gives 13, 256 / 10 begins 26 and gives 25. 255 and 256 values sit on either
    // side of the minimum length.
    const Case cases[] = {
        {255, 20, ENvDataNotValid, 0}, {256, 20, ENvOk, 12},
        {257, 20, ENvOk, 12},          {261, 20, ENvOk, 13},  // a partial bit counts
        {256, 10, ENvOk, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.values) + " values, " + std::to_string(c.perBit));
        const std::vector<int8_t> v(values.begin(), values.begin() + 2 * c.values);
        const Output out = Detect(v, c.perBit);
        EXPECT_EQ(out.status, c.status);
        if (c.status == ENvOk) {
            EXPECT_EQ(out.transitions.size(), static_cast<size_t>(c.count));
            EXPECT_EQ(out.valid, 1);
        }
    }
}

// Noise is off so that exact results can be demanded. The confidence check leaves out the first 12
// transitions, while the loop settles, and the last one.
TEST_F(BitDetectTest, CleanCarrierIsEstimatedAndEveryTransitionFound) {
    const std::vector<int> bits = RandomBits(60, 7);
    const std::vector<int8_t> values = Stream(bits, 100, 45, false, 3, 1200);
    std::vector<uint8_t> scratch(17408);
    int32_t bin = 0, phase = 0, snr = 0;
    ASSERT_EQ(NvBitDetectEstimateCarrier(values.data(), scratch.data(), 17408, &bin, &phase, &snr),
              ENvOk);
    EXPECT_EQ(bin, 102) << "100 Hz x 1024 / 1000, truncated";
    EXPECT_GT(snr, 12000);
    const Output out = Detect(values, 20);
    ASSERT_EQ(out.status, ENvOk);
    ASSERT_EQ(out.transitions.size(), 59u);
    EXPECT_EQ(TransitionErrors(out, bits), 0);
    // After the loop settles, small angles and a small spread give full confidence.
    for (size_t i = 12; i < out.confidences.size() - 1; ++i)
        EXPECT_EQ(out.confidences[i], 120) << i;
}

TEST_F(BitDetectTest, CarrierInvertedHalfwayChangesOnlyThatTransition) {
    const std::vector<int> bits = RandomBits(60, 9);
    std::vector<int8_t> values = Stream(bits, 100, 45, false, 4, 1200);
    const Output upright = Detect(values, 20);
    // Value 600 is the first of bit 30 (600 / 20), so the sign flip falls exactly between bits 29
    // and 30 and may alter transition 29 alone. The upright run has to come first because the
    // values are changed in place.
    for (size_t k = 2 * 600; k < values.size(); ++k) values[k] = static_cast<int8_t>(-values[k]);
    const Output inverted = Detect(values, 20);
    ASSERT_EQ(upright.status, ENvOk);
    ASSERT_EQ(inverted.status, ENvOk);
    for (size_t i = 0; i < upright.transitions.size(); ++i) {
        EXPECT_EQ(inverted.transitions[i] != upright.transitions[i], i == 29) << i;
    }
}

TEST_F(BitDetectTest, DopplerFallbackWhenTheEstimateFindsNoPeak) {
    // All-zero input offers no carrier peak, so the outcome hangs on the Doppler handed in. The
    // cases show -1000 Hz accepted but +1000 Hz refused. 400 values make 20 bits and so 19
    // transitions.
    const std::vector<int8_t> zeros(2 * 400, 0);
    struct Case {
        float dopplerHz;
        NvStatus status;
    };
    const Case cases[] = {{0.0f, ENvOk},
                          {-1000.0f, ENvOk},
                          {250.0f, ENvOk},
                          {-1001.5f, ENvGeneralFailure},
                          {1000.0f, ENvGeneralFailure}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dopplerHz);
        const Output out = Detect(zeros, 20, c.dopplerHz);
        EXPECT_EQ(out.status, c.status);
        if (c.status == ENvOk) {
            EXPECT_EQ(out.transitions.size(), 19u);
        }
    }
}

TEST_F(BitDetectTest, RefusedWorkAndArguments) {
    const std::vector<int8_t> values = Stream(RandomBits(30, 1), 0, 45, true, 5, 600);
    // 17000 bytes is less than the 17408 that the carrier test gives the estimator. The next call
    // passes exactly the size the library reports, which has to be enough.
    EXPECT_EQ(Detect(values, 20, 0, 17000).status, ENvGeneralFailure)
        << "scratch below the estimator's";
    EXPECT_EQ(Detect(values, 20, 0, static_cast<int32_t>(NvBitDetectGetWorkPadSize())).status,
              ENvOk);
    const Output bad = Detect(values, 0);
    EXPECT_EQ(bad.status, ENvGeneralFailure);
    EXPECT_EQ(bad.valid, 0);
    // These are lower bounds, so the reported pad sizes may grow without breaking the test.
    EXPECT_GE(NvBitDetectGetWorkPadSize(), 19352u);
    EXPECT_GE(NvHowJobGetWorkPadSize(), 43588u);
}

TEST_F(BitDetectTest, ResultsDependOnlyOnTheInput) {
    const std::vector<int> bits = RandomBits(80, 11);
    const std::vector<int8_t> one = Stream(bits, -150, 38, true, 6, 1600);
    const std::vector<int8_t> two = TwoMs(one);
    const Output first10 = Detect(two, 10);
    // A run with another rate and length sits between two equal ones, so anything carried over
    // from it would make the last differ from the first. The runs are compared with each other and
    // not with bits, since -150 Hz lies outside the range for 2-ms values.
    const Output between = Detect(one, 20);
    const Output again10 = Detect(two, 10);
    ASSERT_EQ(first10.status, ENvOk);
    ASSERT_EQ(between.status, ENvOk);
    EXPECT_EQ(first10.transitions, again10.transitions);
    EXPECT_EQ(first10.confidences, again10.confidences);
}

TEST_F(BitDetectTest, TwoThreadsGiveWhatTwoCallsInTurnGive) {
    const std::vector<int> bits = RandomBits(300, 12);
    const std::vector<int8_t> a = Stream(bits, 210, 36, true, 7, 6000);
    const std::vector<int8_t> b = TwoMs(Stream(bits, -90, 33, true, 8, 6000));
    // The expected results are computed one after the other before any thread starts. The two
    // inputs differ in content, rate and length, so working memory shared between the calls could
    // show as a mismatch.
    const Output wantA = Detect(a, 20), wantB = Detect(b, 10);
    Output gotA, gotB;
    std::thread ta([&] { gotA = Detect(a, 20); });
    std::thread tb([&] { gotB = Detect(b, 10); });
    // Both joins must come before the comparisons, as the threads write gotA and gotB by
    // reference.
    ta.join();
    tb.join();
    EXPECT_EQ(gotA.transitions, wantA.transitions);
    EXPECT_EQ(gotA.confidences, wantA.confidences);
    EXPECT_EQ(gotB.transitions, wantB.transitions);
    EXPECT_EQ(gotB.confidences, wantB.confidences);
}

// Encoded navigation bits over 1,500 bits (five detections of 6 s) per
// condition: no transition error at 35 dB-Hz and above; the error rates below
// that are printed for the record. The carrier estimate halves the frequency
// of the squared values, so it holds carriers within a quarter of the value
// rate: +-250 Hz for 1-ms values, +-125 Hz for 2-ms values.
TEST_F(BitDetectTest, EncodedBitsAcrossCarrierOffsetsAndSignalLevels) {
    const Message m = nvnavbits::MessageOf(nvnavbits::File().records.front());
    const std::vector<uint8_t> sent = nvnavbits::lnav::Bits(m, nvnavbits::kStartSow, 5);
    std::vector<int> all;
    // A sent 1 becomes -1 and a sent 0 becomes +1, the signs that Stream takes.
    for (uint8_t b : sent) all.push_back(b ? -1 : 1);
    for (int32_t perBit : {20, 10}) {
        for (double cn0 : {45.0, 40.0, 35.0, 30.0, 25.0}) {
            // Both edges stay just inside the limits given above, 240 of 250 Hz and 120 of 125 Hz.
            const double edge = perBit == 20 ? 240.0 : 120.0;
            for (double carrier : {-edge, -edge / 2, 0.0, edge / 2, edge}) {
                SCOPED_TRACE(std::to_string(perBit) + " values a bit, " + std::to_string(cn0) +
                             " dB-Hz, " + std::to_string(carrier) + " Hz");
                int errors = 0, total = 0;
                for (int part = 0; part < 5; ++part) {
                    // Each part is 300 bits, 6 s, and is detected alone, so transitions between
                    // parts are not tested. A condition thus counts 5 x 299 = 1495 transitions.
                    const std::vector<int> bits(all.begin() + 300 * part,
                                                all.begin() + 300 * part + 300);
                    // The levels stay below 100, so 100 x part + level gives each part and level
                    // its own seed: part 2 at 35 dB-Hz uses 235. Carriers and rates at the same
                    // part and level share a seed, which keeps their error counts comparable.
                    std::vector<int8_t> values = Stream(
                        bits, carrier, cn0, true, static_cast<uint32_t>(100 * part + cn0), 6000);
                    if (perBit == 10) values = TwoMs(values);
                    const Output out = Detect(values, perBit, static_cast<float>(carrier));
                    ASSERT_EQ(out.status, ENvOk);
                    errors += TransitionErrors(out, bits);
                    total += static_cast<int>(out.transitions.size());
                }
                if (cn0 >= 35.0) {
                    EXPECT_EQ(errors, 0);
                }
                std::printf(
                    "bit detection: N %d, %.0f dB-Hz, %+.0f Hz: %d transition errors of %d\n",
                    perBit, cn0, carrier, errors, total);
            }
        }
    }
}

// The encoder's bits through the raw-signal generator: per millisecond the
// samples against the satellite's code (following its code Doppler, the
// carrier left on), scaled to 8 bits; the detection gives back the encoder's
// transitions.
TEST_F(BitDetectTest, EncoderBitsThroughTheRawSignal) {
    const Message m = nvnavbits::MessageOf(nvnavbits::File().records.front());
    const std::vector<uint8_t> sent = nvnavbits::lnav::Bits(m, nvnavbits::kStartSow, 1);
    gpssim::Scenario scenario;
    scenario.lengthMs = 3000;
    scenario.seed = 25;
    gpssim::Satellite sat;
    sat.prn = 5;
    sat.codePhaseChips = 0.0;
    sat.dopplerHz = 150.0;
    sat.cn0DbHz = 42.0;
    sat.bits = nvnavbits::lnav::Signs(sent);
    sat.firstEdgeMs = 0.0;
    scenario.satellites.push_back(sat);
    const std::vector<std::complex<float>> samples = gpssim::Samples(scenario);
    const std::vector<int8_t> code = gpssim::CaCode(sat.prn);
    // The code runs 1540 times slower than the L1 carrier, so its Doppler is smaller by the same
    // factor: 150 Hz adds 0.097 chips a second, about 0.3 chips over the 3 s.
    const double chipRate = gpssim::kChipRate + sat.dopplerHz / 1540.0;
    std::vector<int8_t> values(2 * scenario.lengthMs);
    for (uint32_t ms = 0; ms < scenario.lengthMs; ++ms) {
        std::complex<double> sum = 0.0;
        // One sum covers 1024 samples, a millisecond. The 150 Hz carrier left on turns by 0.15 of
        // a cycle in that time, which costs only about 4 percent of the amplitude.
        for (uint32_t k = 0; k < 1024; ++k) {
            const size_t n = 1024 * static_cast<size_t>(ms) + k;
            // The chip position is computed from the absolute sample number, so no rounding error
            // builds up from one millisecond to the next. fmod keeps the index within 0..1022.
            const double chip = std::fmod(n / gpssim::kSampleRateSps * chipRate, 1023.0);
            sum += std::complex<double>(samples[n].real(), samples[n].imag()) *
                   static_cast<double>(code[static_cast<size_t>(chip)]);
        }
        values[2 * ms] =
            static_cast<int8_t>(std::clamp(std::lround(sum.real() / 8.0), -127L, 127L));
        values[2 * ms + 1] =
            static_cast<int8_t>(std::clamp(std::lround(sum.imag() / 8.0), -127L, 127L));
    }
    const Output out = Detect(values, 20, 150.0f);
    ASSERT_EQ(out.status, ENvOk);
    // 3000 ms hold 150 bits and so 149 transitions. The encoder supplied more bits than that, so
    // only the first 149 expected values are compared.
    ASSERT_EQ(out.transitions.size(), 149u);
    const std::vector<uint8_t> want = nvnavbits::lnav::Transitions(sent);
    EXPECT_EQ(out.transitions, std::vector<uint8_t>(want.begin(), want.begin() + 149));
}

// The encoder's bits in a raw signal, through the correlator channel's
// prompt tap (code phase and Doppler known, the code stepped as the board
// steps it, a residual carrier left on) in 1-ms and 2-ms sub-blocks.
TEST_F(BitDetectTest, EncoderBitsThroughTheCorrelatorPromptTap) {
    const Message m = nvnavbits::MessageOf(nvnavbits::File().records[5]);
    const std::vector<uint8_t> sent = nvnavbits::lnav::Bits(m, nvnavbits::kStartSow + 6, 1);
    struct Case {
        uint32_t subBlockMs;
        double dopplerHz, residualHz, codePhaseChips;
    } cases[] = {{1, 1500.0, 100.0, 211.25}, {2, -2200.0, -60.0, 874.5}};
    // The two cases cover both signs of Doppler and both sub-block lengths. Their residuals, 100
    // and -60 Hz, lie within the carrier range for 1-ms and 2-ms values.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.subBlockMs << " ms, " << c.dopplerHz << " Hz");
        gpssim::Scenario scenario;
        scenario.lengthMs = 3000;
        scenario.seed = 34;
        gpssim::Satellite sat;
        sat.prn = 12;
        sat.codePhaseChips = c.codePhaseChips;
        sat.dopplerHz = c.dopplerHz;
        sat.cn0DbHz = 45.0;
        sat.bits = nvnavbits::lnav::Signs(sent);
        scenario.satellites.push_back(sat);
        const std::vector<std::complex<float>> samples = gpssim::Samples(scenario);
        std::vector<int8_t> iq(2 * samples.size());
        for (size_t n = 0; n < samples.size(); ++n) {
            // Only the sign of each sample is kept, as in a one-bit front end; a zero counts as
            // +1.
            iq[2 * n] = samples[n].real() < 0 ? -1 : 1;
            iq[2 * n + 1] = samples[n].imag() < 0 ? -1 : 1;
        }
        // The channel removes all of the Doppler but the residual: -(1500 - 100) = -1400 Hz leaves
        // +100 Hz, and -(-2200 + 60) = 2140 Hz leaves -60 Hz.
        SNvCorrSetup setup{sat.prn, c.codePhaseChips, -(c.dopplerHz - c.residualHz), 0};
        // For 1500 Hz this gives 513 ms, the time in which a code Doppler of 1500 / 1540 chips a
        // second adds up to half a chip. For -2200 Hz it gives -350, so the sign carries the
        // direction.
        setup.stepIntervalMs =
            static_cast<int32_t>(std::lround(1.0 / (c.dopplerHz * 1.2987012e-06)));
        SNvCorrChannel channel;
        ASSERT_EQ(NvCorrInit(&channel, setup), 0);
        std::vector<int8_t> values;
        const uint32_t block = c.subBlockMs * kNvCorrSamplesPerMs;
        // One channel runs through all sub-blocks, so they must be fed in time order and without
        // gaps. The loop condition admits whole sub-blocks only.
        for (uint32_t ms = 0; ms + c.subBlockMs <= scenario.lengthMs; ms += c.subBlockMs) {
            int32_t sums[2] = {};
            NvCorrRun(&channel, iq.data() + 2 * static_cast<size_t>(ms) * kNvCorrSamplesPerMs,
                      block, 1, sums);
            int8_t bytes[2];
            NvCorrTapsToBytes(sums, 1, c.subBlockMs, bytes);
            // Exchanged as the code-phase save does: bit detection reads (real, imaginary).
            values.push_back(bytes[1]);
            values.push_back(bytes[0]);
        }
        // A bit lasts 20 ms, so it spans 20 values of 1 ms or 10 of 2 ms; both cases therefore end
        // at 150 bits and 149 transitions.
        const int32_t perBit = static_cast<int32_t>(20 / c.subBlockMs);
        const Output out = Detect(values, perBit, static_cast<float>(c.residualHz));
        ASSERT_EQ(out.status, ENvOk);
        ASSERT_EQ(out.transitions.size(), 149u);
        const std::vector<uint8_t> want = nvnavbits::lnav::Transitions(sent);
        EXPECT_EQ(out.transitions, std::vector<uint8_t>(want.begin(), want.begin() + 149));
    }
}

}  // namespace

}  // namespace bitdetect_test
}  // namespace
