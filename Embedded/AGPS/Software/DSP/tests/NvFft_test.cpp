/*
 * Pins down the 16-bit fixed-point Fourier transforms, their twiddle tables and the step that
 * folds a 2048-point buffer in half. Small transforms are compared bit for bit, because rounding
 * inside the stages is part of the expected result; larger ones are compared with a
 * double-precision transform within a bound that grows with the number of stages. Both directions
 * divide by the number of points, so an impulse of n gives values of about one. Point lists are
 * flattened to interleaved real and imaginary parts before they reach the transforms.
 */
#include "NvFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {
namespace nvfft_test {

namespace {

using Pairs = std::vector<std::pair<int, int>>;

// The casts keep the low 16 bits, so a listed value must already fit an int16_t to be tested as
// written.
std::vector<int16_t> Flatten(const Pairs& p) {
    std::vector<int16_t> v;
    for (auto [re, im] : p) {
        v.push_back(static_cast<int16_t>(re));
        v.push_back(static_cast<int16_t>(im));
    }
    return v;
}

Pairs Impulse(int n, int index, int re) {
    Pairs p(n, {0, 0});
    p[index] = {re, 0};
    return p;
}

Pairs Constant(int n, int re, int im) {
    return Pairs(n, {re, im});
}

std::vector<int16_t> Transform(bool inverse, const std::vector<int16_t>& in, int log2Size) {
    // The marker fill makes an output value that the transform skips differ from the expected one.
    std::vector<int16_t> out(in.size(), 0x5a5a);
    const int rc = inverse ? NvFftInverse(in.data(), out.data(), log2Size)
                           : NvFftForward(in.data(), out.data(), log2Size);
    // EXPECT is needed here because the ASSERT macros return without a value and compile only in
    // void functions. After a failure the caller still receives the buffer.
    EXPECT_EQ(rc, 0);
    return out;
}

TEST(NvFft, SmallTransformsMatchTheirKnownOutputsBitForBit) {
    struct Case {
        const char* name;
        bool inverse;
        int log2Size;
        Pairs input;
        Pairs expected;
    };
    const Pairs ones4 = Constant(4, 1, 0);
    Pairs constant16 = Constant(16, 0, 0);
    // A constant input has only a zero-frequency term: 16 x 1000 / 16 = 1000 in point 0.
    constant16[0] = {1000, 0};
    Pairs inverse16 = Constant(16, 0, 0);
    // Only the quarter turns, where the exact output is 1, j, -1 or -j, come out non-zero. The
    // values between have parts smaller than one unit and are lost in the stages.
    inverse16[0] = {1, 0};
    inverse16[4] = {0, 1};
    inverse16[8] = {-1, 0};
    inverse16[12] = {0, -1};
    // Division is an arithmetic shift, so 3 >> 2 is 0 but -3 >> 2 is -1. For the impulse of 800,
    // 800 / 8 x cos(45 degrees) = 70.7 appears as 70 or 71 depending on the path through the
    // stages. Forward and inverse outputs are therefore not exact mirror images, and reordering
    // the arithmetic would change these tables.
    const Case cases[] = {
        {"4-point impulse 4, forward", false, 2, Impulse(4, 0, 4), ones4},
        {"4-point impulse 4, inverse", true, 2, Impulse(4, 0, 4), ones4},
        {"4-point impulse 3 truncates to zero", false, 2, Impulse(4, 0, 3), Constant(4, 0, 0)},
        {"4-point impulse 3 inverse", true, 2, Impulse(4, 0, 3), Constant(4, 0, 0)},
        {"4-point impulse -3 floors to -1", false, 2, Impulse(4, 0, -3), Constant(4, -1, 0)},
        {"4-point impulse -3 inverse", true, 2, Impulse(4, 0, -3), Constant(4, -1, 0)},
        {"8-point impulse at 1, forward",
         false,
         3,
         Impulse(8, 1, 800),
         {{100, 0}, {70, -71}, {0, -100}, {-71, -71}, {-100, 0}, {-71, 71}, {0, 100}, {71, 71}}},
        {"8-point impulse at 1, inverse",
         true,
         3,
         Impulse(8, 1, 800),
         {{100, 0}, {70, 70}, {0, 100}, {-71, 70}, {-100, 0}, {-71, -71}, {0, -100}, {71, -71}}},
        {"16-point impulse at 1, forward",
         false,
         4,
         Impulse(16, 1, 16),
         {{1, 0},
          {0, -1},
          {0, -1},
          {0, -1},
          {0, -1},
          {-1, 0},
          {-1, 0},
          {-1, 0},
          {-1, 0},
          {0, 1},
          {0, 1},
          {0, 1},
          {0, 1},
          {1, 0},
          {1, 0},
          {1, 0}}},
        {"16-point impulse at 1, inverse", true, 4, Impulse(16, 1, 16), inverse16},
        {"16-point constant 1000", false, 4, Constant(16, 1000, 0), constant16},
        {"4 points near full scale",
         false,
         2,
         Constant(4, 32767, 32767),
         {{32765, 32765}, {0, 0}, {-1, -1}, {0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Transform(c.inverse, Flatten(c.input), c.log2Size), Flatten(c.expected));
    }
}

TEST(NvFft, FullScaleNegativeConstantKeepsItsDcValue) {
    // The mean is exactly -32768, the lowest 16-bit value, so it must come through with neither
    // wrap nor rounding loss.
    const auto out = Transform(false, Flatten(Constant(16, -32768, -32768)), 4);
    EXPECT_EQ(out[0], -32768);
    EXPECT_EQ(out[1], -32768);
}

// No saturation: full-scale parts can push an output part past 32767 (here
// about 33303 exactly), and it keeps its low 16 bits, wrapping negative.
TEST(NvFft, OverflowWrapsToTheLow16Bits) {
    // A complex value with both parts at full scale has magnitude 32768 x 1.414, about 46341, and
    // a rotation can turn much of that into a single part.
    const std::vector<int16_t> in = {
        -32768, -32768, -32768, -32768, 32767,  -32768, 32767,  -32768, -32768, 32767,  32767,
        -32768, 32767,  32767,  -32768, 32767,  32767,  -32768, 32767,  32767,  -32768, 32767,
        -32768, -32768, 32767,  -32768, -32768, 32767,  -32768, -32768, 32767,  -32768};
    const auto out = Transform(false, in, 4);
    EXPECT_EQ(out[2 * 5], 1567);
    // The stored value is -32232. The rounding of the stages accounts for the small difference
    // from the exact result.
    EXPECT_EQ(out[2 * 5 + 1], 33304 - 65536);
}

TEST(NvFft, RefusesMoreThan4096PointsAndLeavesTheOutput) {
    // The buffers are large enough for 2^13 points, so a transform that failed to refuse the size
    // would show up as changed output rather than as a write out of bounds.
    std::vector<int16_t> in(2 * 8192, 7), out(2 * 8192, 0x1234);
    EXPECT_EQ(NvFftForward(in.data(), out.data(), 13), 1);
    EXPECT_EQ(NvFftInverse(in.data(), out.data(), 13), 1);
    for (int16_t v : out) ASSERT_EQ(v, 0x1234);
}

// Evaluates the definition directly in n squared steps. It divides by n in both directions, unlike
// the common convention that scales only the inverse, to match the transforms under test.
std::vector<std::complex<double>> NaiveDft(const std::vector<int16_t>& in, bool inverse) {
    const size_t n = in.size() / 2;
    const double sign = inverse ? 1.0 : -1.0;
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0;
        for (size_t t = 0; t < n; ++t) {
            // Reducing t x k modulo n keeps the angle within one turn, where sine and cosine lose
            // less precision than at large arguments.
            const double angle = sign * 2.0 * M_PI * static_cast<double>((t * k) % n) / n;
            sum += std::complex<double>(in[2 * t], in[2 * t + 1]) * std::polar(1.0, angle);
        }
        out[k] = sum / static_cast<double>(n);
    }
    return out;
}

TEST(NvFft, MatchesANaiveDftOnRandomInputsForEverySize) {
    std::mt19937 rng(20220101);
    // Parts within +-20000 keep every complex magnitude below 2^15, so no
    // stage can overflow and only the rounding of the stages remains.
    std::uniform_int_distribution<int> part(-20000, 20000);
    // Even and odd exponents both have to be covered, since their twiddles come from different
    // tables.
    for (int log2Size = 2; log2Size <= 12; ++log2Size) {
        for (bool inverse : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "log2 size " << log2Size << (inverse ? " inverse" : " forward"));
            const int n = 1 << log2Size;
            std::vector<int16_t> in(2 * n);
            for (auto& v : in) v = static_cast<int16_t>(part(rng));
            const auto out = Transform(inverse, in, log2Size);
            const auto expected = NaiveDft(in, inverse);
            // Each stage handles two bits of the size, and an odd exponent needs one more: 12
            // gives 6 stages and 11 gives 5 + 1 = 6. The bound is then 13 units, against 3 units
            // for four points.
            const int stages = log2Size / 2 + (log2Size % 2);
            // Every stage floors its shifted terms (up to 1 LSB each for the
            // direct and the twiddled terms) and twiddles round to Q14.
            const double bound = 2.0 * stages + 1.0;
            double worst = 0;
            for (int k = 0; k < n; ++k) {
                worst = std::max(worst, std::abs(out[2 * k] - expected[k].real()));
                worst = std::max(worst, std::abs(out[2 * k + 1] - expected[k].imag()));
            }
            EXPECT_LE(worst, bound) << "per-stage truncation and Q14 twiddle rounding";
        }
    }
}

TEST(NvFft, TwiddleTablesFollowTheirRule) {
    const int16_t* even = NvFftTwiddlesEven();
    const int16_t* odd = NvFftTwiddlesOdd();
    // Q = 4: first triple all (16384, 0), second (11585, 11585), (15137, 6270), (6270, 15137).
    const int16_t firstStage[] = {16384, 0,     16384, 0,    16384, 0,
                                  11585, 11585, 15137, 6270, 6270,  15137};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(even[i], firstStage[i]) << i;
    struct Table {
        const int16_t* data;
        int count;
        std::vector<int> quarters;
    };
    // The quarters grow by a factor of four from stage to stage. With three entries per k the even
    // table has 3 x 1364 = 4092 entries and the odd one 3 x 680 = 2040.
    for (const Table& t : {Table{even, NvFftTwiddlesEvenCount, {4, 16, 64, 256, 1024}},
                           Table{odd, NvFftTwiddlesOddCount, {8, 32, 128, 512}}}) {
        int entry = 0;
        for (int q : t.quarters) {
            for (int k = 0; k < q; ++k) {
                // The double angle is stored first, then the single and the triple. For q = 4 and
                // k = 1 these are 45, 22.5 and 67.5 degrees, matching the second triple above.
                for (int power : {2 * k, k, 3 * k}) {
                    const double theta = 2 * M_PI * power / (4.0 * q);
                    // A tolerance of half a unit allows nothing beyond rounding to the nearest
                    // integer in Q14, where 16384 stands for 1.
                    ASSERT_NEAR(t.data[2 * entry], 16384 * std::cos(theta), 0.5) << entry;
                    ASSERT_NEAR(t.data[2 * entry + 1], 16384 * std::sin(theta), 0.5) << entry;
                    ++entry;
                }
            }
        }
        EXPECT_EQ(entry, t.count);
    }
}

TEST(NvDspFoldHalves1024, AddsTheRotatedSecondHalfOntoTheFirst) {
    std::mt19937 rng(7);
    // Parts up to 10000 keep each sum within 20000, so this test does not depend on overflow
    // behaviour.
    std::uniform_int_distribution<int> part(-10000, 10000);
    std::vector<int16_t> buffer(4096);
    for (auto& v : buffer) v = static_cast<int16_t>(part(rng));
    struct Case {
        const char* name;
        int32_t phasor[2];
        int sign_re_from_re, sign_re_from_im, sign_im_from_re, sign_im_from_im;
    };
    // (256, 0) adds b; (0, 256) adds j b = (-bi, br).
    const Case cases[] = {{"identity", {256, 0}, 1, 0, 0, 1}, {"times j", {0, 256}, 0, -1, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fold works in place, so the untouched original is kept to compute the expected sums.
        auto folded = buffer;
        NvDspFoldHalves1024(folded.data(), c.phasor);
        for (int k = 0; k < 1024; ++k) {
            const int br = buffer[2 * (1024 + k)], bi = buffer[2 * (1024 + k) + 1];
            ASSERT_EQ(folded[2 * k], static_cast<int16_t>(buffer[2 * k] + c.sign_re_from_re * br +
                                                          c.sign_re_from_im * bi))
                << k;
            ASSERT_EQ(folded[2 * k + 1],
                      static_cast<int16_t>(buffer[2 * k + 1] + c.sign_im_from_re * br +
                                           c.sign_im_from_im * bi))
                << k;
        }
        // The second half is only read. Indices count 16-bit values, so 2048 is the start of
        // element 1024.
        for (int k = 2048; k < 4096; ++k) ASSERT_EQ(folded[k], buffer[k]);
    }
}

TEST(NvDspFoldHalves1024, ShiftRoundsTowardsMinusInfinity) {
    std::vector<int16_t> buffer(4096, 0);
    buffer[2048] = -1;                 // element 1024, real part
    const int32_t half[2] = {128, 0};  // 0.5: -1 x 0.5 floors to -1
    // The phasor has eight fractional bits: -1 x 128 = -128, and -128 >> 8 is -1, where a division
    // truncating towards zero would give 0.
    NvDspFoldHalves1024(buffer.data(), half);
    EXPECT_EQ(buffer[0], -1);
}

}  // namespace

}  // namespace nvfft_test
}  // namespace
