/*
 * Checks the little-endian get and put helpers against byte patterns written out by hand. A table
 * pairs bytes with the value they hold, and two wrappers that pick the helper by width let one
 * loop run the 16-, 32- and 64-bit forms in both directions. Doubles are tested apart.
 */
#include "NvByteOrder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

namespace {

// Bytes as they stand in a record, the value they hold, and its width.
struct Case {
    const char* name;
    std::array<uint8_t, 8> bytes;
    uint64_t value;
    int width;
};

// Several rows set the top bit so that a sign extension on the way to 64 bits would show:
// 0x80000001 taken as a signed int would widen to 0xFFFFFFFF80000001.
const Case kCases[] = {
    {"16-bit low byte first", {0x34, 0x12}, 0x1234, 2},
    {"16-bit top bit set", {0xFF, 0x80}, 0x80FF, 2},
    {"32-bit download signature", {'B', 'R', 'V', 'C'}, 0x43565242u, 4},
    {"32-bit top bit set, no sign spread", {0x01, 0x00, 0x00, 0x80}, 0x80000001u, 4},
    {"32-bit all ones", {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu, 4},
    {"64-bit high word kept",
     {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x81},
     0x8102030405060708ull,
     8},
};

uint64_t Get(const uint8_t* p, int width) {
    return width == 2 ? NvGetLe16(p) : width == 4 ? NvGetLe32(p) : NvGetLe64(p);
}

void Put(uint8_t* p, int width, uint64_t v) {
    if (width == 2)
        NvPutLe16(p, static_cast<uint16_t>(v));
    else if (width == 4)
        NvPutLe32(p, static_cast<uint32_t>(v));
    else
        NvPutLe64(p, v);
}

TEST(NvByteOrder, ReadsAndWritesEachWidthAtAnOddOffset) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // An odd offset inside a larger buffer: fields of packed records are not aligned.
        uint8_t record[12];
        std::memset(record, 0xA5, sizeof record);
        std::memcpy(record + 1, c.bytes.data(), c.width);
        EXPECT_EQ(Get(record + 1, c.width), c.value);

        uint8_t out[12];
        // The same fill as in record, so comparing the whole buffers also catches a byte changed
        // before or after the field.
        std::memset(out, 0xA5, sizeof out);
        Put(out + 1, c.width, c.value);
        EXPECT_EQ(std::memcmp(out, record, sizeof out), 0)
            << "bytes written differ or spill past the field";
    }
}

TEST(NvByteOrder, DoublesTravelAsTheirBits) {
    uint8_t b[8];
    NvPutLeF64(b, 1.0);
    const uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    EXPECT_EQ(std::memcmp(b, one, 8), 0);
    NvPutLeF64(b, -0.0);
    // -0.0 compares equal to 0.0, so the sign bit is tested instead of the value.
    EXPECT_TRUE(std::signbit(NvGetLeF64(b)));
    NvPutLeF64(b, 7.2921151467e-5);
    EXPECT_EQ(NvGetLeF64(b), 7.2921151467e-5);
}

}  // namespace
