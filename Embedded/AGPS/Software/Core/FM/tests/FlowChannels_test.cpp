// Channel records for the channel plans and the drift jump filter.
#include "FlowChannels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
namespace flowchannels_test {

namespace {

// The expected values fit one rule: add 2.5 chips, round to the nearest half chip, wrap at 1023.
// So 100.2 gives 102.7 and then 102.5, 100.3 gives 102.8 and then 103.0, and 1020.6 gives 1023.1,
// which wraps to 0.0.
TEST(FlowChannelsTest, CodePhaseOnTheHalfChipGrid) {
    const struct {
        float codePhase, doppler, elapsed;
        double expected;
    } cases[] = {
        {-0.3f, 0, 0, 2.0},
        {1021.8f, 0, 0, 1.5},
        {0.0f, 0, 0, 2.5},
        {1020.6f, 0, 0, 0.0},
        {100.2f, 0, 0, 102.5},
        {100.3f, 0, 0, 103.0},
        // 1540 Hz for 1 s carries one chip back.
        {100.0f, 1540.0f, 1.0f, 101.5},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(NvFmChannelCodePhase(c.codePhase, c.doppler, c.elapsed), c.expected, 1e-6)
            << c.codePhase;
}

// 770000 / doppler gives the interval: 770 at 1000 Hz and 32083 at 24 Hz. At 23 Hz it would be
// 33478, too large for int16_t, so 0x7FFF is returned, as it is for zero Doppler, for -20 Hz and
// for the 512 length.
TEST(FlowChannelsTest, StepIntervalFitsSixteenBits) {
    const struct {
        float doppler;
        uint32_t length;
        int16_t expected;
    } cases[] = {
        {1000.0f, 1024, 770},  {-1000.0f, 1024, -769}, {1000.0f, 512, 0x7FFF}, {0.0f, 1024, 0x7FFF},
        {23.0f, 1024, 0x7FFF}, {24.0f, 1024, 32083},   {-20.0f, 1024, 0x7FFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NvFmChannelStepInterval(c.doppler, c.length), c.expected) << c.doppler;
}

// The results match the travel time in ms less 80, rounded to nearest: 20000 km takes 66.7 ms and
// gives -13, 21000 km takes 70.05 ms and gives -10, where truncation would give -9.
TEST(FlowChannelsTest, BitOffsetFromRange) {
    const struct {
        double range;
        int16_t expected;
    } cases[] = {{20000e3, -13}, {26000e3, 7}, {23983e3, 0}, {21000e3, -10}};
    for (const auto& c : cases) EXPECT_EQ(NvFmChannelBitOffset(c.range), c.expected) << c.range;
}

TEST(FlowChannelsTest, IntegrationClassAndCarrier) {
    const struct {
        bool has;
        float cn0;
        uint32_t subBlock, expected;
    } cases[] = {
        {false, 0, 2, 1},    {true, 50.0f, 2, 1}, {true, 28.05f, 2, 1}, {true, 22.0f, 2, 2},
        {true, -8.0f, 2, 4}, {true, 22.0f, 4, 1}, {true, 45.0f, 4, 0},  {true, -20.0f, 6, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NvFmIntegrationClass(c.has, c.cn0, c.subBlock), c.expected) << c.cn0;
    // All in single precision: 16777215 - 16400.015625 rounds up to 16760815.
    EXPECT_EQ(NvFmCarrierWord(1000.0f), 16760815u);
    // The negative Doppler gives the plain magnitude; the positive one above gives its complement
    // in 24 bits.
    EXPECT_EQ(NvFmCarrierWord(-1000.0f), 16400u);
    EXPECT_EQ(NvFmCarrierWord(0.0f), 0u);
}

TEST(FlowChannelsTest, NoisePrn) {
    SNvSatPredictionList list{};
    EXPECT_EQ(NvFmNoisePrn(&list), 1);
    for (uint8_t prn = 1; prn <= 5; ++prn) list.entries[list.count++].prn = prn;
    EXPECT_EQ(NvFmNoisePrn(&list), 6);
    // Resetting the count reuses the entries from the start, so all 32 numbers are taken and the
    // result moves past them to 33.
    list.count = 0;
    for (uint8_t prn = 1; prn <= 32; ++prn) list.entries[list.count++].prn = prn;
    EXPECT_EQ(NvFmNoisePrn(&list), 33);
}

// The written count is the smallest of inputs + 1, capacity and 16. With 8 inputs and room for 5,
// four satellites and the noise channel fit.
TEST(FlowChannelsTest, NeverPastSixteenRecords) {
    const struct {
        uint32_t inputs, capacity, written;
    } cases[] = {{3, 16, 4}, {15, 16, 16}, {16, 16, 16}, {20, 16, 16}, {20, 40, 16}, {8, 5, 5}};
    for (const auto& c : cases) {
        SNvChannelInput in[32] = {};
        for (uint32_t i = 0; i < c.inputs; ++i) {
            in[i].prn = static_cast<uint8_t>(1 + i);
            in[i].doppler = 500.0f;
            in[i].captureLengthMs = 1024;
            in[i].rangeM = 20000e3;
        }
        // One element more than the largest capacity, 40, so channels[n] can be read as a sentinel
        // in each case.
        SNvCaptureChannel channels[41];
        for (auto& ch : channels) ch.prn = 0xEE;  // marks what is not written
        uint32_t n = 0;
        ASSERT_EQ(NvFmChannelsFill(channels, c.capacity, in, c.inputs, 33, &n), ENvOk);
        EXPECT_EQ(n, c.written) << c.inputs << "/" << c.capacity;
        EXPECT_EQ(channels[n - 1].prn, 33) << "the noise channel last";
        EXPECT_EQ(channels[n - 1].depthClass, 5u);
        EXPECT_EQ(channels[n - 1].halfChipDriftMs, 0x7FFF);
        EXPECT_EQ(channels[n].prn, 0xEE) << "nothing beyond";
        EXPECT_EQ(channels[0].bitPhaseMs, -13);
        // 770000 / 500 Hz = 1540.
        EXPECT_EQ(channels[0].halfChipDriftMs, 1540);
    }
}

// The mean needs three values that lie close together; a spread of 0.09 passes, 0.91 does not. The
// history holds raw inputs, so after the jump to 2.0 the old 1.09 must drop out before averaging
// resumes.
TEST(FlowChannelsTest, JumpFilter) {
    SNvJumpFilter f{};
    EXPECT_FLOAT_EQ(NvFmJumpFilter(&f, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(NvFmJumpFilter(&f, 1.05f), 1.05f) << "two values: no mean yet";
    EXPECT_NEAR(NvFmJumpFilter(&f, 1.09f), (1.0f + 1.05f + 1.09f) / 3.0f, 1e-6);
    EXPECT_FLOAT_EQ(NvFmJumpFilter(&f, 2.0f), 2.0f) << "a jump passes unfiltered";
    EXPECT_FLOAT_EQ(NvFmJumpFilter(&f, 2.05f), 2.05f) << "1.09 still in the last three";
    EXPECT_NEAR(NvFmJumpFilter(&f, 1.96f), (2.0f + 2.05f + 1.96f) / 3.0f, 1e-6);
}

}  // namespace

}  // namespace flowchannels_test
}  // namespace
