// Single-float solver, its integer arithmetic, the Kalman steps and the
// leading-zero count. Built with -frounding-math: the machine's own
// arithmetic, rounded toward zero, is the reference of the emulated one.
#include "MathUtilesFloat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "support/NvLogSinkCapture.h"
#include "MathUtilesSoftFloat.h"
#include "NvMathFloat.h"

namespace {

uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}
float Float(uint32_t b) {
    return std::bit_cast<float>(b);
}

// A normal float with a random significand, sign and a biased exponent in [lo, hi].
uint32_t RandomNormal(std::mt19937& rng, int lo, int hi, bool anySign = true) {
    // lo and hi have to stay within 1 to 254: a biased exponent of 0 would give zeros and
    // subnormals, 255 infinities and NaNs.
    const uint32_t e = std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    const uint32_t f = rng() & 0x007FFFFFu;
    const uint32_t s = anySign ? (rng() & 1u) << 31 : 0u;
    return s | (e << 23) | f;
}

// Rounding toward zero for the lifetime of the object.
class TowardZero {
public:
    // The current mode is read before it is changed, so the destructor puts back what was in
    // force, also when FAIL() leaves the test early.
    TowardZero() : saved_(std::fegetround()) { std::fesetround(FE_TOWARDZERO); }
    ~TowardZero() { std::fesetround(saved_); }

private:
    int saved_;
};

}  // namespace

TEST(SoftFloat, ProductIsTheMachineProductRoundedTowardZero) {
    std::mt19937 rng(1);
    TowardZero rz;
    for (int i = 0; i < 1000000; ++i) {
        // Exponents whose product stays normal.
        const uint32_t x = RandomNormal(rng, 64, 190);
        // The smallest product has the biased exponent 64 + 64 - 127 = 1, the largest 190 + 190 -
        // 127 = 253, or 254 with a carry from the significands, so neither end leaves the normal
        // range.
        const uint32_t y = RandomNormal(rng, 64, 190);
        // volatile forces the multiplication to happen at run time, under the rounding mode set
        // above. A product folded by the compiler could be rounded to nearest.
        volatile float fx = Float(x), fy = Float(y);
        const float expected = fx * fy;
        const uint32_t got = NvSoftFloatMul(x, y);
        // Bits are compared, not values, so an error in the last place counts. FAIL() returns from
        // the test, so a broken product reports one pair and not a million.
        if (got != Bits(expected)) {
            FAIL() << std::hexfloat << Float(x) << " * " << Float(y) << ": " << Float(got)
                   << " instead of " << expected;
        }
    }
    // These two are stated by hand because the machine cannot serve as the reference: IEEE
    // arithmetic gives -0.0 for both products.
    EXPECT_EQ(NvSoftFloatMul(Bits(-0.0f), Bits(3.0f)), 0u) << "a zero factor gives +0.0";
    EXPECT_EQ(NvSoftFloatMul(Bits(-2.0f), Bits(0.0f)), 0u);
}

TEST(SoftFloat, SameSignSumIsTheMachineSumRoundedTowardZero) {
    std::mt19937 rng(2);
    TowardZero rz;
    for (int i = 0; i < 1000000; ++i) {
        const uint32_t x = RandomNormal(rng, 40, 200);
        // Exponent gaps from 0 to beyond the significand's width.
        const int gap = std::uniform_int_distribution<int>(-30, 30)(rng);
        // x has an exponent from 40 to 200, so y stays within 10 to 230 and even a carry keeps the
        // sum normal. With a gap of 24 or more, the smaller operand lies wholly below the larger
        // one's last place and truncation drops it.
        const int ey = static_cast<int>((x >> 23) & 0xFF) + gap;
        const uint32_t y =
            (x & 0x80000000u) | (static_cast<uint32_t>(ey) << 23) | (rng() & 0x007FFFFFu);
        volatile float fx = Float(x), fy = Float(y);
        const float expected = fx + fy;
        const uint32_t got = NvSoftFloatAdd(x, y);
        if (got != Bits(expected)) {
            FAIL() << std::hexfloat << Float(x) << " + " << Float(y) << ": " << Float(got)
                   << " instead of " << expected;
        }
    }
}

TEST(SoftFloat, SumsWithZeroAndCancellation) {
    struct Case {
        const char* name;
        float x, y;
        uint32_t expected;
    };
    // Expected bits are written out because the zero rules differ from the machine's: 0.0 + -0.0
    // is +0.0 in IEEE rounding toward zero, while here the second operand comes back as it is. The
    // last two rows move the exponent both ways: 1 - 0.75 shifts up two places to 0.25, 1.5 + 1.5
    // shifts down one to 3.0.
    const Case cases[] = {
        {"zero first gives the second, sign and all", 0.0f, -0.0f, Bits(-0.0f)},
        {"negative zero first", -0.0f, 2.5f, Bits(2.5f)},
        {"zero second gives the first", -7.0f, 0.0f, Bits(-7.0f)},
        {"exact cancellation is +0.0", -1.25f, 1.25f, 0u},
        {"opposite signs renormalise", 1.0f, -0.75f, Bits(0.25f)},
        {"carry into the next exponent", 1.5f, 1.5f, Bits(3.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NvSoftFloatAdd(Bits(c.x), Bits(c.y)), c.expected);
    }
}

// Distance of r from the exact 1/p in units in the last place of 1/p.
double ReciprocalUlps(uint32_t p, uint32_t r) {
    // Double precision carries 29 more significand bits than float, so the rounding of this
    // quotient does not matter to the count.
    const double exact = 1.0 / static_cast<double>(Float(p));
    int e = 0;
    std::frexp(exact, &e);
    // frexp returns a fraction in [0.5, 1), so a float of that size has its last place at 2^(e -
    // 24). For p = 3, 1/p is 0.667 x 2^-1, e is -1 and the unit is 2^-25.
    return std::fabs(static_cast<double>(Float(r)) - exact) / std::ldexp(1.0, e - 24);
}

TEST(SoftFloat, ReciprocalWithinThreeUnitsInTheLastPlace) {
    // Every significand once (the exponent only moves the result's exponent),
    // then random exponents and signs. The seed's correction rounds shrink the
    // error by 2^-8 each, and a result below 2^23 is shifted up one place, so
    // up to 3 units remain (just above a power of two).
    double worst = 0.0;
    int64_t beyondTwo = 0;
    for (uint32_t f = 0; f <= 0x007FFFFFu; ++f) {
        // Biased exponent 127 puts p in [1, 2), so the reciprocals lie in (0.5, 1].
        const uint32_t p = (127u << 23) | f;
        const double ulps = ReciprocalUlps(p, NvSoftFloatReciprocal(p));
        worst = std::max(worst, ulps);
        beyondTwo += ulps > 2.0;
    }
    std::mt19937 rng(3);
    for (int i = 0; i < 200000; ++i) {
        // A reciprocal has the biased exponent 253 - e, or 254 - e for a power of two. With e from
        // 2 to 252 that is 1 to 252, so the results stay normal and the unit computed above
        // applies.
        const uint32_t p = RandomNormal(rng, 2, 252);
        const uint32_t r = NvSoftFloatReciprocal(p);
        worst = std::max(worst, ReciprocalUlps(p, r));
        EXPECT_EQ(r & kNvSoftFloatSign, p & kNvSoftFloatSign);
    }
    std::printf("reciprocal: worst %.3f ulp of 1/p; %lld of 2^23 significands beyond 2 ulp\n",
                worst, static_cast<long long>(beyondTwo));
    EXPECT_LT(worst, 3.0);
    // 1/3 one unit below the nearest, as the solver's own cases need.
    EXPECT_EQ(NvSoftFloatReciprocal(Bits(3.0f)), 0x3EAAAAAAu);
    EXPECT_EQ(NvSoftFloatReciprocal(Bits(-0.25f)), Bits(-4.0f));
}

TEST(FloatReciprocalTable, Ends) {
    // Entry t is 2^31 / (256 + t) with the remainder dropped: 2^31 / 256 is exactly 2^23, and 2^31
    // / 511 leaves a remainder of 16.
    EXPECT_EQ(NvFloatReciprocalTable[0], 8388608u);
    EXPECT_EQ(NvFloatReciprocalTable[255], 4202512u);
    for (uint32_t t = 0; t < 256; ++t)
        EXPECT_EQ(NvFloatReciprocalTable[t], 2147483648u / (256 + t)) << t;
}

TEST(CountLeadingZeros, MatchesTheStandardCount) {
    // Walks each value of one byte through the four positions, first with zeros below it and then
    // with ones. Lower bits may change the count only when the byte is zero: v = 1 in byte 2 gives
    // 15 for both 0x10000 and 0x1FFFF, but v = 0 gives 32 and then 16.
    for (int byte = 0; byte < 4; ++byte) {
        for (uint32_t v = 0; v < 256; ++v) {
            const uint32_t x = v << (8 * byte);
            ASSERT_EQ(NvCountLeadingZeros(x), std::countl_zero(x)) << std::hex << x;
            const uint32_t filled = x | ((1u << (8 * byte)) - 1);  // lower bytes all ones
            ASSERT_EQ(NvCountLeadingZeros(filled), std::countl_zero(filled)) << std::hex << filled;
        }
    }
    std::mt19937 rng(4);
    for (int i = 0; i < 1000000; ++i) {
        // The random shift of 0 to 31 spreads the bit lengths; unshifted draws would have their
        // top bit set half of the time and seldom reach the long counts.
        const uint32_t x = rng() >> (rng() & 31);
        ASSERT_EQ(NvCountLeadingZeros(x), std::countl_zero(x)) << std::hex << x;
    }
    EXPECT_EQ(NvCountLeadingZeros(0), 32);
    EXPECT_EQ(NvCountLeadingZeros(1), 31);
    EXPECT_EQ(NvCountLeadingZeros((1u << 24) - 1), 8);
    EXPECT_EQ(NvCountLeadingZeros(1u << 31), 0);
}

TEST(MatInvFloat, ExactCases) {
    struct Case {
        const char* name;
        int n, m;
        std::vector<float> a, b;
        NvStatus status;
        std::vector<uint32_t> x;  // bit patterns of B afterwards
    };
    const Case cases[] = {
        {"1/3 one unit below the nearest", 1, 1, {3.0f}, {1.0f}, ENvOk, {0x3EAAAAAAu}},
        {"diagonal: signed zeros from a zero first operand and a zero factor",
         2,
         2,
         {4.0f, 0.0f, 0.0f, 2.0f},
         {1.0f, 0.0f, 0.0f, 1.0f},
         ENvOk,
         {Bits(0.25f), Bits(-0.0f), Bits(0.0f), Bits(0.5f)}},
        {"pivot of exactly 2^-13 is taken", 1, 1, {1.0f / 8192.0f}, {1.0f}, ENvOk, {Bits(8192.0f)}},
        {"pivot of 1e-4 is refused", 1, 1, {1e-4f}, {1.0f}, ENvInvalidArgument, {Bits(1.0f)}},
        {"2 x 2 system",
         2,
         1,
         {2.0f, 1.0f, 1.0f, 3.0f},
         {3.0f, 5.0f},
         ENvOk,
         {0x3F4CCCCCu, 0x3FB33333u}},
    };
    // The solver overwrites B with the solution, so it gets copies. In the refused case B has to
    // keep its 1.0, as 1e-4 is below 2^-13, about 1.22e-4. The 2 x 2 system has the exact answer
    // 0.8 and 1.4; the expected bits are those of truncating arithmetic, the first one unit below
    // the float nearest to 0.8.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> a = c.a, b = c.b;
        ASSERT_EQ(NvMatInvFloat(a.data(), c.n, b.data(), c.m), c.status);
        for (size_t i = 0; i < c.x.size(); ++i) {
            EXPECT_EQ(Bits(b[i]), c.x[i]) << "element " << i << ": " << b[i];
        }
    }
    // Ties the two bit patterns to readable decimals. EXPECT_FLOAT_EQ allows four units in the
    // last place, so the exact check is the bit comparison in the loop.
    EXPECT_FLOAT_EQ(Float(0x3F4CCCCCu), 0.79999995f);
    EXPECT_FLOAT_EQ(Float(0x3FB33333u), 1.39999998f);
}

TEST(MatInvFloat, RefusesBadSizes) {
    // The arrays hold one element each, so the sizes must be refused before any element is read,
    // above all the one past the maximum.
    float a[1] = {2.0f}, b[1] = {1.0f};
    EXPECT_EQ(NvMatInvFloat(a, 0, b, 1), ENvInvalidArgument);
    EXPECT_EQ(NvMatInvFloat(a, 1, b, -1), ENvInvalidArgument);
    EXPECT_EQ(NvMatInvFloat(a, kNvMatInvFloatMaxN + 1, b, 1), ENvInvalidArgument);
    EXPECT_EQ(b[0], 1.0f) << "nothing computed";
}

// Solves in long double with partial pivoting; returns false when singular.
bool SolveLong(std::vector<long double> a, int n, std::vector<long double>& b, int m) {
    // Gauss-Jordan elimination on row-major matrices: step k clears column k above and below the
    // pivot, which leaves a diagonal matrix and needs no back substitution. a is a by-value copy,
    // while b is n x m and becomes the solution.
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(a[i * n + k]) > std::fabs(a[p * n + k])) p = i;
        // Only an exact zero counts as singular. Nearly singular matrices pass, and the caller
        // sorts them out by their condition number.
        if (a[p * n + k] == 0) return false;
        for (int j = 0; j < n; ++j) std::swap(a[k * n + j], a[p * n + j]);
        for (int j = 0; j < m; ++j) std::swap(b[k * m + j], b[p * m + j]);
        for (int i = 0; i < n; ++i) {
            if (i == k) continue;
            // Taken before the row is changed, because the loop below overwrites a[i * n + k] when
            // j reaches k.
            const long double f = a[i * n + k] / a[k * n + k];
            for (int j = 0; j < n; ++j) a[i * n + j] -= f * a[k * n + j];
            for (int j = 0; j < m; ++j) b[i * m + j] -= f * b[k * m + j];
        }
    }
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < m; ++j) b[k * m + j] /= a[k * n + k];
    return true;
}

TEST(MatInvFloat, AgreesWithALongDoubleSolveWithinTheConditionBound) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    double worstRatio = 0.0;
    for (int trial = 0; trial < 3000; ++trial) {
        const int n = 1 + trial % 12;
        // m follows from n, since 3 divides 12: n = 5 always runs with m = 2.
        const int m = 1 + trial % 3;
        // Scaled rows make a spread of condition numbers.
        std::vector<float> a(n * n), b(n * m);
        for (int i = 0; i < n; ++i) {
            const float scale = std::ldexp(1.0f, std::uniform_int_distribution<int>(-6, 6)(rng));
            for (int j = 0; j < n; ++j) a[i * n + j] = u(rng) * scale;
        }
        for (float& v : b) v = u(rng);

        std::vector<long double> al(a.begin(), a.end()), x(b.begin(), b.end());
        // Solving against the identity gives the inverse, which is needed only for the condition
        // number.
        std::vector<long double> inverse(n * n, 0.0L);
        for (int i = 0; i < n; ++i) inverse[i * n + i] = 1.0L;
        if (!SolveLong(al, n, x, m) || !SolveLong(al, n, inverse, n)) continue;
        // Both norms are the largest row sum of absolute values, and their product is the
        // condition number in that norm.
        long double normA = 0, normInv = 0;
        for (int i = 0; i < n; ++i) {
            long double ra = 0, ri = 0;
            for (int j = 0; j < n; ++j) {
                ra += std::fabs(al[i * n + j]);
                ri += std::fabs(inverse[i * n + j]);
            }
            normA = std::max(normA, ra);
            normInv = std::max(normInv, ri);
        }
        const double kappa = static_cast<double>(normA * normInv);
        if (kappa > 1e5) continue;  // a pivot would fall below 2^-13 long before

        std::vector<float> af = a, bf = b;
        // Systems refused for a small pivot are left out, so the bound covers only solutions the
        // solver reported as good.
        if (NvMatInvFloat(af.data(), n, bf.data(), m) != ENvOk) continue;
        for (int j = 0; j < m; ++j) {
            long double err = 0, size = 0;
            for (int i = 0; i < n; ++i) {
                err = std::max(err, std::fabs(bf[i * m + j] - x[i * m + j]));
                size = std::max(size, std::fabs(x[i * m + j]));
            }
            const double ratio =
                static_cast<double>(err / size) / (n * kappa * std::ldexp(1.0, -23));
            worstRatio = std::max(worstRatio, ratio);
        }
    }
    std::printf("single-float solver: worst error %.3f x n x condition x 2^-23\n", worstRatio);
    EXPECT_LT(worstRatio, 4.0) << "truncating arithmetic: a few units of the first-order bound";
}

// Its "Singular Matrix" report is tested with the common library.
TEST(MathFloatGaussJ, GivesTheSolversBits) {
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int n = 1; n <= 6; ++n) {
        std::vector<float> a(n * n), b(n * 2);
        for (float& v : a) v = u(rng);
        // Moves the diagonal to between 2 and 4 while the other entries stay within 1, which
        // favours usable pivots: a refused matrix would end the test at the assertions below.
        for (int i = 0; i < n; ++i) a[i * n + i] += 3.0f;
        for (float& v : b) v = u(rng);
        // Copied before the first call, since each solver writes its answer over b.
        std::vector<float> a2 = a, b2 = b;
        ASSERT_EQ(NvMathFloatGaussJ(a.data(), n, b.data(), 2), ENvOk);
        ASSERT_EQ(NvMatInvFloat(a2.data(), n, b2.data(), 2), ENvOk);
        for (int i = 0; i < n * 2; ++i)
            EXPECT_EQ(Bits(b[i]), Bits(b2[i])) << "the same bits as the solver";
    }
}

// ---- Kalman steps ------------------------------------------------------------

namespace {

using Mat = std::vector<double>;

// Row-major product of an r x k and a k x c matrix. Sizes are not stored in Mat, so the caller has
// to pass them in this order.
Mat Mul(const Mat& a, const Mat& b, int r, int k, int c) {
    Mat out(r * c, 0.0);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j)
            for (int t = 0; t < k; ++t) out[i * c + j] += a[i * k + t] * b[t * c + j];
    return out;
}
Mat Transpose(const Mat& a, int r, int c) {
    Mat out(r * c);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) out[j * r + i] = a[i * c + j];
    return out;
}
std::vector<float> ToFloat(const Mat& m) {
    return std::vector<float>(m.begin(), m.end());
}
Mat ToDouble(const std::vector<float>& m) {
    return Mat(m.begin(), m.end());
}

// A random symmetric positive definite n x n matrix, stored as floats and read back.
Mat RandomCovariance(std::mt19937& rng, int n, double scale) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Mat g(n * n);
    for (double& v : g) v = u(rng);
    Mat p = Mul(g, Transpose(g, n, n), n, n, n);
    // G G^T alone may be singular; adding 0.5 to the diagonal lifts each eigenvalue to at least
    // 0.5 before scaling.
    for (int i = 0; i < n; ++i) p[i * n + i] += 0.5;
    // Rounding to float here makes the later ToFloat exact, so the reference and the tested
    // routine start from the same numbers.
    for (double& v : p) v = static_cast<float>(v * scale);
    return p;
}

// Largest error over largest wanted element, not element by element, so an entry that nearly
// cancels does not dominate: {100, 0.001} against {100, 0} gives 1e-5. want needs a nonzero
// element.
double MaxRelativeError(const std::vector<float>& got, const Mat& want) {
    double size = 0, err = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        size = std::max(size, std::fabs(want[i]));
        err = std::max(err, std::fabs(got[i] - want[i]));
    }
    return err / size;
}

// A work pad with guard bytes behind it that no routine may touch.
struct Pad {
    // The initialiser's bytes is the parameter, not the member. Routines are told size, without
    // the 64 guard bytes, so a write just past the promised pad changes the 0xA5 pattern.
    explicit Pad(int32_t bytes) : size(bytes), bytes(bytes + 64, 0xA5) {}
    uint8_t* data() { return bytes.data(); }
    bool GuardIntact() const {
        return std::all_of(bytes.begin() + size, bytes.end(), [](uint8_t b) { return b == 0xA5; });
    }
    int32_t size;
    std::vector<uint8_t> bytes;
};

}  // namespace

TEST(KalmanFloat, AgreeWithDoublePrecisionProducts) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double worstGain = 0, worstUpdate = 0, worstPredict = 0, worstVec = 0;
    for (int n = 1; n <= 12; ++n) {
        for (int m = 1; m <= 4; ++m) {
            const Mat P = RandomCovariance(rng, n, 100.0);
            const Mat R = RandomCovariance(rng, m, 5.0);
            Mat H(m * n), A(n * n), v(n);
            for (double& x : H) x = static_cast<float>(u(rng));
            for (double& x : A) x = static_cast<float>(u(rng));
            for (double& x : v) x = static_cast<float>(u(rng));
            const Mat Q = RandomCovariance(rng, n, 0.1);
            // Room for two squares of the larger dimension and one n x m matrix of floats, plus 8
            // spare bytes. m can exceed n here, hence the maximum. For n = 12 and m = 1 this is 4
            // x 300 + 8 = 1,208.
            Pad pad(4 * (2 * std::max(n, m) * std::max(n, m) + n * m) + 8);

            // K = P H^T S^-1 with S = H P H^T + R, solved in long double.
            const Mat PHt = Mul(P, Transpose(H, m, n), n, n, m);
            Mat S = Mul(H, PHt, m, n, m);
            for (int i = 0; i < m * m; ++i) S[i] += R[i];
            std::vector<long double> St(m * m), rhs(m * n);
            // SolveLong divides from the left, but K S = P H^T has S on the right. Transposing
            // both sides gives S^T K^T = (P H^T)^T, whose m x n solution is turned back into K
            // below.
            const Mat StD = Transpose(S, m, m), PHtT = Transpose(PHt, n, m);
            std::copy(StD.begin(), StD.end(), St.begin());
            std::copy(PHtT.begin(), PHtT.end(), rhs.begin());
            ASSERT_TRUE(SolveLong(St, m, rhs, n));
            const Mat K = Transpose(Mat(rhs.begin(), rhs.end()), m, n);

            // Filled with -1 so that an element the routine failed to write shows up as a large
            // error.
            std::vector<float> k(n * m, -1.0f);
            const auto p = ToFloat(P), h = ToFloat(H), r = ToFloat(R);
            ASSERT_EQ(NvKalmanGainFloat(k.data(), p.data(), h.data(), r.data(), n, m, pad.data(),
                                        pad.size),
                      ENvOk);
            worstGain = std::max(worstGain, MaxRelativeError(k, K));

            // The reference P - K H P uses the single-precision gain just computed, not K, so the
            // gain's own error is not charged to the covariance update.
            const Mat KH = Mul(ToDouble(k), H, n, m, n);
            Mat updated = Mul(KH, P, n, n, n);
            for (int i = 0; i < n * n; ++i) updated[i] = P[i] - updated[i];
            // The update works in place, so p itself stays intact for the prediction below.
            std::vector<float> pu = p;
            ASSERT_EQ(
                NvKalmanCovUpdateFloat(pu.data(), k.data(), h.data(), n, m, pad.data(), pad.size),
                ENvOk);
            worstUpdate = std::max(worstUpdate, MaxRelativeError(pu, updated));

            // Prediction starts from the original P, not the updated one: A P A^T + Q.
            Mat predicted = Mul(A, Mul(P, Transpose(A, n, n), n, n, n), n, n, n);
            for (int i = 0; i < n * n; ++i) predicted[i] += Q[i];
            std::vector<float> out(n * n);
            const auto a = ToFloat(A), q = ToFloat(Q);
            ASSERT_EQ(NvKalmanCovPredictFloat(out.data(), p.data(), a.data(), q.data(), n,
                                              pad.data(), pad.size),
                      ENvOk);
            worstPredict = std::max(worstPredict, MaxRelativeError(out, predicted));

            std::vector<float> av(n);
            const auto vf = ToFloat(v);
            ASSERT_EQ(NvMatVecMultiplyFloat(av.data(), a.data(), vf.data(), n), ENvOk);
            worstVec = std::max(worstVec, MaxRelativeError(av, Mul(A, v, n, n, 1)));
            EXPECT_TRUE(pad.GuardIntact()) << n << " x " << m;
        }
    }
    std::printf("Kalman against double: gain %.2e, update %.2e, predict %.2e, A v %.2e\n",
                worstGain, worstUpdate, worstPredict, worstVec);
    EXPECT_LT(worstGain, 1e-4) << "single precision through a well-conditioned innovation matrix";
    EXPECT_LT(worstUpdate, 1e-4) << "single-precision products and one subtraction";
    EXPECT_LT(worstPredict, 1e-5) << "single-precision products";
    EXPECT_LT(worstVec, 1e-5) << "single-precision products";
}

TEST(KalmanFloat, PadTooSmallFailsBeforeAnyWork) {
    const int n = 12, m = 1;
    std::vector<float> p(n * n, 0.0f), h(m * n, 1.0f), r(m * m, 1.0f), a(n * n, 0.0f),
        q(n * n, 0.0f);
    // With P the identity and H all ones, the innovation is 12 + 1 = 13, far from singular. A
    // failing gain can therefore only come from the pad size.
    for (int i = 0; i < n; ++i) p[i * n + i] = a[i * n + i] = 1.0f;
    // The gain takes 4 x 144, 48 and 4 x 144 bytes: 1,200.
    struct Case {
        const char* name;
        int32_t padBytes;
        NvStatus gain, squares;  // the covariance steps take 2 x 4 x 144 = 1,152
    };
    const Case cases[] = {
        {"600 bytes", 600, ENvGeneralFailure, ENvGeneralFailure},
        {"one byte short of the covariance steps", 1151, ENvGeneralFailure, ENvGeneralFailure},
        {"enough for the covariance steps only", 1152, ENvGeneralFailure, ENvOk},
        {"one byte short of the gain", 1199, ENvGeneralFailure, ENvOk},
        {"exactly enough", 1200, ENvOk, ENvOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pad pad(c.padBytes);
        // The true gain is 1/13 in each element, so -7 cannot be mistaken for a result.
        std::vector<float> k(n * m, -7.0f);
        EXPECT_EQ(
            NvKalmanGainFloat(k.data(), p.data(), h.data(), r.data(), n, m, pad.data(), pad.size),
            c.gain);
        if (c.gain != ENvOk) {
            EXPECT_TRUE(std::all_of(k.begin(), k.end(), [](float v) { return v == -7.0f; }))
                << "K not written";
        }
        std::vector<float> pu = p;
        // At 1,152 and 1,199 bytes the gain has failed and k still holds -7. That does no harm, as
        // only the status is checked when this step succeeds.
        EXPECT_EQ(NvKalmanCovUpdateFloat(pu.data(), k.data(), h.data(), n, m, pad.data(), pad.size),
                  c.squares);
        std::vector<float> out(n * n, -7.0f);
        EXPECT_EQ(NvKalmanCovPredictFloat(out.data(), p.data(), a.data(), q.data(), n, pad.data(),
                                          pad.size),
                  c.squares);
        if (c.squares != ENvOk) {
            EXPECT_EQ(pu, p) << "P not changed";
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == -7.0f; }))
                << "out not written";
        }
        EXPECT_TRUE(pad.GuardIntact());
    }
}

TEST(KalmanFloat, SingularInnovationLeavesTheGainUntouched) {
    const int n = 2, m = 2;
    const float p[4] = {1, 0, 0, 1};
    const float h[4] = {1, 1, 1, 1};  // H P H^T has rank 1
    // Without measurement noise the innovation stays {2, 2, 2, 2}, whose determinant is 0.
    const float r[4] = {0, 0, 0, 0};
    float k[4] = {-7, -7, -7, -7};
    // By the sizing used above the gain needs 4 x (2 x 4 + 4) = 48 bytes, so the pad cannot be the
    // reason for the failure.
    Pad pad(256);
    NvLogSinkCapture log;
    // Installed before the call so that the trace line checked at the end is captured.
    log.Install();
    EXPECT_EQ(NvKalmanGainFloat(k, p, h, r, n, m, pad.data(), pad.size), ENvSingularMatrix);
    EXPECT_EQ(k[0], -7.0f);
    EXPECT_TRUE(log.Traced("aKg,-56"));
}
