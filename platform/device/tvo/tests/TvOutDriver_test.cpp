/*
 * Drives the driver through an opened device handle and compares its getters with what the control
 * calls set.
 */
#include <gtest/gtest.h>

#include "TvOutDriver.h"

namespace {

TEST(TvOutDriver, TypeCodeAndOnOff) {
    TvOutDriver driver;
    ASSERT_TRUE(driver.Activate());
    NvOsHandle h = 0;
    ASSERT_EQ(NvOsDeviceOpen("TVO1:", &h), ENvOk);
    uint8_t type[4];
    NvPutLe32(type, 0x0150);
    EXPECT_EQ(NvOsIoControl(h, IOCTL_TVO_SET_TYPE, type, 4, nullptr, 0, nullptr), ENvOk);
    EXPECT_EQ(NvOsIoControl(h, IOCTL_TVO_ON, nullptr, 0, nullptr, 0, nullptr), ENvOk);
    EXPECT_EQ(driver.Type(), 0x0150u);
    EXPECT_TRUE(driver.On());
    // Two bytes are fewer than the four a type code needs, so the call must fail.
    EXPECT_NE(NvOsIoControl(h, IOCTL_TVO_SET_TYPE, type, 2, nullptr, 0, nullptr), ENvOk);
    EXPECT_EQ(NvOsIoControl(h, IOCTL_TVO_OFF, nullptr, 0, nullptr, 0, nullptr), ENvOk);
    EXPECT_FALSE(driver.On());
    // OFF clears the flag alone.
    EXPECT_EQ(driver.Type(), 0x0150u);
    // One step of four past IOCTL_TVO_OFF, a code that Serve has no case for.
    EXPECT_NE(NvOsIoControl(h, 0x223ACC, nullptr, 0, nullptr, 0, nullptr), ENvOk);
    NvOsDeviceClose(&h);
}

}  // namespace
