/*
 * Drives the receiver through the OS layer as a program would, and changes its state from the
 * driver's side in between, to show that both work on the same word.
 */
#include <gtest/gtest.h>

#include "RemoteControlDriver.h"

namespace {

TEST(RemoteControlDriver, AnInputSetsThePowerStateAndAnOutputGetsIt) {
    RemoteControlDriver driver(1);
    ASSERT_TRUE(driver.Activate());
    NvOsHandle h = 0;
    ASSERT_EQ(NvOsDeviceOpen("RMT1:", &h), ENvOk);
    uint8_t state[4] = {};
    uint32_t returned = 0;
    ASSERT_EQ(NvOsIoControl(h, IOCTL_RMT_POWER, nullptr, 0, state, 4, &returned), ENvOk);
    EXPECT_EQ(NvGetLe32(state), 1u);
    EXPECT_EQ(returned, 4u);
    const uint8_t off[4] = {0, 0, 0, 0};
    ASSERT_EQ(NvOsIoControl(h, IOCTL_RMT_POWER, off, 4, nullptr, 0, &returned), ENvOk);
    EXPECT_EQ(driver.Power(), 0u);
    // Not a request, so it leaves no entry in the log checked below.
    driver.SetPower(7);
    ASSERT_EQ(NvOsIoControl(h, IOCTL_RMT_POWER, nullptr, 0, state, 4, &returned), ENvOk);
    EXPECT_EQ(NvGetLe32(state), 7u);
    EXPECT_NE(NvOsIoControl(h, IOCTL_RMT_POWER, nullptr, 0, state, 3, &returned), ENvOk);
    EXPECT_NE(NvOsIoControl(h, IOCTL_RMT_POWER + 4, off, 4, nullptr, 0, &returned), ENvOk);
    // Five I/O controls were sent: get, set, get, a short output and an unknown code. Refused ones
    // are logged too, and entry 1 is the set with its four zero bytes.
    const std::vector<DriverRequest> log = driver.Requests();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_TRUE(log[1].in == std::vector<uint8_t>(off, off + 4));
    NvOsDeviceClose(&h);
}

}  // namespace
