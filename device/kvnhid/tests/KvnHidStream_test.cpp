// The stream device, its registry key and broadcasts, attach failures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "DeviceDebug.h"
#include "DeviceManager.h"
#include "DeviceWindowMessages.h"
#include "KvnHidTestSupport.h"
#include "NamedSync.h"
#include "NvOsClock.h"
#include "NvOsThreadServices.h"
#include "support/ChildProcess.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives 99 when the key or the value is missing, so a check for a count of 0 cannot pass on an
// unpublished device. The default id joins the product id 0x0002 and instance 1 that MakeKvhDevice
// uses.
uint32_t OpenCount(const char* id32 = "00020001") {
    uint32_t count = 99;
    auto key = DeviceRegistryKey::Open(
        DeviceRegistryRoot::LocalMachine,
        std::string("Drivers\\USB\\KestrolinDrivers\\1234\\") + id32 + "\\KVNHIDClient");
    if (!key || !key->QueryDword("OpenCount", &count)) return 99;
    return count;
}

// The inherited SetUp writes the driver key without a message id, so tests about broadcasts call
// WriteDriverKey again before they attach.
class KvnHidStreamTest : public KvnHidTest {};

TEST_F(KvnHidStreamTest, AnEmptyRingReadsNothingAtOnce) {
    ASSERT_TRUE(Attach());
    NvOsHandle stream = 0;
    ASSERT_EQ(NvOsDeviceOpen("KVH1:", &stream), ENvOk);
    uint8_t buffer[16];
    // Starts at 99 so that the zero below has to come from the read itself.
    uint32_t n = 99;
    EXPECT_EQ(NvOsDeviceRead(stream, buffer, sizeof buffer, &n), ENvOk);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(KVH_Read(Context(), nullptr, 16), 0u) << "no buffer";
    NvOsDeviceClose(&stream);
}

TEST_F(KvnHidStreamTest, OneOpenerAtATime) {
    ASSERT_TRUE(Attach());
    auto published = Published();
    ASSERT_TRUE(published);
    std::string name;
    EXPECT_TRUE(published->QueryString("DriverString", &name));
    EXPECT_EQ(name, "KVH1:");
    EXPECT_EQ(OpenCount(), 0u);
    NvOsHandle first = 0, second = 0;
    ASSERT_EQ(NvOsDeviceOpen("KVH1:", &first), ENvOk);
    EXPECT_EQ(OpenCount(), 1u);
    EXPECT_NE(NvOsDeviceOpen("KVH1:", &second), ENvOk) << "the device is open";
    // A refused open must leave the caller's handle at zero.
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(NvOsDeviceClose(&first), ENvOk);
    EXPECT_EQ(OpenCount(), 0u);
    ASSERT_EQ(NvOsDeviceOpen("KVH1:", &second), ENvOk) << "free again after the close";
    NvOsDeviceClose(&second);

    // Racing opens straight at the entry point: exactly one wins.
    HidClientContext* context = Context();
    ASSERT_TRUE(context);
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> won{0};
        // Holds the eight threads until the last has arrived, so the opens really collide. The
        // count must equal the number of threads, or they would wait forever or start early.
        std::latch start(8);
        std::vector<std::thread> openers;
        for (int i = 0; i < 8; ++i) {
            openers.emplace_back([&] {
                start.arrive_and_wait();
                if (KVH_Open(context, 3, 0)) ++won;
            });
        }
        for (auto& t : openers) t.join();
        EXPECT_EQ(won, 1);
        // One close undoes the single winning open and frees the device for the next round.
        EXPECT_TRUE(KVH_Close(context));
    }
    EXPECT_EQ(context->open_count.load(), 0);
}

TEST_F(KvnHidStreamTest, IdentificationTextAndControlErrors) {
    ASSERT_TRUE(Attach());
    NvOsHandle stream = 0;
    ASSERT_EQ(NvOsDeviceOpen("KVH1:", &stream), ENvOk);
    struct Case {
        uint32_t room, count;
    };
    // The count is the smaller of the room and the 48 characters of the text: room 100 gives 48,
    // room 16 gives a cut text of 16. No terminator is added.
    for (const Case c : {Case{16, 16}, Case{100, 48}, Case{48, 48}, Case{1, 1}}) {
        SCOPED_TRACE(c.room);
        // One byte more than the driver is told about, so that out[c.count] is valid even when the
        // text fills the room, and a write past the end changes the '#'.
        std::vector<char> out(c.room + 1, '#');
        uint32_t actual = 0;
        ASSERT_EQ(NvOsIoControl(stream, IOCTL_KVH_GET_ID, nullptr, 0, out.data(), c.room, &actual),
                  ENvOk);
        EXPECT_EQ(actual, c.count);
        EXPECT_EQ(out[c.count], '#') << "nothing past the count";
        EXPECT_EQ(std::string(out.data(), c.count),
                  std::string("KVNH_NVX7100_KVNHID_DRIVER_V01_00-BUILD_20240601", c.count));
    }
    char id[kKvnHidIdLength];
    uint32_t actual = 0;
    ASSERT_TRUE(KVH_IOControl(Context(), IOCTL_KVH_GET_ID, nullptr, 0, id, sizeof id, &actual));
    int hyphens = 0;
    for (char ch : id) {
        EXPECT_TRUE((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-')
            << ch;
        hyphens += ch == '-';
    }
    EXPECT_EQ(hyphens, 1);
    EXPECT_TRUE(KVH_IOControl(Context(), IOCTL_KVH_GET_ID, nullptr, 0, nullptr, 16, &actual))
        << "true without a buffer";

    uint32_t error = 0;
    // An unknown control code has to fail even with a valid stream and buffer.
    EXPECT_NE(NvOsIoControl(stream, 0x00223C54, nullptr, 0, id, sizeof id, &actual), ENvOk);
    NvOsLastError(&error);
    EXPECT_EQ(error, 50u);
    // The address of a plain int stands in for a context pointer. The entry points must refuse it
    // instead of using it as a context, and the last error differs by call: 6 from control and
    // close, 2 from open.
    int stranger = 0;
    EXPECT_FALSE(KVH_IOControl(&stranger, IOCTL_KVH_GET_ID, nullptr, 0, id, sizeof id, &actual));
    NvOsLastError(&error);
    EXPECT_EQ(error, 6u);
    EXPECT_FALSE(KVH_Close(&stranger));
    NvOsLastError(&error);
    EXPECT_EQ(error, 6u);
    EXPECT_EQ(KVH_Open(&stranger, 3, 0), nullptr);
    NvOsLastError(&error);
    EXPECT_EQ(error, 2u);
    EXPECT_EQ(KVH_Read(&stranger, id, 4), 0u);
    EXPECT_EQ(KVH_Write(&stranger, id, 4), 0u);
    EXPECT_FALSE(KVH_Deinit(&stranger));
    NvOsDeviceClose(&stream);
}

TEST_F(KvnHidStreamTest, WritesGoOutAsFeatureReports) {
    FakeHidClassDriver* device = Attach();
    ASSERT_TRUE(device);
    NvOsHandle stream = 0;
    ASSERT_EQ(NvOsDeviceOpen("KVH1:", &stream), ENvOk);
    // 100 bytes are more than one 64-byte output report can hold, so the write has to be split in
    // two.
    Bytes data(100, 0x5A);
    uint32_t n = 0;
    ASSERT_EQ(NvOsDeviceWrite(stream, data.data(), 100, &n), ENvOk);
    EXPECT_EQ(n, 100u);
    const auto sent = device->sent();
    ASSERT_EQ(sent.size(), 2u);
    // Byte 1 falls from 2 in the first report to 1 in the last.
    EXPECT_EQ(sent[0].bytes[1], 0x02);
    EXPECT_EQ(sent[1].bytes[1], 0x01);
    device->FailSend(1);
    EXPECT_NE(NvOsDeviceWrite(stream, data.data(), 5, &n), ENvOk);
    // n still held 100 from the write before, so zero shows that the failed write resets it.
    EXPECT_EQ(n, 0u);
    uint32_t error = 0;
    NvOsLastError(&error);
    EXPECT_EQ(error, 12u);
    EXPECT_EQ(KVH_Write(Context(), nullptr, 5), 0u);
    EXPECT_EQ(KVH_Write(Context(), data.data(), 0), 0u);
    NvOsDeviceClose(&stream);
}

TEST_F(KvnHidStreamTest, AttachPublishesAndAnnouncesDetachUndoesIt) {
    const uint32_t message = DeviceRegisterWindowMessage("KVNHID_CONNECTION");
    ASSERT_TRUE(WriteDriverKey(message));
    DeviceMessageQueue queue;
    std::vector<DeviceMessage> got;
    // The window has to exist before the attach, or the first broadcast would find no listener.
    auto window = DeviceWindow::Create(
        "observer", [&](const DeviceMessage& m) { got.push_back(m); }, queue.dispatcher());
    ASSERT_TRUE(window);

    FakeHidClassDriver* device = Attach();
    ASSERT_TRUE(device);
    EXPECT_TRUE(Published());
    EXPECT_TRUE(DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, "Drivers\\Active\\01"));
    NvOsHandle stream = 0;
    ASSERT_EQ(NvOsDeviceOpen("KVH1:", &stream), ENvOk);  // still open at the detach

    // The stream is deliberately left open here: the detach must succeed and clean up despite an
    // open client.
    EXPECT_TRUE(device->Close());
    EXPECT_FALSE(Published());
    EXPECT_FALSE(DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine,
                                         "Drivers\\USB\\KestrolinDrivers\\1234\\00020001"))
        << "the device id's whole subtree";
    // The vendor's key stays; the removal starts one level below it, at the device id.
    EXPECT_TRUE(DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine,
                                        "Drivers\\USB\\KestrolinDrivers\\1234"));
    EXPECT_FALSE(DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, "Drivers\\Active\\01"));
    EXPECT_EQ(NvOsDriverFindActive("KVH1:"), 0u);
    uint8_t byte;
    uint32_t n;
    EXPECT_NE(NvOsDeviceRead(stream, &byte, 1, &n), ENvOk) << "the open went with the device";
    NvOsDeviceClose(&stream);

    // The queue is first run here, after both events, so the order in got is the order in which
    // they were posted.
    ASSERT_TRUE(Eventually([&] {
        queue.Run(5);
        return got.size() >= 2;
    }));
    EXPECT_EQ(got[0].msg, message);
    EXPECT_EQ(got[0].wparam, 0u) << "attach";
    // Product id 0x0002 in the high half and instance 1 in the low half give 0x00020001.
    EXPECT_EQ(got[0].lparam, 0x00020001u) << "product id and instance";
    EXPECT_EQ(got[1].wparam, 1u) << "detach";
    EXPECT_EQ(got[1].lparam, 0x00020001u);
}

TEST_F(KvnHidStreamTest, TheTenthDeviceIsKvh0NeitherPublishedNorAnnounced) {
    ASSERT_TRUE(WriteDriverKey(DeviceRegisterWindowMessage("KVNHID_CONNECTION")));
    DeviceMessageQueue queue;
    std::vector<DeviceMessage> got;
    auto window = DeviceWindow::Create(
        "observer", [&](const DeviceMessage& m) { got.push_back(m); }, queue.dispatcher());
    // Instances 1 to 10 attach in order, so the tenth has the id 0002000A, with its instance in
    // hexadecimal.
    for (uint32_t i = 1; i <= 10; ++i) ASSERT_TRUE(Attach(MakeKvhDevice(i)));
    EXPECT_NE(NvOsDriverFindActive("KVH0:"), 0u);
    EXPECT_TRUE(Published("00020009"));
    EXPECT_FALSE(Published("0002000A")) << "KVH0:";
    NvOsHandle stream = 0;
    ASSERT_EQ(NvOsDeviceOpen("KVH0:", &stream), ENvOk) << "usable all the same";
    // Opening updates the count of a published device; here it must not create the key as a side
    // effect.
    EXPECT_FALSE(Published("0002000A")) << "its open count is written nowhere";
    NvOsDeviceClose(&stream);
    ASSERT_TRUE(Eventually([&] {
        queue.Run(5);
        return got.size() >= 9;
    }));
    // Nine messages are already in; the extra run gives a wrong tenth one time to show up before
    // the exact count is checked.
    queue.Run(50);
    EXPECT_EQ(got.size(), 9u);
    for (const DeviceMessage& m : got) EXPECT_NE(m.lparam, 0x0002000Au);
}

TEST_F(KvnHidStreamTest, AnotherProcessHearsAttachAndDetach) {
    ASSERT_TRUE(WriteDriverKey(DeviceRegisterWindowMessage("KVNHID_CONNECTION")));
    // The child gets this test's scratch root, so that it works on the same devices, and it ends
    // by itself after two messages.
    ChildProcess listen({DEVMSG_EXE, "--device-root", root_.path().string(), "listen",
                         "KVNHID_CONNECTION", "--count", "2"});
    // Attaching before the child's window exists would lose the attach message, and the child
    // would then wait for a second one that never comes.
    ASSERT_TRUE(Eventually([] { return DeviceFindWindow("devmsg listen"); })) << listen.err;
    FakeHidClassDriver* device = Attach();
    ASSERT_TRUE(device);
    device->Close();
    EXPECT_EQ(listen.Wait(), 0) << listen.err;
    EXPECT_EQ(listen.out,
              "KVNHID_CONNECTION msg=0xC000 wParam=0x00000000 lParam=0x00020001\n"
              "KVNHID_CONNECTION msg=0xC000 wParam=0x00000001 lParam=0x00020001\n");
}

TEST_F(KvnHidStreamTest, TheAnnouncementWaitsForTheWindowSystemAtMostThirtySeconds) {
    ASSERT_TRUE(WriteDriverKey(DeviceRegisterWindowMessage("KVNHID_CONNECTION")));
    // The event must exist and be unset before the attach starts, so that there is something to
    // wait for.
    auto ready = NamedEvent::CreateOrOpen("SYSTEM/GweApiSetReady", true, false);
    ASSERT_TRUE(ready);
    std::vector<std::string> debug;
    // The sink can be called from the attaching thread, hence the lock.
    std::mutex debug_mutex;
    DeviceDebugSetSink([&](const std::string& text) {
        std::lock_guard<std::mutex> guard(debug_mutex);
        debug.push_back(text);
    });
    CountingClock clock;  // the wait reads it first for its deadline
    NvOsClockInstall(&clock);
    auto device = MakeKvhDevice();
    auto attach = std::async(std::launch::async, [&] { return device->Attach(kKvnHidClient); });
    // Time may move only once the deadline has been taken. Advancing earlier would push the
    // deadline along too: 29999 ms added first would put it at 59999.
    ASSERT_TRUE(Eventually([&] { return clock.reads > 0; }));
    clock.AdvanceMillis(29999);
    // At 29999 ms the attach must still be waiting; the one millisecond added next reaches 30000
    // and releases it. Running out of time is no failure, as the attach still succeeds.
    EXPECT_EQ(attach.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    clock.AdvanceMillis(1);
    EXPECT_TRUE(attach.get());
    // The attach has returned by now, so the real clock can come back before the local one goes
    // out of scope.
    NvOsClockInstall(nullptr);
    DeviceDebugSetSink(nullptr);
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_NE(debug[0].find("SYSTEM/GweApiSetReady"), std::string::npos);

    // Set: no wait.
    ready->Set();
    auto second = MakeKvhDevice(2);
    EXPECT_TRUE(second->Attach(kKvnHidClient));
    // These two devices are not in the fixture's list, so TearDown would not close them.
    second->Close();
    device->Close();
}

TEST_F(KvnHidStreamTest, AFailedAttachLeavesNothing) {
    struct Case {
        const char* what;
        std::function<void(FakeHidClassDriver&)> arrange;
        uint32_t error;
    };
    // The cases break the attach at different steps, from reading the caps through starting the
    // reader thread to activation, and so test how much each step has to undo.
    const Case cases[] = {
        {"caps", [](FakeHidClassDriver& d) { d.FailCaps(); }, ENvOsErrorInvalidParameter},
        {"thread", [](FakeHidClassDriver&) { KvnHidFailNextReaderThread(); },
         ENvOsErrorNotEnoughMemory},
        {"activation: no prefix",
         [](FakeHidClassDriver&) {
             DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, kKvnHidDriverKey)
                 ->DeleteValue("Prefix");
         },
         ENvOsErrorFileNotFound},
        {"activation: no memory for the ring",
         [](FakeHidClassDriver&) { NvOsMemInjectFailures(1); }, ENvOsErrorGeneral},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew in each round, because one case deletes the Prefix value and would
        // otherwise spoil the next.
        ASSERT_TRUE(WriteDriverKey(DeviceRegisterWindowMessage("KVNHID_CONNECTION")));
        DeviceMessageQueue queue;
        int heard = 0;
        auto window = DeviceWindow::Create(
            "observer", [&](const DeviceMessage&) { ++heard; }, queue.dispatcher());
        auto device = MakeKvhDevice();
        // The fault is set up last, just before the attach: writing the driver key afterwards
        // would restore the deleted Prefix, and an armed failure could hit the test's own setup.
        c.arrange(*device);
        EXPECT_FALSE(device->Attach(kKvnHidClient));
        uint32_t error = 0;
        NvOsLastError(&error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(device->Waiting(), 0) << "no reader left";
        // Stricter than after a detach, where the vendor's key remains: a failed attach may not
        // leave even the parent keys behind.
        EXPECT_FALSE(DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, "Drivers\\USB"));
        EXPECT_FALSE(
            DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, "Drivers\\Active\\01"));
        EXPECT_EQ(NvOsDriverFindActive("KVH1:"), 0u);
        // Gives a stray broadcast time to arrive before the zero is checked.
        queue.Run(30);
        EXPECT_EQ(heard, 0) << "nothing announced";
        EXPECT_FALSE(device->Close()) << "no client to tell";
    }
}

TEST_F(KvnHidStreamTest, EntryPointsRefuseWhatIsNotTheirs) {
    EXPECT_FALSE(
        HIDDeviceAttach(nullptr, &HidClassDevice::kFunctions, nullptr, nullptr, nullptr, 0));
    EXPECT_FALSE(HIDDeviceNotifications(kHidCloseDevice, nullptr, nullptr));
    int stranger = 0;
    EXPECT_FALSE(HIDDeviceNotifications(kHidCloseDevice, nullptr, &stranger));
    FakeHidClassDriver* device = Attach();
    ASSERT_TRUE(device);
    // The context is valid here, so the refusal can come from the message number alone.
    EXPECT_FALSE(HIDDeviceNotifications(2, nullptr, Context())) << "only the close message";
    EXPECT_EQ(KVH_Init(nullptr), nullptr);
    EXPECT_EQ(KVH_Init("Drivers\\Active\\99"), nullptr) << "no such key";
    // A hand-made active key takes KVH_Init one check further each time: first ClientInfo has the
    // wrong type, then it is a DWORD whose handle matches no context.
    auto key = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, "Drivers\\Active\\98");
    key->SetString("ClientInfo", "1");
    EXPECT_EQ(KVH_Init("Drivers\\Active\\98"), nullptr) << "ClientInfo is no DWORD";
    key->SetDword("ClientInfo", 0xDEAD);
    EXPECT_EQ(KVH_Init("Drivers\\Active\\98"), nullptr) << "no such context";
    EXPECT_TRUE(DllEntry(nullptr, 1, nullptr));
}

}  // namespace
