// The V6 boot road against the simulator: the chip's boot ROM takes the
// boot supporter placeholder, the boot supporter takes the init code and the
// boot ROM, and the device comes back speaking version 6.
#include "BrovV6UbsImage.h"
#include "NvOsClock.h"
#include "V6TestSupport.h"

#include <atomic>

using namespace brovtest;
using namespace v6test;

namespace {

class V6Boot : public ::testing::Test {
protected:
    V6Boot() { NvOsClockInstall(&clock_); }
    ~V6Boot() override {
        if (UsbDrv_IsInitialized()) brov_.Destroy();
        NvOsClockInstall(nullptr);
    }
    void FollowReenumeration(usbdevsim::SimDevice& device, const std::string& next) {
        v6test::FollowReenumeration(brov_, clock_, device, next);
        brov_.SetTimeout(0, 3000);
    }

    NvOsVirtualClock clock_;
    NullWindow window_;
    RecordingDownloadSink sink_;
    CBrovUSB brov_;
};

TEST_F(V6Boot, BootRomThenBootSupporterThenImage) {
    struct Case {
        int cpuClass;
        bool wince;
        uint32_t headerBase;
        const char* signature;
        uint32_t loadAddress;  // the base the boot ROM goes to
    };
    const Case cases[] = {
        {3, false, 0, "50XX", 0x20000000},
        {4, true, 0, "54XX", 0x40000000},
        {5, false, 0x41000000, "54xx", 0x41000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpuClass);
        ScratchUsb usb;
        usbdevsim::SimDeviceConfig config;
        config.port = "boot" + std::to_string(c.cpuClass);
        config.personality = "bootrom6";
        config.cpuClass = c.cpuClass;
        config.awayUntilPlugged = true;
        auto& device = usb.Add(config);
        ASSERT_EQ(brov_.Init(&window_, 1, &sink_), 1);
        ASSERT_EQ(brov_.ScanDevices(), 1);
        brov_.SetTimeout(0, 3000);
        sink_.m_Config.m_CpuType = c.cpuClass;
        // The boot ROM does not answer: the time-outs run out in virtual time.
        RunAdvancingClock(clock_, usb, [&] {
            EXPECT_EQ(brov_.Ping(0, 100, nullptr), 0);
            EXPECT_EQ(brov_.UBS_Ping(0, 100), 0);
        });

        const BrovV6UbsImageT ubs = BrovV6UbsImage(c.cpuClass);
        ASSERT_FALSE(ubs.image.empty());
        ASSERT_EQ(brov_.Load_UBS(0, ubs.image.data(), uint32_t(ubs.image.size()), ubs.loadAddress),
                  1);
        FollowReenumeration(device, "ubs6");

        ASSERT_EQ(brov_.UBS_Ping(0, 300), 1);
        const std::string rom = usb.Base() + "/boot.rom";
        const uint32_t base = c.loadAddress;
        WriteFile(rom, MakeV6Rom(c.wince, c.signature, c.headerBase, base + 0x200, base + 0x600));
        const uint32_t info = c.wince ? 4208 : 112;
        ASSERT_EQ(brov_.UBS_InitCodeLoad(0, rom, info, base), 1) << sink_.m_SystemLog.Text();
        ASSERT_EQ(brov_.UBS_RomLoad(0, base, rom, c.wince ? 4107 : 11), 1)
            << sink_.m_SystemLog.Text();
        EXPECT_EQ(sink_.Progress().back(), 100);
        // The file itself keeps its marker byte; the device got "?".
        const auto stored = ReadFile(usb.Base() + "/store/" + config.port + "/boot.bin");
        ASSERT_EQ(stored.size(), ReadFile(rom).size());
        EXPECT_EQ(stored[c.wince ? 4107 : 11], '?');
        EXPECT_NE(ReadFile(rom)[c.wince ? 4107 : 11], '?');
        FollowReenumeration(device, "v6");

        uint32_t version = 0;
        ASSERT_EQ(brov_.Ping(0, 300, &version), 1);
        EXPECT_EQ(version, BROV_V6_PROTOCOL_VERSION);
        const auto events = device.Events();
        EXPECT_EQ(events.front(), "bootrom loaded class " + std::to_string(c.cpuClass));
        EXPECT_NE(std::find(events.begin(), events.end(), "init code 1024"), events.end());
        brov_.Destroy();
    }
}

TEST_F(V6Boot, TheBootRomRefusesAnotherClassOrFraming) {
    struct Case {
        const char* name;
        int chipClass;
        int imageClass;
        int cpuTypeSetting;  // decides header bytes 12-15
    };
    const Case cases[] = {
        {"image of another class", 4, 5, 4},
        {"class 3 chip given the load address twice", 3, 3, 4},
        {"class 4 chip given 0 in bytes 12-15", 4, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchUsb usb;
        usbdevsim::SimDeviceConfig config;
        config.port = std::string("refuse") + std::to_string(&c - cases);
        config.personality = "bootrom6";
        config.cpuClass = c.chipClass;
        auto& device = usb.Add(config);
        ASSERT_EQ(brov_.Init(&window_, 1, &sink_), 1);
        ASSERT_EQ(brov_.ScanDevices(), 1);
        brov_.SetTimeout(0, 3000);
        sink_.m_Config.m_CpuType = c.cpuTypeSetting;
        const BrovV6UbsImageT ubs = BrovV6UbsImage(c.imageClass);
        ASSERT_EQ(brov_.Load_UBS(0, ubs.image.data(), uint32_t(ubs.image.size()), ubs.loadAddress),
                  1);
        ASSERT_TRUE(device.WaitEvents(1, 60000)) << "the boot ROM never answered the load";
        EXPECT_EQ(device.Events().front().rfind("bootrom rejected", 0), 0u)
            << device.Events().front();
        EXPECT_EQ(device.Personality(), "bootrom6");
        brov_.Destroy();
    }
}

TEST(BrovV6UbsImage, LengthsLoadAddressesAndRecognition) {
    const std::tuple<int, size_t, uint32_t> classes[] = {
        {3, 3488, 0x30000000u}, {4, 6568, 0x10002000u}, {5, 6568, 0x10000000u}};
    for (const auto& [cpuClass, length, address] : classes) {
        const BrovV6UbsImageT ubs = BrovV6UbsImage(cpuClass);
        EXPECT_EQ(ubs.image.size(), length);
        EXPECT_EQ(ubs.loadAddress, address);
        EXPECT_EQ(BrovV6UbsImageClass(ubs.image.data(), ubs.image.size()), cpuClass);
        auto broken = ubs.image;
        broken[100] ^= 1;
        EXPECT_EQ(BrovV6UbsImageClass(broken.data(), broken.size()), 0);
    }
    EXPECT_TRUE(BrovV6UbsImage(2).image.empty());
    EXPECT_TRUE(BrovV6UbsImage(6).image.empty());
}

}  // namespace
