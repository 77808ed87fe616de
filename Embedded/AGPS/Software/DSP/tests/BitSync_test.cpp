// Bit-edge search over 1-ms correlation streams made here: clean and noisy
// signals, carriers on and off the hypothesis grid, the refusals, and the
// hypothesis and histogram rules seen through crafted inputs.
#include "BitSync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NvMathFixed.h"
#include "NvMathFloat.h"
#include "support/NvBitSyncStream.h"

namespace {
namespace bitsync_test {

namespace {

using nvbitsync::EdgeError;
using nvbitsync::MakeStream;
using nvbitsync::StreamSpec;

// How many of n streams may go wrong when each does with probability p: the
// smallest k that more than k exceed with a probability below 1e-3 (the
// binomial tail). A working detector then fails a case in one noise
// realisation of a thousand, while a fault that raises the rate several
// times over still shows.
int Allowed(double p, int n) {
    double term = std::pow(1.0 - p, n);  // P(X = k), from k = 0
    double atMost = 0.0;
    for (int k = 0; k < n; ++k) {
        atMost += term;
        if (1.0 - atMost < 1e-3) return k;
        term *= p / (1.0 - p) * (n - k) / (k + 1.0);
    }
    return n;
}

class BitSync : public ::testing::Test {
protected:
    static void SetUpTestSuite() { NvMathTrigTablesInit(); }

    float Find(const std::vector<int8_t>& block, float residualHz, int32_t lengthMs, int16_t* flag,
               int32_t msPerValue = 1) {
        return NvBitSyncFindEdge(block.data(), 0, 2, residualHz, lengthMs, msPerValue,
                                 scratch_.data(), flag);
    }

    std::vector<uint8_t> scratch_ = std::vector<uint8_t>(NvBitSyncGetWorkPadSize());
};

}  // namespace

TEST_F(BitSync, WorkPadCoversTheLargestBlock) {
    EXPECT_GE(NvBitSyncGetWorkPadSize(), 18960u)
        << "the size the detection pads were laid out with";
    EXPECT_GE(NvBitSyncGetWorkPadSize(), 4u * 3072u) << "16-bit pairs of 3072 values";
}

TEST_F(BitSync, CleanSignalGivesItsEdge) {
    // Edges at every whole offset and between values; a peak in bin 0 whose
    // interpolation lands below 0 comes back plus 20 (19.6).
    std::vector<double> edges;
    for (int e = 0; e < 20; ++e) edges.push_back(e);
    for (double e : {0.5, 7.5, 12.25, 19.6, 0.3, 19.9}) edges.push_back(e);
    for (double edge : edges) {
        for (int32_t length : {1024, 3072}) {
            SCOPED_TRACE(::testing::Message() << "edge " << edge << " length " << length);
            StreamSpec s;
            s.edgeMs = edge;
            s.noise = false;
            s.amplitude = 40.0;
            s.carrierHz = 60.0;
            s.lengthMs = length;
            s.seed = static_cast<uint32_t>(edge * 100) + 1;
            int16_t flag = -1;
            const float got = Find(MakeStream(s), 60.0f, length, &flag);
            EXPECT_LT(EdgeError(got, edge), 0.1) << got;
            EXPECT_GE(got, 0.0f);
            EXPECT_LT(got, 20.05f);
            EXPECT_EQ(flag, 0);
        }
    }
}

// A stream is the same bytes from every compiler: its noise's I and Q were
// once drawn as two arguments, in the order each compiler chose, so a clang
// build met other noise than a gcc one (both take the one standard library).
TEST(BitSyncStream, TheSameSpecGivesTheSameBytesWithEveryCompiler) {
    StreamSpec s;
    s.edgeMs = 7 + (0.1 + 0.017);
    s.carrierHz = -230.0;
    s.cn0DbHz = 30.0;
    s.lengthMs = 1024;
    s.seed = 2391;
    uint64_t fnv = 1469598103934665603ull;
    for (int8_t b : MakeStream(s)) fnv = (fnv ^ static_cast<uint8_t>(b)) * 1099511628211ull;
    EXPECT_EQ(fnv, 0xc0fef78ba373e76bull);
}

TEST_F(BitSync, WhatMayGoWrongFollowsTheRate) {
    EXPECT_EQ(Allowed(0.0, 50), 0);
    EXPECT_EQ(Allowed(1e-5, 50), 0) << "P(X > 0) = 5e-4";
    EXPECT_EQ(Allowed(2e-3, 50), 2) << "P(X > 1) = 4.6e-3, P(X > 2) = 1.5e-4";
    EXPECT_EQ(Allowed(0.5, 50), 36);
}

// Each case's rate of edges beyond 0.5 ms, as bitsync-sweep --seeds 1000
// measured it (20,000 streams per C/N0, length and carrier placement; the
// rate of carriers off the grid, the higher one): the bounds below follow
// from it. None in 20,000 counts as 0, and there the worst error of any
// stream stayed at 0.39 ms or less. (No miss at all at 30 dB-Hz and 1024 ms
// held in only nine realisations of ten.)
struct Rate {
    double cn0;
    double miss1024;
    double miss3072;
};
constexpr Rate kMeasured[] = {
    {45.0, 0.0, 0.0},    {40.0, 1e-4, 0.0},    {35.0, 1e-4, 0.0},
    {30.0, 3.2e-3, 0.0}, {27.0, 1.9e-2, 4e-4}, {24.0, 8.3e-2, 5.8e-3},
};

TEST_F(BitSync, NoisyStreamsPerCn0) {
    // 50 seeds per C/N0 and length; each seed its own edge (a fraction of a
    // millisecond on odd seeds) and its own carrier, on the 20-Hz grid of the
    // caller's residual Doppler on even seeds, 10 Hz off it on odd ones.
    for (const Rate& rate : kMeasured) {
        const double cn0 = rate.cn0;
        for (int32_t length : {1024, 3072}) {
            int misses = 0, flagged = 0;
            double worst = 0;
            for (uint32_t seed = 0; seed < 50; ++seed) {
                StreamSpec s;
                s.edgeMs = (seed * 7) % 20 + (seed % 2 ? 0.1 + 0.017 * seed : 0.0);
                const float passed = -250.0f + 10.0f * static_cast<float>(seed);
                s.carrierHz = passed + (seed % 2 ? 10.0 : 0.0);
                s.cn0DbHz = cn0;
                s.lengthMs = length;
                s.seed =
                    seed * 977 + static_cast<uint32_t>(cn0) * 13 + static_cast<uint32_t>(length);
                int16_t flag = -1;
                const float edge = Find(MakeStream(s), passed, length, &flag);
                // Not wrapped: a peak in the last bin may interpolate a little past 20.
                EXPECT_TRUE(edge >= 0.0f && edge <= 21.0f && (flag == 0 || flag == 1))
                    << edge << " " << flag;
                const double error = EdgeError(edge, s.edgeMs);
                worst = std::max(worst, error);
                misses += error > 0.5;
                flagged += flag != 0;
            }
            std::printf(
                "%4.0f dB-Hz %4d ms: worst edge error %.2f ms, %d of 50 beyond 0.5 ms, %d "
                "flagged\n",
                cn0, length, worst, misses, flagged);
            SCOPED_TRACE(::testing::Message() << cn0 << " dB-Hz, " << length << " ms");
            const double p = length == 1024 ? rate.miss1024 : rate.miss3072;
            EXPECT_LE(misses, Allowed(p, 50)) << "edges beyond 0.5 ms, at a rate of " << p;
            if (cn0 >= 40.0) {
                // None of 20,000 streams flagged at 40 dB-Hz and above.
                EXPECT_EQ(flagged, 0) << "reliable at 40 dB-Hz and above";
            }
        }
    }
}

TEST_F(BitSync, NoiseAloneIsFlagged) {
    // Noise alone passes the flag's threshold in 0.97 % of 3072-ms streams
    // and in none of 20,000 1024-ms ones (bitsync-sweep --seeds 1000).
    for (int32_t length : {1024, 3072}) {
        int flagged = 0;
        for (uint32_t seed = 0; seed < 50; ++seed) {
            StreamSpec s;
            s.signal = false;
            s.lengthMs = length;
            s.seed = 4000 + seed;
            int16_t flag = -1;
            const float got = Find(MakeStream(s), 0.0f, length, &flag);
            flagged += flag == 1;
            EXPECT_GE(got, 0.0f);
            EXPECT_LE(got, 21.0f) << "within the four bins around the peak";
        }
        EXPECT_GE(flagged, 50 - Allowed(length == 1024 ? 0.0 : 9.7e-3, 50)) << length << " ms";
    }
}

TEST_F(BitSync, RefusalsLeaveTheFlagAlone) {
    StreamSpec s;
    s.noise = false;
    s.amplitude = 40.0;
    s.edgeMs = 7;
    s.lengthMs = 3072;
    const auto stream = MakeStream(s);
    struct Case {
        const char* name;
        float residualHz;
        int32_t lengthMs;
        int32_t msPerValue;
        bool refused;
    };
    const Case cases[] = {
        {"no milliseconds per value", 0.0f, 1024, 0, true},
        {"negative milliseconds per value", 0.0f, 1024, -1, true},
        {"more than one bit per value", 0.0f, 1024, 21, true},
        {"a whole bit per value", 0.0f, 1024, 20, false},
        {"below 1024 ms", 0.0f, 1023, 1, true},
        {"1024 ms", 0.0f, 1024, 1, false},
        // Hypotheses reach 40 Hz past the residual rounded to 10 Hz (truncated
        // first, halves up): 960 Hz still fits the multiplier, 970 Hz does not.
        {"residual 964.9 Hz", 964.9f, 1024, 1, false},
        {"residual 965 Hz", 965.0f, 1024, 1, true},
        {"residual -964.9 Hz", -964.9f, 1024, 1, false},
        {"residual -965 Hz", -965.0f, 1024, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NvLogSinkCapture log;
        log.Install();
        int16_t flag = 42;
        const float got = Find(stream, c.residualHz, c.lengthMs, &flag, c.msPerValue);
        if (c.refused) {
            EXPECT_EQ(got, 0.0f);
            EXPECT_EQ(flag, 42);
            EXPECT_TRUE(log.Traced("aBa") || log.Traced("aBc"));
        } else {
            EXPECT_NE(flag, 42) << "the search completed";
        }
    }
    int16_t flag = 42;
    EXPECT_EQ(NvBitSyncFindEdge(stream.data(), 0, 2, 0.0f, 1024, 1, nullptr, &flag), 0.0f);
    EXPECT_EQ(NvBitSyncFindEdge(nullptr, 0, 2, 0.0f, 1024, 1, scratch_.data(), &flag), 0.0f);
    EXPECT_EQ(flag, 42);
}

TEST_F(BitSync, LengthsUseTheFirst1024Or3072Milliseconds) {
    // The first 1024 ms have their edges at 5 ms, the rest at 15 ms: what a
    // call reads beyond its part would move the edge.
    StreamSpec early, late;
    early.edgeMs = 5;
    late.edgeMs = 15;
    early.cn0DbHz = late.cn0DbHz = 33;
    early.lengthMs = late.lengthMs = 4096;
    late.seed = 2;
    const auto a = MakeStream(early), b = MakeStream(late);
    std::vector<int8_t> mixed(a.begin(), a.begin() + 2048);
    mixed.insert(mixed.end(), b.begin() + 2048, b.end());

    int16_t flag1024 = -1, flag = -1;
    const float at1024 = Find(mixed, 0.0f, 1024, &flag1024);
    EXPECT_LT(EdgeError(at1024, 5.0), 0.5);
    // A block holding only the 1024 ms that are read (a sanitizer build sees any read past it).
    const std::vector<int8_t> first1024(mixed.begin(), mixed.begin() + 2 * 1024);
    for (int32_t length : {2048, 3071}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(Find(mixed, 0.0f, length, &flag), at1024) << "bit for bit the 1024-ms result";
        EXPECT_EQ(flag, flag1024);
        EXPECT_EQ(Find(first1024, 0.0f, length, &flag), at1024);
    }
    const float at3072 = Find(mixed, 0.0f, 3072, &flag);
    EXPECT_NE(at3072, at1024);
    EXPECT_EQ(Find(mixed, 0.0f, 4096, &flag), at3072);
}

TEST_F(BitSync, NoPositiveAccumulatorGivesBinZeroUnreliable) {
    const std::vector<int8_t> zeros(2 * 1024, 0);
    int16_t flag = -1;
    EXPECT_EQ(Find(zeros, 0.0f, 1024, &flag), 0.0f);
    EXPECT_EQ(flag, 1);
}

TEST_F(BitSync, FirstHypothesisWinsATieAndSetsTheGrid) {
    // Value 0 of the first third (phase 0 under every hypothesis) is the only
    // one in a window starting at offset 0: every hypothesis peaks at |v| in
    // bin 0. Value 338 lies only in the window starting at 319 (bin 19), its
    // magnitude after the rotation of the hypothesis that was kept shapes the
    // interpolation. The two other thirds are zero and add the first again.
    constexpr int kV = 100, kWr = 40, kWi = 20, kPosition = 338;
    std::vector<int8_t> block(2 * 1024, 0);
    block[0] = kV;
    block[2 * kPosition] = kWr;
    block[2 * kPosition + 1] = kWi;

    NvFixedComplex* table = nullptr;
    int32_t size = 0, q = 0, log2Size = 0;
    ASSERT_EQ(NvMathFixedGetExponentTable(&table, &size, &q, &log2Size), ENvOk);
    auto magnitudeAfter = [&](int step) {
        const NvFixedComplex e = table[(kPosition * step) & 0xFF];
        const int32_t re = (e.real * kWr - e.imaginary * kWi + 0x4000) >> 15;
        const int32_t im = (e.real * kWi + e.imaginary * kWr + 0x4000) >> 15;
        const int32_t a = std::abs(re), b = std::abs(im);
        return std::max(a, b) + ((3 * std::min(a, b)) >> 3);
    };
    // Phase steps (1/256 cycle per ms) of the five hypotheses, lowest first:
    // -R - 40 Hz to -R + 40 Hz, truncated toward zero, negative ones plus 256.
    struct Case {
        float residualHz;
        int steps[5];
    };
    const Case cases[] = {
        {0.0f, {246, 251, 0, 5, 10}},         // -40 to 40 Hz
        {123.7f, {216, 221, 226, 231, 236}},  // R = 120: -160 to -80 Hz
        {-123.7f, {20, 25, 30, 35, 40}},      // R = -120: 80 to 160 Hz
        {125.0f, {213, 218, 223, 228, 233}},  // R = 130 (halves go up): -170 to -90 Hz
        {-129.9f, {23, 28, 33, 38, 43}},      // truncated to -129, R = -130: 90 to 170 Hz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.residualHz);
        for (int h = 1; h < 5; ++h) {
            ASSERT_NE(magnitudeAfter(c.steps[0]), magnitudeAfter(c.steps[h]))
                << "the case tells hypothesis " << h << " from the first";
        }
        const double m = 3.0 * magnitudeAfter(c.steps[0]);
        // Peak in bin 0 with bin 19 above bin 1: points at -2..1.
        const double peak = 3.0 * kV;
        const double m1 = m, c1 = 0.0 + 2.0 * m1, m2 = 0.0 - peak, c2 = peak;
        const float expected = static_cast<float>((c2 - c1) / (m1 - m2));
        int16_t flag = -1;
        EXPECT_EQ(Find(block, c.residualHz, 1024, &flag), expected);
    }
}

}  // namespace bitsync_test
}  // namespace
