// The hidraw backend on a node played through its system-call seam: the
// node is a packet socket pair, so that poll() and read() behave as on a
// device while the test writes its input reports and takes it away.
#include "HidrawClassDriver.h"

#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "NvOsThreadServices.h"

namespace fs = std::filesystem;

namespace {

using BytesHidrawClassDriver = std::vector<uint8_t>;

// Report 1 of 64 bytes and report 2 of 8, input and output.
const BytesHidrawClassDriver kNumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01,
                                          0x75, 0x08, 0x95, 0x3F, 0x09, 0x02, 0x81, 0x02, 0x09,
                                          0x03, 0x91, 0x02, 0x85, 0x02, 0x95, 0x07, 0x09, 0x04,
                                          0x81, 0x02, 0x09, 0x05, 0x91, 0x02, 0xC0};
// No report ids: 7 bytes in, 7 bytes out.
const BytesHidrawClassDriver kUnnumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
                                            0x75, 0x08, 0x95, 0x07, 0x09, 0x02, 0x81,
                                            0x02, 0x09, 0x03, 0x91, 0x02, 0xC0};

// Replaces the open, fstat, ioctl and read calls; whatever else the driver asks of HidrawSystem
// runs as the base class has it, on a real socket. The driver holds one end and the fake the
// other. Tests declare the node before the device, so that it outlives the driver that points to
// it.
class FakeNode : public HidrawSystem {
public:
    explicit FakeNode(BytesHidrawClassDriver descriptor) : descriptor_(std::move(descriptor)) {}
    ~FakeNode() override {
        // Only the test's end is closed here; the other descriptor was handed out by Open.
        if (peer_ >= 0) close(peer_);
    }

    int Open(const char* path, int) override {
        // A single path exists. Any other fails as a missing node would, which the test of
        // unusable nodes relies on for its error text.
        if (std::string(path) != "/dev/hidraw3") {
            errno = ENOENT;
            return -1;
        }
        int pair[2];
        // SOCK_SEQPACKET keeps packet borders, so one write is one report for one read, as with
        // hidraw; a stream socket could join two reports. SOCK_NONBLOCK makes a read without data
        // return instead of hanging.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
            return -1;
        peer_ = pair[1];
        return pair[0];
    }
    int Fstat(int, struct stat* st) override {
        std::memset(st, 0, sizeof *st);
        // The file type is what tells a device node from a plain file; the permission bits are the
        // same for both.
        st->st_mode = regular_file ? S_IFREG | 0600 : S_IFCHR | 0600;
        // Minor number 3 is what the open test expects back as the instance.
        st->st_rdev = makedev(241, 3);
        return 0;
    }
    int Ioctl(int, unsigned long request, void* arg) override {
        // Checked before the request is looked at, so that after a removal even the id and
        // descriptor queries fail.
        if (removed) {
            errno = ENODEV;
            return -1;
        }
        if (request == HIDIOCGRAWINFO) {
            auto* info = static_cast<hidraw_devinfo*>(arg);
            info->bustype = 3;
            // The kernel's field is a signed 16-bit one, so 0xABCD is stored as -21555. Widened
            // without a cast to unsigned it would become 0xFFFFABCD, which the test of the ids
            // would catch.
            info->vendor = static_cast<int16_t>(0xABCD);
            info->product = 0x5678;
            return 0;
        }
        if (request == HIDIOCGRDESCSIZE) {
            *static_cast<int*>(arg) = static_cast<int>(descriptor_.size());
            return 0;
        }
        if (request == HIDIOCGRDESC) {
            auto* d = static_cast<hidraw_report_descriptor*>(arg);
            // The caller sets d->size first; the smaller of the two sizes keeps the copy inside
            // both buffers.
            std::memcpy(d->value, descriptor_.data(),
                        std::min<size_t>(d->size, descriptor_.size()));
            return 0;
        }
        // Every other request is recorded instead of refused. Its length is encoded in the request
        // number, 64 for HIDIOCSFEATURE(64), and is returned as the count of bytes sent.
        std::lock_guard<std::mutex> guard(mutex);
        const auto* bytes = static_cast<const uint8_t*>(arg);
        requests.push_back({request, BytesHidrawClassDriver(bytes, bytes + _IOC_SIZE(request))});
        return static_cast<int>(_IOC_SIZE(request));
    }
    ssize_t Read(int fd, void* buffer, size_t size) override {
        // Once removed, reports still queued in the socket are no longer given out.
        if (removed) {
            errno = ENODEV;
            return -1;
        }
        return HidrawSystem::Read(fd, buffer, size);
    }

    // The device sends an input report (as hidraw gives it).
    void Send(const BytesHidrawClassDriver& report) {
        // The size check matters because a failed write would otherwise show up only later, as a
        // read that waits forever.
        ASSERT_EQ(write(peer_, report.data(), report.size()), ssize_t(report.size()));
    }
    // The device goes away: reads fail with ENODEV and poll sees a hang-up.
    void Remove() {
        // The flag is set before the shutdown: a reader woken by the hang-up then finds ENODEV,
        // where the opposite order could let it read 0 bytes as an end of file.
        removed = true;
        shutdown(peer_, SHUT_RDWR);
    }

    struct Request {
        unsigned long request;
        BytesHidrawClassDriver bytes;
    };
    std::mutex mutex;
    std::vector<Request> requests;
    // Atomic because the test sets it while a reading thread may be inside Read.
    std::atomic<bool> removed{false};
    // Has to be set before the node is opened, since Fstat looks at it when called.
    bool regular_file = false;

private:
    BytesHidrawClassDriver descriptor_;
    int peer_ = -1;
};

std::unique_ptr<HidrawClassDriver> OpenNode(FakeNode& node) {
    std::string error;
    auto device = HidrawClassDriver::Open("/dev/hidraw3", &error, &node);
    // Does not stop the test but leaves the error text in the log; callers still have to ASSERT on
    // the pointer they get.
    EXPECT_TRUE(device) << error;
    return device;
}

// Goes through the function table as a client would. By default there is no cancel event and no
// time limit, so a caller without a queued report or a removed node has to pass one of them.
uint32_t Get(HidrawClassDriver& device, BytesHidrawClassDriver* report, NvOsHandle cancel = 0,
             uint32_t timeout_ms = kNvOsInfinite) {
    uint8_t buffer[64];
    // Starts at 0, so that a failed read that leaves the count alone yields an empty report and
    // not stray buffer bytes.
    uint32_t n = 0;
    const uint32_t result = HidClassDevice::kFunctions.get_interrupt_report(
        device.handle(), buffer, sizeof buffer, &n, cancel, timeout_ms);
    report->assign(buffer, buffer + n);
    return result;
}

TEST(HidrawClassDriver, OpenReadsTheNodesIdsAndDescriptor) {
    FakeNode node(kNumbered);
    auto device = OpenNode(node);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->settings().vendor_id, 0xABCDu);
    EXPECT_EQ(device->settings().product_id, 0x5678u);
    EXPECT_EQ(device->settings().instance, 3u) << "the node's minor number";
    EXPECT_TRUE(device->numbered());
    HidCaps caps;
    ASSERT_EQ(HidP_GetCaps(&device->preparsed(), &caps), kHidpStatusSuccess);
    EXPECT_EQ(caps.input_report_length, 64);
    EXPECT_EQ(caps.output_report_length, 64);
    HidReportEntry list[4];
    // Room for one entry where two are needed: the call has to fail and still store the needed
    // count, 2.
    uint32_t count = 1;
    EXPECT_EQ(HidClassDevice::kFunctions.get_report_list(device->handle(), list, &count),
              kHidErrorInsufficientBuffer);
    EXPECT_EQ(count, 2u);
    // The count is both capacity and result, so it is set again before the second call.
    count = 4;
    ASSERT_EQ(HidClassDevice::kFunctions.get_report_list(device->handle(), list, &count), kHidOk);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(list[0].id, 1);
    EXPECT_EQ(list[0].length, 64);
    EXPECT_EQ(list[1].id, 2);
    EXPECT_EQ(list[1].length, 8);
}

TEST(HidrawClassDriver, UnusableNodesAreNamedWithTheReason) {
    struct Case {
        const char* what;
        const char* node;
        BytesHidrawClassDriver descriptor;
        bool regular;
        const char* error;
    };
    // Dropping the last 2 of the 34 bytes removes the end of the collection and the data of the
    // last output item. Its prefix 0x91 at offset 31 is then the last byte, hence the offset in
    // the message.
    const Case cases[] = {
        {"missing", "/dev/hidraw9", kNumbered, false, "/dev/hidraw9: No such file or directory"},
        {"a plain file", "/dev/hidraw3", kNumbered, true, "/dev/hidraw3: not a device node"},
        {"a truncated descriptor", "/dev/hidraw3",
         BytesHidrawClassDriver(kNumbered.begin(), kNumbered.end() - 2), false,
         "/dev/hidraw3: report descriptor: byte 31: item truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeNode node(c.descriptor);
        node.regular_file = c.regular;
        std::string error;
        EXPECT_FALSE(HidrawClassDriver::Open(c.node, &error, &node));
        EXPECT_EQ(error, c.error);
    }
}

TEST(HidrawClassDriver, SendsAreFeatureIoctlsOfTheExactBytes) {
    FakeNode node(kNumbered);
    auto device = OpenNode(node);
    ASSERT_TRUE(device);
    BytesHidrawClassDriver report(64);
    // 7 and 256 have no common factor, so the 64 values all differ and a shifted or swapped byte
    // would show.
    for (size_t i = 0; i < report.size(); ++i) report[i] = static_cast<uint8_t>(i * 7 + 1);
    report[0] = 1;
    ASSERT_EQ(HidClassDevice::kFunctions.set_report(device->handle(), kHidFeatureReport,
                                                    report.data(), 64, 0),
              kHidOk);
    ASSERT_EQ(node.requests.size(), 1u);
    EXPECT_EQ(node.requests[0].request, static_cast<unsigned long>(HIDIOCSFEATURE(64)));
    EXPECT_EQ(node.requests[0].bytes, report);
    // Of the kinds tried here only the feature kind is accepted; an input report cannot be sent.
    EXPECT_EQ(HidClassDevice::kFunctions.set_report(device->handle(), kHidInputReport,
                                                    report.data(), 8, 0),
              kHidErrorNotSupported);
    // From here on the ioctl fails with ENODEV, which has to arrive as the device-gone result and
    // not as a general error.
    node.Remove();
    EXPECT_EQ(HidClassDevice::kFunctions.set_report(device->handle(), kHidFeatureReport,
                                                    report.data(), 8, 0),
              kHidErrorDeviceGone);
}

TEST(HidrawClassDriver, ReadsGiveTheIdByteFirst) {
    struct Case {
        const char* what;
        BytesHidrawClassDriver descriptor;
        BytesHidrawClassDriver sent;
        BytesHidrawClassDriver got;
    };
    // The first byte of the unnumbered report is 2 on purpose: it is data, although it looks like
    // the id of a report, and has to follow the added 0. The 7 bytes sent become 8.
    const Case cases[] = {
        {"numbered: as the node gives it",
         kNumbered,
         {2, 0, 10, 11, 12, 13, 14, 15},
         {2, 0, 10, 11, 12, 13, 14, 15}},
        {"unnumbered: a 0 id in front",
         kUnnumbered,
         {0x02, 10, 11, 12, 13, 14, 15},
         {0, 0x02, 10, 11, 12, 13, 14, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeNode node(c.descriptor);
        auto device = OpenNode(node);
        ASSERT_TRUE(device);
        node.Send(c.sent);
        BytesHidrawClassDriver report;
        ASSERT_EQ(Get(*device, &report), kHidOk);
        EXPECT_EQ(report, c.got);
        // A short limit instead of the endless default, as this read is meant to find nothing.
        EXPECT_EQ(Get(*device, &report, 0, 10), kHidErrorTimeout) << "nothing more";
    }
}

TEST(HidrawClassDriver, TheCancelEventEndsAWaitingReadAndIsTakenOnce) {
    FakeNode node(kNumbered);
    auto device = OpenNode(node);
    ASSERT_TRUE(device);
    NvOsHandle cancel = 0;
    ASSERT_EQ(NvOsEventCreateEx(&cancel, "cancel", false, false), 0);
    node.Send({1, 0, 5});
    BytesHidrawClassDriver report;
    ASSERT_EQ(Get(*device, &report, cancel), kHidOk)
        << "a report first: the relay now watches the event";

    // Waits without a time limit on its own thread, so only the event can end it.
    auto waiting = std::async(std::launch::async, [&] {
        BytesHidrawClassDriver r;
        return Get(*device, &r, cancel);
    });
    // Still not finished after 20 ms: the read is blocked and did not return early with an old
    // set.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    ASSERT_EQ(NvOsEventSet(cancel), 0);
    EXPECT_EQ(waiting.get(), kHidErrorCancelled);
    EXPECT_EQ(NvOsEventWait(cancel, 0), ENvTimeout) << "the read took the set";

    // After a read that ended, a set of the event belongs to whoever waits
    // for it next (a driver's deinit), not to the relay.
    ASSERT_EQ(NvOsEventSet(cancel), 0);
    // Gives a relay that wrongly still watches the event the time to take the set; without the
    // pause the next check could pass by luck. That check also takes the set, so the last part
    // starts with a clear event.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(NvOsEventWait(cancel, 0), ENvOk);

    // A set before the read: the read ends at once.
    ASSERT_EQ(NvOsEventSet(cancel), 0);
    EXPECT_EQ(Get(*device, &report, cancel), kHidErrorCancelled);
    // The device goes first, so that nothing in it can still be watching the event when its handle
    // is closed.
    device.reset();
    NvOsEventClose(&cancel);
}

// A client that reads until an error and counts its close notifications.
struct Client {
    std::atomic<int> closes{0};
    std::atomic<uint32_t> last{0};
    std::thread reader;
    HidDevice device = nullptr;
    const HidClassDriver* functions = nullptr;
};
// Global because the lambdas below capture nothing and the attach callback gets no context
// argument; the notify callback gets this object back through its pointer.
Client gClient;

const HidClientDriver kClient = {
    [](HidDevice device, const HidClassDriver* functions, const HidDriverSettings*,
       HidPreparsedData*, void** notify, uint32_t) {
        // Both fields are written before the thread starts, which makes them visible to it without
        // a lock.
        gClient.device = device;
        gClient.functions = functions;
        *notify = &gClient;
        // No cancel event and no limit, so the thread ends only when a read fails.
        gClient.reader = std::thread([] {
            uint8_t buffer[64];
            uint32_t n, result;
            while ((result = gClient.functions->get_interrupt_report(
                        gClient.device, buffer, sizeof buffer, &n, 0, kNvOsInfinite)) == kHidOk) {
            }
            // Stored before the thread ends, so it is final once the close callback has joined.
            gClient.last = result;
        });
        return true;
    },
    [](uint32_t message, void*, void* notify) {
        auto* client = static_cast<Client*>(notify);
        if (message != kHidCloseDevice) return false;
        // The join comes before the count: whoever sees closes change also sees the final value of
        // last. It needs reads to be failing already, or it would wait forever, and it must not
        // run on the reader thread.
        client->reader.join();
        ++client->closes;
        return true;
    },
};

TEST(HidrawClassDriver, ARemovedNodeFailsReadsAndClosesOnce) {
    // The client outlives a single run of the test, so values from an earlier run are cleared.
    gClient.closes = 0;
    gClient.last = 0;
    FakeNode node(kNumbered);
    auto device = OpenNode(node);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->Attach(kClient));
    // The reader may or may not get this report before the removal; either way its last result is
    // the device-gone one.
    node.Send({1, 0, 1, 2});
    node.Remove();
    // The close arrives from another thread. The deadline turns a missing one into a failed check
    // instead of an endless loop.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gClient.closes == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(gClient.closes, 1);
    EXPECT_EQ(gClient.last, kHidErrorDeviceGone);
    EXPECT_TRUE(device->closed());
    BytesHidrawClassDriver report;
    EXPECT_EQ(Get(*device, &report), kHidErrorDeviceGone);
    EXPECT_FALSE(device->Close()) << "told once";
    // Destroying a device that is already closed must not notify the client again.
    device.reset();
    EXPECT_EQ(gClient.closes, 1);
}

TEST(HidrawClassDriver, NodesAreFoundByVendorAndProductInSysfs) {
    // The process id keeps test runs at the same time apart, and a leftover directory of the same
    // name is cleared first.
    const fs::path sysfs = fs::temp_directory_path() / ("hidraw-sysfs-" + std::to_string(getpid()));
    fs::remove_all(sysfs);
    // HID_ID holds bus, vendor and product as hexadecimal fields; the last two are what the search
    // compares.
    auto add = [&](const std::string& name, const std::string& id) {
        fs::create_directories(sysfs / name / "device");
        std::ofstream(sysfs / name / "device" / "uevent")
            << "DRIVER=hid-generic\nHID_ID=" << id << "\nHID_NAME=x\n";
    };
    // As text hidraw10 sorts before hidraw2, so this pair shows that the numbers are compared.
    // hidraw1 is lower still but has another product id and must not win.
    add("hidraw10", "0003:0000ABCD:00005678");
    add("hidraw2", "0003:0000ABCD:00005678");
    add("hidraw1", "0003:0000ABCD:00005679");
    EXPECT_EQ(HidrawFindNode(0xABCD, 0x5678, sysfs.string()), "/dev/hidraw2")
        << "the lowest number first";
    EXPECT_EQ(HidrawFindNode(0xABCD, 0x5679, sysfs.string()), "/dev/hidraw1");
    EXPECT_EQ(HidrawFindNode(0x1234, 0x5678, sysfs.string()), "");
    EXPECT_EQ(HidrawFindNode(0xABCD, 0x5678, (sysfs / "none").string()), "");
    fs::remove_all(sysfs);
}

}  // namespace
