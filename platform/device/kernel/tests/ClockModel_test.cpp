/*
 * Sends clock requests through the kernel's I/O path and checks which reply words each sub-command
 * writes, what it changes in the model and what is refused. Requests and replies are sparse maps
 * from word index to value, so a case names just the words that matter. The helper spots written
 * words by filling the reply with a marker first. Each test gets its own model, whose destructor
 * takes the handlers out again.
 */
#include <gtest/gtest.h>

#include <map>

#include "DeviceKernel.h"
#include "NvOsSystemServices.h"

namespace {

using Words = std::map<uint32_t, uint32_t>;

// Sends one clock request over a reply filled with 0xEEEEEEEE; the reply's
// changed words, or nothing when the request was refused.
bool Clock(const Words& request, Words* changed, uint32_t replySize = kClockReplySize) {
    // Words the caller does not name are sent as zero; word 0 selects the sub-command.
    uint8_t in[kClockRequestSize] = {};
    for (auto [index, value] : request) NvPutLe32(in + 4 * index, value);
    std::vector<uint8_t> out(replySize, 0xEE);
    const bool ok = DeviceKernelIoControl(IOCTL_HAL_CLOCK_REQUEST, in, sizeof in, out.data(),
                                          replySize, nullptr);
    // Emptied first, so a map reused across calls holds just the latest reply.
    changed->clear();
    for (uint32_t i = 0; i + 4 <= replySize; i += 4) {
        // Comparing with the marker rather than with zero lets a written 0 show up, as the case of
        // bus 3 expects {37, 0}.
        if (NvGetLe32(out.data() + i) != 0xEEEEEEEE) (*changed)[i / 4] = NvGetLe32(out.data() + i);
    }
    return ok;
}

class ClockModelTest : public ::testing::Test {
protected:
    void SetUp() override { kernel_.Install(); }
    KernelModel kernel_;
};

TEST_F(ClockModelTest, EachSubCommandAnswersOnlyItsOwnWords) {
    ClockModel& m = kernel_.Clocks();
    struct Case {
        const char* what;
        Words request;
        Words reply;
    };
    // The expected words are read from the model while this array is built, before any request
    // runs, so the case that sets the core clock has to come after the one that reads the main
    // clocks.
    const Case cases[] = {
        {"main clocks",
         {{0, kClockReadMain}},
         {{0, m.Memory()},
          {1, m.Pll(0)},
          {2, m.Core()},
          {38, m.Pll(1)},
          {39, m.Pll(2)},
          {40, m.Pll(3)}}},
        {"bus 1", {{0, kClockReadBus}, {18, 1}}, {{37, uint32_t(m.Bus(1))}}},
        {"bus 3 dynamic", {{0, kClockReadBus}, {18, 3}}, {{37, 0}}},
        {"bus 6 disabled", {{0, kClockReadBus}, {18, 6}}, {{37, 0xFFFFFFFF}}},
        {"video codec switch follows bus 6", {{0, kClockReadPmu}, {16, 0}}, {{36, 1}}},
        {"graphics switch follows bus 3", {{0, kClockReadPmu}, {16, 8}}, {{36, 0}}},
        {"I/O device 11 on", {{0, kClockReadIo}, {1, 11}}, {{34, 1}}},
        {"I/O device 0 off", {{0, kClockReadIo}, {1, 0}}, {{34, 0}}},
        {"display block 8 powered", {{0, kClockReadDisplay}, {22, 8}}, {{34, 0}}},
        {"set core", {{0, kClockSetCore}, {11, 2700000}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Words changed;
        EXPECT_TRUE(Clock(c.request, &changed));
        EXPECT_EQ(changed, c.reply);
    }
    // Setting the core clock writes no reply words, so its effect is checked on the model itself.
    EXPECT_EQ(m.Core(), 2700000u);
}

TEST_F(ClockModelTest, SwitchesChangeWhatTheReadsReport) {
    ClockModel& m = kernel_.Clocks();
    Words changed;
    // Frequency 0 disables a bus, and its power switch with it.
    ASSERT_TRUE(Clock({{0, kClockSetBus}, {18, 3}, {21, 0}}, &changed));
    EXPECT_EQ(m.Bus(3), kBusDisabled);
    // Switch 8 follows bus 3: it read 0 in the test above while the bus was dynamic, and reads 1
    // once the bus is disabled.
    ASSERT_TRUE(Clock({{0, kClockReadPmu}, {16, 8}}, &changed));
    EXPECT_EQ(changed, (Words{{36, 1}}));
    ASSERT_TRUE(Clock({{0, kClockSetBus}, {18, 3}, {21, 2640000}}, &changed));
    EXPECT_EQ(m.Bus(3), 2640000);
    ASSERT_TRUE(Clock({{0, kClockSetMemory}, {12, 1200000}}, &changed));
    EXPECT_EQ(m.Memory(), 1200000u);
    ASSERT_TRUE(Clock({{0, kClockSwitchIo}, {1, 34}, {13, 1}}, &changed));
    EXPECT_TRUE(m.IoEnabled(34));
    ASSERT_TRUE(Clock({{0, kClockSwitchDisplay}, {22, 2}, {13, 1}}, &changed));
    EXPECT_TRUE(m.DisplayPoweredDown(2));
    ASSERT_TRUE(Clock({{0, kClockReadDisplay}, {22, 2}}, &changed));
    EXPECT_EQ(changed, (Words{{34, 1}}));
    for (uint32_t item = 0; item < kClockEtcItems; ++item) {
        ASSERT_TRUE(Clock({{0, kClockEtcBlocks}, {23, 1u << item}}, &changed));
        // Items come in pairs, the even one switching a block off and the odd one on. Item 3 sends
        // the mask 8, has 3 / 2 = 1 and 3 % 2 = 1, and so must leave the GPU on.
        const bool on = item % 2 == 1;
        EXPECT_EQ((item / 2 == 0   ? m.UsbPhyOn()
                   : item / 2 == 1 ? m.GpuOn()
                                   : m.OverlayMixerOn()),
                  on)
            << item;
    }
}

TEST_F(ClockModelTest, RefusedRequestsLeaveTheReplyAndTheModel) {
    const int32_t bus4 = kernel_.Clocks().Bus(4);
    const uint32_t core = kernel_.Clocks().Core();
    // Several entries sit just outside what is accepted: I/O device 35 follows the 34 switched
    // above, and mask 3 names two items at once.
    const Words refused[] = {
        {{0, 0x2229FF}},
        {{0, kClockReadBus}, {18, 2}},
        {{0, kClockSetBus}, {18, 8}, {21, 1000}},
        {{0, kClockSetCore}, {11, 0}},
        {{0, kClockSetMemory}, {12, 0}},
        {{0, kClockSwitchIo}, {1, 35}, {13, 1}},
        {{0, kClockReadDisplay}, {22, 9}},
        {{0, kClockEtcBlocks}, {23, 3}},
        {{0, kClockEtcBlocks}, {23, 64}},
        {{0, kClockReadPmu}, {16, 32}},
    };
    for (const Words& request : refused) {
        SCOPED_TRACE(request.at(0));
        Words changed;
        EXPECT_FALSE(Clock(request, &changed));
        EXPECT_TRUE(changed.empty());
    }
    Words changed;
    // A reply buffer one word short is refused outright, not filled as far as it goes.
    EXPECT_FALSE(Clock({{0, kClockReadMain}}, &changed, kClockReplySize - 4));
    EXPECT_TRUE(changed.empty());
    // The refused list holds set requests for the core clock and for a bus, so both are compared
    // with their values from before.
    EXPECT_EQ(kernel_.Clocks().Bus(4), bus4);
    EXPECT_EQ(kernel_.Clocks().Core(), core);
    // One word short of a full request; the reply needs no filling because just the result is
    // checked.
    uint8_t shortRequest[kClockRequestSize - 4] = {};
    uint8_t reply[kClockReplySize];
    EXPECT_FALSE(DeviceKernelIoControl(IOCTL_HAL_CLOCK_REQUEST, shortRequest, sizeof shortRequest,
                                       reply, sizeof reply, nullptr));
}

}  // namespace
