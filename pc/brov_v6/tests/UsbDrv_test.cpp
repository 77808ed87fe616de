// The V6 device table: binding, opening and closing by scans, in virtual
// time for the wait before a close.
#include "V6TestSupport.h"

#include "NvOsClock.h"

#include <atomic>
#include <mutex>
#include <thread>

using namespace brovtest;
using namespace v6test;

namespace {

class UsbDrvTest : public ::testing::Test {
protected:
    UsbDrvTest() { NvOsClockInstall(&clock_); }
    ~UsbDrvTest() override {
        if (UsbDrv_IsInitialized()) UsbDrv_Deinit();
        NvOsClockInstall(nullptr);
    }
    // A scan that has a close to make blocks in the 1 s wait until the test
    // moves virtual time on.
    int ScanAcrossTheWait(bool expectWait) {
        std::atomic<int> result{-1};
        std::thread scan([&] { result = UsbDrv_Scan(); });
        if (expectWait) {
            while (result < 0 && clock_.TimedWaiters() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Not closed before the second has passed.
            EXPECT_EQ(UsbDrv_IsOpen(0), 1);
            clock_.AdvanceMillis(999);
            EXPECT_EQ(UsbDrv_IsOpen(0), 1);
            clock_.AdvanceMillis(1);
        }
        scan.join();
        return result;
    }

    NvOsVirtualClock clock_;
    NullWindow window_;
};

TEST_F(UsbDrvTest, InitAndDeinitGuardTheTable) {
    ScratchUsb usb;
    EXPECT_EQ(UsbDrv_Deinit(), USBDRV_ERR_NOT_INIT);
    EXPECT_EQ(UsbDrv_Init(nullptr, 1), USBDRV_ERR_NO_WINDOW);
    EXPECT_EQ(UsbDrv_Init(&window_, 1), USBDRV_OK);
    EXPECT_EQ(UsbDrv_Init(&window_, 1), USBDRV_ERR_ALREADY_INIT);
    EXPECT_EQ(UsbDrv_Open(1), USBDRV_ERR_BAD_INDEX);
    EXPECT_EQ(UsbDrv_Close(1), USBDRV_ERR_BAD_INDEX);
    EXPECT_EQ(UsbDrv_GetEvents(7), USBDRV_EVENT_NONE);
    uint32_t count = 99;
    uint8_t byte = 0;
    UsbDrv_Read(0, &byte, 1, &count);
    EXPECT_EQ(count, 0u);  // a closed entry moves nothing
    EXPECT_EQ(UsbDrv_Deinit(), USBDRV_OK);
    EXPECT_EQ(UsbDrv_IsInitialized(), 0);
}

TEST_F(UsbDrvTest, UnplugClosesAfterOneSecondAndReplugOpensInOneScan) {
    ScratchUsb usb;
    auto& device = usb.Add("dev", "v6");
    ASSERT_EQ(UsbDrv_Init(&window_, 1), USBDRV_OK);
    EXPECT_EQ(ScanAcrossTheWait(false), 1);
    EXPECT_EQ(UsbDrv_IsOpen(0), 1);
    EXPECT_EQ(UsbDrv_GetEvents(0), USBDRV_EVENT_ARRIVAL);
    EXPECT_EQ(UsbDrv_GetTimeout(0), USBDRV_OPEN_TIMEOUT);
    EXPECT_EQ(UsbDrv_GetPath(0), device.Path());

    // Nothing new: 0, and the event stays as it was.
    EXPECT_EQ(ScanAcrossTheWait(false), 0);
    EXPECT_EQ(UsbDrv_GetEvents(0), USBDRV_EVENT_ARRIVAL);
    UsbDrv_ClearEvents(0);
    EXPECT_EQ(ScanAcrossTheWait(false), 0);
    EXPECT_EQ(UsbDrv_GetEvents(0), USBDRV_EVENT_NONE);

    device.Unplug();
    ASSERT_TRUE(device.WaitAbsent(usbdevsim::kFarNetMs));
    EXPECT_EQ(ScanAcrossTheWait(true), 1);
    EXPECT_EQ(UsbDrv_IsOpen(0), 0);
    EXPECT_EQ(UsbDrv_GetEvents(0), USBDRV_EVENT_REMOVAL);
    EXPECT_EQ(UsbDrv_GetTimeout(0), 0u);
    EXPECT_EQ(UsbDrv_GetPath(0), "");

    device.Plug();
    ASSERT_TRUE(device.WaitPresent("v6", usbdevsim::kFarNetMs));
    EXPECT_EQ(ScanAcrossTheWait(false), 1);
    EXPECT_EQ(UsbDrv_IsOpen(0), 1);
    EXPECT_EQ(UsbDrv_GetEvents(0), USBDRV_EVENT_ARRIVAL);
}

// A device that leaves and comes back under the same name before the next
// scan (a boot load seen late) must not pass for the one opened: that scan
// reports the removal, the window hears of an arrival, the scan after opens.
TEST_F(UsbDrvTest, AReplugBetweenScansIsARemovalThenAnArrival) {
    // Arrivals from the folder watch (its own thread) and from the scan.
    class ArrivalLog : public dlkusb::DeviceNotifySink {
    public:
        void OnDeviceArrival(const std::string& path) override {
            std::lock_guard<std::mutex> lock(lock_);
            arrivals_.push_back(path);
        }
        void OnDeviceRemoval(const std::string&) override {}
        std::vector<std::string> Arrivals() {
            std::lock_guard<std::mutex> lock(lock_);
            return arrivals_;
        }

    private:
        std::mutex lock_;
        std::vector<std::string> arrivals_;
    } window;
    ScratchUsb usb;
    auto& device = usb.Add("dev", "v6");
    ASSERT_EQ(UsbDrv_Init(&window, 1), USBDRV_OK);
    ASSERT_EQ(UsbDrv_Scan(), 1);
    UsbDrv_ClearEvents(0);
    EXPECT_EQ(ScanAcrossTheWait(false), 0) << "a device still there is left open";

    device.Unplug();
    ASSERT_TRUE(device.WaitAbsent(usbdevsim::kFarNetMs));
    device.Plug();
    ASSERT_TRUE(device.WaitPresent("v6", usbdevsim::kFarNetMs));
    // The watch's own notice of the plug comes first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (window.Arrivals().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto before = window.Arrivals();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(ScanAcrossTheWait(true), 1);
    EXPECT_EQ(UsbDrv_IsOpen(0), 0);
    EXPECT_EQ(UsbDrv_GetEvents(0), USBDRV_EVENT_REMOVAL);
    before.push_back(device.Path());
    EXPECT_EQ(window.Arrivals(), before) << "one fresh arrival notice from the scan";

    UsbDrv_ClearEvents(0);
    EXPECT_EQ(ScanAcrossTheWait(false), 1);
    EXPECT_EQ(UsbDrv_IsOpen(0), 1);
    EXPECT_EQ(UsbDrv_GetEvents(0), USBDRV_EVENT_ARRIVAL);
    EXPECT_EQ(UsbDrv_GetPath(0), device.Path());
    EXPECT_EQ(window.Arrivals(), before);
    UsbDrv_Deinit();  // the watch stops before its window goes
}

TEST_F(UsbDrvTest, TimeoutZeroMeansNoLimit) {
    ScratchUsb usb;
    usb.Add("dev", "v6");
    ASSERT_EQ(UsbDrv_Init(&window_, 1), USBDRV_OK);
    ASSERT_EQ(UsbDrv_Scan(), 1);
    UsbDrv_SetTimeout(0, 0);
    EXPECT_EQ(UsbDrv_GetTimeout(0), dlkusb::kInfinite);
    UsbDrv_SetTimeout(0, 40);
    EXPECT_EQ(UsbDrv_GetTimeout(0), 40u);
    // A read that times out (in virtual time) moves nothing.
    uint8_t buffer[24];
    uint32_t count = 99;
    RunAdvancingClock(clock_, usb, [&] { UsbDrv_Read(0, buffer, sizeof buffer, &count); });
    EXPECT_EQ(count, 0u);
    UsbDrv_SetTimeout(5, 40);  // a bad index is ignored
    EXPECT_EQ(UsbDrv_GetTimeout(5), 0u);
}

TEST_F(UsbDrvTest, APipePathOverTheBufferCannotBeOpenedAndIsRetried) {
    // A runtime folder deep enough that the device path fits 255 characters
    // but the pipe path beyond it does not.
    ScratchUsb usb;
    std::string deep = usb.Base() + "/";
    while (deep.size() < 50) deep += "d";
    deep += "/usb";
    std::filesystem::create_directories(deep);
    std::filesystem::permissions(deep, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    dlkusb::SetRuntimeDir(deep);
    const std::string name(255 - deep.size() - 1 - 3, 'n');
    RawDevice raw(deep, name);
    ASSERT_LE(raw.Path().size(), 255u);
    ASSERT_GT(raw.Path().size() + 7, 255u);
    ASSERT_EQ(UsbDrv_Init(&window_, 1), USBDRV_OK);
    EXPECT_EQ(UsbDrv_Scan(), 1);
    EXPECT_EQ(UsbDrv_IsOpen(0), 0);
    EXPECT_EQ(UsbDrv_GetEvents(0), USBDRV_EVENT_NONE);
    // The failed entry is free again, so the next scan tries once more.
    EXPECT_EQ(UsbDrv_GetPath(0), "");
    EXPECT_EQ(UsbDrv_Scan(), 1);
    EXPECT_EQ(UsbDrv_Open(0), USBDRV_ERR_CREATE);
    dlkusb::SetRuntimeDir(usb.Root());
}

TEST(CBrovUSBLifecycle, DestroyFailureShowsItsBox) {
    ScratchUsb usb;
    RecordingDownloadSink sink;
    RecordingNotice notice;
    NullWindow window;
    {
        CBrovUSB brov;
        ASSERT_EQ(brov.Init(&window, 1, &sink, &notice), 1);
        EXPECT_EQ(brov.Destroy(), 1);
        EXPECT_EQ(brov.Destroy(), 0);
    }
    EXPECT_EQ(notice.shown, (std::vector<std::string>{"ERROR : DLK Driver Destroy Failure"}));
}

}  // namespace
