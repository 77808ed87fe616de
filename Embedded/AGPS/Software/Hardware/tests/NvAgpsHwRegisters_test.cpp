// The logical register map, wide-register writes and reads, bit fields and
// the register-0 and clock-divider set-ups, checked on the requests the
// simulated board received.
#include "NvAgpsHwFixture.h"

namespace {

// One logical register: its number, the byte address of its low word and its width in bits.
struct MapRow {
    uint32_t reg, address, width;
};

// The map as the board's documentation gives it.
std::vector<MapRow> ExpectedMap() {
    // Registers 10, 11, 12, 15, 19 and 20 share address 0x040, so an address alone does not
    // identify a register.
    std::vector<MapRow> rows = {
        {0, 0x000, 56},  {1, 0x008, 24},  {2, 0x00C, 13},  {3, 0x010, 45},  {4, 0x018, 45},
        {5, 0x020, 32},  {6, 0x024, 45},  {7, 0x030, 34},  {8, 0x038, 45},  {9, 0x02C, 28},
        {10, 0x040, 32}, {11, 0x040, 32}, {12, 0x040, 32}, {13, 0x048, 40}, {14, 0x098, 36},
        {15, 0x040, 32}, {16, 0x050, 48}, {17, 0x0A0, 36}, {18, 0x044, 32}, {19, 0x040, 32},
        {20, 0x040, 16},
    };
    // These sixteen low words lie side by side from 0x100 to 0x13C, which leaves no room for a
    // high word at the next address.
    for (uint32_t c = 0; c < 16; ++c) rows.push_back({21 + c, 0x100 + 4 * c, 48});
    for (uint32_t c = 0; c < 16; ++c) rows.push_back({37 + c, 0x180 + 4 * c, 21});
    for (uint32_t c = 0; c < 16; ++c) rows.push_back({53 + c, 0x1C0 + 4 * c, 32});
    const std::vector<MapRow> tail = {
        {69, 0x05C, 20}, {70, 0x060, 31}, {71, 0x068, 32}, {72, 0x070, 32},
        {73, 0x080, 12}, {74, 0x084, 12}, {75, 0x088, 26}, {76, 0x08C, 12},
        {77, 0x090, 7},  {78, 0x094, 32}, {79, 0x0A8, 36}, {80, 0x0C0, 27},
        {81, 0x0C4, 16}, {82, 0x0C8, 32}, {83, 0x0CC, 22}, {84, 0x064, 32},
    };
    rows.insert(rows.end(), tail.begin(), tail.end());
    return rows;
}

class NvAgpsHwRegistersTest : public NvAgpsHwFixture {};

TEST_F(NvAgpsHwRegistersTest, EveryRegisterIsWrittenAndReadAtItsAddresses) {
    Create();
    const auto rows = ExpectedMap();
    // Stops the test on a mismatch, before a row's number is used as an index into the map.
    ASSERT_EQ(rows.size(), kNvAgpsHwRegisterCount);
    for (const MapRow& row : rows) {
        SCOPED_TRACE("register " + std::to_string(row.reg));
        EXPECT_EQ(kNvAgpsHwRegisterMap[row.reg].byteAddress, row.address);
        EXPECT_EQ(kNvAgpsHwRegisterMap[row.reg].width, row.width);
        const bool wide = row.width > 32;
        // Registers 21 to 36 keep their high words in a second block 64 bytes on: register 22 uses
        // 0x104 and 0x144, while register 3 uses 0x010 and 0x014.
        const uint32_t highAddress =
            row.reg >= 21 && row.reg <= 36 ? row.address + 64 : row.address + 4;
        const uint32_t high = 0x1234;
        // A write to register 0 forces bits 4 to 6 of the high word on, so 0x1234 goes out as
        // 0x1274.
        const uint32_t sentHigh = row.reg == 0 ? high | 0x70 : high;

        NvxStandInClearLogs();
        ASSERT_EQ(NvAgpsHwRegWrite(hw_, row.reg, 0xA5A5A5A5, high), 0);
        auto writes = Requests(ENvxRegWrite);
        ASSERT_EQ(writes.size(), wide ? 2u : 1u);
        EXPECT_EQ(writes[0].words[0], row.address);
        // The value is sent uncut: even the 7-bit register 77 gets all 32 bits.
        EXPECT_EQ(writes[0].words[1], 0xA5A5A5A5u);
        if (wide) {
            EXPECT_EQ(writes[1].words[0], highAddress);
            EXPECT_EQ(writes[1].words[1], sentHigh);
        }

        NvxStandInClearLogs();
        // Both start at 1, so the zero expected in the high word of a narrow register must have
        // been stored by the read.
        uint32_t low = 1, got = 1;
        ASSERT_EQ(NvAgpsHwRegRead(hw_, row.reg, &low, &got), 0);
        EXPECT_EQ(hw_->lastRegisterRead, row.reg);
        auto reads = Requests(ENvxRegRead);
        ASSERT_EQ(reads.size(), wide ? 2u : 1u);
        EXPECT_EQ(reads[0].words[0], row.address);
        if (wide) {
            EXPECT_EQ(reads[1].words[0], highAddress);
        }
        if (!wide) {
            EXPECT_EQ(got, 0u) << "narrow registers leave the high word clear";
        }
    }
    // The map ends at register 84, so 85 is the first number refused.
    uint32_t low = 0, high = 0;
    EXPECT_EQ(NvAgpsHwRegRead(hw_, 85, &low, &high), -8) << "beyond the map";
    EXPECT_EQ(NvAgpsHwRegWrite(hw_, 85, 0, 0), -8);
}

// Register 22 is 48 bits wide and needs two requests. The low word goes first, and its failure
// must keep the high word from being sent.
TEST_F(NvAgpsHwRegistersTest, AFailedLowWordStopsTheWrite) {
    Create();
    NvxStandInClearLogs();
    NvxStandInFailRequest(ENvxRegWrite, -3, 1);
    EXPECT_EQ(NvAgpsHwRegWrite(hw_, 22, 1, 2), -3);
    EXPECT_EQ(Requests(ENvxRegWrite).size(), 1u);
}

TEST_F(NvAgpsHwRegistersTest, WritesAreTracedWhenAsked) {
    Create();
    hw_->registerTrace = 1;
    ASSERT_EQ(NvAgpsHwRegWrite(hw_, 22, 0xBEEF, 0x1234), 0);
    EXPECT_TRUE(log_.Traced("a1xD,022,104, 48,00001234,0000BEEF")) << Records();
    // The divider set-up writes through the same traced path, as register 2. The value 0A0F is the
    // one for a 16.368 MHz clock.
    ASSERT_EQ(NvAgpsHwSetClockDividers(hw_), 0);
    EXPECT_TRUE(log_.Traced("a1xD,002,00C, 13,00000000,00000A0F"));
}

TEST_F(NvAgpsHwRegistersTest, BitFields) {
    struct Case {
        uint32_t low, high, position, width, value;
        uint32_t wantLow, wantHigh;
    };
    // In the second case bits 4 and 5 are cleared and then take binary 10, so only bit 4 ends up
    // 0. In the last, 7 is cut to 3, and 3 << 9 is 0x600.
    const Case cases[] = {
        {0, 0, 33, 3, 7, 0, 0xE},                  // bits 1-3 of the high word
        {0xFFFFFFFF, 0, 4, 2, 2, 0xFFFFFFEF, 0},   // other bits keep their value
        {0, 0, 0, 32, 0xDEADBEEF, 0xDEADBEEF, 0},  // a whole word
        {0x55, 0, 8, 0, 0xFF, 0x55, 0},            // width 0 changes nothing
        {0, 0, 9, 2, 7, 0x600, 0},                 // the value is cut to the width
    };
    for (const Case& k : cases) {
        // The function changes both words in place, so it works on copies of the constant case.
        uint32_t low = k.low, high = k.high;
        EXPECT_EQ(NvAgpsHwSetField(&low, &high, k.position, k.width, k.value), 0);
        EXPECT_EQ(low, k.wantLow) << k.position;
        EXPECT_EQ(high, k.wantHigh) << k.position;
    }
}

TEST_F(NvAgpsHwRegistersTest, ClockDividersFollowTheSampleClock) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {16368000, 0x0A0F}, {26000000, 0x1018}, {13000000, 0x080C}};
    Create();
    for (const auto& [clock, value] : cases) {
        // The clock is changed on the live context, so the dividers must be worked out anew at
        // each call. Halving 26 MHz to 13 MHz halves both bytes, 0x10 and 0x18, to 0x08 and 0x0C.
        hw_->sampleClockHz = clock;
        ASSERT_EQ(NvAgpsHwSetClockDividers(hw_), 0);
        EXPECT_EQ(NvxStandInRegisterAt(0x00C), value) << clock;
    }
}

TEST_F(NvAgpsHwRegistersTest, CaptureModeSetUpsOfRegister0) {
    Create();
    // Old contents are planted to show which bits a set-up keeps: bit 0 and high-word bit 8
    // survive, the rate code does not.
    NvxStandInSetRegisterAt(0x000, 0x00000601);  // rate code 3 from before
    NvxStandInSetRegisterAt(0x004, 0x00000100);
    ASSERT_EQ(NvAgpsHwSetRawMode(hw_, 1, 1023, 0), 0);
    EXPECT_EQ(NvxStandInRegisterAt(0x000), 0x00000003u) << "raw format bit 1, rate code 0";
    EXPECT_EQ(NvxStandInRegisterAt(0x004), 0x00000170u);
    // Runs on what the raw set-up left behind, so raw format bit 1 must be cleared again.
    ASSERT_EQ(NvAgpsHwSetChannelMode(hw_, 5, 2, 13, 1, 1), 0);
    // bit 0 kept, mode bit 8, rate 2 at 9-10, factor-1 at 25-26, (slots-1)/2 at 27-29,
    // count-1 at 32-35, status bit 47.
    EXPECT_EQ(NvxStandInRegisterAt(0x000), 0x1u | 0x100u | 0x400u | (1u << 25) | (2u << 27));
    // The sum is 0x8000 for the status bit, 0x100 kept from before, 0x70 forced by the write and
    // 13 - 1 = 0xC for the count.
    EXPECT_EQ(NvxStandInRegisterAt(0x004), 0x0000817Cu);
    // The set-ups read register 0 before changing it, which is how the untouched bits are kept.
    EXPECT_EQ(hw_->lastRegisterRead, 0u);
}

}  // namespace
