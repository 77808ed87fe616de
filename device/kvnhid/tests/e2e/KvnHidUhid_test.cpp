// KVNHID end to end on a kernel HID device made through /dev/uhid: the
// backend finds its hidraw node in sysfs, input reports reach the stream,
// writes arrive as feature reports that the test answers, and destroying
// the device detaches the driver. Without /dev/uhid (a kernel built without
// uhid, or the module not loaded) the test says so and is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "DeviceWindowMessages.h"
#include "HidrawClassDriver.h"
#include "KvnHidTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kVendor = 0xF055;
constexpr uint16_t kProduct = 0x64D1;

// Vendor page; report 1 of 64 bytes and report 2 of 8 (with the id), in and out.
const Bytes kDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26,
                           0xFF, 0x00, 0x85, 0x01, 0x75, 0x08, 0x95, 0x3F, 0x09, 0x02,
                           0x81, 0x02, 0x09, 0x03, 0x91, 0x02, 0x85, 0x02, 0x95, 0x07,
                           0x09, 0x04, 0x81, 0x02, 0x09, 0x05, 0x91, 0x02, 0xC0};

// The device side: creates the device, sends input, answers the kernel's
// requests on a thread of its own and records the feature reports set.
class UhidDevice {
public:
    // The order matters: the device is destroyed while the descriptor is still open, and the
    // descriptor is closed only after the answering thread, which polls and reads it, has been
    // joined.
    ~UhidDevice() {
        Destroy();
        stop_ = true;
        if (events_.joinable()) events_.join();
        if (fd_ >= 0) close(fd_);
    }
    // Empty when it worked; else why not.
    std::string Create() {
        fd_ = open("/dev/uhid", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) return std::string("/dev/uhid: ") + std::strerror(errno);
        // The whole structure is written to the kernel, so it starts zeroed and only the fields
        // that matter are set.
        uhid_event ev{};
        ev.type = UHID_CREATE2;
        std::strcpy(reinterpret_cast<char*>(ev.u.create2.name), "KVNHID uhid test");
        ev.u.create2.rd_size = static_cast<uint16_t>(kDescriptor.size());
        ev.u.create2.bus = 0x03;  // USB
        ev.u.create2.vendor = kVendor;
        ev.u.create2.product = kProduct;
        std::memcpy(ev.u.create2.rd_data, kDescriptor.data(), kDescriptor.size());
        if (write(fd_, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev))
            return std::string("UHID_CREATE2: ") + std::strerror(errno);
        // Set only once the kernel has accepted the device, so that Destroy sends nothing for a
        // device that was never made. The thread starts here too, which is why the destructor asks
        // whether it is joinable.
        created_ = true;
        events_ = std::thread([this] { Answer(); });
        return {};
    }
    // The report starts with its id byte and must fit the event's data array, as the copy does not
    // check the length.
    bool Input(const Bytes& report) {
        uhid_event ev{};
        ev.type = UHID_INPUT2;
        ev.u.input2.size = static_cast<uint16_t>(report.size());
        std::memcpy(ev.u.input2.data, report.data(), report.size());
        return write(fd_, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
    }
    // Works once: the flag is cleared before the event is sent, so the destructor's call does
    // nothing after a test has destroyed the device itself.
    void Destroy() {
        if (!created_) return;
        created_ = false;
        uhid_event ev{};
        ev.type = UHID_DESTROY;
        if (write(fd_, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev))
            ADD_FAILURE() << "UHID_DESTROY: " << std::strerror(errno);
    }
    // Returns a copy made under the lock, because the answering thread may append at the same
    // moment.
    std::vector<Bytes> features() {
        std::lock_guard<std::mutex> guard(mutex_);
        return features_;
    }
    bool started() const { return started_; }

private:
    // Runs on its own thread because the kernel holds the caller that sets or gets a report until
    // the reply arrives. The test's thread is that caller during NvOsDeviceWrite and could not
    // answer itself.
    void Answer() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit bounds how long a stop request goes unnoticed. A timeout and a poll
            // error are treated alike: look at the flag and try again.
            if (poll(&p, 1, 20) <= 0) continue;
            uhid_event ev{};
            if (read(fd_, &ev, sizeof ev) <= 0) continue;
            uhid_event reply{};
            switch (ev.type) {
                case UHID_START:
                    started_ = true;
                    break;
                case UHID_SET_REPORT: {
                    // Only feature reports are recorded, but a set request of another type is
                    // still answered below, so that its sender is not left waiting.
                    if (ev.u.set_report.rtype == UHID_FEATURE_REPORT) {
                        std::lock_guard<std::mutex> guard(mutex_);
                        const uint8_t* data = &ev.u.set_report.data[0];
                        // Recorded before the reply goes out, so once the write that caused it
                        // returns, features() already holds the report.
                        features_.emplace_back(data, data + ev.u.set_report.size);
                    }
                    reply.type = UHID_SET_REPORT_REPLY;
                    // The reply carries the request's id, by which the kernel matches the two.
                    reply.u.set_report_reply.id = ev.u.set_report.id;
                    reply.u.set_report_reply.err = 0;
                    if (write(fd_, &reply, sizeof reply) < 0)
                        ADD_FAILURE() << "UHID_SET_REPORT_REPLY";
                    break;
                }
                case UHID_GET_REPORT:
                    reply.type = UHID_GET_REPORT_REPLY;
                    reply.u.get_report_reply.id = ev.u.get_report.id;
                    // Get requests are refused with an error, which frees the asker at once
                    // instead of leaving it to time out.
                    reply.u.get_report_reply.err = EIO;
                    if (write(fd_, &reply, sizeof reply) < 0)
                        ADD_FAILURE() << "UHID_GET_REPORT_REPLY";
                    break;
                default:
                    break;
            }
        }
    }

    int fd_ = -1;
    bool created_ = false;
    // Both flags cross threads: stop_ is set by the destructor and read by the answering thread,
    // and started_ goes the other way.
    std::atomic<bool> stop_{false}, started_{false};
    std::thread events_;
    std::mutex mutex_;
    std::vector<Bytes> features_;
};

class KvnHidUhidTest : public KvnHidTest {};

TEST_F(KvnHidUhidTest, AKernelDeviceThroughHidraw) {
    if (access("/dev/uhid", F_OK) != 0) {
        GTEST_SKIP()
            << "no /dev/uhid: the kernel has no uhid (CONFIG_UHID), or its module is not loaded "
               "(modprobe uhid)";
    }
    UhidDevice uhid;
    const std::string failed = uhid.Create();
    // The file may exist and still refuse to open or to create a device, for example without
    // permission. That too is a skip and not a failure.
    if (!failed.empty()) GTEST_SKIP() << "cannot make a uhid device: " << failed;
    ASSERT_TRUE(Eventually([&] { return uhid.started(); })) << "UHID_START";
    std::string node;
    // The node appears some time after the device is created, and its access rights may be set
    // later still, so both are polled together.
    ASSERT_TRUE(Eventually([&] {
        node = HidrawFindNode(kVendor, kProduct);
        return !node.empty() && access(node.c_str(), R_OK | W_OK) == 0;
    })) << "no hidraw node for the uhid device in /sys/class/hidraw";

    const uint32_t message = DeviceRegisterWindowMessage("KVNHID_CONNECTION");
    ASSERT_TRUE(WriteDriverKey(message));
    DeviceMessageQueue queue;
    std::vector<DeviceMessage> heard;
    // The window exists before the driver attaches, so that the first broadcast is not missed. Its
    // messages go through the queue's dispatcher, which the test runs further down.
    auto window = DeviceWindow::Create(
        "observer", [&](const DeviceMessage& m) { heard.push_back(m); }, queue.dispatcher());

    std::string error;
    auto device = HidrawClassDriver::Open(node, &error);
    ASSERT_TRUE(device) << error;
    // A failed check below still detaches the driver before the node closes.
    struct Detach {
        HidClassDevice* device;
        // A failed ASSERT returns from the test at once, so the detach sits in a destructor.
        // Declared after device, this object is destroyed before it. On the normal path the driver
        // is closed by then and nothing is left to do.
        ~Detach() {
            if (!device->closed()) device->Close();
        }
    } detach{device.get()};
    ASSERT_TRUE(device->Attach(kKvnHidClient));
    NvOsHandle stream = 0;
    ASSERT_EQ(NvOsDeviceOpen("KVH1:", &stream), ENvOk);
    char id32[16];
    // The product takes the high 16 bits and the instance the low ones: instance 1 gives
    // "64D10001". The product is below 0x8000, so the shift stays within an int.
    std::snprintf(id32, sizeof id32, "%08X", kProduct << 16 | device->settings().instance);
    EXPECT_TRUE(DeviceRegistryKey::Open(
        DeviceRegistryRoot::LocalMachine,
        std::string("Drivers\\USB\\KestrolinDrivers\\F055\\") + id32 + "\\KVNHIDClient"));

    // 8 bytes in: 6 reach the stream.
    ASSERT_TRUE(uhid.Input({2, 0, 10, 11, 12, 13, 14, 15}));
    Bytes got;
    // The report travels through the kernel and the reader thread, so the first reads may find
    // nothing. As n starts at 0 on each pass, an empty read appends nothing, and the parts add up
    // until 6 bytes are there.
    ASSERT_TRUE(Eventually([&] {
        uint8_t buffer[64];
        uint32_t n = 0;
        NvOsDeviceRead(stream, buffer, sizeof buffer, &n);
        got.insert(got.end(), buffer, buffer + n);
        return got.size() >= 6;
    }));
    EXPECT_EQ(got, (Bytes{10, 11, 12, 13, 14, 15}));

    // 100 bytes out: two feature reports of 64 bytes, 62 + 38 payload.
    Bytes data(100);
    for (int i = 0; i < 100; ++i) data[i] = static_cast<uint8_t>(0x40 + i);
    uint32_t written = 0;
    ASSERT_EQ(NvOsDeviceWrite(stream, data.data(), 100, &written), ENvOk);
    EXPECT_EQ(written, 100u);
    // No waiting is needed: each report was recorded before the kernel got the reply that let the
    // write go on.
    const auto features = uhid.features();
    ASSERT_EQ(features.size(), 2u);
    Bytes first(64, 0), second(64, 0);
    first[0] = 1;
    first[1] = 0x02;
    std::copy(data.begin(), data.begin() + 62, first.begin() + 2);
    // The second report carries the remaining 38 bytes after its id and control byte, which leaves
    // 64 - 2 - 38 = 24 zeros at its end.
    second[0] = 1;
    second[1] = 0x01;
    std::copy(data.begin() + 62, data.end(), second.begin() + 2);
    EXPECT_EQ(features[0], first);
    EXPECT_EQ(features[1], second);

    // The device goes: detach, broadcast, key gone.
    uhid.Destroy();
    // Nobody calls Close here; the driver has to notice by itself that the device is gone. Both
    // conditions are polled, as the closing and the end of the active driver need not show at the
    // same instant.
    ASSERT_TRUE(Eventually([&] { return device->closed() && NvOsDriverFindActive("KVH1:") == 0; }));
    // This is the parent of the client key checked after the attach, so the device's whole branch
    // must be gone.
    EXPECT_FALSE(
        DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine,
                                std::string("Drivers\\USB\\KestrolinDrivers\\F055\\") + id32));
    // Messages are handed to the window only while the queue runs, so each pass runs it briefly
    // and then counts.
    ASSERT_TRUE(Eventually([&] {
        queue.Run(5);
        return heard.size() >= 2;
    }));
    // The first message belongs to the attach, with wparam 0, and the second to the detach, with
    // wparam 1 and the same id as in the key name.
    EXPECT_EQ(heard[0].wparam, 0u);
    EXPECT_EQ(heard[1].wparam, 1u);
    EXPECT_EQ(heard[1].lparam, uint32_t(kProduct) << 16 | device->settings().instance);
    // The stream was open across the detach and is closed only now.
    NvOsDeviceClose(&stream);
}

}  // namespace
