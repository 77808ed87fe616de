#include <gtest/gtest.h>

#include <numeric>

#include "SpiDriver.h"

namespace {

// The device calls report only a general failure; the driver's own number has to be fetched right
// after, before another call replaces it.
uint32_t LastPlatformError() {
    uint32_t platform = 0;
    NvOsLastError(&platform);
    return platform;
}

// Returns 0 when the open fails. The two I/O controls are not checked here, since a read on a
// device left unset fails in the caller.
NvOsHandle OpenSetUp(const char* name) {
    NvOsHandle h = 0;
    if (NvOsDeviceOpen(name, &h) != ENvOk) return 0;
    uint8_t one[4] = {1, 0, 0, 0};
    uint8_t setup[kSpiSetupSize] = {};
    // The loop header declares both the counter and the word array, as they share the type
    // uint32_t.
    for (uint32_t i = 0, w[] = {0, 1, 0, 0, 4}; i < 5; ++i) NvPutLe32(setup + 4 * i, w[i]);
    NvOsIoControl(h, IOCTL_SPI_LOOPBACK, one, 4, nullptr, 0, nullptr);
    NvOsIoControl(h, IOCTL_SPI_SETUP, setup, kSpiSetupSize, nullptr, 0, nullptr);
    return h;
}

TEST(SpiDriver, AReadFailsUntilLoopbackAndSetupAreBothDone) {
    SpiDriver spi(0);
    ASSERT_TRUE(spi.Activate());
    NvOsHandle h = 0;
    ASSERT_EQ(NvOsDeviceOpen("SPI0:", &h), ENvOk);
    uint8_t block[16] = {};
    uint32_t done = 0;
    EXPECT_NE(NvOsDeviceRead(h, block, 16, &done), ENvOk);
    EXPECT_EQ(LastPlatformError(), kSpiErrorNotReady);
    uint8_t one[4] = {1, 0, 0, 0};
    ASSERT_EQ(NvOsIoControl(h, IOCTL_SPI_LOOPBACK, one, 4, nullptr, 0, nullptr), ENvOk);
    // Loopback alone is not enough; the read still needs SETUP.
    EXPECT_NE(NvOsDeviceRead(h, block, 16, &done), ENvOk);
    // The words 0, 1, 0, 0, 4 as little-endian bytes.
    uint8_t setup[kSpiSetupSize] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0};
    EXPECT_NE(NvOsIoControl(h, IOCTL_SPI_SETUP, setup, kSpiSetupSize - 1, nullptr, 0, nullptr),
              ENvOk);
    ASSERT_EQ(NvOsIoControl(h, IOCTL_SPI_SETUP, setup, kSpiSetupSize, nullptr, 0, nullptr), ENvOk);
    EXPECT_EQ(spi.SetupWords(), (std::vector<uint32_t>{0, 1, 0, 0, 4}));
    EXPECT_EQ(NvOsDeviceRead(h, block, 16, &done), ENvOk);
    EXPECT_EQ(done, 16u);
    uint8_t two[4] = {2, 0, 0, 0};
    EXPECT_NE(NvOsIoControl(h, IOCTL_SPI_LOOPBACK, two, 4, nullptr, 0, nullptr), ENvOk);
    NvOsDeviceClose(&h);
    // A fresh open starts unset again.
    ASSERT_EQ(NvOsDeviceOpen("SPI0:", &h), ENvOk);
    EXPECT_NE(NvOsDeviceRead(h, block, 16, &done), ENvOk);
    NvOsDeviceClose(&h);
}

TEST(SpiDriver, LoopbackReturnsTheBufferAndTheHookFlipsOneBitOfTheStream) {
    SpiDriver spi(1);
    ASSERT_TRUE(spi.Activate());
    // Stream offset 4113, set before the open: byte 17 of the second 4096-byte block, bit 3.
    spi.FlipBit(4096 + 17, 3);
    NvOsHandle h = OpenSetUp("SPI1:");
    ASSERT_NE(h, 0u);
    std::vector<uint8_t> sent(4096);
    // The uint8_t counter wraps after 255, so the block repeats 0 to 255 sixteen times.
    std::iota(sent.begin(), sent.end(), uint8_t(0));
    for (int block = 0; block < 3; ++block) {
        // A fresh copy each round, because the read works in place and the flipped byte would
        // otherwise carry into the third block.
        std::vector<uint8_t> buffer = sent;
        uint32_t done = 0;
        ASSERT_EQ(NvOsDeviceRead(h, buffer.data(), uint32_t(buffer.size()), &done), ENvOk);
        EXPECT_EQ(done, 4096u);
        std::vector<uint8_t> expected = sent;
        // Byte 17 holds 0x11 and comes back as 0x19.
        if (block == 1) expected[17] ^= 0x08;
        EXPECT_EQ(buffer, expected) << "block " << block;
    }
    // One open at a time.
    NvOsHandle second = 0;
    EXPECT_NE(NvOsDeviceOpen("SPI1:", &second), ENvOk);
    NvOsDeviceClose(&h);
}

}  // namespace
