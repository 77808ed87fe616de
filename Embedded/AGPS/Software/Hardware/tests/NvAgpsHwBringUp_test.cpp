// Bring-up of the known boards on the simulated capture board: what each RF
// chip model received, the registers the start sequence leaves, board
// selection, line names and the acknowledge re-sends.
#include <cstring>

#include "NvAgpsHwFixture.h"

namespace {

// Eight groups of four bytes that do not depend on the clock. With the 18 bytes before them a full
// list is 50 bytes, the number the acknowledge test counts with.
const std::vector<uint32_t> kZelpaTail = {
    0x88, 0x0E, 0xA2, 0x40,  // group 2, then 18 ms
    0x88, 0x0E, 0xA2, 0x00, 0x88, 0x0E, 0x97, 0x5C, 0x88, 0x0E, 0x80, 0x20, 0x88, 0x0E,
    0x81, 0x03, 0x88, 0x0E, 0x84, 0x10, 0x88, 0x0E, 0x85, 0x38, 0x88, 0x0E, 0x86, 0x60,
};

// Builds the byte stream expected from the two-wire chip: r holds the six bytes that change with
// the clock, five in a row from index 5 and the last at index 14. The group lengths and delays of
// the list are not in it, since they are never sent as words.
std::vector<uint32_t> ZelpaList(std::vector<uint32_t> r) {
    std::vector<uint32_t> words = {0x88, 0x00, 0x18, 0x1F, 0x00, r[0], r[1], r[2], r[3],
                                   r[4], 0x00, 0x90, 0xFF, 0x13, r[5], 0x31, 0x97, 0xFF};
    words.insert(words.end(), kZelpaTail.begin(), kZelpaTail.end());
    return words;
}

// One row of the bring-up test. The words are what the chip model decoded from the lines, and
// wordsPerFrame tells how they were grouped, so a wrong split fails even when the values are
// right.
struct BringUpCase {
    const char* board;
    uint32_t clockHz;
    std::vector<std::pair<const char*, uint32_t>> dividers;  // DIV0 leaves set first
    const char* chip;
    std::vector<uint32_t> words;
    std::vector<uint32_t> wordsPerFrame;
    uint32_t bits;
    uint32_t frequencyWord;  // register 1 after the frequency registers at drift 0
    uint32_t clockTenths;    // register 5
    uint32_t dividerWord;    // register 2
};

class NvAgpsHwBringUpTest : public NvAgpsHwFixture {};

TEST_F(NvAgpsHwBringUpTest, EachKnownBoardProgramsItsOwnChipOnBothClocks) {
    const std::vector<uint32_t> zelpaGroups = {18, 4, 4, 4, 4, 4, 4, 4, 4};
    const BringUpCase cases[] = {
        {"ZELPA",
         16368000,
         {},
         "ZELPA",
         ZelpaList({64, 2, 0, 0, 11, 8}),
         zelpaGroups,
         8,
         4194304,
         163680000,
         0x0A0F},
        {"ZELPA",
         26000000,
         {},
         "ZELPA",
         ZelpaList({104, 115, 0, 122, 7, 168}),
         zelpaGroups,
         8,
         2640540,
         260000000,
         0x1018},
        {"NVX7600",
         16368000,
         {},
         "NVA1400",
         {0x00202, 0x10020, 0x20002, 0x30000},
         {1, 1, 1, 1},
         18,
         12582912,
         163680000,
         0x0A0F},
        {"NVX7600",
         26000000,
         {{"A", 9}, {"R", 13}},
         "NVA1400",
         {0x00202, 0x14834, 0x20002, 0x30000},
         {1, 1, 1, 1},
         18,
         14570367,
         260000000,
         0x1018},
    };
    for (const BringUpCase& k : cases) {
        SCOPED_TRACE(std::string(k.board) + " at " + std::to_string(k.clockHz));
        NvxStandInReset();
        NvxStandInSetBoard(*NvxStandInKnownBoard(k.board));
        Create();
        SNvVariant v{};
        v.type = ENvVariantU32;
        v.value.u32 = k.clockHz;
        // The clock and the dividers must be set between Create, which fills in the defaults, and
        // BringUp, which uses them to program the chip.
        ASSERT_EQ(NvPropertySetByPath(NvAgpsHwPropertyTable, "TCXO/FREQ", &v, hw_), 0);
        for (const auto& [leaf, value] : k.dividers) {
            v.value.u32 = value;
            ASSERT_EQ(NvPropertySetByPath(NvAgpsHwPropertyTable,
                                          (std::string("TCXO/DIV0/") + leaf).c_str(), &v, hw_),
                      0);
        }
        ASSERT_EQ(BringUp(), 0);

        char name[64] = "";
        ASSERT_EQ(NvAgpsHwGetBoardName(hw_, name), 0);
        EXPECT_STREQ(name, k.board);
        const char* chip = nullptr;
        ASSERT_EQ(NvAgpsHwGetRfType(hw_, &chip), 0);
        EXPECT_STREQ(chip, k.chip);

        const auto words = NvxStandInChipWords();
        EXPECT_EQ(Values(words), k.words);
        // Counts words per frame: a change of frame number opens a new count. ZELPA must show 18
        // and then eight times 4, while the three-wire chip gets one frame for each 18-bit word.
        std::vector<uint32_t> perFrame;
        for (size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(words[i].bits, k.bits);
            EXPECT_TRUE(words[i].acknowledged);
            if (i == 0 || words[i].frame != words[i - 1].frame) perFrame.push_back(0);
            ++perFrame.back();
        }
        EXPECT_EQ(perFrame, k.wordsPerFrame);

        // The start sequence's registers.
        EXPECT_EQ(NvxStandInRegisterAt(0x008), 16368000u) << "the chip's initial frequency word";
        // Register 2 depends on the clock alone in these rows: 0x0A0F at 16.368 MHz and 0x1018 at
        // 26 MHz, for both chips.
        EXPECT_EQ(NvxStandInRegisterAt(0x00C), k.dividerWord);
        // Register 5 holds the clock in tenths of a hertz, so 26000000 becomes 260000000. The
        // factor is 64 bits wide, so the product is formed without overflow before the cast.
        EXPECT_EQ(NvxStandInRegisterAt(0x020), static_cast<uint32_t>(k.clockHz * 10ull));
        // Registers 53 and 68 are the first and last of the sixteen per-channel drift registers,
        // 0x1C0 + 4 * channel, so the two ends stand for the range.
        EXPECT_EQ(NvxStandInRegisterAt(0x1C0), 0x80007FFFu) << "register 53";
        EXPECT_EQ(NvxStandInRegisterAt(0x1FC), 0x80007FFFu) << "register 68";
        EXPECT_EQ(NvxStandInRegisterAt(0x088), 0x10u) << "register 75 after reset";
        // The mask 0x633 also covers bit 1, which must be clear: 0x221 is 0x200 + 0x20 + 0x01.
        // Bits outside the mask are left open.
        EXPECT_EQ(NvxStandInRegisterAt(0x000) & 0x633u, 0x221u)
            << "register 0: bits 0, 4-5 = 2, 9-10 = 1";
        EXPECT_EQ(NvxStandInRegisterAt(0x004), 0x170u) << "register 0: bit 40 and bits 36-38";

        // This call replaces the initial word in register 1, which was the same on both clocks,
        // with one that depends on the chip, the clock and the dividers. It therefore has to come
        // after the checks of the start sequence.
        ASSERT_EQ(NvAgpsHwSetFrequencyRegs(hw_, 0.0f), 0);
        EXPECT_EQ(NvxStandInRegisterAt(0x008), k.frequencyWord);
        EXPECT_EQ(NvxStandInRegisterAt(0x020), k.clockTenths);
        NvAgpsHwDestroy(&hw_);
        EXPECT_EQ(NvxStandInOpenCount(), 0u);
    }
}

// The words must not depend on how the lines are reached. The expected lists equal those of the
// register-82 boards at the default 16.368 MHz clock, but here the line ids have bit 27 clear and
// go through the driver.
TEST_F(NvAgpsHwBringUpTest, ChipsOnDriverLinesReceiveTheSameWords) {
    struct Case {
        const char* chip;
        ENvxChip model;
        std::vector<uint32_t> words;
    };
    const Case cases[] = {
        {"NVA1400", ENvxChip::ThreeWire, {0x00202, 0x10020, 0x20002, 0x30000}},
        {"ZELPA", ENvxChip::TwoWire, ZelpaList({64, 2, 0, 0, 11, 8})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.chip);
        NvxStandInReset();
        // GPA1, GPA2, GPA3, GPA4 are driver lines 33 to 36.
        NvxStandInSetBoard(
            {0x01230406, k.model, ENvxLineLayout::LevelAndDirection, 33, 34, 35, 36});
        Create();
        // Chip and lines are configured before the board is selected in BringUp, because selection
        // keeps a configured chip and its lines instead of taking the board's own.
        ASSERT_EQ(NvAgpsHwSetRfType(hw_, k.chip), 0);
        ASSERT_EQ(NvAgpsHwSetCsLine(hw_, "GPA1"), 0);
        ASSERT_EQ(NvAgpsHwSetClkLine(hw_, "GPA2"), 0);
        ASSERT_EQ(NvAgpsHwSetDataLine(hw_, "GPA3"), 0);
        ASSERT_EQ(NvAgpsHwSetResetLine(hw_, "GPA4"), 0);
        ASSERT_EQ(BringUp(), 0);
        EXPECT_EQ(Values(NvxStandInChipWords()), k.words);
        // Shows that the bits really travelled as driver line requests; the word list alone would
        // look the same over register 82.
        EXPECT_FALSE(Requests(ENvxSetLine).empty());
        NvAgpsHwDestroy(&hw_);
    }
}

// Three outcomes: a board with a usable chip gives 0, a board that is known by name but not
// supported gives -9 and selects no chip, and an unknown id gives -4 with an empty name. No chip
// model is attached, since only the selection is tested.
TEST_F(NvAgpsHwBringUpTest, BoardSelectionFollowsTheBoardId) {
    struct Case {
        uint32_t id;
        NvStatus status;
        const char* name;
        const char* chip;  // null: none selected
        uint32_t csLine;
    };
    const Case cases[] = {
        {0x01001A00, 0, "ZELPA", "ZELPA", 0x08000003},
        // The board's own chip and lines, not the default chip on the ZELPA lines.
        {0x01230406, 0, "NVX7600", "NVA1400", 0x08000001},
        {0x03050707, 0, "KVN2300", "NVA1400", 0x08000001},
        // No descriptor: the default chip on the default lines.
        {0x00251203, 0, "RX0", "ZELPA", 0x08000003},
        {0x02120106, -9, "NVX7300S", nullptr, 0},
        {0x01001B00, -9, "KVN5X00", nullptr, 0},
        {0x12345678, -4, "", nullptr, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        NvxStandInReset();
        NvxStandInSetBoard({k.id, ENvxChip::None, ENvxLineLayout::LevelOnly, 0, 0, 0, 0});
        Create();
        // Drops the traces of Create, so that the checks below see only what the selection wrote.
        log_.records.clear();
        EXPECT_EQ(NvAgpsHwSelectBoard(hw_, 1), k.status);
        char name[64] = "";
        // The status is not checked because the unknown board goes through here too; the buffer
        // starts empty, so the name comparison holds either way.
        NvAgpsHwGetBoardName(hw_, name);
        EXPECT_STREQ(name, k.name);
        const char* chip = nullptr;
        if (k.chip == nullptr) {
            EXPECT_EQ(NvAgpsHwGetRfType(hw_, &chip), -9);
        } else {
            ASSERT_EQ(NvAgpsHwGetRfType(hw_, &chip), 0);
            EXPECT_STREQ(chip, k.chip);
            EXPECT_EQ(hw_->csLine, k.csLine);
            EXPECT_NE(hw_->softSerial, nullptr);
        }
        if (k.status == -9) {
            EXPECT_TRUE(log_.Traced(std::string("a1wP,") + k.name));
        }
        if (k.status == -4) {
            EXPECT_TRUE(log_.Traced("a1xc,"));
        }
        NvAgpsHwDestroy(&hw_);
    }
}

TEST_F(NvAgpsHwBringUpTest, AConfiguredChipKeepsItsConfiguredLines) {
    NvxStandInSetBoard(*NvxStandInKnownBoard("NVX7600"));
    Create();
    ASSERT_EQ(NvAgpsHwSetRfType(hw_, "zelpa"), 0);
    ASSERT_EQ(NvAgpsHwSetCsLine(hw_, "NVO3"), 0);
    ASSERT_EQ(NvAgpsHwSelectBoard(hw_, 1), 0);
    const char* chip = nullptr;
    ASSERT_EQ(NvAgpsHwGetRfType(hw_, &chip), 0);
    EXPECT_STREQ(chip, "ZELPA") << "the table's own spelling";
    EXPECT_EQ(hw_->csLine, 0x08000003u);
    EXPECT_EQ(hw_->clkLine, 0u) << "lines the configuration left out stay unset";
}

// A refused byte ends the list, and the list is then sent again from its first byte. The limit is
// the first send plus 20 re-sends, which makes 21 refusals when the chip never answers. A nonzero
// flag from the caller leaves just the first send.
TEST_F(NvAgpsHwBringUpTest, MissingAcknowledgesAreRetriedUpToTheLimit) {
    struct Case {
        const char* what;
        uint32_t byte;
        uint32_t refusals;
        uint32_t flagWord;
        NvStatus status;
        size_t refused;       // words the chip did not acknowledge
        size_t acknowledged;  // words it took
        bool tracedResends;
    };
    // Byte indexes count from 0. In the third row each failed list gets two bytes through before
    // the refusal, so 2 * 2 bytes are taken, and the complete list adds 50. In the last row 49
    // bytes pass before the refusal and 50 follow.
    const Case cases[] = {
        {"never acknowledged: 21 lists", 0, 1000, 0, -4111, 21, 0, false},
        {"the caller's flag stops re-sends", 0, 1000, 1, -4111, 1, 0, true},
        {"third byte refused twice, then taken", 2, 2, 0, 0, 2, 2 * 2 + 50, false},
        {"last byte refused once", 49, 1, 0, 0, 1, 49 + 50, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        NvxStandInReset();
        Create();
        ASSERT_EQ(NvAgpsHwSelectBoard(hw_, 1), 0);
        // Selection comes first and the logs are cleared after it, so the counts below belong to
        // NvAgpsHwRfInit alone.
        NvxStandInClearLogs();
        log_.records.clear();
        NvxStandInNack(k.byte, k.refusals);
        uint32_t flag = k.flagWord;
        EXPECT_EQ(NvAgpsHwRfInit(hw_, 1, &flag), k.status);
        size_t refused = 0;
        size_t taken = 0;
        // The conditional yields one of the two counters itself, so the increment goes to the
        // counter that was chosen.
        for (const auto& w : NvxStandInChipWords()) (w.acknowledged ? taken : refused)++;
        EXPECT_EQ(refused, k.refused);
        EXPECT_EQ(taken, k.acknowledged);
        EXPECT_EQ(log_.Traced("a1wR,0"), k.tracedResends);
        EXPECT_EQ(Traces("a1wQ"), 1u);
        if (k.status == -4111) {
            // One such trace for each list that failed: 21 at the limit and 1 when the flag stops
            // the re-sends.
            EXPECT_EQ(Traces("a1vC"), k.refused);
        }
        NvAgpsHwDestroy(&hw_);
    }
}

// Checks the order the steps need: without a selected chip, both the start and the RF set-up
// return -1, and the start writes no register. After selection the answers come from the board in
// use, so the same power mode 1 is taken by ZELPA and refused by NVX7600.
TEST_F(NvAgpsHwBringUpTest, BringUpStepsFailOnTheBoardsOwnRefusals) {
    Create();
    EXPECT_EQ(NvAgpsHwStart(hw_), -1) << "no chip selected yet: nothing is touched";
    EXPECT_TRUE(Requests(ENvxRegWrite).empty());
    uint32_t flag = 0;
    EXPECT_EQ(NvAgpsHwRfInit(hw_, 1, &flag), -1);
    ASSERT_EQ(NvAgpsHwSelectBoard(hw_, 1), 0);
    EXPECT_EQ(NvAgpsHwRfInit(hw_, 3, &flag), -2) << "ZELPA knows modes 1 and 2 only";
    EXPECT_EQ(NvAgpsHwSetPower(hw_, 1), 0) << "ZELPA accepts power mode 1";
    EXPECT_EQ(NvAgpsHwSetPower(hw_, 2), -1);

    NvAgpsHwDestroy(&hw_);
    NvxStandInSetBoard(*NvxStandInKnownBoard("NVX7600"));
    Create();
    ASSERT_EQ(NvAgpsHwSelectBoard(hw_, 1), 0);
    // Counted after the selection and compared as a difference, so power requests sent earlier do
    // not matter.
    const size_t powers = Requests(ENvxPower).size();
    EXPECT_EQ(NvAgpsHwSetPower(hw_, 1), -2);
    EXPECT_EQ(Requests(ENvxPower).size(), powers) << "a refused mode sends nothing";
}

// The two-wire chip has register bytes for two clocks only. Another clock must fail before
// anything is sent, and the traces must name the clock that was asked for, the number of known
// ones and each of them.
TEST_F(NvAgpsHwBringUpTest, AClockWithoutAPlanFailsTheTwoWireChip) {
    Create();
    ASSERT_EQ(NvAgpsHwSelectBoard(hw_, 1), 0);
    hw_->sampleClockHz = 13000000;
    log_.records.clear();
    uint32_t flag = 0;
    EXPECT_EQ(NvAgpsHwRfInit(hw_, 1, &flag), -9);
    EXPECT_TRUE(log_.Traced("a1vP,13000000"));
    EXPECT_TRUE(log_.Traced("a1vO,2"));
    std::vector<std::string> listed;
    // A match at position 0 picks the records with this tag, and substr(5) cuts off the tag and
    // its comma to leave the frequency. The order counts too: 26 MHz is listed first.
    for (const auto& r : log_.records)
        if (r.text.rfind("a1vN,", 0) == 0) listed.push_back(r.text.substr(5));
    EXPECT_EQ(listed, (std::vector<std::string>{"26000000", "16368000"}));
    EXPECT_TRUE(NvxStandInChipWords().empty());
}

// The chip's dividers and the frequency word in register 1 have to come from one set, or the
// receiver would be tuned to a frequency the chip does not produce. The lock forces set 0 for
// both, whatever the hop index says.
TEST_F(NvAgpsHwBringUpTest, TheLockedThreeWireChipAndItsFrequencyWordUseTheSameDividerSet) {
    struct Case {
        uint32_t lock;
        std::vector<uint32_t> words;
        uint32_t frequencyWord;
    };
    // Hop index 2: N 448, A 2, R 224; set 0: N 16, A 0, R 8.
    const Case cases[] = {
        {0, {0x03802, 0x11380, 0x20002, 0x30000}, 12882505},
        {1, {0x00202, 0x10020, 0x20002, 0x30000}, 12582912},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lock ? "locked" : "hopping");
        NvxStandInReset();
        NvxStandInSetBoard(*NvxStandInKnownBoard("NVX7600"));
        gNvAgpsHwRfFrequencyLock.store(k.lock);
        Create();
        // Written after Create, which sets the hop index to its default of 0.
        hw_->hopIndex = 2;
        ASSERT_EQ(BringUp(), 0);
        EXPECT_EQ(Values(NvxStandInChipWords()), k.words);
        ASSERT_EQ(NvAgpsHwSetFrequencyRegs(hw_, 0.0f), 0);
        EXPECT_EQ(NvxStandInRegisterAt(0x008), k.frequencyWord);
        NvAgpsHwDestroy(&hw_);
    }
}

// There are four sets, 0 to 3, so 4 is the first bad index. Selection still succeeds, because the
// index is tested where a set is used: once for the chip's words and once for the frequency
// registers.
TEST_F(NvAgpsHwBringUpTest, AHopIndexOutsideTheDividerSetsIsRefused) {
    NvxStandInSetBoard(*NvxStandInKnownBoard("NVX7600"));
    Create();
    hw_->hopIndex = 4;
    ASSERT_EQ(NvAgpsHwSelectBoard(hw_, 1), 0);
    uint32_t flag = 0;
    EXPECT_EQ(NvAgpsHwRfInit(hw_, 1, &flag), -8);
    EXPECT_EQ(NvAgpsHwSetFrequencyRegs(hw_, 0.0f), -8);
    EXPECT_TRUE(NvxStandInChipWords().empty());
}

// For GP names the id is 32 * (letter - '@') + number: C is 3, so GPC12 is 3 * 32 + 12 = 108. The
// accepted letters run from A to '[' (27); '@' and the backslash lie just outside. NVO names set
// bit 27 and keep the number in the low bits, and NA gives 0 with or without a number.
TEST_F(NvAgpsHwBringUpTest, LineNamesParseToLineIds) {
    struct Case {
        const char* name;
        NvStatus status;
        uint32_t id;  // 999: untouched
    };
    const Case cases[] = {
        {"NA", 0, 0},
        {"NA7", 0, 0},
        {"GPC12", 0, 108},
        {"GPA5", 0, 37},
        {"GPB0", 0, 64},
        {"GP[1", 0, 27 * 32 + 1},
        {"NVO2", 0, 0x08000002},
        {"NVO0", 0, 0x08000000},
        {"XY1", -35, 999},
        {"GP@1", -35, 999},
        {"GP\\1", -35, 999},
        {"GPa1", -35, 999},
        {"GP", -35, 999},
        {"", -35, 999},
        {"GPA1x", -18, 33},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        log_.records.clear();
        uint32_t id = 999;
        EXPECT_EQ(NvAgpsHwParseLineName(k.name, &id), k.status);
        EXPECT_EQ(id, k.id);
        // Only a name that starts with GP gets as far as the letter test and its trace. GP alone
        // counts, since its third character is the terminator. GPA1x has a good letter and fails
        // with -18 after its id 33 has been stored.
        const bool badLetter = std::strncmp(k.name, "GP", 2) == 0 && k.status == -35;
        EXPECT_EQ(log_.Traced("a1vW,"), badLetter);
    }
}

// Calls the board functions on a zeroed context, with no driver open. A null board gives -1 and
// still writes 0 over the 99, so the caller never keeps a stale value.
TEST_F(NvAgpsHwBringUpTest, BoardValuesAndSizeRounding) {
    struct Case {
        const SNvBoard* board;
        uint32_t mode, flag;
        NvStatus status;
        uint32_t value;
    };
    const Case cases[] = {
        {&kNvBoardZelpa, 1, 0, 0, 0},   {&kNvBoardZelpa, 1, 1, 0, 20},
        {&kNvBoardKvn2300, 1, 0, 0, 0}, {&kNvBoardNvx7600, 1, 0, 0, 20},
        {&kNvBoardNvx7600, 0, 1, 0, 0}, {nullptr, 1, 1, -1, 0},
    };
    SNvAgpsHwContext hw{};
    for (const Case& k : cases) {
        hw.board = k.board;
        uint32_t value = 99;
        EXPECT_EQ(NvAgpsHwGetBoardParam(&hw, &value, k.mode, k.flag), k.status);
        EXPECT_EQ(value, k.value);
    }
    // One byte more than 16384 must go up to the next multiple, 2 * 16384 = 32768.
    uint32_t length = 16385;
    kNvBoardZelpa.sizeRounding(&hw, &length, 0);
    EXPECT_EQ(length, 32768u);
    // Starts with direction bit 7 set, so that the call has to clear one bit as well as set the
    // other.
    uint32_t image[2] = {0x80, 0};
    kNvBoardNvx7600.setLine(&hw, image, 2, 1, 1);
    EXPECT_EQ(image[0], 0x40u) << "line 2: level bit 6 set, direction bit 7 cleared";
    hw.sampleClockHz = 16368000;
    uint32_t low = 0, high = 0;
    kNvBoardKvn2300.reg80Preset(&hw, &low, &high);
    EXPECT_EQ(low, 0x0FF0A044u);
}

}  // namespace
