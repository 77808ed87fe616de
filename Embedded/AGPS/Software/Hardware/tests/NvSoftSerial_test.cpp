// The serial bus on its own: bit order, list framing and the line requests
// that each kind of line turns into.
#include "NvAgpsHwFixture.h"

namespace {

constexpr uint32_t kCs = 33, kClk = 34, kData = 35, kReset = 36;  // GPA1..GPA4

class NvSoftSerialTest : public NvAgpsHwFixture {
protected:
    // The log is cleared after the bus is created, so a test sees only the requests of its own
    // writes.
    void Open(uint32_t variant, uint32_t cs = kCs) {
        Create();
        ASSERT_EQ(NvSoftSerialCreate(&bus_, hw_, variant, cs, kClk, kData, kReset), 0);
        NvxStandInClearLogs();
    }
    void TearDown() override {
        // The bus was created on the fixture's hardware handle, so it goes before the fixture
        // tears that down.
        NvSoftSerialDestroy(&bus_);
        NvAgpsHwFixture::TearDown();
    }

    // DATA levels seen at each rising clock, from the driver's line requests.
    static std::vector<uint32_t> DataAtRisingClock() {
        std::vector<uint32_t> levels;
        // Both lines are taken as high at the start, so a first request that sets the clock high
        // is not counted as a bit.
        uint32_t data = 1, clk = 1;
        for (const auto& r : Requests(ENvxSetLine)) {
            if (r.words[0] == kData) data = r.words[1];
            if (r.words[0] == kClk) {
                // Only a change from low to high takes a bit; setting a clock high that is already
                // high adds nothing.
                if (clk == 0 && r.words[1] == 1) levels.push_back(data);
                clk = r.words[1];
            }
        }
        return levels;
    }

    SNvSoftSerial* bus_ = nullptr;
};

// 0x2A is 00101010 in eight bits. Order 0 sends the highest bit first, order 1 the lowest, which
// gives 0, 1, 0, 1, 0, 1, 0, 0.
TEST_F(NvSoftSerialTest, BitOrderDecidesWhichEndGoesFirst) {
    struct Case {
        uint32_t order;
        std::vector<uint32_t> levels;
    };
    const Case cases[] = {{0, {0, 0, 1, 0, 1, 0, 1, 0}}, {1, {0, 1, 0, 1, 0, 1, 0, 0}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.order);
        NvxStandInReset();
        Open(ENvSoftSerialThreeWire);
        ASSERT_EQ(NvSoftSerialWriteWord(bus_, 0x2A, 8, k.order), 0);
        EXPECT_EQ(DataAtRisingClock(), k.levels);
        // Open creates a new handle and a new bus for each case, so both are released here before
        // the next round.
        NvSoftSerialDestroy(&bus_);
        NvAgpsHwDestroy(&hw_);
    }
}

TEST_F(NvSoftSerialTest, AnEmptyListOnlyBeginsAndEnds) {
    Open(ENvSoftSerialTwoWire);
    const uint32_t list[] = {0};
    ASSERT_EQ(NvSoftSerialWriteList(bus_, list, 8, 0), 0);
    std::vector<std::pair<uint32_t, uint32_t>> steps;
    for (const auto& r : Requests(ENvxSetLine)) steps.push_back({r.words[0], r.words[1]});
    // Begin list: DATA 1, CS 1, CLK 1, RESET 1, 0, 1; end list: CLK 1, DATA 1.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {kData, 1},  {kCs, 1},    {kClk, 1}, {kReset, 1},
        {kReset, 0}, {kReset, 1}, {kClk, 1}, {kData, 1}};
    EXPECT_EQ(steps, expected);
}

// 18 bits at three writes each, and one write at either end for CS, make 56. All bits are 1, so
// DATA hardly changes; a driver that left out writes of an unchanged level would fail the count.
TEST_F(NvSoftSerialTest, RegisterLinesChangeOneWriteOfRegister82AtATime) {
    NvxStandInSetBoard(*NvxStandInKnownBoard("NVX7600"));
    Create();
    hw_->board = &kNvBoardNvx7600;
    ASSERT_EQ(NvSoftSerialCreate(&bus_, hw_, ENvSoftSerialThreeWire, 0x08000001, 0x08000002,
                                 0x08000000, 0x08000003),
              0);
    // The lines share one register, and a write carries the levels of all of them, so the idle
    // levels are put in place before the word starts.
    bus_->reg82Low = (1u << 3) | (1u << 6) | (1u << 9);  // CS, CLK and RESET high
    NvxStandInClearLogs();
    ASSERT_EQ(NvSoftSerialWriteWord(bus_, 0x3FFFF, 18, 1), 0);
    const auto writes = Requests(ENvxRegWrite);
    EXPECT_EQ(writes.size(), 1u + 18 * 3 + 1) << "CS low, three changes per bit, CS high";
    for (const auto& w : writes) EXPECT_EQ(w.words[0], 0x0C8u);
    EXPECT_TRUE(Requests(ENvxSetLine).empty());
    ASSERT_EQ(NvxStandInChipWords().size(), 1u);
    EXPECT_EQ(NvxStandInChipWords()[0].value, 0x3FFFFu);
}

// The third byte, 0xA2, is refused. The 0x40 after it and the second group are not sent, but the
// first group's 7 ms delay is still slept and the lines are still brought back to high.
TEST_F(NvSoftSerialTest, ARefusedByteEndsTheListAfterItsGroup) {
    NvxStandInSetBoard(
        {0x01001A00, ENvxChip::TwoWire, ENvxLineLayout::LevelOnly, kCs, kClk, kData, kReset});
    Open(ENvSoftSerialTwoWire);
    NvxStandInNack(2, 1);
    const uint32_t list[] = {2, 5, 0x88, 0x0E, 0xA2, 0x40, 7, 3, 0x88, 0x00, 0};
    const uint64_t before = clock_.MonotonicNanos();
    EXPECT_EQ(NvSoftSerialWriteList(bus_, list, 8, 0), -4111);
    EXPECT_GE(clock_.MonotonicNanos() - before, 7000000u) << "the group's delay is still slept";
    const auto words = NvxStandInChipWords();
    ASSERT_EQ(words.size(), 3u) << "the rest of the list is not sent";
    EXPECT_FALSE(words[2].acknowledged);
    EXPECT_TRUE(log_.Traced("a1vF"));
    // The list's closing steps must run after a refusal too, or the bus would be left in the
    // middle of a transfer.
    const auto lines = Requests(ENvxSetLine);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].words[0], kClk) << "end list: CLK and DATA high";
    EXPECT_EQ(lines.back().words[0], kData);
    EXPECT_EQ(lines.back().words[1], 1u);
}

// The first request, CS low, fails and the closing CS high succeeds. The word must return the
// first error, -30, and make just those two requests.
TEST_F(NvSoftSerialTest, AFailingLineStopsTheWordAndIsReported) {
    Open(ENvSoftSerialThreeWire);
    NvxStandInFailRequest(ENvxSetLine, -30, 1);  // CS low
    EXPECT_EQ(NvSoftSerialWriteWord(bus_, 0x1, 18, 1), -30)
        << "not hidden by the good end of the word";
    EXPECT_EQ(Requests(ENvxSetLine).size(), 2u) << "no bits after the failure";
    EXPECT_EQ(Requests(ENvxSetLine).back().words[0], kCs) << "the word still ends with CS high";
}

}  // namespace
