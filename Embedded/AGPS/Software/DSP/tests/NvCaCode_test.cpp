/*
 * Checks the generation and resampling of the GPS C/A code and the integer signal primitives used
 * with it. Generated codes of +1 and -1 chips are compared with published chips and Gold code
 * properties, then resampled to see how amplitude, delay and wrapping behave. The remaining tests
 * feed small vectors with hand-computed results to the primitives, and one compares a fast
 * unpacker with its reference. Rounding, saturation and wrap-around are pinned to exact values, so
 * a change of arithmetic shows up even where the signal would hardly differ.
 */
#include "NvCaCode.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>
#include <vector>

#include "NvDspReference.h"

namespace {
namespace nvcacode_test {

namespace {

using Code = std::array<int16_t, NvCaChipsPerCode>;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failed
// call the test continues with whatever the array holds.
Code Generate(int prn) {
    Code c{};
    EXPECT_EQ(NvCaCodeGenerate(static_cast<uint16_t>(prn), c.data()), 1);
    return c;
}

// First ten chips of each PRN in octal, from the code phase assignment table
// of IS-GPS-200 (a 1 is a chip of +1 here).
constexpr int kFirstTenChipsOctal[NvCaPrnCount] = {
    01440, 01620, 01710, 01744, 01133, 01455, 01131, 01454, 01626, 01504, 01642,
    01750, 01764, 01772, 01775, 01776, 01156, 01467, 01633, 01715, 01746, 01763,
    01063, 01706, 01743, 01761, 01770, 01774, 01127, 01453, 01625, 01712};

TEST(NvCaCodeGenerate, FirstTenChipsOfEveryPrnMatchThePublishedTable) {
    for (int prn = 1; prn <= NvCaPrnCount; ++prn) {
        SCOPED_TRACE(testing::Message() << "PRN " << prn);
        const Code code = Generate(prn);
        int octal = 0;
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(code[i] == 1 || code[i] == -1);
            // The first chip ends up as the highest of ten bits. For PRN 1 the chips + + - - + - -
            // - - - give 1100100000, which is 01440.
            octal = (octal << 1) | (code[i] == 1 ? 1 : 0);
        }
        EXPECT_EQ(octal, kFirstTenChipsOctal[prn - 1]) << std::oct << octal;
    }
}

// The shift must not be negative, because the index is wrapped by a plain remainder. Identical
// codes at shift 0 reach the maximum of 1023.
int CircularCorrelation(const Code& a, const Code& b, int shift) {
    int sum = 0;
    for (int i = 0; i < NvCaChipsPerCode; ++i) sum += a[i] * b[(i + shift) % NvCaChipsPerCode];
    return sum;
}

TEST(NvCaCodeGenerate, GoldCodeCorrelationsTakeOnlyThreeValuesOffPeak) {
    std::vector<Code> codes;
    for (int prn = 1; prn <= NvCaPrnCount; ++prn) codes.push_back(Generate(prn));
    const std::set<int> allowed = {-65, -1, 63};
    for (int a = 0; a < NvCaPrnCount; ++a) {
        // Starting at a is enough: swapping the two codes only reverses the order of the shifts,
        // and all 1023 shifts are tried. That leaves 528 pairs, including each code with itself.
        for (int b = a; b < NvCaPrnCount; ++b) {
            SCOPED_TRACE(testing::Message() << "PRN " << a + 1 << " with PRN " << b + 1);
            for (int shift = 0; shift < NvCaChipsPerCode; ++shift) {
                const int r = CircularCorrelation(codes[a], codes[b], shift);
                if (a == b && shift == 0) {
                    ASSERT_EQ(r, NvCaChipsPerCode);
                } else {
                    ASSERT_TRUE(allowed.count(r)) << "shift " << shift << " gives " << r;
                }
            }
        }
    }
}

TEST(NvCaCodeResample, RunsOfEqualChipsGiveTheFlooredAmplitude) {
    std::vector<int16_t> out(1024);
    for (int chip : {1, -1}) {
        SCOPED_TRACE(chip);
        const std::vector<int16_t> code(NvCaChipsPerCode, static_cast<int16_t>(chip));
        ASSERT_EQ(NvCaCodeResample(code.data(), 1024, 0, out.data()), 1);
        // The scaling shift rounds down, not towards zero. With the weights 9293 and 7093 the sum
        // is 16386, and shifting by 10 gives 16, while -16386 gives -17.
        for (int16_t v : out) ASSERT_EQ(v, chip == 1 ? 16 : -17);
    }
}

TEST(NvCaCodeResample, FirstSampleMixesTheLastChipWithChipZero) {
    const Code prn1 = Generate(1);
    // The two chips must have opposite signs for this test; with equal signs the weights would add
    // up instead of nearly cancelling.
    ASSERT_EQ(prn1[0], 1);
    ASSERT_EQ(prn1[NvCaChipsPerCode - 1], -1);
    std::vector<int16_t> out(1024);
    ASSERT_EQ(NvCaCodeResample(prn1.data(), 1024, 0, out.data()), 1);
    EXPECT_EQ(out[0], 2);  // (9293 - 7093) >> 10
}

TEST(NvCaCodeResample, FourQuarterSamplesDelayByOneWholeSample) {
    const Code code = Generate(17);
    std::vector<int16_t> base(2048), delayed(2048);
    ASSERT_EQ(NvCaCodeResample(code.data(), 2048, 0, base.data()), 1);
    ASSERT_EQ(NvCaCodeResample(code.data(), 2048, 4, delayed.data()), 1);
    // Starts at 1 because the first delayed sample has its counterpart before the start of the
    // base buffer.
    for (int i = 1; i < 2048; ++i) ASSERT_EQ(delayed[i], base[i - 1]) << i;
    // The replica repeats with the code period.
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(base[i + 1024], base[i]) << i;
}

TEST(NvCaCodeResample, QuarterOffsetsShiftTheCorrelationPeakByQuarterSamples) {
    // Interpolate the correlation peak of each delayed replica with the
    // undelayed one; the delay must come out as q/4 sample.
    const Code code = Generate(5);
    std::vector<int16_t> base(1024), delayed(1024);
    NvCaCodeResample(code.data(), 1024, 0, base.data());
    for (int q = 1; q <= 3; ++q) {
        SCOPED_TRACE(q);
        NvCaCodeResample(code.data(), 1024, q, delayed.data());
        // The product peaks where the lag equals the delay. Adding 1024 before the remainder keeps
        // the index non-negative for lags up to 2.
        auto corr = [&](int lag) {
            long s = 0;
            for (int i = 0; i < 1024; ++i) s += long(delayed[i]) * base[(i - lag + 1024) % 1024];
            return double(s);
        };
        // The parabola is centred on the larger of lags 0 and 1, and lag 2 is needed as a
        // neighbour when lag 1 wins. For example l = 4, c = 10, r = 7 gives 0.5 x (-3) / (-9),
        // about 0.17 of a sample.
        const double l = corr(-1), c = corr(0), r = corr(1), r2 = corr(2);
        // Peak lies between lags 0 and 1; the ratio tells where.
        const double fraction =
            (c > r) ? 0.5 * (l - r) / (l + r - 2 * c) : 1 + 0.5 * (c - r2) / (c + r2 - 2 * r);
        EXPECT_NEAR(fraction, q / 4.0, 0.15)
            << "parabolic peak fit on a triangle-shaped correlation";
    }
}

TEST(NvCaCodeResample, PositionsBeyondOneWrapStopEarly) {
    const Code code = Generate(1);
    // The fill value 99 lies outside the replica's range of -17 to 16, so an untouched sample can
    // be recognised. One code spans 1024 samples, hence a delay of 1100 reaches back past a whole
    // period.
    std::vector<int16_t> out(8, 99);
    // A delay of 1100 samples puts the first positions below -16368.
    EXPECT_EQ(NvCaCodeResample(code.data(), 8, 4 * 1100, out.data()), 0);
    EXPECT_EQ(out[0], 99);
}

// The step is given with 16384 as one and the output uses 64 as one. For a quarter turn the first
// pair is already at 180 degrees, (-64, 0), followed by 270, 0 and 90. The count passed is in
// pairs, not bytes.
TEST(NvDspPhasorTable, RotatesByTheStepAndStartsTwoStepsIn) {
    struct Case {
        const char* name;
        int32_t c, s;
        std::vector<int8_t> expected;  // pairs
    };
    const Case cases[] = {
        {"angle 0", 16384, 0, {64, 0, 64, 0, 64, 0, 64, 0}},
        {"quarter turn", 0, 16384, {-64, 0, 0, -64, 64, 0, 0, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int8_t> out(c.expected.size());
        NvDspPhasorTable(c.c, c.s, static_cast<int>(out.size() / 2), out.data());
        EXPECT_EQ(out, c.expected);
    }
}

// The product replaces the accumulator in place: (3 + 4i)(1 + 2i) = -5 + 10i. The second pair uses
// -128, the one factor whose negation does not fit in a signed byte.
TEST(NvDspComplexMulInt8, MultipliesWithoutScaling) {
    int32_t acc[4] = {3, 4, -100000, 7};
    const int8_t factors[4] = {1, 2, -128, 0};
    NvDspComplexMulInt8(acc, factors, 2);
    EXPECT_EQ(acc[0], -5);
    EXPECT_EQ(acc[1], 10);
    EXPECT_EQ(acc[2], 12800000);
    EXPECT_EQ(acc[3], -896);
}

// One shift serves the whole buffer and is the whole part of log2(max / 127) + 0.9. A maximum of
// 254 gives 1.9, so shift 1, and -3 then rounds down to -2. INT32_MIN has the magnitude 2^31,
// which gives 24.9, so shift 24 and exactly -128.
TEST(NvDspScaleToInt8, ShiftFollowsTheLargestMagnitude) {
    struct Case {
        const char* name;
        std::vector<int32_t> in;
        int shift;
        std::vector<int8_t> out;
    };
    const Case cases[] = {
        {"127 fits", {127, -127}, 0, {127, -127}},
        {"254 halves", {254, -3}, 1, {127, -2}},
        {"all zero", {0, 0}, 0, {0, 0}},
        {"small values keep shift 0", {5, -70}, 0, {5, -70}},
        // log2(130 / 127) + 0.9 < 1: shift 0, and the part saturates.
        {"just above 127 saturates", {130, -131}, 0, {127, -128}},
        {"just above 254 saturates", {260, -262}, 1, {127, -128}},
        {"most negative input", {INT32_MIN, 0}, 24, {-128, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int8_t> out(c.in.size());
        EXPECT_EQ(NvDspScaleToInt8(c.in.data(), out.data(), static_cast<int>(c.in.size() / 2)),
                  c.shift);
        EXPECT_EQ(out, c.out);
    }
}

// A set bit makes its part negative. Within each 16-bit half the higher byte comes first, so the
// output index is the bit number with its 8 toggled: bit 0 goes to part 8, bit 31 to part 23 and
// bit 23 to part 31.
TEST(NvDspUnpackOneBitIq, SignBitsBecomePlusOrMinusTwoToTheShift) {
    struct Case {
        const char* name;
        std::array<uint8_t, 4> word;
        int shift;
        int negativePart;  // -1: none; else index into the 32 output parts
    };
    const Case cases[] = {
        {"zero word", {0, 0, 0, 0}, 3, -1},
        {"bit 8: I of the first sample", {0, 0x01, 0, 0}, 14, 0},
        {"bit 9: Q of the first sample", {0, 0x02, 0, 0}, 0, 1},
        {"bit 0: I of the fifth sample", {0x01, 0, 0, 0}, 5, 8},
        {"bit 31: Q of the twelfth sample", {0, 0, 0, 0x80}, 5, 23},
        {"bit 23: Q of the last sample", {0, 0, 0x80, 0}, 5, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> out(32);
        NvDspUnpackOneBitIq(c.word.data(), out.data(), 16, c.shift);
        for (int i = 0; i < 32; ++i) {
            ASSERT_EQ(out[i], (i == c.negativePart ? -1 : 1) * (1 << c.shift)) << i;
        }
    }
}

// The table-driven unpacking must give the bits of its plain form.
TEST(NvDspUnpackOneBitIq, MatchesItsReferenceOnRandomStreams) {
    std::mt19937 rng(99);
    // At two bits a sample, 4096 bytes hold 16384 samples and fill 32768 output parts.
    std::vector<uint8_t> stream(4096);
    for (auto& b : stream) b = static_cast<uint8_t>(rng());
    // Shift 15 is the edge case: 1 << 15 exceeds the int16_t maximum, so both versions must also
    // agree on the narrowed value.
    for (int shift : {0, 7, 14, 15}) {
        SCOPED_TRACE(shift);
        std::vector<int16_t> fast(2 * 16384), ref(2 * 16384);
        NvDspUnpackOneBitIq(stream.data(), fast.data(), 16384, shift);
        nvdsp::ref::UnpackOneBitIq(stream.data(), ref.data(), 16384, shift);
        ASSERT_EQ(fast, ref);
    }
}

TEST(NvDspCorrelate1024, SumsIAndQAgainstTheReplica) {
    std::vector<int16_t> samples(2048), replica(1024, 1);
    for (int k = 0; k < 1024; ++k) {
        samples[2 * k] = 1;
        samples[2 * k + 1] = static_cast<int16_t>(k % 2 ? 3 : -1);
    }
    replica[0] = -5;
    int32_t sums[2];
    NvDspCorrelate1024(samples.data(), replica.data(), sums);
    EXPECT_EQ(sums[0], 1023 - 5);
    EXPECT_EQ(sums[1], 512 * 3 - 511 + 5);
}

// Four products of 2^30 already make 2^32, which is 0 in 32 bits, so 1024 of them end at 0 as
// well. A saturating accumulator would give another result.
TEST(NvDspCorrelate1024, SumsWrapAt32Bits) {
    std::vector<int16_t> samples(2048, -32768), replica(1024, -32768);
    int32_t sums[2];
    NvDspCorrelate1024(samples.data(), replica.data(), sums);
    EXPECT_EQ(sums[0], 0) << "1024 x 2^30 wraps to 0";
    EXPECT_EQ(sums[1], 0);
}

// Negative values round down: -1 stays -1 instead of becoming 0, whereas 1023 becomes 0. The call
// takes no length, and the buffer holds 1024 I/Q pairs.
TEST(NvDspShiftRight10, ShiftsArithmetically) {
    std::vector<int16_t> s(2048, 1023);
    s[0] = -1;
    s[1] = 32767;
    s[2] = -32768;
    NvDspShiftRight10(s.data());
    EXPECT_EQ(s[0], -1);
    EXPECT_EQ(s[1], 31);
    EXPECT_EQ(s[2], -32);
    EXPECT_EQ(s[3], 0);
}

// Each pair is a complex product without scaling: (3 - 2i)(2 + i) = 8 - i. The last one gives
// 128000 for Q, which does not fit in 16 bits and wraps to -3072 instead of saturating.
TEST(NvDspCarrierWipe, RotatesEachSampleByItsPhasor) {
    std::vector<int16_t> s = {100, 0, 0, 100, 3, -2, 1000, 1000};
    const std::vector<int8_t> p = {64, 0, 0, 64, 2, 1, 64, 64};
    NvDspCarrierWipe(s.data(), p.data(), 4);
    const std::vector<int16_t> expected = {6400, 0,  -6400, 0,
                                           8,    -1, 0,     static_cast<int16_t>(128000)};
    EXPECT_EQ(s, expected);
}

}  // namespace

}  // namespace nvcacode_test
}  // namespace
