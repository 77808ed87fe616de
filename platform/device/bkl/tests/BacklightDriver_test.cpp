#include <gtest/gtest.h>

#include "BacklightDriver.h"

namespace {

class BacklightTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(driver_.Activate());
        ASSERT_EQ(NvOsDeviceOpen("BKL1:", &h_), ENvOk);
    }
    void TearDown() override { NvOsDeviceClose(&h_); }
    uint32_t Send(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                  uint32_t outSize) {
        uint32_t returned = 0;
        NvOsIoControl(h_, code, in, inSize, out, outSize, &returned);
        uint32_t platform = 0;
        NvOsLastError(&platform);
        return platform;
    }
    BacklightDriver driver_{50};
    NvOsHandle h_ = 0;
};

TEST_F(BacklightTest, SetTakesTenToOneHundredAndGetAnswersTheLevel) {
    struct Case {
        uint32_t value;
        uint32_t error;
        uint32_t level;  // afterwards
    };
    const Case cases[] = {{10, 0, 10},   {100, 0, 100}, {55, 0, 55},         {9, 87, 55},
                          {101, 87, 55}, {0, 87, 55},   {0xFFFFFFFF, 87, 55}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        uint8_t in[4];
        NvPutLe32(in, c.value);
        EXPECT_EQ(Send(IOCTL_BKL_SET_VALUE, in, 4, nullptr, 0), c.error);
        uint8_t current[4];
        NvPutLe32(current, 70);  // the caller's idea of it, not the driver's
        uint8_t out[4] = {};
        EXPECT_EQ(Send(IOCTL_BKL_GET_VALUE, current, 4, out, 4), 0u);
        EXPECT_EQ(NvGetLe32(out), c.level);
    }
}

TEST_F(BacklightTest, ShortRecordsAndUnknownCodesAreRefused) {
    uint8_t in[4] = {50, 0, 0, 0};
    uint8_t out[4];
    EXPECT_EQ(Send(IOCTL_BKL_SET_VALUE, in, 3, nullptr, 0), 87u);
    EXPECT_EQ(Send(IOCTL_BKL_SET_VALUE, nullptr, 0, nullptr, 0), 87u);
    EXPECT_EQ(Send(IOCTL_BKL_GET_VALUE, in, 4, out, 2), 87u);
    EXPECT_EQ(Send(0x222A38, in, 4, out, 4), 1u);
    EXPECT_EQ(driver_.Level(), 50u);
}

}  // namespace
