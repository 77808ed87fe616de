/*
 * Checks the integer vector routines on small inputs whose results can be worked out by hand, and
 * compares some of them with a plain form or with products computed in the test. Data is mostly
 * interleaved pairs, real part first, in flat buffers. Many outputs start with a marker value, so
 * a test sees both what was written and what was left alone. Several cases pin down side effects
 * that callers may depend on, such as wrapping, carries between neighbours, rounded-up counts and
 * work in place. Each test builds its own data, so their order does not matter.
 */
#include "NvDspVector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "NvDspReference.h"

namespace {
namespace nvdspvector_test {

namespace {

// A positive Doppler gives a negative drift. A null result pointer is refused with -1.
TEST(NvDopplerToCodeDrift, ConvertsHertzToChipsPerMillisecond) {
    float drift = 0;
    ASSERT_EQ(NvDopplerToCodeDrift(&drift, 1000.0f), 0);
    EXPECT_NEAR(drift, -6.489e-4f, 1e-7f) << "single-precision product of the two constants";
    EXPECT_EQ(NvDopplerToCodeDrift(nullptr, 1000.0f), -1);
}

TEST(NvBufferShift, MovesBytesAndZeroFills) {
    struct Case {
        const char* name;
        bool down;
        int length, a;
        int result;
        std::vector<uint8_t> expected;
    };
    // Shifting by the whole length is valid and clears the output. A shift beyond the length or
    // below zero returns -1 before anything is written, which the surviving 9s show.
    const Case cases[] = {
        {"down by 1", true, 4, 1, 0, {2, 3, 4, 0}},
        {"up by 1", false, 4, 1, 0, {0, 1, 2, 3}},
        {"down by all", true, 4, 4, 0, {0, 0, 0, 0}},
        {"down by 5 of 4", true, 4, 5, -1, {9, 9, 9, 9}},
        {"up by 5 of 4", false, 4, 5, -1, {9, 9, 9, 9}},
        {"negative shift", true, 4, -1, -1, {9, 9, 9, 9}},
    };
    const uint8_t data[4] = {1, 2, 3, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(4, 9);
        const int rc = c.down ? NvBufferShiftDown(out.data(), data, c.length, c.a)
                              : NvBufferShiftUp(out.data(), data, c.length, c.a);
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(out, c.expected);
    }
    // Working in place is refused, unlike in several other routines tested here, and so is a null
    // pointer on either side.
    uint8_t same[4] = {1, 2, 3, 4};
    EXPECT_EQ(NvBufferShiftDown(same, same, 4, 1), -1) << "the same buffer";
    EXPECT_EQ(NvBufferShiftUp(nullptr, data, 4, 1), -1);
    EXPECT_EQ(NvBufferShiftUp(same, nullptr, 4, 1), -1);
}

TEST(NvDspGatherTaps, GathersScalesAndCountsLoudPairs) {
    // Sub-blocks 6 bytes apart; pairs at sub-blocks 1 and 2.
    const int8_t base[] = {0, 0, 0, 0, 0, 0, -128, 100, 0, 0, 0, 0, 5, -3, 0, 0, 0, 0};
    // Each pair comes out swapped and multiplied by 64: (-128, 100) becomes (6400, -8192) and (5,
    // -3) becomes (-192, 320). The zeros over the initial 99 show that the remaining places are
    // written too.
    std::vector<int16_t> out(8, 99);
    // The third byte, 127, is the loudness limit. The part -128 has magnitude 128, which does not
    // fit a signed byte, so it has to be widened before the comparison.
    const uint32_t packedBytes = 2u | (4u << 8) | (127u << 16);
    // The low half is the first sub-block and the high half the distance in bytes, so the pairs
    // are read at offsets 6 and 12.
    const uint32_t packedIndex = 1u | (6u << 16);
    EXPECT_EQ(NvDspGatherTaps(base, out.data(), packedBytes, packedIndex), 1) << "128 exceeds 127";
    EXPECT_EQ(out, (std::vector<int16_t>{6400, -8192, -192, 320, 0, 0, 0, 0}));
}

TEST(NvDspMagnitudeAccumulate, AddsTheCheapMagnitudeAndMarksOverflow) {
    struct Case {
        const char* name;
        int16_t re, im, start, shift;
        int16_t expected;
    };
    // The magnitude agrees with the larger part plus three eighths of the smaller, rounded down: 4
    // + 9/8 gives 5, and 100 + 300/8 gives 137. Overflow is replaced by 32000, not clamped to
    // 32767: 5000 + 30000 = 35000 is stored as 32000.
    const Case cases[] = {
        {"(3, -4) is 5", 3, -4, 0, 0, 5},
        {"shifted", 3, -4, 0, 2, 20},
        {"-32768 part marks 32000", -32768, 0, 0, 0, 32000},
        {"sum above 32767 marks 32000", 30000, 0, 5000, 0, 32000},
        {"onto an earlier value", 100, 100, 7, 0, 7 + 100 + 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int16_t acc[1] = {c.start};
        const int16_t src[2] = {c.re, c.im};
        NvDspMagnitudeAccumulate(acc, src, static_cast<uint32_t>(c.shift), 1u);
        EXPECT_EQ(acc[0], c.expected);
    }
}

TEST(NvDspMagnitudeAccumulateCircular, RotatesTheSourceByTheCodeShift) {
    std::vector<int16_t> src(2048, 0);
    // With a zero imaginary part the magnitude is the real part, so each sum names the source pair
    // it came from.
    for (int k = 0; k < 1024; ++k) src[2 * k] = static_cast<int16_t>(k + 1);  // magnitude k + 1
    struct Case {
        int s;
        int entry, sourcePair;
    };
    const Case cases[] = {{1, 0, 1023}, {1, 1, 0},    {-1, 0, 1},         {-1, 1023, 0},
                          {0, 5, 5},    {1023, 0, 1}, {-1023, 1023, 1022}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "s " << c.s << " entry " << c.entry);
        std::vector<int16_t> acc(1024, 0);
        NvDspMagnitudeAccumulateCircular(acc.data(), src.data(), c.s, 0);
        EXPECT_EQ(acc[c.entry], c.sourcePair + 1);
        // Entry i receives pair i - s, modulo 1024. Adding 1024 first keeps the dividend positive,
        // as % in C++ takes the sign of the dividend: s = 1023 at entry 0 gives pair 1.
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(acc[i], ((i - c.s + 1024) % 1024) + 1) << i;
    }
}

TEST(NvDspMagnitudeAccumulateCircular, ZeroShiftAddsPairsAsOneWord) {
    std::vector<int16_t> src(2048, 0), acc(1024, 0);
    src[0] = -32768;  // entry 0: magnitude 32768, replaced by 32000
    src[2] = 10;      // entry 1
    acc[0] = -30000;  // as unsigned 35536; + 32000 carries into entry 1
    // The sum 35536 + 32000 = 67536 leaves 2000 in entry 0 and carries 1 into entry 1. Two
    // separate 16-bit additions would give 10 there, so a rewrite that splits the word changes
    // results.
    NvDspMagnitudeAccumulateCircular(acc.data(), src.data(), 0, 0);
    EXPECT_EQ(acc[0], static_cast<int16_t>(35536 + 32000 - 65536));
    EXPECT_EQ(acc[1], 10 + 1) << "the carry of the even entry";
}

TEST(NvDspPackNibbles, ClampsRoundsAndAddsIntoTheGrid) {
    // The first part of a pair goes to the low nibble and the second to the high one: 100 >> 2 =
    // 25 clamps to 7 and -25 clamps to -8, giving 0x87. The fifth pair would pack to 0x77, so it
    // would show if it were written.
    const std::vector<int16_t> src = {100, -100, 5, 6, -1, 1, 0, 0, 64, 64};
    std::vector<uint8_t> grid(8 * 8, 0);
    grid[3 + 8 * 1] = 0x11;
    NvDspPackNibbles(src.data(), grid.data(), 0, 2, 0, 3, 3);  // 3 rounds up to 4 samples
    EXPECT_EQ(grid[3], 0x87) << "(100, -100) >> 2 clamps to 7 and -8";
    EXPECT_EQ(grid[3 + 8], static_cast<uint8_t>(0x11 + 0x11)) << "(5, 6) >> 2 = (1, 1), added";
    EXPECT_EQ(grid[3 + 16], 0x0f) << "(-1, 1) >> 2 = (-1, 0)";
    EXPECT_EQ(grid[3 + 24], 0x00);
    EXPECT_EQ(grid[3 + 32], 0x00) << "sample 4 is outside the rounded count";
    // Since counts round up to a multiple of four, source and grid both need room for four samples
    // even when one is asked for.
    std::vector<uint8_t> rounded(8 * 4, 0);  // one sample rounds up to four
    const int16_t one[8] = {2, -2, 0, 0, 0, 0, 0, 0};
    NvDspPackNibbles(one, rounded.data(), 2, 2, 0, 1, 0);
    EXPECT_EQ(rounded[0], 0x01) << "(2 + 2) >> 2 = 1, (-2 + 2) >> 2 = 0";
}

TEST(NvDspApplyBitSigns, ZeroesComplementsOrKeeps) {
    // One sign byte governs two values. Minus one gives the bitwise complement, not the negative,
    // so 5 becomes -6 and -5 becomes 4; zero clears the pair, and the positive bytes 1 and 3 keep
    // it.
    std::vector<int32_t> v = {5, -5, 7, 8, 9, 10, 11, 12};
    const int8_t bits[4] = {-1, 0, 1, 3};
    NvDspApplyBitSigns(bits, v.data(), 4);
    EXPECT_EQ(v, (std::vector<int32_t>{-6, 4, 0, 0, 9, 10, 11, 12}));
}

TEST(NvDspUnpackOneBitIq16, LowBitsFirstAndMatchesItsReference) {
    // A set bit stands for -16384 and a clear one for 16384. Only bit 1 is set, so only the second
    // of the sixteen values is negative.
    const uint8_t word[2] = {0x02, 0x00};
    std::vector<int16_t> out(16);
    NvDspUnpackOneBitIq16(word, out.data(), 0, 1);
    EXPECT_EQ(out[0], 16384);
    EXPECT_EQ(out[1], -16384);
    for (int k = 2; k < 16; ++k) EXPECT_EQ(out[k], 16384) << k;

    std::mt19937 rng(5);
    // Room for three blocks of 64 two-byte words, since the comparison below asks for block index
    // 2.
    std::vector<uint8_t> words(2 * 64 * 3);
    for (auto& b : words) b = static_cast<uint8_t>(rng());
    std::vector<int16_t> fast(16 * 64), ref(16 * 64);
    NvDspUnpackOneBitIq16(words.data(), fast.data(), 2, 64);
    nvdsp::ref::UnpackOneBitIq16(words.data(), ref.data(), 2, 64);
    EXPECT_EQ(fast, ref);
}

TEST(NvDspUnpackNibbleRow, SignExtendsAndShifts) {
    // The extra byte is for the 1025-pair form, which reads one byte past the end of row 1.
    std::vector<uint8_t> rows(2 * 1024 + 1, 0);
    // The low nibble is the real part. Shifted left by 3, -1 and -8 become -8 and -64.
    rows[1024] = 0x8f;  // row 1, byte 0: re -1, im -8
    rows[2048] = 0x73;  // byte 1024 of row 1 for the 1025-pair form
    std::vector<int16_t> out(2 * 1025, 7);
    NvDspUnpackNibbleRow(rows.data(), out.data(), 1, 3);
    EXPECT_EQ(out[0], -8);
    EXPECT_EQ(out[1], -64);
    EXPECT_EQ(out[2048], 7) << "1024 pairs only";
    NvDspUnpackNibbleRow1025(rows.data(), out.data(), 1, 0);
    EXPECT_EQ(out[2048], 3);
    EXPECT_EQ(out[2049], 7);
}

TEST(NvDspCopyRecords, SpreadsRecordsOnePerKilobyte) {
    std::vector<uint8_t> src(8 * 4), dst(1024 * 4, 0);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i + 1);
    // The range is half open: records 1 and 2 are copied to offsets 1024 and 2048, and record 3 is
    // not, so byte 3072 stays zero.
    NvDspCopyRecords(src.data(), dst.data(), 1, 3);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(std::memcmp(dst.data() + 1024, src.data() + 8, 8), 0);
    EXPECT_EQ(std::memcmp(dst.data() + 2048, src.data() + 16, 8), 0);
    EXPECT_EQ(dst[3072], 0);
}

TEST(NvDspCornerTurn2Bit, GathersOneFieldOfEightWordsIntoEachPlaneWord) {
    // b = 16 bytes: two groups of eight words, planes of 4 bytes (2 words).
    std::vector<uint8_t> words(2 * 16, 0);
    // Words are stored low byte first, two bits per field. The value is ORed in, so a field may be
    // set only once from zero; field 4 with value 3 sets bits 8 and 9.
    auto setField = [&](int word, int field, int value) {
        uint16_t w = static_cast<uint16_t>(words[2 * word] | (words[2 * word + 1] << 8));
        w = static_cast<uint16_t>(w | (value << (2 * field)));
        words[2 * word] = static_cast<uint8_t>(w);
        words[2 * word + 1] = static_cast<uint8_t>(w >> 8);
    };
    setField(0, 4, 3);  // group 0, word 0, field 4 -> plane 0 word 0, bits 0-1
    setField(7, 4, 1);  // word 7 -> bits 14-15
    setField(9, 0, 2);  // group 1, word 1, field 0 -> plane 4 word 1, bits 2-3
    std::vector<uint16_t> out(16, 0);
    NvDspCornerTurn2Bit(words.data(), out.data(), 16, 1);
    std::vector<uint16_t> expected(16, 0);
    expected[0] = 3 | (1 << 14);
    // Each plane holds one word per group, two here, so plane 4 begins at index 8 and group 1 is
    // index 9.
    expected[4 * 2 + 1] = 2 << 2;
    EXPECT_EQ(out, expected);
}

TEST(NvDspTransposeSquare, TransposesAndScalesTheBlockOnly) {
    // Rows of 4 values (q = 2); block 2 x 2.
    std::vector<int32_t> m = {1, 2, 50, 51, 3, 4, 52, 53, 60, 61, 62, 63, 70, 71, 72, 73};
    // The block {1, 2; 3, 4} turns into {1, 3; 2, 4} and doubles to {2, 6; 4, 8}. The values from
    // 50 upwards lie outside the block and must stay.
    NvDspTransposeSquare(m.data(), 2, 1, 2);
    EXPECT_EQ(m,
              (std::vector<int32_t>{2, 6, 50, 51, 4, 8, 52, 53, 60, 61, 62, 63, 70, 71, 72, 73}));
}

TEST(NvDspPowerShiftAndPacking, WorkInPlaceOverTheirInput) {
    // Powers of the second half written over the first half.
    std::vector<int32_t> buffer(4, 0);  // room for 4 pairs of int16
    const int16_t pairs[8] = {0, 0, 0, 0, 3, 4, -300, 400};
    std::memcpy(buffer.data(), pairs, sizeof(pairs));
    // The pointer names the start of the buffer, but the powers come from pairs 2 and 3: 9 + 16 =
    // 25 and 90000 + 160000 = 250000, each shifted right by 2. The results fill the first eight
    // bytes, so they do not overwrite pairs still to be read.
    NvDspPowerShift(reinterpret_cast<const int16_t*>(buffer.data()), buffer.data(), 2, 17);
    EXPECT_EQ(buffer[0], 25 >> 2);
    EXPECT_EQ(buffer[1], 250000 >> 2);

    // The shift is arithmetic and keeps the low 16 bits without saturation: -7 >> 4 is -1, while 1
    // << 20 becomes 65536 and is stored as 0. Packing in place works front to back because the
    // 2-byte results stay behind the 4-byte reads.
    std::vector<int32_t> wide = {65536 + 5, -7, 1 << 20, -(1 << 20), 100, 200, 300, 400};
    NvDspPackShiftedPairs(reinterpret_cast<int16_t*>(wide.data()), wide.data(), 2, 4);
    int16_t packed[8];
    std::memcpy(packed, wide.data(), sizeof(packed));
    const int16_t expected[8] = {
        4096, -1, static_cast<int16_t>(65536), static_cast<int16_t>(-65536), 6, 12, 18, 25};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(packed[i], expected[i]) << i;
}

TEST(NvDspPairs32, ShiftMaxAndAddRows) {
    const std::vector<int32_t> in = {1, -1, 3, -4, 0, 0, 0, 0};
    std::vector<int32_t> out(8);
    NvDspShiftLeftPairs32(in.data(), out.data(), 4, 3);
    EXPECT_EQ(out, (std::vector<int32_t>{8, -8, 24, -32, 0, 0, 0, 0}));
    int32_t m = 0;
    // The last argument is a starting maximum: with 2 the data decides, and with 9 no value
    // exceeds it.
    NvDspMaxAbsPairs32(in.data(), &m, 4, 2);
    EXPECT_EQ(m, 3) << "-4 counts as its complement 3";
    NvDspMaxAbsPairs32(in.data(), &m, 4, 9);
    EXPECT_EQ(m, 9);

    std::vector<int32_t> area(4 * 4, 1);
    area[0] = 10;
    // The first row is added onto the last: 1 + 10 = 11 in value 12 and 1 + 1 = 2 in value 15,
    // with the row before it unchanged.
    NvDspAddPowersToRow(area.data(), 4, 1);  // into values 12..15
    EXPECT_EQ(area[12], 11);
    EXPECT_EQ(area[15], 2);
    EXPECT_EQ(area[8], 1);
}

TEST(NvDspComplexMul, AllFormsGiveTheSameProducts) {
    std::mt19937 rng(11);
    std::vector<int16_t> p(2 * 64), u(2 * 64);
    for (auto& v : p) v = static_cast<int16_t>(rng());
    for (auto& v : u) v = static_cast<int16_t>(rng());
    for (int shift : {0, 11, 15, 16}) {
        SCOPED_TRACE(shift);
        std::vector<int16_t> expected(2 * 64);
        for (int k = 0; k < 64; ++k) {
            // The 64-bit sum avoids signed overflow in the test itself. With all four parts at
            // -32768 the imaginary sum is 2147483648, one more than an int32 holds, and wraps to
            // the most negative value.
            const int64_t re = int64_t(p[2 * k]) * u[2 * k] - int64_t(p[2 * k + 1]) * u[2 * k + 1];
            const int64_t im = int64_t(p[2 * k]) * u[2 * k + 1] + int64_t(p[2 * k + 1]) * u[2 * k];
            // 32-bit products wrap before the shift.
            expected[2 * k] =
                static_cast<int16_t>(static_cast<int32_t>(static_cast<uint32_t>(re)) >> shift);
            expected[2 * k + 1] =
                static_cast<int16_t>(static_cast<int32_t>(static_cast<uint32_t>(im)) >> shift);
        }
        auto a = p, b = p;
        std::vector<int16_t> w(2 * 64);
        // The upper bits set here and in the count word below must be ignored; only the shift and
        // the count of 64 may take effect.
        const uint32_t shiftWord = 0xabcd00u | static_cast<uint32_t>(shift);
        NvDspComplexMulIndirect(a.data(), u.data(), 0x70000u | 64u, &shiftWord);
        NvDspComplexMulPacked(p.data(), u.data(), w.data(),
                              (64u << 8) | static_cast<uint32_t>(shift));
        // This form and the indirect one overwrite their first operand, so each gets its own copy
        // of p; the packed form writes to a separate buffer.
        NvDspComplexMulPairs(b.data(), u.data(), 64, shift);
        EXPECT_EQ(a, expected);
        EXPECT_EQ(w, expected);
        EXPECT_EQ(b, expected);
    }
    auto untouched = p;
    const uint32_t shiftWord = 0;
    NvDspComplexMulIndirect(untouched.data(), u.data(), 0, &shiftWord);
    EXPECT_EQ(untouched, p) << "a count of 0 does nothing";
}

}  // namespace

}  // namespace nvdspvector_test
}  // namespace
