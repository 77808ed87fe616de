// Capture set-up as the registers and driver requests show it: lengths and
// rounding, the channel registers with their code generator states, slot
// fields, the start window, read sizes and the channel limits.
#include "NvAgpsHwFixture.h"
#include "NvCorrelator.h"

namespace {

class NvAgpsHwCaptureSetupTest : public NvAgpsHwFixture {
protected:
    // An ASSERT that fails in here ends this helper only, not the test that called it. The mapped
    // buffer is what the tests hand to the capture start.
    void Up(uint32_t clockHz = 16368000) {
        BringUpOn("NVX7600", clockHz);
        ASSERT_EQ(NvAgpsHwMapSnapBuffer(hw_, kNvAgpsSnapBufferSize, &buffer_), 0);
    }

    uint64_t Counter() {
        uint64_t c = 0;
        EXPECT_EQ(NvAgpsHwReadCounter(hw_, &c), 0);
        return c;
    }

    // Joins two 32-bit registers into one value; the high half is widened before the shift, or its
    // bits would be lost.
    static uint64_t Reg64(uint32_t address, uint32_t highAddress) {
        return (uint64_t{NvxStandInRegisterAt(highAddress)} << 32) | NvxStandInRegisterAt(address);
    }

    void* buffer_ = nullptr;
};

// The bytes per ms are samples * 2 * format code / 8: format 2 gives 2046 * 4 / 8 = 1,023, hence
// 102,300 for 100 ms. The board rounds the first length up to a multiple of 16384, here 7 * 16384
// = 114688. The second length goes to the nearest 1024, with the half going up, so 1,535 becomes
// 1024 and 1,536 becomes 2048.
TEST_F(NvAgpsHwCaptureSetupTest, LengthsAndRoundingReachTheStartRequest) {
    struct Case {
        const char* what;
        uint32_t samplesPerMs, formatCode, lengthMs, continuationMs;
        uint32_t first, second;
    } cases[] = {
        {"100 ms at 2,046 a ms in format 2: 102,300 bytes rounded by the board", 2046, 2, 100, 0,
         114688, 0},
        {"a second length of 1,535 bytes", 1535, 4, 64, 1, 98304, 1024},
        {"a second length of 1,536 bytes", 1536, 4, 64, 1, 98304, 2048},
        {"one millisecond of 1,024 samples", 1024, 1, 1, 0, 16384, 0},
    };
    Up();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SNvAgpsHwCaptureRequest r{};
        r.mode = ENvAgpsHwCaptureRaw;
        r.samplesPerMs = static_cast<uint16_t>(k.samplesPerMs);
        r.formatCode = static_cast<uint8_t>(k.formatCode);
        r.lengthMs = k.lengthMs;
        r.continuationMs = k.continuationMs;
        // Taken anew for each case, because the start is refused unless its count lies well ahead
        // of the counter.
        r.startCount = Counter() + 200000;
        NvxStandInClearLogs();
        ASSERT_EQ(NvAgpsHwStartCapture(hw_, &r, buffer_, 0), 0);
        const auto starts = Requests(4);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].words[0], k.first);
        EXPECT_EQ(starts[0].words[1], k.second);
        EXPECT_EQ(starts[0].words[2], 2u);
        // The shift is done in 32 bits, so 1023u << 24 keeps only 0xFF000000, the low eight bits
        // of size - 1. For the first case the word is 0xFF000070, with 114688 / 1024 = 112 blocks.
        EXPECT_EQ(NvxStandInRegisterAt(0x030), (k.first / 1024) | (1023u << 24))
            << "register 7: blocks, size - 1";
        EXPECT_EQ(Reg64(0x024, 0x028), r.startCount) << "register 6: the start count";
        EXPECT_EQ(NvxStandInRegisterAt(0x004) & 0x70, 0x70u) << "register 0 armed";
        // Ends the armed capture, so that the next case starts from an idle front end.
        NvAgpsHwAbortCapture(hw_);
    }
}

// Gives the channels different values, so that a register written for the wrong channel shows up.
// The set-up is then read back from the registers and decoded instead of being compared with fixed
// words.
TEST_F(NvAgpsHwCaptureSetupTest, ChannelSetUpProgramsEveryChannelAndTheLayout) {
    Up();
    SNvAgpsHwCaptureRequest r = ChannelRequest(100, 4, 1, 12, 1);
    for (uint16_t c = 0; c < 12; ++c) {
        r.channels[c].prn = static_cast<uint8_t>(c + 1);
        // Odd channels get a half chip, which exercises the half-chip bit; halves are exact in a
        // double, so the decoded phase can be compared directly.
        r.channels[c].codePhase = 10.0 * c + (c % 2 ? 0.5 : 0.0);
        r.channels[c].halfChipDriftMs =
            static_cast<int16_t>(c % 3 == 0 ? 0 : (c % 3 == 1 ? 300 : -300));
        r.channels[c].ncoWord = 0x123400u + c;
        r.channels[c].depthClass = c % 5;
    }
    uint32_t first = 0, second = 0, unit = 0;
    ASSERT_EQ(NvAgpsHwConfigChannels(hw_, &r, &first, &second, &unit), 0);
    // A unit is one record of all channels with two bytes a slot: 12 * 4 * 2 = 96 bytes. At rate
    // factor 1 there is one for each ms, which makes 9600 bytes in 100 ms.
    EXPECT_EQ(unit, 96u);
    EXPECT_EQ(first, 9600u);
    const uint32_t high0 = NvxStandInRegisterAt(0x004), low0 = NvxStandInRegisterAt(0x000);
    EXPECT_EQ(high0 & 0xF, 11u) << "channel count - 1 in bits 32-35";
    EXPECT_EQ((low0 >> 27) & 7, 1u) << "(4 - 1) / 2 in bits 27-29";
    EXPECT_EQ((high0 >> 15) & 1, 1u) << "bit 47: channel status";
    for (uint32_t c = 0; c < 12; ++c) {
        SCOPED_TRACE(c);
        // The board reads back what the engine meant.
        uint32_t prn = 0;
        double phase = -1;
        ASSERT_TRUE(NvxDecodeCodeGenerator(NvxStandInRegisterAt(0x180 + 4 * c), &prn, &phase));
        EXPECT_EQ(prn, c + 1);
        EXPECT_DOUBLE_EQ(phase, r.channels[c].codePhase);
        // The 24-bit word is split over two registers: its low byte sits in bits 24-31 of the
        // first, and the upper 16 bits start at bit 0 of the second.
        const uint32_t value = (NvxStandInRegisterAt(0x100 + 4 * c) >> 24) |
                               (NvxStandInRegisterAt(0x140 + 4 * c) << 8);
        EXPECT_EQ(value & 0xFFFFFF, r.channels[c].ncoWord);
        EXPECT_EQ(NvxStepInterval(NvxStandInRegisterAt(0x1C0 + 4 * c)),
                  r.channels[c].halfChipDriftMs);
        EXPECT_EQ(NvAgpsHwGetSlotField(c, NvxStandInRegisterAt(0x050), NvxStandInRegisterAt(0x054)),
                  r.channels[c].depthClass);
    }
}

// The count must be tested before the loop over the channels, because the registers and the
// request have room for sixteen. An error found halfway would leave some channels already
// programmed.
TEST_F(NvAgpsHwCaptureSetupTest, MoreThanSixteenChannelsAreRefusedBeforeAnyRegister) {
    Up();
    SNvAgpsHwCaptureRequest r = ChannelRequest(100, 15, 1, 0);
    uint32_t first = 0, second = 0, unit = 0;
    for (uint16_t count : {17, 255}) {
        SCOPED_TRACE(count);
        r.channelCount = count;
        NvxStandInClearLogs();
        EXPECT_EQ(NvAgpsHwConfigChannels(hw_, &r, &first, &second, &unit), ENvOutOfBounds);
        EXPECT_TRUE(Requests(17).empty()) << "nothing programmed";
    }
    // Goes back to a valid count, so that the refusal below can come only from the rate factor.
    r.channelCount = 2;
    r.rateFactor = 0;
    EXPECT_EQ(NvAgpsHwConfigChannels(hw_, &r, &first, &second, &unit), ENvOutOfBounds)
        << "rate factor 0 divides by 0";
}

// The word holds the G2 state in bits 0-9, the G1 state in bits 10-19 and the half chip in bit 20.
// PRN 1 at phase 0 has G1 all ones and G2 at position 1018. PRN 0 gives 0 whatever its phase.
TEST_F(NvAgpsHwCaptureSetupTest, CodeGeneratorStatesAndDopplerWords) {
    Up();
    uint32_t g2At1018 = 0;
    ASSERT_EQ(NvAgpsHwCodeSequenceBits(1018, kNvAgpsHwG2Sequence.data(), &g2At1018), 0);
    struct Case {
        uint8_t prn;
        double phase;
        uint32_t word;
    } cases[] = {
        {1, 0.0, (0x3FFu << 10) | g2At1018},
        {0, 12.0, 0},
    };
    for (const Case& k : cases) {
        SNvCaptureChannel ch{};
        ch.prn = k.prn;
        ch.codePhase = k.phase;
        ASSERT_EQ(NvAgpsHwSetCodeGenerator(hw_, 3, &ch), 0);
        EXPECT_EQ(NvxStandInRegisterAt(0x18C), k.word);
    }
    // A phase of 10.5 is rounded up to 11 whole chips and the half-chip bit makes up the
    // difference. The states are then taken 11 chips before the end of the code, at position 1023
    // - 11 = 1012.
    SNvCaptureChannel half{};
    half.prn = 1;
    half.codePhase = 10.5;
    ASSERT_EQ(NvAgpsHwSetCodeGenerator(hw_, 0, &half), 0);
    const uint32_t word = NvxStandInRegisterAt(0x180);
    EXPECT_EQ(word >> 20, 1u) << "bit 20: half a chip";
    uint32_t g1 = 0;
    NvAgpsHwCodeSequenceBits(1023 - 11, kNvAgpsHwG1Sequence.data(), &g1);
    EXPECT_EQ((word >> 10) & 0x3FF, g1) << "e = 11";
    half.prn = 33;
    EXPECT_EQ(NvAgpsHwSetCodeGenerator(hw_, 0, &half), ENvOutOfBounds) << "no G2 start for PRN 33";

    // The register holds the magnitude less one, with bit 31 set for a positive word: 300 gives
    // 299 = 0x12B, with bit 31 on top, and -300 gives 0x12B alone. Zero has no magnitude to reduce
    // and gives 0, the same as -1.
    struct Doppler {
        int16_t word;
        uint32_t reg;
    } dopplers[] = {{1, 0x80000000u},   {-1, 0},        {0, 0},
                    {300, 0x8000012Bu}, {-300, 0x12Bu}, {0x7FFF, 0x80007FFEu}};
    for (const Doppler& d : dopplers) {
        SCOPED_TRACE(d.word);
        ASSERT_EQ(NvAgpsHwSetDoppler(hw_, 15, d.word), 0);
        EXPECT_EQ(NvxStandInRegisterAt(0x1FC), d.reg);
    }
}

// The first ten chips of the C/A codes (IS-GPS-200, in octal) are the G1
// state at 0 with each PRN's G2 state at its start.
TEST(NvAgpsHwCodeTables, FirstTenChipsOfThePublishedCodes) {
    // The leading zeros make these octal literals, as in the published table. Entry 0 is a filler,
    // so that the PRN can be the index.
    const uint32_t octal[] = {0,     01440, 01620, 01710, 01744, 01133,
                              01455, 01131, 01454, 01626, 01504};
    for (uint32_t prn = 1; prn <= 10; ++prn) {
        SCOPED_TRACE(prn);
        uint32_t g1 = 0, g2 = 0;
        ASSERT_EQ(NvAgpsHwCodeSequenceBits(0, kNvAgpsHwG1Sequence.data(), &g1), 0);
        ASSERT_EQ(NvAgpsHwCodeSequenceBits(kNvAgpsHwG2Start[prn], kNvAgpsHwG2Sequence.data(), &g2),
                  0);
        EXPECT_EQ(g1, 0x3FFu);
        // A C/A chip is the exclusive or of a G1 and a G2 chip, so the two ten-bit states combine
        // into ten chips at once. This tests both sequences and the PRN's start position together.
        EXPECT_EQ(g1 ^ g2, octal[prn]);
    }
    uint32_t v = 0;
    EXPECT_EQ(NvAgpsHwCodeSequenceBits(1023 + 5, kNvAgpsHwG1Sequence.data(), &v), 0)
        << "taken modulo 1,023";
    uint32_t w = 0;
    NvAgpsHwCodeSequenceBits(5, kNvAgpsHwG1Sequence.data(), &w);
    EXPECT_EQ(v, w);
}

// Sixteen fields of three bits fill 48 bits over two words. All are written before any is read, so
// a write that spills into a neighbour is caught. Channels 7 and 15 get 8 and 16, which must be
// cut down to 0.
TEST(NvAgpsHwSlotFields, EachFieldIsItsOwnThreeBitsAlsoAcrossTheWords) {
    uint32_t low = 0, high = 0;
    for (uint32_t c = 0; c < 16; ++c) ASSERT_EQ(NvAgpsHwSetSlotField(c, c + 1, &low, &high), 0);
    for (uint32_t c = 0; c < 16; ++c)
        EXPECT_EQ(NvAgpsHwGetSlotField(c, low, high), (c + 1) & 7) << c;
    low = high = 0;
    // Channel 10 starts at bit 30, so its third bit falls into the high word; it is the one field
    // that crosses.
    NvAgpsHwSetSlotField(10, 7, &low, &high);
    EXPECT_EQ(low, 0xC0000000u) << "channel 10: bits 30-31";
    EXPECT_EQ(high, 1u) << "and bit 0 of the high word";
    EXPECT_EQ(NvAgpsHwSetSlotField(16, 1, &low, &high), ENvOutOfBounds);
}

// The start count must lie ahead of the counter by a margin, or the hardware could pass it before
// it is armed. A count already behind and one that is merely too near leave different traces,
// followed by three common ones.
TEST_F(NvAgpsHwCaptureSetupTest, StartWindowNeedsTheCountWellAhead) {
    Up();
    struct Case {
        const char* what;
        int64_t ahead;  // samples after the counter now
        NvStatus expected;
        const char* trace;
    } cases[] = {
        {"behind", -1000, ENvTimeout, "a1xb"},
        {"too close", 1000, ENvTimeout, "a1xa"},
        {"far enough", 0xF000 + 200000, ENvOk, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        log_.records.clear();
        // A negative offset wraps in unsigned 64-bit arithmetic and still comes out as 1000 less
        // than the counter.
        const uint64_t start = Counter() + k.ahead;
        EXPECT_EQ(NvAgpsHwCheckTimeWindow(hw_, static_cast<uint32_t>(start),
                                          static_cast<uint32_t>(start >> 32)),
                  k.expected);
        if (k.trace != nullptr) {
            EXPECT_EQ(Traces(k.trace), 1u);
            EXPECT_EQ(Traces("a1x9"), 1u);
            EXPECT_EQ(Traces("a1x8"), 1u);
            EXPECT_EQ(Traces("a1x7"), 1u);
        } else {
            EXPECT_EQ(Reg64(0x024, 0x028), start);
        }
    }
    SNvAgpsHwCaptureRequest r{};
    r.mode = ENvAgpsHwCaptureRaw;
    r.samplesPerMs = 1024;
    r.formatCode = 1;
    r.lengthMs = 10;
    // Not ahead at all, so the complete start has to fail as the window check does.
    r.startCount = Counter();
    log_.records.clear();
    EXPECT_EQ(NvAgpsHwStartCapture(hw_, &r, buffer_, 0), ENvTimeout);
    EXPECT_EQ(Traces("a1wA"), 1u);
    // The start count is still too late, yet the result is now a different one, so the mode is
    // tested before the window.
    r.mode = 7;
    EXPECT_EQ(NvAgpsHwStartCapture(hw_, &r, buffer_, 0), ENvNotSupported);
}

// Raw reads take 256 bytes a ms here, so 10 ms are 2560. Channel reads take channels * slots * 2
// bytes for every rate-factor ms: 2 * 15 * 2 * 512 / 2 = 15360. A read of 0 ms has size 0 but
// still gets a wait limit.
TEST_F(NvAgpsHwCaptureSetupTest, ReadSizesAndWaitLimits) {
    Up();
    struct Case {
        uint8_t mode;
        uint16_t channels;
        uint8_t slots, rate;
        uint32_t ms;
        uint32_t wait, size;
    } cases[] = {
        {0, 0, 0, 0, 10, 80, 2560},      {0, 0, 0, 0, 100, 132, 25600},
        {1, 16, 15, 1, 512, 80, 245760}, {1, 2, 15, 2, 512, 283, 15360},
        {1, 16, 15, 2, 0, 200, 0},       {1, 1, 15, 1, 0, 419, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << int(k.mode) << " " << k.channels << " " << k.ms);
        SNvAgpsHwCaptureRequest r{};
        r.mode = k.mode;
        r.samplesPerMs = 1024;
        r.formatCode = 1;
        r.channelCount = k.channels;
        r.slotsPerChannel = k.slots;
        r.rateFactor = k.rate;
        r.lengthMs = 100;
        uint32_t first = 0, second = 0, unit = 0;
        const NvStatus configured = k.mode == 0
                                        ? NvAgpsHwConfigRaw(hw_, &r, &first, &second, &unit)
                                        : NvAgpsHwConfigChannels(hw_, &r, &first, &second, &unit);
        ASSERT_EQ(configured, 0);
        // Set by hand, because only the configuration step ran and the read size is worked out
        // according to the mode of the running capture.
        hw_->captureMode = k.mode;
        NvxStandInClearLogs();
        uint32_t wait = 0;
        ASSERT_EQ(NvAgpsHwSetReadSize(hw_, k.ms, &wait), 0);
        EXPECT_EQ(wait, k.wait);
        ASSERT_EQ(Requests(13).size(), 1u);
        EXPECT_EQ(Requests(13)[0].words[0], k.size);
    }
}

// A faster clock leaves room for more channels and a higher rate factor for fewer, with sixteen as
// the largest count seen here. The modes that are refused leave the caller's count at 0.
TEST_F(NvAgpsHwCaptureSetupTest, MaximumChannelsFollowTheClock) {
    struct Case {
        uint32_t clockHz;
        uint8_t mode, rate;
        NvStatus status;
        uint16_t count;
    } cases[] = {
        {16368000, 1, 1, 0, 15}, {16368000, 1, 2, 0, 14}, {26000000, 1, 1, 0, 16},
        {16368000, 0, 1, -1, 0}, {16368000, 2, 1, -2, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.clockHz << " mode " << int(k.mode) << " rate " << int(k.rate));
        NvxStandInReset();
        Up(k.clockHz);
        SNvAgpsHwCaptureRequest r{};
        r.mode = k.mode;
        r.rateFactor = k.rate;
        uint16_t count = 0;
        EXPECT_EQ(NvAgpsHwGetMaxChannels(hw_, &r, &count), k.status);
        EXPECT_EQ(count, k.count);
        NvAgpsHwDestroy(&hw_);
    }
}

// depthClass works in both directions: the set-up writes it to the slot fields, and a block read
// replaces it with the status the board has put there, for the channels in use only.
TEST_F(NvAgpsHwCaptureSetupTest, ChannelStatusIsReadBackAfterEachBlock) {
    Up();
    SNvAgpsHwCaptureRequest r = ChannelRequest(512, 15, 2, 3, 1);
    // Fills the entries beyond the three channels too, so that the last check can tell an
    // untouched entry from one overwritten with 0.
    for (auto& ch : r.channels) ch.depthClass = 1;
    r.startCount = Counter() + 200000;
    ASSERT_EQ(NvAgpsHwStartCapture(hw_, &r, buffer_, 0), 0);
    // The board reports a status per channel in the slot fields.
    NvxStandInSetRegisterAt(0x050, (5u << 0) | (6u << 3) | (2u << 6));
    uint32_t wait = 0;
    ASSERT_EQ(NvAgpsHwSetReadSize(hw_, 512, &wait), 0);
    uint8_t* block = nullptr;
    ASSERT_EQ(NvAgpsHwReadBlock(hw_, &r, wait, &block, 0), 0);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(r.channels[0].depthClass, 5u);
    EXPECT_EQ(r.channels[1].depthClass, 6u);
    EXPECT_EQ(r.channels[2].depthClass, 2u);
    EXPECT_EQ(r.channels[3].depthClass, 1u) << "beyond the count untouched";
}

}  // namespace
