/*
 * Checks GPS navigation bits held one per int8_t: 1 for a one, -1 for a zero, 0 where no bit is
 * known. The first tests build a HOW, add its parity and compare it with a parity worked out here;
 * the record tests read stored subframes whose content the fixture knows. Many outputs are preset
 * to values such as 5, 9 or 99, so a call that leaves them unwritten fails. The last two tests
 * stand apart and cover a jump filter and GPS time arithmetic.
 */
#include <gtest/gtest.h>

#include <vector>

#include "NvNavBits.h"

namespace {

// IS-GPS-200 parity, written independently of the engine: bits 1..30 of the
// word (d[1..24] source, D[25..30]) against the previous word's D29*, D30*.
struct SParity {
    int D25, D26, D27, D28, D29, D30;
};
// d is 1-based, so the caller needs 25 entries, and they must be the source bits before D30*
// complements them. Each result is the XOR of the listed bits and one bit of the previous word:
// with every source bit 0, p29 = 0 and p30 = 1, D26, D28 and D29 are 1 and the others 0.
SParity IsGpsParity(int p29, int p30, const int* d) {
    auto x = [&](std::initializer_list<int> idx, int seed) {
        int v = seed;
        for (int i : idx) v ^= d[i];
        return v;
    };
    return SParity{x({1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}, p29),
                   x({2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}, p30),
                   x({1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}, p29),
                   x({2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}, p30),
                   x({1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}, p30),
                   x({3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}, p29)};
}

int One(int8_t b) {
    // -1 and 0 both give 0, so a missing bit looks like a zero bit here; checks for missing bits
    // compare the raw value instead.
    return b > 0 ? 1 : 0;
}

uint32_t Field(const int8_t* bits, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | One(bits[i]);
    return v;
}

}  // namespace

// The count is tow / 6 + 1 and the id (tow / 6) % 5 + 1: 624 / 6 = 104 gives count 105 and id 5.
// The week's last subframe gives 100800, which still fits the 17 count bits.
TEST(NvNavBitsTest, HowCarriesTheNextSubframesCountAndId) {
    struct Case {
        uint32_t tow, count, id;
    } cases[] = {{600, 101, 1}, {606, 102, 2}, {624, 105, 5}, {0, 1, 1}, {604794, 100800, 5}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tow);
        int8_t how[22] = {};
        uint32_t valid = 0;
        ASSERT_EQ(NvNavBitsBuildTlmHow(k.tow, 1, how, &valid), ENvOk);
        EXPECT_EQ(valid, 1u);
        EXPECT_EQ(Field(how, 17), k.count);
        EXPECT_EQ(how[17], -1) << "alert bit 0";
        EXPECT_EQ(how[18], 1) << "anti-spoof as given";
        EXPECT_EQ(Field(how + 19, 3), k.id);
    }
}

// w holds two words, the previous one at 0 to 29 and the HOW at 30 to 59, so HOW bit n is w[29 +
// n]. The loops cover 100800 subframe starts with 8 combinations each.
TEST(NvNavBitsTest, ParityOverEveryHowOfTheWeek) {
    for (uint32_t tow = 0; tow < 604800; tow += 6) {
        for (uint8_t as : {0, 1}) {
            for (int p29 : {0, 1}) {
                for (int p30 : {0, 1}) {
                    int8_t w[60] = {};
                    uint32_t valid = 0;
                    NvNavBitsPredict(tow, as, 1, 0, nullptr, w, &valid);
                    // These are D29* and D30*, the two bits of the previous word that the parity
                    // uses, so they are set before the parity call.
                    w[28] = p29 ? 1 : -1;
                    w[29] = p30 ? 1 : -1;
                    int8_t source[22];
                    // Saved first, because the parity call complements these bits in place when
                    // D30* is 1.
                    std::copy(w + 30, w + 52, source);
                    ASSERT_EQ(NvNavBitsParity(w, 1), ENvOk);
                    int d[25] = {};
                    for (int i = 1; i <= 24; ++i)
                        d[i] = One(w[29 + i]) ^ p30;  // undo the complement
                    // Just 22 of the 24 source bits are known beforehand. Bits 23 and 24, w[52]
                    // and w[53], are chosen by the parity call so that D29 and D30 become 0, as
                    // asserted below.
                    for (int i = 1; i <= 22; ++i) {
                        ASSERT_EQ(d[i], One(source[i - 1])) << "tow " << tow << " bit " << i;
                    }
                    const SParity p = IsGpsParity(p29, p30, d);
                    ASSERT_EQ(p.D29, 0) << "tow " << tow;
                    ASSERT_EQ(p.D30, 0) << "tow " << tow;
                    ASSERT_EQ(One(w[58]), 0);
                    ASSERT_EQ(One(w[59]), 0);
                    ASSERT_EQ(One(w[54]), p.D25) << "tow " << tow;
                    ASSERT_EQ(One(w[55]), p.D26);
                    ASSERT_EQ(One(w[56]), p.D27);
                    ASSERT_EQ(One(w[57]), p.D28);
                    if (p30 == 1) {
                        ASSERT_NE(w[30], source[0]) << "D30* complements bits 1-24";
                    }
                }
            }
        }
    }
}

// With 0 for the previous word, the two solving bits and the six parity bits, w[52] to w[59], are
// set to 1 instead of being computed.
TEST(NvNavBitsTest, WithoutAPreviousWordTheParityIsOnes) {
    int8_t w[60] = {};
    ASSERT_EQ(NvNavBitsParity(w, 0), ENvOk);
    for (int i = 52; i < 60; ++i) EXPECT_EQ(w[i], 1);
}

// In the rows that give bits, firstBit + count is 23, so the output runs to HOW bit 22, as in 16 +
// 7. The last row gives none and its firstBit is unused.
TEST(NvNavBitsTest, PredictWordGivesTheRemainingPrefix) {
    struct Case {
        uint32_t tow, ns, count;
        int firstBit;  // index in the HOW of the first produced bit (1-based)
    } cases[] = {
        {600, 0, 22, 1},          // at the boundary: the whole prefix
        {600, 700000000, 21, 2},  // (700 - 680 + 1) / 20 + 1: from bit 2
        {601, 0, 7, 16},          // next second: bit 16 onward
        {601, 40000000, 4, 19},  {601, 60000000, 3, 20}, {601, 80000000, 0, 21},  // nothing left
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.tow << " " << k.ns);
        int8_t out[22] = {};
        uint32_t valid = 0, count = 0;
        ASSERT_EQ(NvNavBitsPredictWord(k.tow, k.ns, 1, out, &valid, &count), ENvOk);
        int8_t how[22];
        NvNavBitsBuildTlmHow(k.tow - k.tow % 6, 1, how, &valid);
        EXPECT_EQ(count, k.count);
        for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(out[i], how[k.firstBit - 1 + i]) << i;
    }
}

// Satellite id n uses entries[n - 1]. With the preamble present the word is copied and flag is 1;
// without it flag is 0, the preamble is written in and the other 22 bits become 1. out is not
// cleared between calls, so the zeros for id 33 come from that call.
TEST(NvNavBitsTest, PreambleIsCheckedAndReplaced) {
    SNvTlmCollection tlm{};
    tlm.entries[4].tlmWord = (0x8Bu << 22) | 0x12345;  // preamble 10001011 first
    tlm.entries[5].tlmWord = (0x0Bu << 22);            // no preamble
    int8_t out[30] = {};
    uint32_t flag = 9;
    ASSERT_EQ(NvNavBitsCheckPreamble(5, &tlm, out, &flag), ENvOk);
    EXPECT_EQ(flag, 1u);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(One(out[i]), static_cast<int>((tlm.entries[4].tlmWord >> (29 - i)) & 1));
    ASSERT_EQ(NvNavBitsCheckPreamble(6, &tlm, out, &flag), ENvOk);
    EXPECT_EQ(flag, 0u);
    const int8_t expected[8] = {1, -1, -1, -1, 1, -1, 1, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]);
    for (int i = 8; i < 30; ++i) EXPECT_EQ(out[i], 1);
    ASSERT_EQ(NvNavBitsCheckPreamble(33, &tlm, out, &flag), ENvOk);
    EXPECT_EQ(flag, 0u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(out[i], 0) << "no bits for an id outside 1..32";
}

// A record packed as the subframe download packs it (bit j of byte i holds
// subframe bit 23 + 8i + j) from a known sequence; every reader returns the
// sequence at its offset.
class NvNavBitsRecordTest : public ::testing::Test {
protected:
    // The fixed seed gives the same 240 bits on each run. The XOR uses just the lowest bit of the
    // subframe index: index 1 holds the complement, 0 and 2 the sequence itself.
    void SetUp() override {
        uint32_t x = 12345;
        for (int k = 0; k < 240; ++k) {
            x = x * 1103515245u + 12345u;
            bits_[k] = (x >> 16) & 1;
        }
        for (int sf = 0; sf < 3; ++sf) {
            for (int i = 0; i < 30; ++i) {
                uint8_t b = 0;
                for (int j = 0; j < 8; ++j)
                    b |= static_cast<uint8_t>(((bits_[8 * i + j] ^ sf) & 1) << j);
                record_.subframes[7][sf][i] = b;
            }
        }
        // The mask counts from id - 1 while subframes is indexed by the id itself: bit 6 here,
        // entry 7 above.
        record_.satMask = 1u << 6;
    }
    int Expected(int sf, int k) const { return (bits_[k] ^ sf) & 1; }
    int bits_[240] = {};
    SNvBitsRecord record_{};
};

// The count is the smaller of max and 240 - start, so start 230 gives 10; a negative start gives
// none.
TEST_F(NvNavBitsRecordTest, ExtractReadsFromTheStartBit) {
    struct Case {
        int32_t start;
        uint32_t max, count;
    } cases[] = {{0, 22, 22}, {8, 22, 22}, {13, 5, 5}, {230, 22, 10}, {240, 22, 0}, {-3, 22, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.start);
        int8_t out[22] = {};
        uint32_t count = 99;
        ASSERT_EQ(NvNavBitsExtract(record_.subframes[7][1], out, k.max, k.start, &count), ENvOk);
        ASSERT_EQ(count, k.count);
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(One(out[i]), Expected(1, k.start + static_cast<int>(i))) << i;
    }
}

TEST_F(NvNavBitsRecordTest, FromSubframeReadsTheSameBits) {
    // tow mod 6 = 1: f = 20 + i.
    for (uint32_t tow : {601u, 607u, 613u}) {
        SCOPED_TRACE(tow);
        // The times are 1, 7 and 13 s into the 30 s frame, which selects indexes 0, 1 and 2.
        const int sf = static_cast<int>((tow % 30) / 6);
        int8_t out[22] = {};
        uint32_t valid = 0;
        ASSERT_EQ(NvNavBitsFromSubframe(tow, 7, &record_, out, &valid), ENvOk);
        EXPECT_EQ(valid, 1u);
        for (int i = 0; i < 22; ++i) EXPECT_EQ(One(out[i]), Expected(sf, 20 + i)) << i;
    }
    // At 5 s into the subframe f reaches byte 30 and beyond: the last byte
    // read (29) is reused, never bytes 30 and 31.
    int8_t out[22] = {};
    uint32_t valid = 0;
    ASSERT_EQ(NvNavBitsFromSubframe(605, 7, &record_, out, &valid), ENvOk);
    for (int i = 0; i < 22; ++i) {
        const int f = 220 + i;
        // The last two bits, f = 240 and 241, fall back to bits 232 and 233 in byte 29.
        const int expected = f < 240 ? Expected(0, f) : Expected(0, 232 + f % 8);
        EXPECT_EQ(One(out[i]), expected) << i;
    }
}

// The 100 is 2 s at 50 bits per second. Integer division truncates toward zero, so -21 / 20 is -1
// and the start is 71; at 600 s exactly it is 0 - 33 - 30 = -63.
TEST_F(NvNavBitsRecordTest, PredictSnapStartsAtTheSnapshot) {
    // tow 602, 700 ms: start = 100 - (680 - 701) / 20 - 30 = 71.
    int8_t out[22] = {};
    uint32_t count = 0;
    ASSERT_EQ(NvNavBitsPredictSnap(602, 700000000, 7, &record_, out, 256, &count), ENvOk);
    ASSERT_EQ(count, 12u) << "256 ms window: 12 bits";
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(One(out[i]), Expected(0, 71 + static_cast<int>(i)));
    // A negative start (early in the first second) gives no bits.
    ASSERT_EQ(NvNavBitsPredictSnap(600, 0, 7, &record_, out, 1000, &count), ENvOk);
    EXPECT_EQ(count, 0u);
}

// A satellite's subframes arrive one at a time and the first sets its mask
// bit: the two not received yet give no bits, in either reader.
TEST_F(NvNavBitsRecordTest, OnlySubframesReceivedGiveBits) {
    SNvBitsRecord record{};
    SNvBitsSubframeUpdate first{};
    first.svId = 9;
    first.subframe = 0;
    std::copy(record_.subframes[7][0], record_.subframes[7][0] + 30, first.data);
    ASSERT_EQ(NvAidingBitsSetOne(&record, &first), ENvOk);
    struct Case {
        uint32_t tow;  // the snapshot's, 700 ms into the second
        uint32_t snapCount;
        bool fromSubframe;
    } cases[] = {{602, 12, true}, {608, 0, false}, {614, 0, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tow);
        int8_t out[22] = {};
        uint32_t count = 99;
        ASSERT_EQ(NvNavBitsPredictSnap(k.tow, 700000000, 9, &record, out, 256, &count), ENvOk);
        EXPECT_EQ(count, k.snapCount);
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(One(out[i]), Expected(0, 71 + static_cast<int>(i)));
        uint32_t valid = 0;
        std::fill(out, out + 22, 5);
        // One second earlier is tow mod 6 = 1, where reading starts at bit 20. valid is 1 even for
        // a subframe not received, so the zeros in out are what marks the bits as missing.
        ASSERT_EQ(NvNavBitsFromSubframe(k.tow - 1, 9, &record, out, &valid), ENvOk);
        EXPECT_EQ(valid, 1u);
        for (int i = 0; i < 22; ++i) {
            if (k.fromSubframe)
                EXPECT_EQ(One(out[i]), Expected(0, 20 + i)) << i;
            else
                EXPECT_EQ(out[i], 0) << i;
        }
    }
}

// 618 and 625 are 18 and 25 s into the frame, indexes 3 and 4. Satellite 3 is a legal id whose
// mask bit is not set; 0, 33 and 200 lie outside 1..32.
TEST_F(NvNavBitsRecordTest, NoBitsForSubframes4And5OrUnknownSatellites) {
    int8_t out[22];
    uint32_t valid = 9, count = 9;
    for (uint32_t tow : {618u, 625u}) {
        std::fill(out, out + 22, 5);
        ASSERT_EQ(NvNavBitsFromSubframe(tow, 7, &record_, out, &valid), ENvOk);
        EXPECT_EQ(valid, 0u);
        for (int8_t b : out) EXPECT_EQ(b, 0);
        ASSERT_EQ(NvNavBitsPredictSnap(tow, 0, 7, &record_, out, 1000, &count), ENvOk);
        EXPECT_EQ(count, 0u);
    }
    for (uint32_t sat : {0u, 3u, 33u, 200u}) {
        SCOPED_TRACE(sat);
        std::fill(out, out + 22, 5);
        ASSERT_EQ(NvNavBitsFromSubframe(601, sat, &record_, out, &valid), ENvOk);
        for (int8_t b : out) EXPECT_EQ(b, 0);
        ASSERT_EQ(NvNavBitsPredictSnap(602, 700000000, sat, &record_, out, 1000, &count), ENvOk);
        EXPECT_EQ(count, 0u);
    }
}

// The state carries earlier inputs, so the third output is the one checked. A spread of 0.05 gives
// the mean and a nonzero return; 1.20 among the values gives the newest, 1.02, and 0.
TEST(NvFmJumpFilterTest, MeanOnlyWhenAllThreeAgree) {
    struct Case {
        float a, b, c, out;
        int mean;
    } cases[] = {{1.00f, 1.05f, 1.02f, (1.02f + 1.05f + 1.00f) * 0.33333334f, 1},
                 {1.00f, 1.20f, 1.02f, 1.02f, 0}};
    for (const Case& k : cases) {
        float state[3] = {};
        float out = 0;
        NvFmJumpFilter(state, k.a, &out);
        NvFmJumpFilter(state, k.b, &out);
        EXPECT_EQ(NvFmJumpFilter(state, k.c, &out) != 0, k.mean != 0);
        EXPECT_FLOAT_EQ(out, k.out);
    }
}

TEST(NvFmTimeTest, AdjustersBorrowAndCarry) {
    struct Case {
        SNvGpsTime in;
        int32_t ns, ms;
        double s;
        SNvGpsTime out;
    } adds[] = {
        {{2000, 604799, 500000000}, 0, 0, 1.0, {2001, 0, 500000000}},
        {{2000, 0, 100000000}, 0, 500, 0.0, {1999, 604799, 600000000}},
        {{2000, 10, 0}, 0, 0, 2.25, {2000, 12, 250000000}},
    };
    // ms is subtracted while s is added: 500 ms taken from second 0.1 of week 2000 leaves 604799.6
    // of week 1999.
    for (const Case& k : adds) {
        SNvGpsTime t = k.in;
        ASSERT_EQ(NvFmTimeAddSeconds(&t, k.ns, k.ms, k.s), ENvOk);
        EXPECT_EQ(t.week, k.out.week);
        EXPECT_EQ(t.seconds, k.out.seconds);
        EXPECT_NEAR(static_cast<double>(t.nanoseconds), k.out.nanoseconds, 2.0);
        EXPECT_LT(t.nanoseconds, 1000000000u);
    }
    SNvGpsTime t{2000, 10, 100};
    NvFmTimeSubNanoseconds(&t, 300);
    EXPECT_EQ(t.seconds, 9u) << "borrows a second";
    EXPECT_NEAR(static_cast<double>(t.nanoseconds), 999999800.0, 2.0);
    t = SNvGpsTime{2000, 10, 500};
    NvFmTimeSubNanoseconds(&t, 200);
    EXPECT_EQ(t.nanoseconds, 300u);
    // A negative amount adds: 300 + 700 = 1000.
    NvFmTimeSubNanoseconds(&t, -700);
    EXPECT_EQ(t.nanoseconds, 1000u);
}
