/*
 * Checks the fixed-point math library against exact integers, hand-computed vectors and
 * double-precision references. Table-based routines (division, complex exponentials, lookups)
 * depend on tables that the fixture builds once, before the first test of the suite. A Qn value is
 * the real number times 2^n, and tolerances come from truncation and table resolution rather than
 * from chance. Refusals are checked twice, by the status returned and, in many tests, by the short
 * trace record left in a captured log sink.
 */
#include "NvMathFixed.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>

#include "NvMathFloat.h"
#include "support/NvLogSinkCapture.h"

namespace {

class MathFixed : public ::testing::Test {
protected:
    // Runs once for the suite, not before each test, so no test may alter the shared tables.
    static void SetUpTestSuite() { ASSERT_EQ(NvMathTrigTablesInit(), 0); }
};

TEST_F(MathFixed, TablesHoldTheirDefiningValues) {
    EXPECT_EQ(NvMathTrigIsReady(), 1);
    EXPECT_EQ(NvMathFixedReciprocalTable[0], 0);
    EXPECT_EQ(NvMathFixedReciprocalTable[1], 1 << 30);
    // 2^30 / 3 = 357913941.33, truncated. Entry 0 has no reciprocal and holds 0, in line with
    // division by zero giving 0.
    EXPECT_EQ(NvMathFixedReciprocalTable[3], 357913941);
    EXPECT_EQ(NvMathFixedReciprocalTable[255], 4210752);  // 2^30 / 255 = 4210752.25
    // Counts leading zeros within 8 bits: 0 has eight, 1 has seven, and values from 128 up have
    // none.
    EXPECT_EQ(NvMathFixedLeadingZeroTable[0], 8);
    EXPECT_EQ(NvMathFixedLeadingZeroTable[1], 7);
    EXPECT_EQ(NvMathFixedLeadingZeroTable[128], 0);
    EXPECT_EQ(NvMathFixedLeadingZeroTable[255], 0);

    NvFixedComplex* table = nullptr;
    int32_t size = 0, q = 0, log2Size = 0;
    ASSERT_EQ(NvMathFixedGetExponentTable(&table, &size, &q, &log2Size), 0);
    EXPECT_EQ(size, 256);
    EXPECT_EQ(q, 15);
    // 2^8 = 256 entries cover one full turn, so index 64 is a quarter turn.
    EXPECT_EQ(log2Size, 8);
    // 1.0 in Q15, one more than a signed 16-bit number can hold.
    EXPECT_EQ(table[0].real, 32768);
    EXPECT_EQ(table[0].imaginary, 0);
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        const double w = 2.0 * M_PI * i / 256.0;
        // 1 unit: truncation toward zero plus the drift of the accumulated angle.
        EXPECT_NEAR(table[i].real, 32768.0 * std::cos(w), 1.0) << "truncated Q15 cosine";
        EXPECT_NEAR(table[i].imaginary, 32768.0 * std::sin(w), 1.0) << "truncated Q15 sine";
        // Truncation toward zero never grows the magnitude.
        EXPECT_LE(std::abs(table[i].real), std::abs(32768.0 * std::cos(w)) + 1e-6);
    }
}

TEST_F(MathFixed, DivisionGoldenAndErrors) {
    int32_t out = 0;
    ASSERT_EQ(NvMathFixedDiv(&out, 1048576, 3, 10, 32), 0);
    EXPECT_EQ(out, 357913941);  // 1048576 / 3 in Q10
    ASSERT_EQ(NvMathFixedDiv(&out, 1048576, -3, 10, 32), 0);
    // The sign is applied to the truncated magnitude: the result moves toward zero instead of down
    // to -357913942.
    EXPECT_EQ(out, -357913941);

    // A preset value shows that the zero is written and not left over.
    out = 77;
    EXPECT_EQ(NvMathFixedDiv(&out, 1000, 0, 10, 32), 0) << "division by zero succeeds";
    EXPECT_EQ(out, 0);

    EXPECT_EQ(NvMathFixedDiv(nullptr, 1, 1, 0, 32), ENvInvalidArgument);
    // Q 29 is accepted further down, so 30 is the first refused here; likewise the output width
    // may be 32 bits but not 33.
    EXPECT_EQ(NvMathFixedDiv(&out, 1, 1, 30, 32), ENvInvalidArgument);
    EXPECT_EQ(NvMathFixedDiv(&out, 1, 1, 0, 33), ENvInvalidArgument);

    out = 12345;
    EXPECT_EQ(NvMathFixedDiv(&out, INT_MAX, 1, 29, 32), ENvIntegerOverFlow);
    EXPECT_EQ(out, 12345) << "output unchanged on overflow";
    // 2^20 does not fit in 16 signed bits, although it would fit in the variable: the limit is the
    // requested width.
    EXPECT_EQ(NvMathFixedDiv(&out, 1 << 20, 1, 0, 16), ENvIntegerOverFlow);
}

TEST_F(MathFixed, DivisionFollowsTheQuotientWithinTheTablePrecision) {
    // The fixed seed makes a failure repeatable with the same operands.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> num(-(1 << 20), 1 << 20);
    std::uniform_int_distribution<int32_t> den(-(1 << 24), 1 << 24);
    for (int i = 0; i < 2000; ++i) {
        const int32_t a = num(rng);
        const int32_t b = den(rng);
        if (b == 0) continue;
        for (uint32_t q : {0u, 8u, 10u}) {
            int32_t out = 0;
            const double exact = std::ldexp(static_cast<double>(a) / b, q);
            // Keeps the result, even with the permitted error of 1/128, well inside 32 bits, so no
            // call here may report overflow.
            if (std::fabs(exact) > 1e9) continue;
            ASSERT_EQ(NvMathFixedDiv(&out, a, b, q, 32), 0);
            // The reciprocal is looked up on the top 8 significant bits of b: 2^-7 relative.
            EXPECT_NEAR(out, exact, std::fabs(exact) / 128.0 + 1.0) << a << " / " << b << " Q" << q;
        }
    }
}

TEST_F(MathFixed, SquareRoot) {
    int32_t out = -1;
    // The arguments after the input are the bit width of the root and its Q.
    ASSERT_EQ(NvMathFixedSqrt(&out, 0, 16, 0), 0);
    EXPECT_EQ(out, 0);
    ASSERT_EQ(NvMathFixedSqrt(&out, 4, 8, 0), 0);
    EXPECT_EQ(out, 2);

    NvLogSinkCapture log;
    log.Install();
    EXPECT_EQ(NvMathFixedSqrt(&out, -1, 16, 0), ENvInvalidArgument);
    EXPECT_TRUE(log.Contains("aX>=0"));
    // Each refusal logs the condition that was broken: the input must not be negative, the width
    // is at most 16, and Q may not exceed the width.
    EXPECT_EQ(NvMathFixedSqrt(&out, 4, 17, 0), ENvInvalidArgument);
    EXPECT_TRUE(log.Contains("aBitsNum <= 16"));
    EXPECT_EQ(NvMathFixedSqrt(&out, 4, 8, 9), ENvInvalidArgument);
    EXPECT_TRUE(log.Contains("aQ <= aBitsNum"));
    EXPECT_EQ(NvMathFixedSqrt(nullptr, 4, 8, 0), ENvInvalidArgument);

    // Q8 roots over 16 bits: the bisection ends within one unit of the true root.
    for (int32_t x = 1; x < (1 << 22); x = x * 3 + 1) {
        // Input and root share Q8, so the raw root is sqrt(x x 256). For x = 4, that is 1/64, it
        // is 32, that is 1/8. With x below 2^22 the raw root stays below 2^15 and fits in the 16
        // bits asked for.
        ASSERT_EQ(NvMathFixedSqrt(&out, x, 16, 8), 0);
        EXPECT_NEAR(out, std::sqrt(static_cast<double>(x) * 256.0), 1.0)
            << "x=" << x << ": one bisection step";
    }
}

TEST_F(MathFixed, ShiftRightRoundsTowardZero) {
    struct Case {
        int32_t x, n, want;
    };
    // A plain arithmetic shift would turn -5 >> 1 into -3 and -1 >> 40 is not even defined, so
    // both need handling. INT_MIN is included because its magnitude cannot be formed in 32 signed
    // bits.
    const Case cases[] = {{-5, 1, -2},       {5, 1, 2},        {-1, 40, 0},
                          {INT_MIN, 31, -1}, {INT_MAX, 31, 0}, {-8, 3, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " >> " << c.n);
        EXPECT_EQ(NvMathFixedShiftRight(c.x, c.n), c.want);
    }
}

TEST_F(MathFixed, OverflowTestOfSixtyFourBitValues) {
    // The value is passed as its low and high 32-bit words, followed by the width to fit. Low
    // 0x80000000 with high -1 is -2^31, which fits.
    EXPECT_EQ(NvMathFixedIsOverflow(0x7FFFFFFFu, 0, 32), 0);
    EXPECT_EQ(NvMathFixedIsOverflow(0x80000000u, 0, 32), 1);
    EXPECT_EQ(NvMathFixedIsOverflow(0x80000000u, -1, 32), 0);
    // This pair is -2^31 - 1, one below the smallest 32-bit number, so a test of the low word
    // alone would wrongly accept it.
    EXPECT_EQ(NvMathFixedIsOverflow(0x7FFFFFFFu, -1, 32), 1);
    EXPECT_EQ(NvMathFixedIsOverflow(127, 0, 8), 0);
    EXPECT_EQ(NvMathFixedIsOverflow(128, 0, 8), 1);
}

TEST_F(MathFixed, MeanStdAndMax) {
    const int32_t values[] = {1, 2, 3, 4};
    int32_t mean = 0;
    // The caller supplies the reciprocal of the count, so no division is done: 10 x 8192 = 81920,
    // and shifting by 15 gives 2.5, cut to 2.
    ASSERT_EQ(NvMathFixedMean(&mean, values, 4, 8192, 15), 0);  // 1/4 in Q15
    EXPECT_EQ(mean, 2);                                         // 2.5 truncated
    EXPECT_EQ(NvMathFixedMean(&mean, values, 0, 8192, 15), ENvGeneralFailure);
    EXPECT_EQ(NvMathFixedMean(&mean, values, 4, 0, 15), ENvGeneralFailure);
    EXPECT_EQ(NvMathFixedMean(&mean, values, 4, 8192, -1), ENvGeneralFailure);
    EXPECT_EQ(NvMathFixedMean(nullptr, values, 4, 8192, 15), ENvInvalidArgument);

    // {2,4,4,4,5,5,7,9} in Q4: mean 5, standard deviation 2.
    int32_t q4[8];
    const int32_t raw[8] = {2, 4, 4, 4, 5, 5, 7, 9};
    for (int i = 0; i < 8; ++i) q4[i] = raw[i] * 16;
    int32_t sd = 0;
    // The squared deviations add up to 32, and 32 / 8 = 4 has root 2, which is 32 in Q4. Dividing
    // by 7 instead of 8 would give about 34.
    ASSERT_EQ(NvMathFixedStd(&sd, q4, 8, 2, 16, 4), 0);
    EXPECT_EQ(sd, 32);

    NvLogSinkCapture log;
    log.Install();
    // 20 bits is more than the square root accepts, so the failure arises there and is passed on.
    EXPECT_EQ(NvMathFixedStd(&sd, q4, 8, 2, 20, 4), ENvInvalidArgument);
    EXPECT_TRUE(log.Contains("NvMathFixedSqrt Failed!!!"));
    // The readable message is kept apart from the trace records, so the failure leaves just one
    // record.
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].text, "akf");
    EXPECT_EQ(NvMathFixedStd(&sd, q4, 0, 2, 16, 4), ENvInvalidArgument);
    EXPECT_EQ(NvMathFixedStd(&sd, q4, 8, 2, 33, 4), ENvInvalidArgument);
    EXPECT_EQ(NvMathFixedStd(&sd, q4, 8, 2, 16, 0), ENvInvalidArgument);

    struct Case {
        std::vector<int32_t> in;
        int32_t max, index;
    };
    // The search starts from 0 at index 0, so an all-negative or empty input yields 0 and 0. Of
    // equal maxima the first one is reported.
    const Case cases[] = {{{-3, -1}, 0, 0}, {{1, 5, 5, 2}, 5, 1}, {{}, 0, 0}, {{0, 0, 7}, 7, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        int32_t max = -9, index = -9;
        // Gives the empty case a valid pointer, as an empty vector may return null. Reading it
        // despite a count of 0 would show up as a maximum of 99.
        const int32_t dummy = 99;
        const int32_t* in = c.in.empty() ? &dummy : c.in.data();
        ASSERT_EQ(NvMathFixedMax(&max, &index, in, static_cast<int32_t>(c.in.size())), 0);
        EXPECT_EQ(max, c.max);
        EXPECT_EQ(index, c.index);
    }
    int32_t max = 0;
    // The index output is optional, the maximum is not.
    EXPECT_EQ(NvMathFixedMax(&max, nullptr, values, 4), 0);
    EXPECT_EQ(max, 4);
    EXPECT_EQ(NvMathFixedMax(nullptr, nullptr, values, 4), ENvInvalidArgument);
    EXPECT_EQ(NvMathSign(-7), -1);
    EXPECT_EQ(NvMathSign(0), 0);
    EXPECT_EQ(NvMathSign(9), 1);
}

TEST_F(MathFixed, ComplexProductsRoundAndWrap) {
    const NvFixedComplex x{3, -2}, y{5, 7};
    NvFixedComplex out{};
    // (3 - 2i)(5 + 7i) = 29 + 11i; the last argument is a right shift applied to both parts.
    ASSERT_EQ(NvMathFixedComplexMult(&out, &x, &y, 0), 0);
    EXPECT_EQ(out.real, 3 * 5 - (-2) * 7);
    EXPECT_EQ(out.imaginary, -2 * 5 + 3 * 7);
    ASSERT_EQ(NvMathFixedComplexMult(&out, &x, &y, 2), 0);
    // Half of the divisor is added before shifting, so results round to nearest: 7.25 becomes 7
    // and 2.75 becomes 3.
    EXPECT_EQ(out.real, (29 + 2) >> 2);
    EXPECT_EQ(out.imaginary, (11 + 2) >> 2);
    NvFixedComplex acc{100, 100};
    // Adds the product to what the output already holds, so the caller must initialise it.
    ASSERT_EQ(NvMathFixedComplexMultAcc(&acc, &x, &y, 0), 0);
    EXPECT_EQ(acc.real, 129);
    EXPECT_EQ(acc.imaginary, 111);

    // 32-bit products wrap instead of being undefined.
    const NvFixedComplex big{1 << 16, 0};
    ASSERT_EQ(NvMathFixedComplexMult(&out, &big, &big, 0), 0);
    // 2^16 x 2^16 = 2^32, whose low 32 bits are zero.
    EXPECT_EQ(out.real, 0);

    int32_t power = 0;
    ASSERT_EQ(NvMathFixedComplexPower(&power, &y, 1), 0);
    // Each square is shifted before the sum: 12 + 24 = 36, whereas shifting the sum 74 would give
    // 37.
    EXPECT_EQ(power, (25 >> 1) + (49 >> 1));

    NvFixedComplex block[3] = {{1, -2}, {3, 0}, {0, -4}};
    // Output and input are the same array, so the largest magnitude must be known before any
    // element is overwritten. One shift, here 5 to the left, serves the whole block and keeps the
    // ratios.
    ASSERT_EQ(NvMathFixedComplexNormalize(block, block, 3, 8), 0);  // largest 4 (3 bits) -> 8 bits
    EXPECT_EQ(block[2].imaginary, -128);
    EXPECT_EQ(block[0].real, 32);
    NvFixedComplex wide[1] = {{1 << 20, -(1 << 19)}};
    // 2^20 takes 21 bits, so this block is shifted right by 13: 2^20 becomes 128 and -2^19 becomes
    // -64.
    ASSERT_EQ(NvMathFixedComplexNormalize(wide, wide, 1, 8), 0);
    EXPECT_EQ(wide[0].real, 128);
    EXPECT_EQ(wide[0].imaginary, -64);
}

TEST_F(MathFixed, FirFilter) {
    const NvFixedComplex in[4] = {{1, 0}, {2, 1}, {3, 0}, {4, -1}};
    const NvFixedComplex filter[2] = {{2, 0}, {0, 2}};
    // Only positions where the filter overlaps the input completely produce output: 4 - 2 + 1 = 3
    // samples.
    NvFixedComplex out[3];
    int32_t outSize = 0;
    ASSERT_EQ(NvMathFixedComplexFIR(out, &outSize, in, 4, filter, 2, 1), 0);
    ASSERT_EQ(outSize, 3);
    // out[k] = (in[k+1] f0 + in[k] f1) >> 1
    EXPECT_EQ(out[0].real, (4 + 0) >> 1);
    EXPECT_EQ(out[0].imaginary, (2 + 2) >> 1);
    EXPECT_EQ(out[2].real, (8 - 0) >> 1);
    EXPECT_EQ(out[2].imaginary, (-2 + 6) >> 1);

    NvLogSinkCapture log;
    log.Install();
    // An input shorter than the filter has no full overlap. It leaves two records, the second with
    // both sizes.
    EXPECT_EQ(NvMathFixedComplexFIR(out, &outSize, in, 1, filter, 2, 1), ENvInvalidArgument);
    ASSERT_EQ(log.records.size(), 2u);
    EXPECT_EQ(log.records[0].text, "ak9");
    EXPECT_EQ(log.records[1].text, "ak8,1,2");
    EXPECT_EQ(NvMathFixedComplexFIR(out, &outSize, in, 4, filter, 2, -1), ENvInvalidArgument);
    EXPECT_EQ(log.records.back().text, "ak7,-1");
}

TEST_F(MathFixed, ExponentMultiplication) {
    const NvFixedComplex in[4] = {{1000, 0}, {1000, 0}, {0, 1000}, {-700, 300}};
    NvFixedComplex out[4];
    int32_t freq = -1;
    // f = 1: step 256 wraps to entry 0 = {32768, 0}; the input comes out unchanged.
    ASSERT_EQ(NvMathFixedComplexExponentMult(out, &freq, in, 4, 1 << 12, 12), 0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(out[k].real, in[k].real);
        EXPECT_EQ(out[k].imaginary, in[k].imaginary);
    }
    EXPECT_EQ(freq, 0);

    // f = 1/4: a quarter turn per sample.
    ASSERT_EQ(NvMathFixedComplexExponentMult(out, &freq, in, 4, 1 << 10, 12), 0);
    // The frequency actually used is reported in the caller's Q: step 64 of 256 is scaled by 2^(12
    // - 8) to 1024, which is 1/4 in Q12.
    EXPECT_EQ(freq, 64 << 4);
    EXPECT_EQ(out[0].real, 1000);
    EXPECT_EQ(out[1].real, 0);
    EXPECT_EQ(out[1].imaginary, 1000);
    // Sample 2 has turned by two quarters, so 1000i becomes -1000i.
    EXPECT_EQ(out[2].real, 0);
    EXPECT_EQ(out[2].imaginary, -1000);

    NvLogSinkCapture log;
    log.Install();
    // Frequencies run from 0 to 1.0 inclusive; 4097 is one unit above 1.0 in Q12, and the negative
    // value below is refused as well.
    EXPECT_EQ(NvMathFixedComplexExponentMult(out, &freq, in, 4, (1 << 12) + 1, 12),
              ENvInvalidArgument);
    EXPECT_EQ(log.records.back().text, "ak6,4097,4096");
    // Q 7 or less: outputs written, then refused.
    NvFixedComplex low[1] = {{0, 0}};
    EXPECT_EQ(NvMathFixedComplexExponentMult(low, &freq, in, 1, 0, 7), ENvInvalidArgument);
    EXPECT_EQ(low[0].real, 1000);
    EXPECT_EQ(log.records.back().text, "ak4,7,8");

    // The generic form on pairs of 16-bit values.
    int16_t src[8] = {1000, 0, 1000, 0, 0, 1000, -700, 300};
    int16_t dst[8] = {};
    ASSERT_EQ(NvMathFixedExponentMult(dst, &freq, src, NvMathFixedComplexFromInt16,
                                      NvMathFixedComplexToInt16, 4, 4, 4, 1 << 10, 12),
              0);
    EXPECT_EQ(dst[2], 0);
    EXPECT_EQ(dst[3], 1000);
    EXPECT_EQ(NvMathFixedExponentMult(dst, &freq, src, NvMathFixedComplexFromInt16,
                                      NvMathFixedComplexToInt16, 4, 4, 4, -1, 12),
              ENvInvalidArgument);
    EXPECT_EQ(log.records.back().text, "ak3,-1,4096");
}

TEST_F(MathFixed, ExponentLookUpRecord) {
    SNvLookUpTable record{};
    NvFixedComplex* table = nullptr;
    int32_t size, q, log2Size;
    NvMathFixedGetExponentTable(&table, &size, &q, &log2Size);
    ASSERT_EQ(InitLookUpTable(&record, 256, 0.0, 2 * M_PI, table, 15, NV_LOOKUP_WRAP), 0);
    // 256 entries over 2 pi are 40.74 per radian; times 2^9 that is 20860.76, truncated to 20860.
    EXPECT_EQ(record.invDeltaQ, 9);
    EXPECT_EQ(record.factor, 20860);
    EXPECT_EQ(record.keyValQ, 12);
    EXPECT_EQ(record.minKey, 0);
    // 2 pi in Q12 is 25735.93, truncated; a larger key is out of range.
    EXPECT_EQ(record.maxKey, 25735);

    struct Case {
        int32_t key, q, index;
    };
    // The index is key times factor, shifted down by the sum of both Qs and rounded to nearest.
    // For pi, 12868 x 20860 / 2^21 = 127.996, which must give 128. The upper bound gives 255.98,
    // rounds to 256 and wraps to 0.
    const Case cases[] = {
        {25735, 12, 0},    // the upper bound wraps to 0
        {12868, 12, 128},  // pi
        {6434, 12, 64},    // pi / 2
        {3217, 10, 128},   // pi at Q10
        {0, 12, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " Q" << c.q);
        int32_t index = -1;
        ASSERT_EQ(LookUpTableKeyFractional(&index, c.key, c.q, &record), 0);
        EXPECT_EQ(index, c.index);
    }
    // The same key that wrapped to 0 now stops at the last entry.
    record.mode = NV_LOOKUP_CLAMP;
    int32_t index = -1;
    ASSERT_EQ(LookUpTableKeyFractional(&index, 25735, 12, &record), 0);
    EXPECT_EQ(index, 255);

    NvLogSinkCapture log;
    log.Install();
    EXPECT_EQ(LookUpTableKeyFractional(&index, 25736, 12, &record), ENvInvalidArgument);
    EXPECT_EQ(log.records.back().text, "ajY,25736,0,25735");
    // A key may have fewer fractional bits than the record, as Q10 did above, but not more.
    EXPECT_EQ(LookUpTableKeyFractional(&index, 1, 13, &record), ENvInvalidArgument);
    EXPECT_EQ(log.records.back().text, "ajZ,13,12");
    EXPECT_EQ(InitLookUpTable(&record, 256, 0.0, 2000.0, table, 15, NV_LOOKUP_WRAP),
              ENvGeneralFailure);
    EXPECT_EQ(log.records.back().text.substr(0, 4), "ajT,");

    // Multiplying by the entry of pi / 2 turns by a quarter.
    const NvFixedComplex in[2] = {{1000, 0}, {0, -500}};
    NvFixedComplex out[2];
    // 6434 is pi / 2 in Q12 and selects entry 64, i.e. a factor of i: -500i x i = 500.
    ASSERT_EQ(NvMathFixedExponentConstMult(out, in, 2, 6434, 12), 0);
    EXPECT_EQ(out[0].real, 0);
    EXPECT_EQ(out[0].imaginary, 1000);
    EXPECT_EQ(out[1].real, 500);
    EXPECT_EQ(NvMathFixedExponentConstMult(out, in, 2, -1, 12), ENvInvalidArgument);
    EXPECT_EQ(log.records.back().text, "ajS");
}

TEST_F(MathFixed, TableFactorAndKey) {
    int32_t factor = 0;
    ASSERT_EQ(NvMathFixedInitTableFactor(&factor, 0.0, 2 * M_PI, 256, 9), 0);
    EXPECT_EQ(factor, 20861);  // rounded, unlike the lookup record's truncated factor
    NvLogSinkCapture log;
    log.Install();
    // 2^20 entries per unit in Q12 would need a factor of 2^32, beyond 32 bits.
    EXPECT_EQ(NvMathFixedInitTableFactor(&factor, 0.0, 1.0, 1 << 20, 12), ENvInvalidArgument);
    EXPECT_EQ(log.records.back().text.substr(0, 4), "ake,");
    EXPECT_EQ(NvMathFixedInitTableFactor(&factor, 0.0, 1.0, 16, -1), ENvInvalidArgument);

    int32_t key = -1;
    // The distance from the lower bound is multiplied by the factor and shifted down by 16: 200 x
    // 256 = 51200 is below 65536, so the key is 0.
    ASSERT_EQ(NvMathFixedGetTableKey(&key, 300, 100, 1000, 16, 1 << 8, 8), 0);
    EXPECT_EQ(key, (256 * 200) >> 16);
    // An input equal to the upper bound is accepted: 1000 x 2^20 / 2^16 = 16000. The value 1001
    // below is refused.
    ASSERT_EQ(NvMathFixedGetTableKey(&key, 1000, 0, 1000, 16, 1 << 20, 8), 0);
    EXPECT_EQ(key, static_cast<int32_t>((int64_t{1} << 20) * 1000 >> 16));
    EXPECT_EQ(NvMathFixedGetTableKey(&key, 1001, 0, 1000, 16, 1, 8), ENvInvalidArgument);
    EXPECT_EQ(log.records.back().text, "akd,1001,0,1000");
    EXPECT_EQ(NvMathFixedGetTableKey(&key, 5, 0, 1000, 16, 1, 4), ENvInvalidArgument);
    EXPECT_EQ(log.records.back().text, "akc,15,16");
    // Passes the range check, but the product is about 2^62 and still about 2^46 after the shift,
    // too large for the result.
    EXPECT_EQ(NvMathFixedGetTableKey(&key, INT_MAX, 0, INT_MAX, 16, INT_MAX, 5),
              ENvIntegerOverFlow);
    EXPECT_EQ(log.records.back().text.substr(0, 4), "akb,");
}

TEST_F(MathFixed, SetComplexExponentTableRefusesOversizedTables) {
    NvLogSinkCapture log;
    log.Install();
    NvFixedComplex small[4];
    ASSERT_EQ(SetComplexExponentTable(small, 4, 14), 0);
    EXPECT_EQ(small[0].real, 16384);
    EXPECT_EQ(small[1].real, 0);  // cos(pi/2) = 6e-17, truncated
    EXPECT_EQ(small[1].imaginary, 16384);
    // The array has just 4 entries, so the size must be refused before anything is written.
    EXPECT_EQ(SetComplexExponentTable(small, 0x10001, 14), ENvInvalidArgument);
    EXPECT_EQ(log.records.back().text, "ak0,65537,65536");
}

// CORDIC vectoring: after n iterations the residual angle is below
// atan(2^(1-n)); each shift truncates one unit of a vector of length r
// (at most 2 n / r radians); the table entries lose 2^-Q each.
double CordicBound(int n, int q, double r) {
    // The three terms add up. For n = 12, Q16 and r = 1e5 they are about 4.9e-4, 2.4e-4 and
    // 1.8e-4, so roughly 9.1e-4 rad in total.
    return std::atan(std::ldexp(1.0, 1 - n)) + 2.0 * n / r + n * std::ldexp(1.0, -q);
}

TEST_F(MathFixed, CordicFollowsAtan2OverAGrid) {
    for (int q : {16, 20, 24}) {
        for (int n : {12, 20, 30}) {
            for (int ix = -10; ix <= 10; ++ix) {
                for (int iy = -10; iy <= 10; ++iy) {
                    // The zero vector has no direction.
                    if (ix == 0 && iy == 0) continue;
                    // The two scales differ, so the diagonals of the grid are not exact 45 degree
                    // angles; the shortest vector still has length 99991, which keeps the shift
                    // error small.
                    const int32_t x = ix * 100003;
                    const int32_t y = iy * 99991;
                    const double r = std::hypot(static_cast<double>(x), static_cast<double>(y));
                    const double want = std::atan2(static_cast<double>(y), static_cast<double>(x));
                    const double got = std::ldexp(NvMathCordicAtan2(x, y, n, q), -q);
                    EXPECT_NEAR(got, want, CordicBound(n, q, r))
                        << "x=" << x << " y=" << y << " n=" << n << " Q" << q;
                    // With x > 0 the one-quadrant-pair arctangent and atan2 agree, so one
                    // reference serves both.
                    if (x > 0) {
                        const double a = std::ldexp(NvMathCordicAtan(x, y, n, q), -q);
                        EXPECT_NEAR(a, want, CordicBound(n, q, r)) << "atan, x=" << x << " y=" << y;
                    }
                }
            }
        }
    }
}

TEST_F(MathFixed, CordicAtanClampsToAQuarterTurn) {
    // pi / 2 in Q30, brought to Q20 by dropping 10 bits.
    const int32_t halfPi20 = 1686629713 >> 10;
    // For negative x the plain arctangent stops at a quarter turn with the sign of y, although the
    // true direction is close to pi.
    EXPECT_EQ(NvMathCordicAtan(-1000000, 10, 30, 20), halfPi20);
    EXPECT_EQ(NvMathCordicAtan(-1000000, -10, 30, 20), -halfPi20);
    // Shifting by one bit less doubles the quarter turn, giving pi in Q20.
    EXPECT_EQ(NvMathCordicAtan2(-1000000, 0, 30, 20), 1686629713 >> 9) << "negative x axis is pi";
    // Inputs this close to zero are treated as zero and give 0, while std::atan2 would give 3 pi /
    // 4.
    EXPECT_DOUBLE_EQ(NvMathAtan2(1e-10, -1e-10), 0.0);
    EXPECT_DOUBLE_EQ(NvMathAtan2(1.0, -1.0), std::atan2(1.0, -1.0));
}

}  // namespace
