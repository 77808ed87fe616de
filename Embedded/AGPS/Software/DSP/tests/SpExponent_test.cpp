/*
 * Checks integer signal-processing routines (windows, peak search, frequency split, code replica,
 * complex product, table expansion, bit template and notch) against values worked out by hand or
 * against a second routine that has to agree. Complex data is interleaved as int16 real and
 * imaginary parts, so n bins take 2n elements. Several tests fill the outputs with an impossible
 * or recognisable value first, which tells a written result from an untouched one. The tests are
 * independent of each other; the notch tests share a fixture that builds its data anew for each
 * test.
 */
#include "SpExponent.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"
#include "NvCaCode.h"
#include "NvFft.h"

namespace {
namespace spexponent_test {

namespace {

TEST(NvDspWindows, FillsGiveTheTables) {
    std::array<int16_t, 32> w32{};
    NvDspWindow32Fill(w32.data());
    EXPECT_EQ(w32[0], 32767);
    EXPECT_EQ(w32[15], 15095);
    // The window is symmetric about the middle, so entry k equals entry 31 - k.
    for (int k = 0; k < 32; ++k) EXPECT_EQ(w32[k], w32[31 - k]) << k;

    std::array<int32_t, 16> w16{};
    EXPECT_EQ(NvDspWindow16Fill(w16.data()), 2925);
    for (int k = 1; k <= 8; ++k) {
        // Entries k - 1 and 16 - k mirror each other. The ramp runs from (9362 + 2925) >> 1 = 6143
        // at the ends to (9362 + 23400) >> 1 = 16381 in the middle.
        EXPECT_EQ(w16[k - 1], (9362 + 2925 * k) >> 1) << k;
        EXPECT_EQ(w16[16 - k], (9362 + 2925 * k) >> 1) << k;
    }
    for (int k = 0; k < 16; ++k) EXPECT_EQ(w16[k], NvDspWindow16[k]);
}

TEST(NvDspApplyWindowQ15, FullScaleWindowFloorsTheProduct) {
    std::vector<int16_t> v = {-32768, 32767, 100, -100};
    const int16_t w[2] = {32767, 16384};
    NvDspApplyWindowQ15(v.data(), w, v.data(), 2);
    // Each window value scales one complex pair, in place. 32767 * 32767 >> 15 is 32766, so even a
    // full-scale window takes one off the largest sample; -32768 becomes exactly -32767, and 16384
    // halves the second pair.
    EXPECT_EQ(v, (std::vector<int16_t>{-32767, 32766, 50, -50}));
}

TEST(NvDspMaxPower, TiesGoToTheLaterBin) {
    struct Case {
        const char* name;
        std::vector<int16_t> v;
        int32_t power;
        int16_t index;
    };
    // Power is the sum of the squares: 3, 4 and 0, 5 both give 25, and the later bin wins. With
    // all bins zero the same rule gives the last index, 2, with power 0.
    const Case cases[] = {
        {"equal bins", {3, 4, 0, 5, 1, 1}, 25, 1},
        {"all zero", {0, 0, 0, 0, 0, 0}, 0, 2},
        {"first is largest", {100, 0, 3, 4, 0, 0}, 10000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t power = -1;
        int16_t index = -1;
        NvDspMaxPower(c.v.data(), &power, &index, static_cast<int>(c.v.size() / 2));
        EXPECT_EQ(power, c.power);
        EXPECT_EQ(index, c.index);
    }
}

TEST(NvDspFrequencySplit, SplitsIntoKilohertzAndSixteenths) {
    struct Case {
        float drift;
        int32_t doppler;
        int32_t bin, sub;
    };
    // The bin is the floor in kHz and the remainder is rounded to sixteenths, so the sixteenths
    // run from 0 to 16 inclusive. -1 Hz lies 0.999 kHz above bin -1, and 15.98 rounds to 16
    // without a carry into bin 0. Drift counts with a negative sign.
    const Case cases[] = {
        {0.0f, 2500, 2, 8},   {0.0f, -1, -1, 16},
        {0.0f, 0, 0, 0},      {1.0f, 0, -2, 7},  // -1575.42 Hz: 0.42458 kHz above -2
        {-2.0f, -3150, 0, 0},                    // +3150.84 - 3150 = 0.84 Hz
        {0.0f, -4968, -5, 1},                    // 0.032 kHz above -5: 0.512 rounds to 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.drift << " ppm, " << c.doppler << " Hz");
        int32_t bin = 99, subPlusOne = 99;
        EXPECT_EQ(NvDspFrequencySplit(1575420032.0f, c.drift, c.doppler, &bin, &subPlusOne), c.sub);
        EXPECT_EQ(bin, c.bin);
        EXPECT_EQ(subPlusOne, c.sub + 1);
    }
}

TEST(NvCaReplicaFullScale, IsTheResampledReplicaBeforeItsShift) {
    std::vector<int16_t> full(1024), quiet(1024);
    for (int chip : {1, -1}) {
        const std::vector<int16_t> code(NvCaChipsPerCode, static_cast<int16_t>(chip));
        NvCaReplicaFullScale(code.data(), 1024, full.data(), 0.0f);
        // A constant code has no chip transitions, so every output sample must have the same
        // magnitude whatever chips it falls between.
        for (int16_t v : full) ASSERT_EQ(v, 16386 * chip);
    }
    for (int prn : {1, 19, 32}) {
        SCOPED_TRACE(prn);
        std::vector<int16_t> code(NvCaChipsPerCode);
        NvCaCodeGenerate(static_cast<uint16_t>(prn), code.data());
        NvCaReplicaFullScale(code.data(), 1024, full.data(), 0.0f);
        NvCaCodeResample(code.data(), 1024, 0, quiet.data());
        // The shift floors, so negative samples go away from zero: 16386 >> 10 is 16 but -16386 >>
        // 10 is -17. Comparing after the shift ties both replicas to the same rounding.
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(full[i] >> 10, quiet[i]) << i;
    }
}

TEST(NvCaReplicaFullScale, AnOffsetBeyondOneWrapStopsWithATrace) {
    NvLogSinkCapture capture;
    // The capture has to be installed before the call, or the trace record would be missed.
    capture.Install();
    const std::vector<int16_t> code(NvCaChipsPerCode, 1);
    std::vector<int16_t> out(4, 77);
    NvCaReplicaFullScale(code.data(), 4, out.data(), -2000.0f);
    EXPECT_EQ(out, std::vector<int16_t>(4, 77)) << "nothing written from the failing sample on";
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_NE(capture.records[0].text.find("RFS"), std::string::npos) << capture.records[0].text;
}

TEST(NvDspComplexMulShift, MultipliesAndShifts) {
    std::vector<int16_t> p = {3, 4, -1, 0};
    const std::vector<int16_t> q = {2048, 2048, 4096, 0};
    // The product overwrites p. For the first pair the real part is (3 - 4) * 2048 >> 11 = -1 and
    // the imaginary part (3 + 4) * 2048 >> 11 = 7.
    NvDspComplexMulShift(p.data(), q.data(), 2, 11);
    EXPECT_EQ(p, (std::vector<int16_t>{-1, 7, -2, 0}));
}

TEST(NvDspExpandByTable, SplitsEachWordIntoFourPlanes) {
    // Four entries for each byte value: the first two form pair A or C, the last two pair B or D,
    // depending on whether the low or the high byte does the lookup.
    std::vector<int16_t> table(4 * 256);
    for (int b = 0; b < 256; ++b) {
        table[4 * b] = static_cast<int16_t>(b);
        table[4 * b + 1] = static_cast<int16_t>(1000 + b);
        table[4 * b + 2] = static_cast<int16_t>(-b);
        table[4 * b + 3] = static_cast<int16_t>(-1000 - b);
    }
    // Little-endian words 0x0201, 0x0403, 0x0605, 0x0807; take words 1 and 3.
    const uint8_t words[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Two words give two values each in four planes, hence 16 outputs, stored plane after plane.
    std::vector<int16_t> out(16, 0);
    NvDspExpandByTable(words, out.data(), 1, 2, 2, table.data());
    const std::vector<int16_t> expected = {3,  1003,  7,  1007,   // plane 0: A of the low bytes
                                           -3, -1003, -7, -1007,  // plane 1: B of the low bytes
                                           4,  1004,  8,  1008,   // plane 2: C of the high bytes
                                           -4, -1004, -8, -1008};
    EXPECT_EQ(out, expected);
}

TEST(NvDspBitTaper512, BuildsTheTaperedBitTemplate) {
    std::vector<int8_t> ones(32, 1);
    std::array<int16_t, 512> out{};
    ASSERT_EQ(NvDspBitTaper512(440, 0, ones.data(), out.data()), 0);
    // The rising half has 220 values in steps of 106 and ends at 9362 + 106 * 219 = 32576, still
    // within int16. The falling half repeats that peak and mirrors the rise.
    for (int k = 0; k < 220; ++k) ASSERT_EQ(out[k], 9362 + 106 * k) << k;
    EXPECT_EQ(out[220], out[219]);
    for (int k = 220; k < 440; ++k) ASSERT_EQ(out[k], 9362 + 106 * (439 - k)) << k;
    for (int k = 440; k < 512; ++k) ASSERT_EQ(out[k], 0) << k;

    // A start of -5 leaves five leading zeros but keeps the turn at index 50. The step is 468, so
    // the rise reaches 9362 + 44 * 468 = 29954 at index 49; the fall starts from there and ends at
    // 29954 - 49 * 468 = 7022, below the first value of the rise.
    ASSERT_EQ(NvDspBitTaper512(100, -5, ones.data(), out.data()), 0);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(out[k], 0) << k;
    EXPECT_EQ(out[5], 9362);
    EXPECT_EQ(out[6], 9830);
    EXPECT_EQ(out[49], 29954);
    EXPECT_EQ(out[50], 29954);
    EXPECT_EQ(out[99], 7022);
    EXPECT_EQ(out[100], 0);
}

TEST(NvDspBitTaper512, BitsSignEachTwentyValues) {
    std::vector<int8_t> bits(32, 1);
    bits[0] = -1;  // values 0..19 of the rising half
    bits[1] = 0;   // rising half: a bit that is not 1 gives -e
    bits[15] = 0;  // falling half: a 0 bit gives 0
    bits[16] = -1;
    std::array<int16_t, 512> out{};
    ASSERT_EQ(NvDspBitTaper512(440, 0, bits.data(), out.data()), 0);
    EXPECT_EQ(out[0], -9362);
    EXPECT_EQ(out[20], -(9362 + 106 * 20));
    EXPECT_EQ(out[40], 9362 + 106 * 40);
    // Index 300 belongs to bit 300 / 20 = 15 and index 320 to bit 16, both past the turn at 220,
    // where a 0 bit blanks the value and -1 negates it.
    EXPECT_EQ(out[300], 0);
    EXPECT_EQ(out[320], -(9362 + 106 * (439 - 320)));
}

// A length below 2 would divide by zero; the template is then empty.
TEST(NvDspBitTaper512, RefusesALengthWithoutAHalf) {
    std::vector<int8_t> ones(32, 1);
    std::array<int16_t, 512> out;
    // The fill of 5 shows that a refused call still clears the whole template.
    out.fill(5);
    EXPECT_EQ(NvDspBitTaper512(1, 0, ones.data(), out.data()), -1);
    for (int16_t v : out) ASSERT_EQ(v, 0);
}

// Gives each notch test a random complex block of 1024 samples and real unit factors, which leave
// the spectrum unchanged, so that any difference comes from the notch itself.
class Notch : public testing::Test {
protected:
    void SetUp() override {
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> part(-8000, 8000);
        block.resize(2048);
        for (auto& v : block) v = static_cast<int16_t>(part(rng));
        // Unit factors: 4096 at shift 12 and 2048 at shift 11.
        r.assign(2048, 0);
        q.assign(2048, 0);
        for (int k = 0; k < 1024; ++k) r[2 * k] = 4096, q[2 * k] = 2048;
    }
    std::vector<int16_t> block, q, r;
};

TEST_F(Notch, ClearsNineBinsWrappingOverTheEnd) {
    // The notch replaces p by its filtered time signal, so it works on a copy and block stays
    // available for the reference transform.
    std::vector<int16_t> spectrum(2048), p = block, s(2048);
    NvFftForward(block.data(), spectrum.data(), 10);
    ASSERT_EQ(NvDspNotch1024(p.data(), q.data(), r.data(), 1024, 2, s.data()), 0);
    for (int bin = 0; bin < 1024; ++bin) {
        const bool notched = bin >= 1020 || bin <= 4;
        SCOPED_TRACE(bin);
        // Notched bins are set to 1 in both parts, not to 0; the others must match the plain
        // forward transform exactly.
        ASSERT_EQ(s[2 * bin], notched ? 1 : spectrum[2 * bin]);
        ASSERT_EQ(s[2 * bin + 1], notched ? 1 : spectrum[2 * bin + 1]);
    }
    std::vector<int16_t> back(2048);
    NvFftInverse(s.data(), back.data(), 10);
    EXPECT_EQ(p, back);
}

TEST_F(Notch, RefusesAPositionAbove1022) {
    std::vector<int16_t> p = block, s(2048, 9);
    EXPECT_EQ(NvDspNotch1024(p.data(), q.data(), r.data(), 1024, 1023, s.data()), -1);
    // A refused call leaves both the block and the spectrum buffer untouched, so the same p can go
    // into the next call.
    EXPECT_EQ(p, block);
    EXPECT_EQ(s, std::vector<int16_t>(2048, 9));
    EXPECT_EQ(NvDspNotch1024(p.data(), q.data(), r.data(), 1024, 1022, s.data()), 0);
    EXPECT_EQ(s[0], 1) << "position 1022 notches bins 0 to 8";
    // Element 17 is the imaginary part of bin 8, the far end of the notched range.
    EXPECT_EQ(s[17], 1);
}

}  // namespace

}  // namespace spexponent_test
}  // namespace
