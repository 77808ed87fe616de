/*
 * Checks the fixed-point signal helpers on small hand-made buffers: unpacking two-bit samples,
 * packing spectra into nibbles or 16-bit values, choosing shifts, refining peaks, and generating
 * carriers and the code. Most tests walk a table of cases and name the failing one through
 * SCOPED_TRACE. The tests share no mutable state and can run in any order; the one link is
 * NvSineTable, which the first test pins down and the carrier test then uses as its reference.
 * Expected values are exact integers nearly everywhere, so a change in rounding, shift direction
 * or bit order shows up as a failure.
 */
#include "NvSampleFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "NvCaCode.h"

namespace {
namespace nvsampleformat_test {

namespace {

// The table holds three quarters of a turn at 1024 steps a turn, so a cosine can be read as entry
// k + 256 for k up to 512 without wrapping.
TEST(NvSineTable, FollowsTheTruncatedSineRule) {
    EXPECT_EQ(NvSineTable[256], 32766);
    EXPECT_EQ(NvSineTable[512], 0);
    EXPECT_EQ(NvSineTable[768], -32766);
    for (int i = 0; i < 769; ++i) {
        const double exact = 32766.0 * std::sin(2.0 * M_PI * i / 1024.0);
        // The 1e-9 nudge points away from zero, so a product that floating-point error leaves just
        // short of an integer is not truncated to the next one down.
        ASSERT_EQ(NvSineTable[i], static_cast<int>(std::trunc(exact + (exact > 0 ? 1e-9 : -1e-9))))
            << i;
    }
}

// Each 16-bit word holds eight samples of two bits, low byte first in the stream. Rows 0 to 3 come
// from the high byte and rows 4 to 7 from the low byte; a set bit means negative.
TEST(NvSnapUnpackColumns, BitPairsFillRowsInStreamOrder) {
    struct Case {
        const char* name;
        uint16_t word;
        int negativeRow;  // -1: none
        bool quadrature;
    };
    const Case cases[] = {
        {"zero word", 0x0000, -1, false},
        {"bit 8: in-phase of row 0", 0x0100, 0, false},
        {"bit 9: quadrature of row 0", 0x0200, 0, true},
        {"bit 0: in-phase of row 4", 0x0001, 4, false},
        {"bit 7: quadrature of row 7", 0x0080, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> stream(256 * 16, 0);
        // Column 5 = millisecond 5; offset s = 16 is byte 4 of the millisecond.
        stream[256 * 5 + 4] = static_cast<uint8_t>(c.word);
        stream[256 * 5 + 5] = static_cast<uint8_t>(c.word >> 8);
        std::vector<int32_t> columns(8 * 16 * 2, 0);
        // The last argument is a left shift of the sample value 3: here 3 << 2 gives 12, while the
        // next test passes 0 and gets 3.
        NvSnapUnpackColumns(stream.data(), columns.data(), 16, 0, 2);
        for (int r = 0; r < 8; ++r) {
            for (int col = 0; col < 16; ++col) {
                const int32_t* pair = &columns[2 * (16 * r + col)];
                const bool hit = col == 5 && r == c.negativeRow;
                ASSERT_EQ(pair[0], hit && !c.quadrature ? -12 : 12) << r << "," << col;
                ASSERT_EQ(pair[1], hit && c.quadrature ? -12 : 12) << r << "," << col;
            }
        }
    }
}

TEST(NvSnapUnpackColumns, StartsAtTheFirstMillisecond) {
    std::vector<uint8_t> stream(256 * 20, 0);
    stream[256 * 3 + 1] = 0x01;  // millisecond 3, offset 0: in-phase of row 0
    std::vector<int32_t> columns(8 * 16 * 2);
    NvSnapUnpackColumns(stream.data(), columns.data(), 0, 2, 0);
    EXPECT_EQ(columns[2 * 1], -3) << "millisecond 3 is column 1 from m0 = 2";
    EXPECT_EQ(columns[0], 3);
}

// The real part goes to the low nibble and the imaginary part to the high one. With shift 4, half
// a step (8) is added first: 127 becomes 135 >> 4 = 8, clamped to 7, and -129 becomes -121 >> 4 =
// -8, giving 0x87.
TEST(NvSnapNibbleRows, PackRoundsAndSaturatesUnpackSignExtends) {
    struct Case {
        const char* name;
        int16_t re, im;
        int shift;
        uint8_t byte;
    };
    const Case cases[] = {
        {"saturates both ways", 127, -129, 4, 0x87},
        {"rounds half up", 8, -9, 4, 0xf1},
        {"shift 0 adds no rounding", 3, -9, 0, 0x83},
        {"in range", -8, 7, 0, 0x78},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> in(2048, 0);
        in[2 * 10] = c.re;
        in[2 * 10 + 1] = c.im;
        std::vector<uint8_t> rows(3 * 1024, 0xee);
        NvSnapPackNibbleRow(in.data(), rows.data(), 1, c.shift);
        EXPECT_EQ(rows[1024 + 10], c.byte);
        EXPECT_EQ(rows[1024 + 11], 0);
        EXPECT_EQ(rows[0], 0xee) << "other rows untouched";
    }
    std::vector<uint8_t> rows(1024, 0);
    rows[3] = 0x87;
    std::vector<int32_t> out(2048);
    NvSnapUnpackNibbleRow(rows.data(), out.data(), 0, 11);
    EXPECT_EQ(out[6], 7 << 11);
    EXPECT_EQ(out[7], -8 * 2048);
}

// The estimate ignores a constant offset. An estimate of 8 against a default of 10 is accepted as
// the shift, but 4 against 10 is rejected and the default returned, while the estimate itself is
// still reported.
TEST(NvSnapRmsShift128, EstimatesLog2OfTheSpread) {
    struct Case {
        const char* name;
        int amplitude;  // alternating +-amplitude around a constant offset
        int offset;
        int defaultShift;
        int estimate, shift;
    };
    const Case cases[] = {
        {"spread 1024", 1024, 0, 10, 10, 10},
        {"spread 256 with an offset", 256, 5000, 10, 8, 8},
        {"too far from the default", 16, 0, 10, 4, 10},
        {"flat block gives the default", 0, 300, 10, 0, 10},
        {"flat block, small default", 0, 0, 3, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> spectra(128);
        for (int i = 0; i < 128; ++i)
            spectra[i] = static_cast<int16_t>(c.offset + (i % 2 ? c.amplitude : -c.amplitude));
        // An impossible starting value exposes a path that forgets to write the shift.
        int shift = -100;
        EXPECT_EQ(NvSnapRmsShift128(spectra.data(), c.defaultShift, &shift), c.estimate);
        EXPECT_EQ(shift, c.shift);
    }
}

// Works in place: two complex 32-bit values become four 16-bit ones in the first 8 bytes of the
// same buffer. The right shift rounds towards minus infinity, so with shift 2 the value 7 gives 1
// but -7 gives -2.
TEST(NvSnapNormaliseToInt16, PacksIntoTheFirstHalfShiftingLargeValues) {
    struct Case {
        const char* name;
        std::vector<int32_t> in;
        int shift;
        std::vector<int16_t> out;
    };
    const Case cases[] = {
        {"below 32768 unshifted", {32767, -32767, 5, -5}, 0, {32767, -32767, 5, -5}},
        {"32768 gives shift 2", {32768, -32768, 7, -7}, 2, {8192, -8192, 1, -2}},
        {"large values", {1 << 20, -(1 << 20), 0, 1}, 6, {16384, -16384, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> buffer = c.in;
        int shift = -1;
        EXPECT_EQ(NvSnapNormaliseToInt16(buffer.data(), 2, &shift), 0);
        EXPECT_EQ(shift, c.shift);
        std::vector<int16_t> packed(4);
        std::memcpy(packed.data(), buffer.data(), 8);
        EXPECT_EQ(packed, c.out);
    }
}

// The shift is the smallest that brings the OR of the magnitudes up to the target. For {3, 2} and
// target 100 the OR is 3: 3 << 5 = 96 falls short, 3 << 6 = 192 reaches it. With apply 0 the shift
// is returned but the values stay as they are.
TEST(NvNormaliseUp, ShiftsTowardsTheTarget) {
    struct Case {
        const char* name;
        std::vector<int16_t> values;
        int apply, target;
        int shift;
        std::vector<int16_t> after;
    };
    const Case cases[] = {
        {"all zero", {0, 0}, 32767, 8192, 0, {0, 0}},
        {"already at 8192", {8192, -3}, 32767, 8192, 0, {8192, -3}},
        {"largest magnitude 1", {1, -1}, 32767, 8192, 13, {8192, -8192}},
        {"not applied", {1, -1}, 0, 8192, 13, {1, -1}},
        {"-32768 counts as 32767", {-32768, 1}, 32767, 8192, 0, {-32768, 1}},
        {"own target", {3, 2}, 32767, 100, 6, {192, 128}},
        {"magnitudes are ORed", {4, 3}, 32767, 8192, 11, {8192, 6144}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> v = c.values;
        const int n = c.target == 8192 ? NvNormaliseUp8192(v.data(), 2, c.apply)
                                       : NvNormaliseUp(v.data(), 2, c.apply, c.target);
        EXPECT_EQ(n, c.shift);
        EXPECT_EQ(v, c.after);
    }
}

// For 3, 4, 1 the vertex lies at (3 - 1) / (2 x (3 - 8 + 1)) = -0.25. Three equal values have no
// curvature, and the result must then be 0 rather than a division by zero.
TEST(NvParabolicOffset, FindsTheVertex) {
    struct Case {
        double l, c, r;
        float offset;
    };
    const Case cases[] = {{1, 2, 1, 0.0f}, {2, 2, 2, 0.0f}, {3, 4, 1, -0.25f}, {1, 4, 3, 0.25f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.l << "," << c.c << "," << c.r);
        EXPECT_EQ(NvParabolicOffset(c.l, c.c, c.r), c.offset);
    }
}

// The position is index + 1 + offset, modulo 1024, with the parabola laid through fourth roots.
// Roots 0, 2, 3 put the vertex at +1.5, cut to +0.5, so index 1023 gives 1024.5 and wraps to 0.5.
TEST(NvSnapRefineCodePhase, WrapsNeighboursAndLimitsTheOffset) {
    struct Case {
        const char* name;
        int index;
        int left, centre, right;  // fourth roots 0, 2, 3 of 0, 16, 81
        float position;
    };
    const Case cases[] = {
        {"symmetric peak", 500, 16, 81, 16, 501.0f},
        {"offset 1.5 limited to +0.5", 10, 0, 16, 81, 11.5f},
        {"index 0 takes 1023 as its left", 0, 81, 16, 0, 0.5f},
        {"past 1024 wraps", 1023, 0, 16, 81, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> row(1024, 0);
        // Adding 1023 instead of subtracting 1 keeps the subscript non-negative at index 0.
        row[(c.index + 1023) % 1024] = static_cast<int16_t>(c.left);
        row[c.index] = static_cast<int16_t>(c.centre);
        row[(c.index + 1) % 1024] = static_cast<int16_t>(c.right);
        EXPECT_FLOAT_EQ(NvSnapRefineCodePhase(c.index, row.data()), c.position);
    }
}

TEST(NvCarrierNco, TurnsByTheRequestedStep) {
    std::vector<int16_t> out(2 * 64);
    // a = -0.5, b = 0: no rotation at all.
    EXPECT_EQ(NvCarrierNco(out.data(), -0.5f, 0.0f, 64), 0);
    for (int k = 0; k < 64; ++k) {
        ASSERT_EQ(out[2 * k], 32766);
        ASSERT_EQ(out[2 * k + 1], 0);
    }
    // a = 7.5, b = 0, 1024 samples: -1000 Hz at 1.024 MHz, a step of -64 units:
    // sample k sits at table index k, clockwise.
    std::vector<int16_t> turn(2 * 1024);
    // The return value is the 16-bit phase accumulator after the last sample, with 65536 units to
    // a turn. 1024 steps of -64 make one full turn, so it comes back to 0.
    const int final = NvCarrierNco(turn.data(), 7.5f, 0.0f, 1024);
    EXPECT_EQ(final, static_cast<int16_t>(-64 * 1024));
    for (int k : {1, 100, 256, 511}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(turn[2 * k], NvSineTable[k + 256]);
        EXPECT_EQ(turn[2 * k + 1], -NvSineTable[k]);
    }
    // Accumulator -32768 (k = 512) reads the last entry.
    EXPECT_EQ(turn[2 * 512], NvSineTable[768]);
}

TEST(NvCarrierNcoScaled, HasAmplitude1023) {
    std::vector<int16_t> out(2 * 1024);
    EXPECT_EQ(NvCarrierNcoScaled(out.data(), 0.5f, 8, 16), 0);
    EXPECT_EQ(out[0], 1023);
    EXPECT_EQ(out[1], 0);
    // a = 4.5, b = 8, 1024 samples: -(4 x 1.015625 / 8) / 1024 cycles a sample.
    const int step = NvCarrierNcoScaled(out.data(), 4.5f, 8, 1024);
    // Unlike NvCarrierNco, the value returned is the step per sample: -0.5078125 / 1024 x 65536 =
    // -32.5, truncated to -32. Over 1024 samples that is half a turn, enough for the peak search
    // below to meet full amplitude.
    EXPECT_EQ(step, static_cast<int>(-0.5078125 / 1024 * 65536));
    int peak = 0;
    for (int16_t v : out) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_EQ(peak, 1023);
}

TEST(NvCaCodeByTaps, GivesThePublishedFirstChips) {
    std::vector<int16_t> chips(NvCaChipsPerCode);
    EXPECT_EQ(NvCaCodeByTaps(32, chips.data()), 1);
    int octal = 0;
    // The first chip ends up as the highest of the ten bits, and a chip value of 1 counts as a
    // binary one. The leading 0 of the expected 01712 makes it an octal literal, 1111001010 in
    // binary.
    for (int i = 0; i < 10; ++i) octal = (octal << 1) | (chips[i] == 1);
    EXPECT_EQ(octal, 01712);
}

}  // namespace

}  // namespace nvsampleformat_test
}  // namespace
