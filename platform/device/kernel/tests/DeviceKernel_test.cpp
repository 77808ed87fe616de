/*
 * Exercises the kernel request path with an installed model: the CPU id and its size report,
 * requests without a handler, planted faults, the log, and the copying of a register block into
 * reserved memory. The handler table and the log outlive a test, so the fixture installs its
 * handlers and empties the log before each one. Most failures are told apart by the platform
 * error, which the next request overwrites.
 */
#include <gtest/gtest.h>

#include "DeviceKernel.h"
#include "NvOsSystemServices.h"

namespace {

// Has to be called straight after the request in question, since a successful request sets the
// error to 0.
uint32_t LastPlatformError() {
    uint32_t platform = 0;
    NvOsLastError(&platform);
    return platform;
}

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel_.Install();
        DeviceKernelClearRequests();
    }
    KernelModel kernel_;
};

TEST_F(KernelTest, TheCpuIdComesWithItsSizeInFourByteUnits) {
    const uint8_t word[4] = {0xF4, 0xFF, 0, 0};
    struct Case {
        std::vector<uint8_t> id;
        uint32_t outSize;
        bool ok;
        uint32_t units;
    };
    // Six bytes round up to 2 units, 300 bytes make exactly 75, and a 15-byte buffer is one byte
    // short of a 16-byte id.
    const Case cases[] = {
        {std::vector<uint8_t>(16, 0xA5), 256, true, 4},
        {std::vector<uint8_t>(6, 0x11), 256, true, 2},
        {std::vector<uint8_t>(300, 0x22), 256, false, 75},  // error 122, with the units it needs
        {std::vector<uint8_t>(16, 0xA5), 15, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.size());
        kernel_.SetCpuId(c.id);
        std::vector<uint8_t> out(c.outSize, 0);
        uint32_t units = 0;
        EXPECT_EQ(
            DeviceKernelIoControl(IOCTL_HAL_GET_CPU_ID, word, 4, out.data(), c.outSize, &units),
            c.ok);
        // Checked for the refused cases as well, because the units are reported before the buffer
        // size is tested.
        EXPECT_EQ(units, c.units);
        if (c.ok)
            EXPECT_TRUE(std::equal(c.id.begin(), c.id.end(), out.begin()));
        else
            EXPECT_EQ(LastPlatformError(), kDriverErrorBufferTooSmall);
    }
    uint8_t out[256];
    // Little-endian 0xFFF0, where the handler accepts just 0xFFF4.
    const uint8_t wrong[4] = {0xF0, 0xFF, 0, 0};
    EXPECT_FALSE(DeviceKernelIoControl(IOCTL_HAL_GET_CPU_ID, wrong, 4, out, 256, nullptr));
    EXPECT_EQ(LastPlatformError(), 87u);
}

TEST_F(KernelTest, UnknownCodesFaultsAndTheLog) {
    uint8_t out[4];
    EXPECT_FALSE(DeviceKernelIoControl(0x01010008, nullptr, 0, out, 4, nullptr));
    EXPECT_EQ(LastPlatformError(), kKernelErrorNotSupported);
    const uint8_t word[4] = {0xF4, 0xFF, 0, 0};
    uint8_t id[256];
    // Counts from here: the first id request passes, the second fails, and the third passes
    // because the fault is used up.
    DeviceKernelFailRequest(IOCTL_HAL_GET_CPU_ID, 2, 1117);
    EXPECT_TRUE(DeviceKernelIoControl(IOCTL_HAL_GET_CPU_ID, word, 4, id, 256, nullptr));
    EXPECT_FALSE(DeviceKernelIoControl(IOCTL_HAL_GET_CPU_ID, word, 4, id, 256, nullptr));
    EXPECT_EQ(LastPlatformError(), 1117u);
    EXPECT_TRUE(DeviceKernelIoControl(IOCTL_HAL_GET_CPU_ID, word, 4, id, 256, nullptr));
    const std::vector<DriverRequest> log = DeviceKernelRequests();
    // Entry 0 is the unknown code and entries 1 to 3 are the id requests, so entry 2 is the
    // planted fault, logged although no handler ran.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].Word(0), 0xFFF4u);
    EXPECT_EQ(log[1].outSize, 256u);
    EXPECT_EQ(log[2].error, 1117u);
    kernel_.Uninstall();
    EXPECT_FALSE(DeviceKernelIoControl(IOCTL_HAL_GET_CPU_ID, word, 4, id, 256, nullptr));
    EXPECT_EQ(LastPlatformError(), kKernelErrorNotSupported);
}

TEST_F(KernelTest, MappingCopiesTheRegisterBlockIntoTheReservedRange) {
    void* block = nullptr;
    uint32_t handle = 0;
    ASSERT_EQ(NvOsPhysicalAlloc(&block, kDramPhyBlockSize, &handle), ENvOk);
    uint8_t request[8];
    // The division loses nothing, since the low byte of the base is zero: 0xF0304000 / 256 =
    // 0xF03040.
    NvPutLe32(request, kDramPhyBase / 256);
    NvPutLe32(request + 4, handle);
    ASSERT_TRUE(DeviceKernelIoControl(IOCTL_HAL_MAP_PHYSICAL, request, 8, nullptr, 0, nullptr));
    const auto* bytes = static_cast<const uint8_t*>(block);
    for (uint32_t i = 0; i < kDramPhyRegisters; ++i)
        EXPECT_EQ(NvGetLe32(bytes + kDramPhyFirstRegister + 4 * i), kDramPhyValues[i]) << i;
    ASSERT_EQ(kernel_.Bindings().size(), 1u);
    EXPECT_EQ(kernel_.Bindings()[0].handle, handle);

    // Refused: an address without a block, a range too small for it, a short record.
    void* small = nullptr;
    uint32_t smallHandle = 0;
    // 1000 bytes cannot hold the 1076-byte block, so the handle is valid but the mapping is not.
    ASSERT_EQ(NvOsPhysicalAlloc(&small, 1000, &smallHandle), ENvOk);
    uint8_t tooSmall[8];
    NvPutLe32(tooSmall, kDramPhyBase / 256);
    NvPutLe32(tooSmall + 4, smallHandle);
    uint8_t elsewhere[8];
    NvPutLe32(elsewhere, 0xF0305000 / 256);
    NvPutLe32(elsewhere + 4, handle);
    EXPECT_FALSE(DeviceKernelIoControl(IOCTL_HAL_MAP_PHYSICAL, tooSmall, 8, nullptr, 0, nullptr));
    EXPECT_FALSE(DeviceKernelIoControl(IOCTL_HAL_MAP_PHYSICAL, elsewhere, 8, nullptr, 0, nullptr));
    // One byte short of the two words a mapping request needs.
    EXPECT_FALSE(DeviceKernelIoControl(IOCTL_HAL_MAP_PHYSICAL, request, 7, nullptr, 0, nullptr));
    // Still the one from the successful mapping: a refused request records no binding.
    EXPECT_EQ(kernel_.Bindings().size(), 1u);
    NvOsPhysicalFree(small, smallHandle);
    NvOsPhysicalFree(block, handle);
}

}  // namespace
