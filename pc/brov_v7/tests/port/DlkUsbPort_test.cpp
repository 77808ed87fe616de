// CDlkUsbPort on the USB stand-in: opening, transfers under a time-out,
// closing under a waiting transfer, enumeration and notice registration.
#include "BrovTestSupport.h"

#include <chrono>
#include <thread>

using namespace brovtest;

namespace {

// The members are built in the order they stand in, so the scratch directory is there before the
// device publishes in it. They go in reverse: the port first, then the device, then the folder.
class PortOnRawDevice : public ::testing::Test {
protected:
    PortOnRawDevice() : device_(usb_.Root(), "dev") {
        // Open returns before the device has accepted, as the connections wait at its listeners.
        // One thread can therefore play both sides, but Accept has to come second or it would wait
        // for nobody.
        EXPECT_EQ(port_.Open(device_.Path().c_str()), 0);
        device_.Accept();
    }
    ScratchUsb usb_;
    RawDevice device_;
    CDlkUsbPort port_;
};

TEST_F(PortOnRawDevice, SilentDeviceTimesOutWithCountZeroAndLastWait258) {
    EXPECT_EQ(port_.GetTimeout(), DLK_OPEN_TIMEOUT);
    EXPECT_EQ(port_.SetTimeout(300), DLK_OPEN_TIMEOUT);
    uint8_t buffer[24];
    // Starts at a value no read here gives, so a read that left the count alone would fail the
    // check below.
    uint32_t count = 99;
    const auto start = std::chrono::steady_clock::now();
    // A time-out still returns 1; what tells it from a transfer is the count of 0 and the last
    // wait.
    EXPECT_EQ(port_.Read_Data(buffer, 24, &count), 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(port_.GetLastWait(), DLK_WAIT_TIMEOUT);
    EXPECT_GE(waited, std::chrono::milliseconds(290)) << "the read waited for its time-out";

    device_.Send("0123456789", 10);
    // 10 of the 24 bytes asked for end the read; it does not wait for the buffer to fill. The last
    // wait also loses the time-out left by the read before.
    EXPECT_EQ(port_.Read_Data(buffer, 24, &count), 1);
    EXPECT_EQ(count, 10u) << "a short device transfer is handed over as it is";
    EXPECT_EQ(port_.GetLastWait(), DLK_WAIT_NONE);
}

TEST_F(PortOnRawDevice, ZeroTimeoutWaitsWithoutLimit) {
    port_.SetTimeout(0);
    EXPECT_EQ(port_.GetTimeout(), dlkusb::kInfinite);
    // The 150 ms let the read start waiting first. Were 0 taken as "do not wait", the read would
    // be back with a count of 0 before the data came.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        device_.Send("late", 4);
    });
    uint8_t buffer[24];
    uint32_t count = 0;
    EXPECT_EQ(port_.Read_Data(buffer, 24, &count), 1);
    late.join();
    EXPECT_EQ(count, 4u);
}

TEST_F(PortOnRawDevice, OpenTwiceCloseTwiceAndTransfersOnAClosedPort) {
    EXPECT_EQ(port_.GetEvent(), DLK_EVENT_OPENED);
    EXPECT_EQ(port_.Open(), -7);
    EXPECT_EQ(port_.IsOpen(), 1);
    EXPECT_EQ(port_.Close(), 0);
    EXPECT_EQ(port_.GetEvent(), DLK_EVENT_CLOSED);
    EXPECT_EQ(port_.GetTimeout(), 0u);
    // Cleared so that an event raised by the second Close would show.
    port_.ClearEvent();
    EXPECT_EQ(port_.Close(), 0);
    EXPECT_EQ(port_.GetEvent(), DLK_EVENT_NONE) << "a second Close does nothing";
    EXPECT_EQ(port_.GetPath(), device_.Path()) << "a closed port keeps its path";

    uint32_t count = 5;
    EXPECT_EQ(port_.Send_Data("x", 1, &count), 0);
    EXPECT_EQ(count, 0u);
    uint8_t buffer[4];
    EXPECT_EQ(port_.Read_Data(buffer, 4, &count), 1);
    EXPECT_EQ(count, 0u);

    EXPECT_EQ(port_.Open(), 0) << "the stored path opens again";
    // An open port refuses with -7 whatever the path; only once it is closed does the same absent
    // path give -6.
    EXPECT_EQ(port_.Open((usb_.Root() + "/absent").c_str()), -7);
    port_.Close();
    EXPECT_EQ(port_.Open((usb_.Root() + "/absent").c_str()), -6);
    EXPECT_EQ(port_.IsOpen(), 0);
}

TEST_F(PortOnRawDevice, CloseUnderAWaitingReadEndsItAtOnce) {
    port_.SetTimeout(0);
    uint32_t count = 99;
    std::thread worker([&] {
        uint8_t buffer[24];
        port_.Read_Data(buffer, 24, &count);
    });
    // Gives the worker time to be inside the read, so that Close meets a waiting transfer. The
    // count is looked at only after the join, when the worker no longer writes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port_.Close();
    worker.join();  // an unlimited read that Close did not end would hang here
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(port_.GetLastWait(), DLK_WAIT_NONE) << "ended by the close, not by a time-out";
}

// The counters are atomic so that the test can poll them while notices come in on another thread.
class NoticeCounter : public dlkusb::DeviceNotifySink {
public:
    void OnDeviceArrival(const std::string&) override { arrivals.fetch_add(1); }
    void OnDeviceRemoval(const std::string&) override { removals.fetch_add(1); }
    std::atomic<int> arrivals{0};
    std::atomic<int> removals{0};
};

// Sleeps at most 500 times 10 ms, about five seconds, then looks once more so that a change during
// the last sleep still counts.
bool WaitUntil(const std::function<bool()>& done) {
    for (int k = 0; k < 500 && !done(); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

TEST(DlkUsbNotification, FirstRegistrationKeepsTheNotices) {
    ScratchUsb usb;
    NoticeCounter first, second;
    ASSERT_EQ(CDlkUsbPort::DeviceNotification(&first), 1);
    // The second registration also answers 1, so the result does not tell that this sink gets
    // nothing; only the counters do.
    EXPECT_EQ(CDlkUsbPort::DeviceNotification(&second), 1);
    auto& device = usb.Add("PortA");
    ASSERT_TRUE(WaitUntil([&] { return first.arrivals.load() == 1; }));
    device.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return first.removals.load() == 1; }));
    EXPECT_EQ(second.arrivals.load() + second.removals.load(), 0);

    // Removing the registration frees the place, and the same second sink is then taken.
    EXPECT_EQ(CDlkUsbPort::DeviceNotification(nullptr), 1);
    EXPECT_EQ(CDlkUsbPort::DeviceNotification(&second), 1);
    device.Plug();
    ASSERT_TRUE(WaitUntil([&] { return second.arrivals.load() == 1; }));
    EXPECT_EQ(first.arrivals.load(), 1);
    // The sinks are destroyed before usb and its devices, so no registration may be left pointing
    // at them.
    EXPECT_EQ(CDlkUsbPort::DeviceNotification(nullptr), 1);
    EXPECT_EQ(CDlkUsbPort::DeviceNotification(nullptr), 1)
        << "removing no registration is harmless";
}

TEST(DlkUsbEnumeration, EmptyDirectoryAndOverlongPaths) {
    ScratchUsb usb;
    // The stale entry shows that enumeration replaces the list instead of adding to it.
    std::vector<DLK_USB_INFO_T> list{{"stale"}};
    EnumerateUsbDevices(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(IsUsbDevicePresent(), 0);

    // A root deep enough that device names put paths at 255 and 256
    // characters; both are far beyond a socket address.
    const std::string root = usb.Base() + "/" + std::string(120, 'r');
    std::filesystem::create_directory(root);
    std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    dlkusb::SetRuntimeDir(root);
    // Counts the root and its slash. With a root of 139 characters base is 140, and a name of 115
    // makes a path of 255, one of 116 a path of 256.
    const size_t base = root.size() + 1;
    RawDevice fits(root, std::string(255 - base, 'a'));
    RawDevice tooLong(root, std::string(256 - base, 'b'));
    std::vector<std::string> notes;
    dlkusb::SetLogHook([&](const std::string& line) { notes.push_back(line); });
    EnumerateUsbDevices(list);
    // The hook holds a reference to notes, so it is taken out before notes goes.
    dlkusb::SetLogHook({});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].DevicePath, fits.Path());
    EXPECT_EQ(list[0].DevicePath.size(), 255u);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find(tooLong.Path()), std::string::npos) << "logged whole, never cut short";

    CDlkUsbPort port;
    EXPECT_EQ(port.Open(list[0].DevicePath.c_str()), 0) << "long paths connect";
}

}  // namespace
