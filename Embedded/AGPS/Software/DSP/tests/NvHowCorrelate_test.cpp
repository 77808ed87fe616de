/*
 * Synthetic correlator streams with a known bit time, carrier offset and tap gains are built here,
 * and the hand-over-word correlation is held to those values. PredictedBits and MakeStream work
 * from fixed seeds, so a case repeats the same bits in each run. RunHow passes a stream to the
 * correlator with outputs preset to values that show whether they were written. The later tests
 * call the helper routines directly (coherence check, peak refinement, 1024-point correlation,
 * consensus, median) on small arrays whose answers can be worked out by hand.
 */
#include "NvHowCorrelate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include "NvDspServices.h"
#include "NvFft.h"

namespace {
namespace nvhowcorrelate_test {

namespace {

// A 2-ms correlator stream of taps interleaved (element n of tap k at
// k + n x taps): the satellite's 20-ms bits, the predicted 22 starting at
// sample bitStart, a carrier offset and complex noise of sigma 8 per part.
struct StreamCase {
    const char* name;
    int32_t samples;   // per tap
    int32_t bitStart;  // sample of the first predicted bit
    double frequencyHz;
    double cn0DbHz;  // of the strongest tap
    // The length of this list sets the number of taps in the stream. Gains are factors on the
    // amplitude that cn0DbHz gives, so that level belongs to a tap with gain 1.0.
    std::vector<double> tapGains;
    uint32_t seed;
};

// Each bit is +1 or -1 so that it can multiply the carrier directly. The same seed gives the same
// bits, which ties a stream to its prediction.
std::vector<int8_t> PredictedBits(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int8_t> bits(kNvHowBits);
    for (auto& b : bits) b = (rng() & 1) != 0 ? 1 : -1;
    return bits;
}

std::vector<int8_t> MakeStream(const StreamCase& c, const std::vector<int8_t>& predicted) {
    // Another seed than PredictedBits uses, so that the other bits and the noise do not replay the
    // predicted pattern: seed 1 becomes 7922 here.
    std::mt19937 rng(c.seed * 7919u + 3u);
    std::normal_distribution<double> noise(0.0, 8.0);
    const int taps = static_cast<int>(c.tapGains.size());
    // Amplitude for a 2-ms sum: A^2 / (2 sigma^2) = C/N0 x 2 ms.
    const double amplitude = 8.0 * std::sqrt(2.0 * std::pow(10.0, c.cn0DbHz / 10.0) * 0.002);
    // Other bits of the message are random; the predicted ones sit at bitStart.
    const int firstBit = -((c.bitStart + 9) / 10);
    // firstBit is the bit index of sample 0, bitStart / 10 rounded up and negated. With bitStart
    // 300 it is -30, so sample 0 reads others[0], and the first bit after the predicted 22 reads
    // others[52]. For 1500 samples the list holds 340 bits, enough for both ends.
    std::vector<int8_t> others;
    for (int i = 0; i < 2 * c.samples / 10 + 40; ++i) others.push_back((rng() & 1) != 0 ? 1 : -1);
    std::vector<int8_t> out(2 * static_cast<size_t>(c.samples) * taps);
    for (int n = 0; n < c.samples; ++n) {
        // Rounding down matters before bitStart: the sample just ahead of it must fall in bit -1,
        // while integer division would truncate towards zero and put it in bit 0.
        const int bitIndex = static_cast<int>(std::floor((n - c.bitStart) / 10.0));
        const int8_t bit = bitIndex >= 0 && bitIndex < kNvHowBits ? predicted[bitIndex]
                                                                  : others[bitIndex - firstBit];
        // Samples are 2 ms apart. The start phase of 0.4 rad puts signal into both the real and
        // the imaginary part even at 0 Hz.
        const std::complex<double> carrier =
            std::polar(1.0, 2.0 * M_PI * c.frequencyHz * n * 0.002 + 0.4);
        for (int k = 0; k < taps; ++k) {
            // I before Q: the order of two draws as arguments is the compiler's.
            const double i = noise(rng);
            const double q = noise(rng);
            const std::complex<double> v =
                amplitude * c.tapGains[k] * bit * carrier + std::complex<double>(i, q);
            // Clipping keeps a strong sum from wrapping in a signed byte. At 45 dB-Hz the
            // amplitude is about 90, so 37 of noise in the same direction already reaches the
            // limit.
            auto cut = [](double x) {
                return static_cast<int8_t>(std::clamp(std::lround(x), -127l, 127l));
            };
            // Second byte real, first byte imaginary.
            out[2 * (static_cast<size_t>(n) * taps + k)] = cut(v.imag());
            out[2 * (static_cast<size_t>(n) * taps + k) + 1] = cut(v.real());
        }
    }
    return out;
}

// The defaults are marks, not results. A tap offset of 9 or a time of -1 that is still there after
// the call means that the correlator left that output alone.
struct HowOutputs {
    int32_t result = 0;
    float peak = -1.0f, timeMs = -1.0f, frequencyHz = -1.0f, margin = -7.0f;
    int8_t tapOffset = 9;
};

// The defaults describe a plain run: no travel time to take off, a level of 12 and 2-ms samples. A
// test changes only the argument it is about.
HowOutputs RunHow(const std::vector<int8_t>& stream, const std::vector<int8_t>& bits, int32_t tapA,
                  int32_t taps, int32_t samples, float rangeM = 0.0f, float level = 12.0f,
                  int32_t msPerSample = 2) {
    // A new work area for each call, so no run can lean on what an earlier one left there.
    auto work = std::make_unique<SNvHowWork>();
    HowOutputs o;
    o.result = NvHowCorrelate(work.get(), NvHowGetWorkSize(), stream.data(), tapA, taps, taps,
                              samples, msPerSample, bits.data(), 0, rangeM, level, &o.peak,
                              &o.timeMs, &o.frequencyHz, &o.margin, &o.tapOffset);
    return o;
}

TEST(NvHowCorrelate, FindsTheBitsInTimeAndFrequency) {
    // The 22 bits cover 220 samples and end inside the stream in each case. The latest start,
    // 1300, ends at sample 1520 of 3000.
    const StreamCase cases[] = {
        {"one block, 3 Hz", 1500, 300, 3.0, 38.0, {0.5, 1.0, 0.5}, 1},
        {"one block, -5 Hz, late bits", 1535, 700, -5.0, 36.0, {0.5, 1.0, 0.5}, 2},
        {"four blocks, bits in the third", 3000, 1300, 1.0, 36.0, {0.5, 1.0, 0.5}, 3},
        {"two blocks, bits past 804", 1536, 900, 0.0, 40.0, {0.5, 1.0, 0.5}, 4},
        {"strong signal, -12 Hz", 1500, 50, -12.0, 45.0, {0.5, 1.0, 0.5}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bits = PredictedBits(c.seed);
        const auto stream = MakeStream(c, bits);
        const HowOutputs o = RunHow(stream, bits, 1, 3, c.samples);
        ASSERT_EQ(o.result, 0);
        EXPECT_NEAR(o.timeMs, 2.0 * c.bitStart, 1.0) << "1 ms: the stated time accuracy";
        // The hypotheses are 2 bins of 500/1024 Hz apart, reported as 1 Hz.
        EXPECT_NEAR(o.frequencyHz, c.frequencyHz, 0.5);
        // Tap 1 is the one asked for and also the strongest, so the offset to the best tap is 0.
        EXPECT_EQ(o.tapOffset, 0);
        EXPECT_EQ(o.peak, 12.0f) << "the peak output returns the caller's level";
        EXPECT_GT(o.margin, 0.0f);
    }
}

TEST(NvHowCorrelate, TravelTimeIsTakenOffTheTime) {
    const StreamCase c{"range", 1500, 400, 2.0, 40.0, {0.5, 1.0, 0.5}, 11};
    const auto bits = PredictedBits(c.seed);
    const auto stream = MakeStream(c, bits);
    const float range = 21000000.0f;
    const HowOutputs o = RunHow(stream, bits, 1, 3, c.samples, range);
    ASSERT_EQ(o.result, 0);
    // The bits start at sample 400, which is 800 ms. A range of 21000 km takes about 70.05 ms,
    // leaving about 729.95 ms.
    EXPECT_NEAR(o.timeMs, 800.0 - range / 299792.458, 1.0);
}

TEST(NvHowCorrelate, WrongBitsOrNoSignalFindNothing) {
    const StreamCase c{"wrong bits", 1500, 300, 3.0, 38.0, {0.5, 1.0, 0.5}, 21};
    const auto bits = PredictedBits(c.seed);
    const auto stream = MakeStream(c, bits);
    auto wrong = bits;
    // Flipping every second bit leaves 11 products of +1 and 11 of -1 at the true start, so the
    // coherent sum cancels although the signal itself is strong.
    for (int i = 0; i < kNvHowBits; i += 2) wrong[i] = static_cast<int8_t>(-wrong[i]);
    const HowOutputs o = RunHow(stream, wrong, 1, 3, c.samples);
    EXPECT_EQ(o.result, EColdStartNODetect);
    // Without a match the time, frequency and tap offset are overwritten with zero, so a caller
    // has to go by the result code and not by a time of 0.
    EXPECT_EQ(o.timeMs, 0.0f);
    EXPECT_EQ(o.frequencyHz, 0.0f);
    EXPECT_EQ(o.margin, -7.0f) << "the margin stays as it was without a match";
    EXPECT_EQ(o.tapOffset, 0);

    StreamCase quiet = c;
    // At -30 dB-Hz the amplitude is about 0.016 against noise of 8, so rounding to whole bytes
    // leaves practically noise alone. The bits are the right ones this time.
    quiet.cn0DbHz = -30.0;
    const HowOutputs n = RunHow(MakeStream(quiet, bits), bits, 1, 3, c.samples);
    EXPECT_EQ(n.result, EColdStartNODetect);
}

TEST(NvHowCorrelate, WorkAreaFitsTheHandOverWordJobPad) {
    // The hand-over-word job's pad must hold at least the size that the correlator asks for.
    // Growing SNvHowWork without the pad would fail here.
    EXPECT_LE(NvHowGetWorkSize(), NvHowJobGetWorkPadSize());
}

TEST(NvHowCorrelate, RefusesShortStreamsAndOtherSampleLengths) {
    const std::vector<int8_t> stream(2 * 3 * 1024, 0);
    const auto bits = PredictedBits(1);
    // The first row is one sample short of 1024. The other two have the full 1024, so their sample
    // length alone is refused, with a code of its own.
    struct Case {
        int32_t samples, ms, expected;
    } cases[] = {{1023, 2, EColdStartBadInput},
                 {1024, 1, EColdStartMillisumNot2},
                 {1024, 4, EColdStartMillisumNot2}};
    for (const auto& c : cases) {
        const HowOutputs o = RunHow(stream, bits, 1, 3, c.samples, 0.0f, 12.0f, c.ms);
        EXPECT_EQ(o.result, c.expected);
        EXPECT_EQ(o.peak, -1.0f) << "nothing written";
        EXPECT_EQ(o.timeMs, -1.0f);
        EXPECT_EQ(o.tapOffset, 9);
    }
}

TEST(NvHowCorrelate, SearchesOnlyTheNeighbourTapsInsideTheChannel) {
    // The expected value is the winning tap minus tapA. With tapA 0 the strongest tap, 2, lies two
    // away and is passed over, so tap 1 wins with 0.6 against 0.3.
    struct Case {
        const char* name;
        int32_t tapA, taps;
        std::vector<double> gains;
        int8_t expected;
    } cases[] = {
        {"a = 1 of 3: the earlier tap wins", 1, 3, {1.0, 0.4, 0.2}, -1},
        {"a = 1 of 3: the later tap wins", 1, 3, {0.2, 0.4, 1.0}, 1},
        {"a = 0 of 3: tap 2 is not searched, tap 1 wins", 0, 3, {0.3, 0.6, 1.0}, 1},
        {"a = 2 of 3: tap 0 is not searched", 2, 3, {1.0, 0.6, 0.3}, -1},
        {"one tap", 0, 1, {1.0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StreamCase s{c.name, 1500, 250, 1.0, 42.0, c.gains, 31};
        const auto bits = PredictedBits(s.seed);
        const HowOutputs o = RunHow(MakeStream(s, bits), bits, c.tapA, c.taps, s.samples);
        ASSERT_EQ(o.result, 0);
        EXPECT_EQ(o.tapOffset, c.expected);
        EXPECT_NEAR(o.timeMs, 500.0, 1.0);
    }
}

TEST(NvHowCoherenceCheck, LevelsPickTheirThresholds) {
    // A clean coherent signal gives 10 log10(22) = 13.4 dB; noise alone far less.
    const auto bits = PredictedBits(41);
    // Pairs of two parts a sample. In the coherent input the second part stays zero and the first
    // follows the bits, ten samples to a bit.
    std::vector<int32_t> clean(2 * kNvHowKeptSamples);
    std::vector<int32_t> noise(2 * kNvHowKeptSamples);
    std::mt19937 rng(5);
    std::normal_distribution<double> n(0.0, 2000.0);
    for (int k = 0; k < kNvHowKeptSamples; ++k) {
        clean[2 * k] = 6000 * bits[k / 10];
        noise[2 * k] = static_cast<int32_t>(n(rng));
        noise[2 * k + 1] = static_cast<int32_t>(n(rng));
    }
    auto work = std::make_unique<SNvHowWork>();
    struct Case {
        float level;
        bool signal;
        bool passes;
        float threshold;
    } cases[] = {
        {2.9f, false, true, 0.0f},  // below 3 dB: accepted untested
        {3.0f, true, false, 0.0f},  // exactly 3: no table entry
        {5.0f, true, true, 10.0f},  {12.0f, true, true, 11.0f},
        {20.0f, true, true, 11.0f}, {12.0f, false, false, 0.0f},
    };
    for (const auto& c : cases) {
        // The level picks the threshold: 5 dB gives 10 and 12 or 20 dB give 11, so the same
        // coherent input has a margin of about 3.4 or 2.4 dB.
        SCOPED_TRACE(c.level);
        float margin = -1.0f;
        const int32_t r = NvHowCoherenceCheck(c.signal ? clean.data() : noise.data(), bits.data(),
                                              0.0f, c.level, &margin, work.get());
        // Below 3 dB even noise returns 1, and the margin keeps the value it had before the call.
        if (c.level < 3.0f) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(margin, -1.0f);
            continue;
        }
        EXPECT_EQ(r != 0, c.passes);
        if (c.passes) {
            // The return value is the ratio cut to whole dB, 13 from 13.4, while the margin keeps
            // the fraction.
            EXPECT_EQ(r, 13);
            EXPECT_NEAR(margin, 10.0 * std::log10(22.0) - c.threshold, 0.2);
        }
    }
}

TEST(NvRefineCircularPeak, InterpolatesAndWraps) {
    // Eight pairs, with the values in the first element of each. Index 7 is next to index 0 on the
    // circle, so two equal values there meet halfway at 7.5 and not at 3.5.
    std::vector<int16_t> v(2 * 8, 0);
    v[0] = 100;      // index 0
    v[2 * 7] = 100;  // index 7, its left neighbour
    EXPECT_NEAR(NvRefineCircularPeak(v.data(), 0, 8), 7.5f, 1e-6f);
    std::vector<int16_t> w(2 * 8, 0);
    w[2 * 3] = 100;
    // With both neighbours zero nothing pulls the peak away, and the index comes back unchanged.
    EXPECT_EQ(NvRefineCircularPeak(w.data(), 3, 8), 3.0f);
    w[2 * 4] = 100;
    EXPECT_NEAR(NvRefineCircularPeak(w.data(), 3, 8), 3.5f, 1e-6f);
}

TEST(NvCircularCorrelate1024, PeaksAtTheDelayAndTheRotation) {
    // A random +-1 sequence delayed by 37 samples against itself at 0, a
    // carrier of 5 bins removed by the rotation.
    std::vector<int16_t> ref(2048, 0), data(2048, 0), refSpec(2048), dataSpec(2048), product(2048),
        inverse(2048);
    std::mt19937 rng(3);
    for (int k = 0; k < 200; ++k)
        ref[2 * k] = static_cast<int16_t>((rng() & 1) != 0 ? 16000 : -16000);
    for (int n = 0; n < 1024; ++n) {
        // Adding 1024 before the remainder keeps the index from going negative: sample 0 reads
        // element 987, and sample 37 reads element 0.
        const double v = ref[2 * ((n - 37 + 1024) % 1024)];
        data[2 * n] = static_cast<int16_t>(v * std::cos(2 * M_PI * 5 * n / 1024.0));
        data[2 * n + 1] = static_cast<int16_t>(v * std::sin(2 * M_PI * 5 * n / 1024.0));
    }
    NvFftForward(ref.data(), refSpec.data(), 10);
    // Conjugating the reference spectrum makes the product a correlation. Without it the inverse
    // transform would give a convolution, whose peak does not mark the delay.
    for (int k = 0; k < 1024; ++k) refSpec[2 * k + 1] = static_cast<int16_t>(-refSpec[2 * k + 1]);
    NvFftForward(data.data(), dataSpec.data(), 10);
    std::vector<int32_t> out(2048);
    NvCircularCorrelate1024(dataSpec.data(), refSpec.data(), out.data(), 5, 1024, product.data(),
                            inverse.data());
    int best = 0;
    int64_t bestPower = -1;
    for (int n = 0; n < 1024; ++n) {
        // Squares of 32-bit outputs need 64 bits, hence the cast before each multiplication.
        const int64_t p = static_cast<int64_t>(out[2 * n]) * out[2 * n] +
                          static_cast<int64_t>(out[2 * n + 1]) * out[2 * n + 1];
        if (p > bestPower) {
            bestPower = p;
            best = n;
        }
    }
    EXPECT_EQ(best, 37);
}

TEST(NvHowCheckConsensus, ClustersAndWeightedMeans) {
    // The mean is split into a whole part and millionths, so 12.25 is 12 and 250000. The indices
    // point into the input but come in order of value: 12.0, 12.25 and 12.5 sit at 3, 1 and 4.
    struct Case {
        const char* name;
        std::vector<float> estimates, weights;
        int32_t size;
        int32_t whole, millionths;
        std::vector<int32_t> indices;
    } cases[] = {
        {"largest cluster wins",
         {10.0f, 12.25f, 10.5f, 12.0f, 12.5f},
         {1, 1, 1, 1, 1},
         3,
         12,
         250000,
         {3, 1, 4}},
        {"two clusters of two: none", {1.0f, 1.2f, 5.0f, 5.1f}, {1, 1, 1, 1}, 0, 0, 0, {}},
        {"1.5 apart joins, 3.0 apart opens", {1.0f, 2.5f, 4.0f}, {1, 1, 1}, 2, 1, 750000, {0, 1}},
        {"a single estimate forms no cluster", {3.0f}, {1}, 0, 0, 0, {}},
        {"weighted", {2.0f, 3.0f}, {3, 1}, 2, 2, 250000, {0, 1}},
        // Equal estimates keep their own weights.
        {"equal values, own weights", {4.0f, 4.0f, 5.0f}, {1, 3, 4}, 3, 4, 500000, {0, 1, 2}},
        {"negative mean truncates towards zero", {-2.5f, -2.0f}, {1, 1}, 2, -2, -250000, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The marks of -1 show that the call writes size and pair even when it finds no cluster.
        // Eight index slots are more than the longest case, five estimates, can fill.
        int32_t size = -1;
        int32_t indices[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        int32_t pair[2] = {-1, -1};
        const int32_t r =
            NvHowCheckConsensus(nullptr, c.estimates.data(), c.weights.data(),
                                static_cast<int32_t>(c.estimates.size()), &size, indices, pair);
        EXPECT_EQ(r, c.size);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(pair[0], c.whole);
        // One millionth of slack for rounding in the weighted mean.
        EXPECT_NEAR(pair[1], c.millionths, 1);
        for (size_t i = 0; i < c.indices.size(); ++i) EXPECT_EQ(indices[i], c.indices[i]) << i;
    }
    int32_t size = -1, indices[2], pair[2] = {5, 5};
    const float one = 1.0f;
    // No estimates and a null list both count as no cluster and return 0.
    EXPECT_EQ(NvHowCheckConsensus(nullptr, &one, &one, 0, &size, indices, pair), 0);
    EXPECT_EQ(NvHowCheckConsensus(nullptr, nullptr, &one, 1, &size, indices, pair), 0);
    EXPECT_EQ(size, 0);
}

TEST(NvMedianFloat, OddEvenEmptyAndTooMany) {
    // An even count takes the mean of the two middle values: 1, 2, 3, 4 gives 2.5. The result is
    // both returned and written to the output.
    struct Case {
        std::vector<float> values;
        float median;
    } cases[] = {
        {{}, 0.0f}, {{3.0f}, 3.0f}, {{5.0f, -1.0f, 2.0f}, 2.0f}, {{4.0f, 1.0f, 3.0f, 2.0f}, 2.5f}};
    for (const auto& c : cases) {
        float out = -9.0f;
        EXPECT_EQ(NvMedianFloat(c.values.data(), static_cast<int32_t>(c.values.size()), &out),
                  c.median);
        EXPECT_EQ(out, c.median);
    }
    std::vector<float> many(151, 1.0f);
    EXPECT_EQ(NvMedianFloat(many.data(), 151, nullptr), 0.0f)
        << "more than 150 values: 0, nothing read beyond";
    // 150 is the largest count still evaluated. The output pointer may be null, the return value
    // then carries the median alone.
    std::vector<float> most(150, 1.0f);
    EXPECT_EQ(NvMedianFloat(most.data(), 150, nullptr), 1.0f);
}

}  // namespace

}  // namespace nvhowcorrelate_test
}  // namespace
