// The vector kernels against their plain forms on the same data, bit for
// bit: random values, the extremes of 16 bits, and the sizes, shifts,
// rotations and ranges that change how a kernel walks its buffers.
#include "NvDspAvx2.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "NvDspReference.h"
#include "NvDspVector.h"
#include "NvFft.h"
#include "NvSnapSatellite.h"

namespace {
namespace nvdspavx2_test {

#if defined(__x86_64__)
namespace {

// Fills with one of: random 16-bit values, the extremes only, small values.
void Fill(std::vector<int16_t>* v, int kind, std::mt19937* random) {
    // A kind outside 0 to 2 would leave the vector as it was, because the three tests have no
    // fallback. One draw is taken per element whatever the kind, so the position in the random
    // sequence depends on sizes alone.
    for (int16_t& x : *v) {
        const uint32_t r = (*random)();
        if (kind == 0) x = static_cast<int16_t>(r);
        // -32767 joins the two extremes because its absolute value still fits 16 bits while that
        // of -32768 does not.
        if (kind == 1) x = static_cast<int16_t>(r % 3 == 0 ? -32768 : r % 3 == 1 ? 32767 : -32767);
        // The cast to signed comes before the subtraction; in unsigned arithmetic 0 - 32 would
        // wrap. The range is -32 to 31.
        if (kind == 2) x = static_cast<int16_t>(static_cast<int32_t>(r % 64) - 32);
    }
}

// The generator has a fixed seed and gtest builds a new fixture for each test, so a failure
// repeats with the same data.
class NvDspAvx2 : public testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so the direct calls into
    // nvdsp::avx2 are not reached on a processor without these instructions.
    void SetUp() override {
        if (!nvdsp::VectorUnits())
            GTEST_SKIP() << "the processor has no AVX2: only the plain kernels run";
    }
    std::mt19937 random_{66};
};

TEST_F(NvDspAvx2, FftGivesThePlainTransformsBits) {
    for (uint32_t log2 : {6u, 8u, 10u, 12u}) {
        for (bool inverse : {false, true}) {
            for (int kind : {0, 1, 2}) {
                SCOPED_TRACE(testing::Message() << (1 << log2) << " points, inverse " << inverse
                                                << ", values " << kind);
                // Two values per complex point, hence 2 << log2. The outputs start with different
                // fills, so an element that both transforms leave unwritten shows as 7 against 9.
                std::vector<int16_t> in(2u << log2), fast(in.size(), 7), plain(in.size(), 9);
                Fill(&in, kind, &random_);
                nvdsp::avx2::Fft(in.data(), fast.data(), log2, inverse);
                (inverse ? nvdsp::ref::FftInverse : nvdsp::ref::FftForward)(in.data(), plain.data(),
                                                                            log2);
                ASSERT_EQ(fast, plain);
            }
        }
    }
}

TEST_F(NvDspAvx2, MagnitudeAccumulateGivesThePlainSums) {
    struct Case {
        // The ranges are half open and cover 1024, 995, 1, 33, 1 and 15 entries. An AVX2 register
        // holds sixteen 16-bit values, so these give whole registers, remainders (995 = 62 x 16 +
        // 3) and runs shorter than one register.
        int shift, base, start, end;
    } cases[] = {{0, 0, 0, 1024}, {3, 17, 5, 1000}, {15, -40, 40, 41},
                 {16, 0, 0, 33},  {1, 1023, 0, 1},  {2, -5, 5, 20}};
    for (const Case& c : cases) {
        for (int kind : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "shift " << c.shift << " base " << c.base << " ["
                                            << c.start << ", " << c.end << ") values " << kind);
            std::vector<int16_t> src(2 * 2048), acc(1024);
            Fill(&src, kind, &random_);
            Fill(&acc, kind == 1 ? 0 : kind, &random_);
            // The kernels add into their destination, so both must start from the same accumulator
            // values.
            std::vector<int16_t> fast = acc, plain = acc;
            const int16_t* s = src.data() + 2 * 1024;  // room for negative bases
            nvdsp::avx2::MagnitudeAccumulate(fast.data(), s, c.shift, c.base, c.start, c.end);
            nvdsp::ref::MagnitudeAccumulate(plain.data(), s, c.shift, c.base, c.start, c.end);
            ASSERT_EQ(fast, plain);
        }
    }
}

TEST_F(NvDspAvx2, CircularAccumulateGivesThePlainSums) {
    // Covers both directions, no shift and a full turn of 1024. Shift 0 matters by itself: there
    // the sums of neighbouring entries are linked by a carry, which the plain form must reproduce
    // too.
    for (int s : {-1023, -600, -1, 0, 1, 17, 1023, 1024}) {
        for (int kind : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "shift " << s << " values " << kind);
            std::vector<int16_t> src(2 * 1024), acc(1024);
            Fill(&src, kind, &random_);
            Fill(&acc, kind, &random_);
            std::vector<int16_t> fast = acc, plain = acc;
            NvDspMagnitudeAccumulateCircular(fast.data(), src.data(), s, 0);
            nvdsp::ref::MagnitudeAccumulateCircular(plain.data(), src.data(), s);
            ASSERT_EQ(fast, plain);
        }
    }
}

// One pass for the unpacking of a nibble row and the rotated product.
TEST_F(NvDspAvx2, NibbleRowProductGivesUnpackThenProduct) {
    // Rotations 2050 and -1029 lie beyond one turn of 1024 pairs. An unpack shift of 11 takes the
    // nibble range -8 to 7 to -16384 to 14336, which still fits 16 bits.
    struct Case {
        int unpackShift;
        int32_t e, shift;
    } cases[] = {{11, 0, 9},    {11, 1, 9},     {11, -3, 9}, {11, 1023, 9},
                 {11, 2050, 9}, {11, -1029, 9}, {0, 5, 0},   {7, 700, 16}};
    for (const Case& c : cases) {
        for (int kind : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "unpack << " << c.unpackShift << ", rotation " << c.e
                                            << ", >> " << c.shift << ", code values " << kind);
            std::vector<uint8_t> row(1024);
            for (uint8_t& b : row) b = static_cast<uint8_t>(random_());
            std::vector<int16_t> code(2 * 1024), unpacked(2 * 1024), fast(2 * 1024, 7),
                plain(2 * 1024, 9);
            Fill(&code, kind, &random_);
            nvdsp::avx2::NibbleRowProduct(row.data(), c.unpackShift, c.e, code.data(), 1024,
                                          c.shift, fast.data());
            // The expected value takes two steps through a full buffer of unpacked pairs, which
            // the combined kernel has no parameter for.
            NvDspUnpackNibbleRow(row.data(), unpacked.data(), 0, c.unpackShift);
            NvSnapRotatedProduct(unpacked.data(), c.e, code.data(), 1024, c.shift, plain.data());
            ASSERT_EQ(fast, plain);
        }
    }
}

}  // namespace
#endif

}  // namespace nvdspavx2_test
}  // namespace
