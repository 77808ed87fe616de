/*
 * Brings the set of simulated drivers up and down and checks which of them can be reached, by
 * opening their names through NvOs or, for the kernel and audio, by calling them. Options name the
 * drivers to leave out, and each activation must either succeed as a whole or leave nothing
 * behind.
 */
#include "DiagnosticDevices.h"

#include <gtest/gtest.h>

#include "NvOsSystemServices.h"

namespace {

bool Opens(const char* device) {
    NvOsHandle h = 0;
    if (NvOsDeviceOpen(device, &h) != ENvOk) return false;
    // Closed at once, so the probe holds no driver open when the set is deactivated.
    NvOsDeviceClose(&h);
    return true;
}

TEST(DiagnosticDevices, AllButTheOnesLeftOutAreThere) {
    const char* devices[] = {"BKL1:", "UFN1:", "RMT1:", "SPI0:", "SPI1:", "TVO1:"};
    // The empty string stands for a round with nothing left out.
    for (const char* out : {"", "BKL1", "SPI1", "TVO1"}) {
        SCOPED_TRACE(out);
        DiagnosticDeviceOptions options;
        if (*out) options.without.insert(out);
        DiagnosticDevices devicesUp;
        std::string error;
        ASSERT_TRUE(devicesUp.Activate(options, &error)) << error;
        for (const char* d : devices)
            EXPECT_EQ(Opens(d), std::string(d) != std::string(out) + ":") << d;
        devicesUp.Deactivate();
        for (const char* d : devices) EXPECT_FALSE(Opens(d)) << d;
    }

    DiagnosticDeviceOptions options;
    options.without = {"kernel", "audio"};
    DiagnosticDevices devicesUp;
    std::string error;
    ASSERT_TRUE(devicesUp.Activate(options, &error)) << error;
    uint32_t word = 0xFFF4;
    uint8_t id[256];
    // Kernel and audio have no entry in the list of device names above, so a refused call shows
    // their absence.
    EXPECT_FALSE(DeviceKernelIoControl(IOCTL_HAL_GET_CPU_ID, &word, 4, id, sizeof id, nullptr));
    EXPECT_EQ(devicesUp.WaveIn().Open(
                  WaveFormat{}, [](uint32_t, WaveHeader*) {}, [](std::function<void()>) {}),
              MMSYSERR_NODRIVER);
}

TEST(DiagnosticDevices, ATakenNameUndoesTheActivation) {
    DiagnosticDevices first;
    DiagnosticDeviceOptions onlySpi;
    // Leaves SPI1 as the one named device that `first` holds, so `second` collides there.
    onlySpi.without = {"BKL1", "UFN1", "RMT1", "SPI0", "TVO1"};
    std::string error;
    ASSERT_TRUE(first.Activate(onlySpi, &error)) << error;
    DiagnosticDevices second;
    EXPECT_FALSE(second.Activate({}, &error));
    EXPECT_NE(error.find("SPI1:"), std::string::npos) << error;
    // `first` did not bring up BKL1, so if it opened, it would be a remnant of the failed
    // activation.
    EXPECT_FALSE(Opens("BKL1:"));
}

TEST(DiagnosticDevices, DriverNamesAreCheckedWithOrWithoutTheirColon) {
    std::string name, error;
    EXPECT_TRUE(DiagnosticDriverName("BKL1:", &name, &error));
    EXPECT_EQ(name, "BKL1");
    EXPECT_TRUE(DiagnosticDriverName("audio", &name, &error));
    // The error quotes the name as typed, colon included.
    EXPECT_FALSE(DiagnosticDriverName("DSK1:", &name, &error));
    EXPECT_NE(error.find("\"DSK1:\""), std::string::npos) << error;
}

}  // namespace
