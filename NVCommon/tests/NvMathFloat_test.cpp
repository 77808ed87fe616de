/*
 * Tests the floating-point helpers: conversion to fixed point, small row-major matrices, linear
 * solving, weighted mean and base-2 logarithm. Most expected values are small exact numbers worked
 * out by hand, while the conversion is also compared with the standard library on random input.
 * Failing calls must return an error and leave a trace record, which a captured log sink makes
 * visible.
 */
#include "NvMathFloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "NvMathInternal.h"
#include "support/NvLogSinkCapture.h"

namespace {

TEST(MathFloat, ToFixedTruncatesTowardZero) {
    EXPECT_EQ(NvMathFloatToFixed(1.0, 15, 32), 32768);
    EXPECT_EQ(NvMathFloatToFixed(-0.5, 1, 64), -1);
    EXPECT_EQ(NvMathFloatToFixed(0.75, 0, 64), 0);
    EXPECT_EQ(NvMathFloatToFixed(0.0, 30, 64), 0);
    EXPECT_EQ(NvMathFloatToFixed(-0.0, 30, 64), 0);
    // -2.75 in Q1 is -5.5, which becomes -5; rounding down would give -6.
    EXPECT_EQ(NvMathFloatToFixed(-2.75, 1, 64), -5);

    // The angle table read below is filled by this call; its first entry is atan(1) in Q55.
    ASSERT_EQ(NvMathTrigInit(), 0);
    EXPECT_EQ(NvMathFloatToFixed(std::atan(1.0), 55, 64), NvMathCordicAngleTable[0]);
    EXPECT_EQ(NvMathCordicAngleTable[0], static_cast<int64_t>(std::ldexp(M_PI / 4, 55)));

    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> value(-1e6, 1e6);
    for (int i = 0; i < 1000; ++i) {
        const double x = value(rng);
        // Even at Q40 the largest input gives about 1.1e18, inside the 64-bit range of 9.2e18.
        for (int q : {0, 10, 31, 40}) {
            EXPECT_EQ(NvMathFloatToFixed(x, q, 64),
                      static_cast<int64_t>(std::trunc(std::ldexp(x, q))))
                << x << " Q" << q;
        }
    }
}

TEST(MathFloat, MatrixOperations) {
    const float a[6] = {1, 2, 3, 4, 5, 6};  // 2 x 3
    float t[6];
    ASSERT_EQ(NvMathFloatMatrixTranspose(t, a, 2, 3), 0);
    const float tWant[6] = {1, 4, 2, 5, 3, 6};  // 3 x 2
    for (int k = 0; k < 6; ++k) EXPECT_EQ(t[k], tWant[k]);

    float p[4];
    // The last three arguments are the rows of the first matrix, the shared dimension and the
    // columns of the second: 1 + 4 + 9 = 14 is the first element.
    ASSERT_EQ(NvMathFloatMatrixMult(p, a, t, 2, 3, 2), 0);  // a a^T
    EXPECT_EQ(p[0], 14.0f);
    EXPECT_EQ(p[1], 32.0f);
    EXPECT_EQ(p[2], 32.0f);
    EXPECT_EQ(p[3], 77.0f);

    float s[6];
    ASSERT_EQ(NvMathFloatMatrixAdd(s, a, a, 2, 3), 0);
    EXPECT_EQ(s[5], 12.0f);

    // Row-pointer matrices are 1-based.
    double rows[3][4] = {};
    // Row 0 is null, so a loop that starts at 0 would dereference it.
    double* m[3] = {nullptr, rows[1], rows[2]};
    ASSERT_EQ(NvMathFloatToMatrix(m, a, 2, 3), 0);
    EXPECT_EQ(rows[1][1], 1.0);
    EXPECT_EQ(rows[2][3], 6.0);
    EXPECT_EQ(rows[1][0], 0.0) << "column 0 is not used";
    // A double that no float holds exactly, which shows that the way back narrows to single
    // precision.
    rows[2][2] = 0.1;
    float back[6];
    ASSERT_EQ(NvMathFloatFromMatrix(back, m, 2, 3), 0);
    EXPECT_EQ(back[4], 0.1f);
    EXPECT_EQ(back[0], 1.0f);
}

TEST(MathFloat, GaussJordanSolvesAndReportsSingular) {
    float a[9] = {2, 1, 0, 1, 3, 1, 0, 1, 4};
    float b[3] = {3, 5, 5};  // x = (1, 1, 1)
    // The right-hand side is overwritten with the solution.
    ASSERT_EQ(NvMathFloatGaussJ(a, 3, b, 1), 0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k], 1.0f, 1e-6f) << "single-precision elimination";

    NvLogSinkCapture log;
    log.Install();
    // The second row is twice the first, so the determinant 1 x 4 - 2 x 2 is 0 and elimination
    // runs out of pivots.
    float s[4] = {1, 2, 2, 4};
    float sb[2] = {1, 1};
    EXPECT_EQ(NvMathFloatGaussJ(s, 2, sb, 1), ENvSingularMatrix);
    EXPECT_TRUE(log.Contains("NvMathFloatGaussJ"));
    EXPECT_TRUE(log.Contains(": Singular Matrix\r\n"));
    ASSERT_FALSE(log.records.empty());
    EXPECT_EQ(log.records.back().text, "akl");
}

TEST(MathFloat, WeightedMean) {
    const float x[2] = {1, 2};
    const float w[2] = {1, 1};
    float out = 0;
    ASSERT_EQ(NvMathFloatWeightedMean(&out, x, 2, w), 0);
    EXPECT_EQ(out, 1.5f);

    NvLogSinkCapture log;
    log.Install();
    EXPECT_EQ(NvMathFloatWeightedMean(&out, x, 0, w), ENvInvalidArgument);
    EXPECT_TRUE(log.Contains("Invalide array size 0. Must be positive"));
    EXPECT_EQ(log.records.back().text, "akg,0");
    EXPECT_EQ(NvMathFloatWeightedMean(&out, nullptr, 2, w), ENvInvalidArgument);
    EXPECT_EQ(NvMathFloatWeightedMean(&out, x, 2, nullptr), ENvInvalidArgument)
        << "null weights are refused";
    // The weights cancel to 0, so the division by their sum cannot be carried out and the old
    // output must survive.
    const float zero[2] = {1, -1};
    out = 42;
    EXPECT_LT(NvMathFloatWeightedMean(&out, x, 2, zero), 0) << "weights summing to 0 have no mean";
    EXPECT_EQ(out, 42) << "output kept";
}

TEST(MathFloat, Log2) {
    EXPECT_NEAR(NvMathLog2(8.0), 3.0, 1e-15);
    EXPECT_NEAR(NvMathLog2(0.5), -1.0, 1e-15);
}

}  // namespace
