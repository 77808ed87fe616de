/*
 * Tests that one field list, run first with the packer and then with the unpacker, gives a fixed
 * byte layout and the same record back. The list is a generic lambda, so it takes a const record
 * when packing and a mutable one when unpacking. The first test pins the exact bytes; the second
 * covers a field that packing may leave out.
 */
#include "NvLeFields.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

struct Record {
    uint8_t kind = 0;
    uint16_t flags = 0;
    uint32_t size = 0;
    uint64_t stamp = 0;
    std::array<char, 5> name{};
    std::array<uint16_t, 3> words{};
    uint32_t optional = 0;  // packed only when kind is 1
};

// Offsets chosen unaligned and out of field order, with a gap at 1.
const auto kFields = [](const auto& io, auto& r) {
    io(0, r.kind);
    io(2, r.flags);
    io(4, r.size);
    io(8, r.stamp);
    io(16, r.name);
    io(21, r.words);
    // The unpacker reads this field whatever kind holds, while the packer writes it only for kind
    // 1.
    if (!io.kPacks || r.kind == 1) io(27, r.optional);
};

// The last field ends after byte 30 (27 + 4 = 31), so byte 31 is a second gap that must stay 0.
constexpr size_t kSize = 32;

TEST(NvLeFields, OneListPacksEachWidthAndUnpacksItBack) {
    Record r;
    r.kind = 1;
    r.flags = 0xA1B2;
    r.size = 0x01020304;
    r.stamp = 0x8877665544332211ull;
    std::memcpy(r.name.data(), "ABCDE", 5);
    r.words = {0x0102, 0x0304, 0xFFFE};
    r.optional = 0xCAFEF00D;
    const std::array<uint8_t, kSize> b = NvPackFields<kSize>(r, kFields);
    const uint8_t expected[kSize] = {0x01, 0x00, 0xB2, 0xA1, 0x04, 0x03, 0x02, 0x01,  //
                                     0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,  //
                                     'A',  'B',  'C',  'D',  'E',  0x02, 0x01, 0x04,  //
                                     0x03, 0xFE, 0xFF, 0x0D, 0xF0, 0xFE, 0xCA, 0x00};
    EXPECT_EQ(std::memcmp(b.data(), expected, kSize), 0)
        << "a field at the wrong place or width, or a gap written";

    const Record back = NvUnpackFields<Record>(b.data(), kFields);
    EXPECT_EQ(back.kind, r.kind);
    EXPECT_EQ(back.flags, r.flags);
    EXPECT_EQ(back.size, r.size);
    EXPECT_EQ(back.stamp, r.stamp);
    EXPECT_EQ(back.name, r.name);
    EXPECT_EQ(back.words, r.words);
    EXPECT_EQ(back.optional, r.optional);
}

TEST(NvLeFields, AFieldLeftOutOfPackingStaysZeroButIsStillRead) {
    Record r;
    r.kind = 2;
    r.optional = 0xFFFFFFFF;
    const auto b = NvPackFields<kSize>(r, kFields);
    for (size_t k = 27; k < 31; ++k) EXPECT_EQ(b[k], 0) << "byte " << k;

    std::array<uint8_t, kSize> in{};
    in[0] = 2;
    // Bytes 27 to 30 are set by hand, since the packer would leave them 0 for kind 2.
    NvPutLe32(&in[27], 0x12345678);
    EXPECT_EQ(NvUnpackFields<Record>(in.data(), kFields).optional, 0x12345678u);
}

}  // namespace
