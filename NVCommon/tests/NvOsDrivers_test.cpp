/*
 * Exercises driver loading, device handles, streams, error codes and small numeric and text
 * helpers through the NvOs calls, with in-process fake drivers. A test adds a table of function
 * pointers together with a state object. That object comes back to the driver's init as the user
 * pointer, and init returns it again as the device context, so the callbacks log into memory the
 * test can read. Tests then compare status codes and the exact order of logged calls. A table
 * entry has to be added before its driver is loaded or activated, and is removed at the end so
 * that the name can be added again.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "NvOsSystemServices.h"

namespace {

// A small echo driver: code 1 copies the input to the output, code 2 fails
// with "device not available".
struct EchoState {
    std::vector<std::string> calls;
    bool refuse_init = false;
};

// The entries are positional: name, init, deinit, open, close, io control. The lambdas capture
// nothing, so they convert to plain function pointers and reach their state only through the
// pointer argument. Later members of the table are not given here, which is what the read and
// write refusal test relies on.
const SNvOsStreamDriver kEchoDriver = {
    "EchoDriver",
    [](void* user, const char* name, uint32_t index) -> void* {
        auto* s = static_cast<EchoState*>(user);
        s->calls.push_back(std::string("init ") + name + " " + std::to_string(index));
        // A null context is how init refuses. The call is logged first, so a refused attempt still
        // leaves its entry.
        return s->refuse_init ? nullptr : s;
    },
    [](void* device) { static_cast<EchoState*>(device)->calls.push_back("deinit"); },
    [](void* device, uint32_t) -> void* {
        static_cast<EchoState*>(device)->calls.push_back("open");
        return device;
    },
    [](void* open) { static_cast<EchoState*>(open)->calls.push_back("close"); },
    [](void* open, uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
       uint32_t* returned) -> uint32_t {
        static_cast<EchoState*>(open)->calls.push_back("io " + std::to_string(code));
        if (code != 1) return ENvOsErrorDeviceNotAvailable;
        // Clamping to the smaller size keeps the copy inside both buffers. With 5 bytes in and 8
        // out, n is 5, and the zeroed rest of the caller's buffer terminates the string.
        const uint32_t n = in_size < out_size ? in_size : out_size;
        memcpy(out, in, n);
        *returned = n;
        return 0;
    },
};

class NvOsDriversTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(NvOsDriverTableAdd(&kEchoDriver, &state_), 0); }
    // Without the removal the next SetUp would fail, because adding a name that is already present
    // returns -36.
    void TearDown() override { NvOsDriverTableRemove("EchoDriver"); }
    EchoState state_;
};

}  // namespace

TEST_F(NvOsDriversTest, LoadControlAndUnload) {
    NvOsHandle driver = 0, device = 0;
    ASSERT_EQ(NvOsDriverLoad("EchoDriver", "ECH", 1, "\\Windows\\", &driver, &device), 0);
    EXPECT_NE(driver, 0u);
    EXPECT_NE(device, 0u);
    EXPECT_EQ(NvOsDriverFindActive("ECH1:"), driver);
    // Lookup of the device name, built as prefix, index and colon, ignores case.
    EXPECT_EQ(NvOsDriverFindActive("ech1:"), driver);

    char reply[8] = {};
    uint32_t returned = 0;
    EXPECT_EQ(NvOsDeviceIoControl(device, 1, "hello", 5, reply, sizeof reply, &returned), 0);
    EXPECT_EQ(returned, 5u);
    EXPECT_STREQ(reply, "hello");
    EXPECT_EQ(NvOsDeviceIoControl(device, 2, nullptr, 0, nullptr, 0, &returned), -49);
    // A zero handle is rejected before the driver is reached, so the log below has no third io
    // entry.
    EXPECT_EQ(NvOsDeviceIoControl(0, 1, nullptr, 0, nullptr, 0, &returned), -1);

    // A second load finds the active device and opens it again.
    NvOsHandle driver2 = 0, device2 = 0;
    ASSERT_EQ(NvOsDriverLoad("EchoDriver", "ECH", 1, "", &driver2, &device2), 0);
    EXPECT_EQ(driver2, driver);
    // Handles are made per open: the echo driver returns the same pointer both times, yet the two
    // handles differ.
    EXPECT_NE(device2, device);
    EXPECT_EQ(NvOsDeviceClose(&device2), 0);

    EXPECT_EQ(NvOsDriverUnload("EchoDriver", "ECH", 1, 0, &device), 0);  // found by name
    EXPECT_EQ(device, 0u);
    EXPECT_EQ(NvOsDriverFindActive("ECH1:"), 0u);
    // Two loads give one init and two opens. The first close comes from closing device2, the
    // second close and the deinit from the unload.
    EXPECT_EQ(state_.calls, (std::vector<std::string>{"init ECH1: 1", "open", "io 1", "io 2",
                                                      "open", "close", "close", "deinit"}));
    EXPECT_EQ(NvOsDriverUnload("EchoDriver", "ECH", 1, 0, &device), -3);  // nothing active
}

TEST_F(NvOsDriversTest, DeactivationClosesOutstandingOpens) {
    NvOsHandle driver = 0, device = 0;
    ASSERT_EQ(NvOsDriverOpen("EchoDriver", "ECH", 2, "", &driver, &device), 0);
    NvOsHandle other = 0;
    ASSERT_EQ(NvOsDeviceOpen("ECH2:", &other), 0);
    // Only this test's first device is passed in, so the second close in the log is the
    // deactivation closing the one still held in other.
    ASSERT_EQ(NvOsDriverClose("EchoDriver", "ECH", 2, driver, &device), 0);
    uint32_t returned;
    char out[4];
    EXPECT_EQ(NvOsIoControl(other, 1, "a", 1, out, 4, &returned), -49);  // device gone
    // The stale handle can still be closed with success, and the driver sees no third close.
    EXPECT_EQ(NvOsDeviceClose(&other), 0);
    EXPECT_EQ(state_.calls, (std::vector<std::string>{"init ECH2: 2", "open", "open", "close",
                                                      "close", "deinit"}));
}

TEST_F(NvOsDriversTest, UnknownOrRefusingDriversFail) {
    NvOsHandle driver = 0, device = 0;
    EXPECT_EQ(NvOsDriverLoad("NoSuchDriver", "NOS", 1, "", &driver, &device), -3);
    EXPECT_EQ(device, 0u);
    EXPECT_EQ(NvOsDriverRegister("NoSuchDriver", "NOS", 1, ""), 0u);
    EXPECT_EQ(NvOsLastError(nullptr), -31);
    state_.refuse_init = true;
    // The driver out-pointer may be null. After the refusal nothing stays active under ECH3.
    EXPECT_EQ(NvOsDriverLoad("EchoDriver", "ECH", 3, "", nullptr, &device), -3);
    EXPECT_EQ(NvOsDriverFindActive("ECH3:"), 0u);
    EXPECT_EQ(NvOsDriverTableAdd(&kEchoDriver, &state_), -36);  // already there
    EXPECT_EQ(NvOsDeviceOpen("ECH9:", &device), -31);
}

namespace {

// A stream driver with the appended entries: reads block until data was
// written or pre-deinit lets them go; code 7 in the first byte of a write fails it.
struct StreamState {
    // Guards calls, pending and released, since a blocked read runs on another thread than the
    // write or pre-deinit that wakes it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::string pending;
    bool released = false;
    // Takes the mutex itself and std::mutex is not recursive, so a callback already holding it
    // must push to calls directly, as pre_deinit does.
    void Log(const std::string& call) {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(call);
    }
};

SNvOsStreamDriver StreamDriver() {
    SNvOsStreamDriver d{
        "StreamDriver",
        [](void* user, const char* name, uint32_t) -> void* {
            static_cast<StreamState*>(user)->Log(std::string("init ") + name);
            return user;
        },
        [](void* device) { static_cast<StreamState*>(device)->Log("deinit"); },
        [](void* device, uint32_t) -> void* { return device; },
        [](void* open) { static_cast<StreamState*>(open)->Log("close"); },
        nullptr,
    };
    d.read = [](void* open, void* buffer, uint32_t size) -> uint32_t {
        auto* s = static_cast<StreamState*>(open);
        std::unique_lock<std::mutex> lock(s->mutex);
        // The predicate is checked again after each wake-up, so an empty write or a spurious
        // wake-up leaves the reader waiting.
        s->changed.wait(lock, [&] { return !s->pending.empty() || s->released; });
        // Pending data wins over release: a reader fails only once nothing is left to deliver.
        if (s->pending.empty()) {
            // The error has to be set before the failure value is returned, as that is where the
            // caller's -49 comes from. The write below sets none and ends as -3.
            NvOsSetLastError(ENvOsErrorDeviceNotAvailable);
            return kNvOsDeviceIoFailed;
        }
        const uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(s->pending.size()));
        memcpy(buffer, s->pending.data(), n);
        // Only the delivered part is dropped: after "hello" is read with size 3, "lo" stays for
        // the next read.
        s->pending.erase(0, n);
        return n;
    };
    d.write = [](void* open, const void* data, uint32_t size) -> uint32_t {
        auto* s = static_cast<StreamState*>(open);
        // The size test comes first so that an empty write never looks at its first byte.
        if (size > 0 && static_cast<const char*>(data)[0] == 7)
            return kNvOsDeviceIoFailed;  // no error set
        std::lock_guard<std::mutex> guard(s->mutex);
        s->pending.append(static_cast<const char*>(data), size);
        s->changed.notify_all();
        return size;
    };
    d.pre_deinit = [](void* device) {
        auto* s = static_cast<StreamState*>(device);
        std::lock_guard<std::mutex> guard(s->mutex);
        s->calls.push_back("pre_deinit");
        // Set under the mutex, so a reader cannot check the flag, miss the notification and then
        // sleep for good.
        s->released = true;
        s->changed.notify_all();
    };
    d.init_active = [](void* user, const char* key) -> void* {
        static_cast<StreamState*>(user)->Log(std::string("init_active ") + key);
        return user;
    };
    return d;
}

}  // namespace

TEST(NvOsStreamDrivers, ActivationByKeyReadsWritesAndDeactivationOrder) {
    static const SNvOsStreamDriver driver = StreamDriver();
    StreamState state;
    ASSERT_EQ(NvOsDriverTableAdd(&driver, &state), 0);
    const NvOsHandle activation =
        NvOsDriverActivate("\\Windows\\StreamDriver.dll", "STR", 1, "Drivers\\Active\\01");
    ASSERT_NE(activation, 0u);
    EXPECT_EQ(NvOsDriverFindActive("STR1:"), activation);
    // The refusal comes before the driver is called: the log further down shows no init_active for
    // the second key.
    EXPECT_EQ(NvOsDriverActivate("StreamDriver", "STR", 1, "Drivers\\Active\\02"), 0u)
        << "the name is taken";
    NvOsHandle device = 0;
    ASSERT_EQ(NvOsDeviceOpen("STR1:", &device), 0);

    uint32_t done = 99;
    EXPECT_EQ(NvOsDeviceWrite(device, "hello", 5, &done), 0);
    EXPECT_EQ(done, 5u);
    char buffer[8] = {};
    EXPECT_EQ(NvOsDeviceRead(device, buffer, 3, &done), 0);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(std::string(buffer, 3), "hel");
    const char fail = 7;
    // A value no call here would return, so the zero checked below must have been written by the
    // failing call.
    done = 99;
    EXPECT_EQ(NvOsDeviceWrite(device, &fail, 1, &done), -3)
        << "a failure without an error is a general one";
    EXPECT_EQ(done, 0u);
    // A zero handle gives -35 here, while NvOsDeviceIoControl answers -1.
    EXPECT_EQ(NvOsDeviceRead(0, buffer, 1, &done), -35);
    EXPECT_EQ(NvOsDeviceWrite(device, "", 0, nullptr), 0);

    // A read blocked inside the driver: deactivation lets it go through
    // pre-deinit before it waits for it.
    EXPECT_EQ(NvOsDeviceRead(device, buffer, 8, &done), 0);  // "lo"
    // The async policy forces a separate thread. A deferred task would not start until get and
    // would report deferred instead of timeout.
    auto blocked = std::async(std::launch::async, [&] {
        uint32_t n = 0;
        char b[4];
        return NvOsDeviceRead(device, b, sizeof b, &n);
    });
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    EXPECT_EQ(NvOsDriverDeactivate(activation), 0);
    EXPECT_EQ(blocked.get(), -49);
    EXPECT_EQ(NvOsDriverDeactivate(activation), -3) << "only once";
    EXPECT_EQ(NvOsDeviceRead(device, buffer, 1, &done), -49) << "the device is gone";
    EXPECT_EQ(NvOsDeviceClose(&device), 0);
    // Pre-deinit comes first to free the reader, then the open is closed, and deinit comes last
    // because it ends the context the others use. Closing the handle afterwards adds nothing.
    EXPECT_EQ(state.calls, (std::vector<std::string>{"init_active Drivers\\Active\\01",
                                                     "pre_deinit", "close", "deinit"}));

    // Registration by name still goes through init.
    state.calls.clear();
    // The earlier pre-deinit left this true, and reads would then fail at once instead of waiting.
    // No lock is needed, as the reader thread has finished.
    state.released = false;
    const NvOsHandle registered = NvOsDriverRegister("StreamDriver", "STR", 2, "\\Windows\\");
    ASSERT_NE(registered, 0u);
    EXPECT_EQ(NvOsDriverDeactivate(registered), 0);
    EXPECT_EQ(state.calls, (std::vector<std::string>{"init STR2:", "pre_deinit", "deinit"}));
    NvOsDriverTableRemove("StreamDriver");
}

TEST_F(NvOsDriversTest, TablesWithoutStreamEntriesRefuseReadsAndWrites) {
    NvOsHandle driver = 0, device = 0;
    ASSERT_EQ(NvOsDriverOpen("EchoDriver", "ECH", 4, "", &driver, &device), 0);
    char buffer[4];
    uint32_t done = 99;
    // With no read entry the call fails without reaching the driver, and still sets the count to
    // 0.
    EXPECT_EQ(NvOsDeviceRead(device, buffer, sizeof buffer, &done), -2);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(NvOsDeviceWrite(device, "x", 1, &done), -2);
    uint32_t error = 0;
    NvOsLastError(&error);
    EXPECT_EQ(error, ENvOsErrorInvalidFunction);
    const NvOsHandle byKey = NvOsDriverActivate("EchoDriver", "ECH", 5, "Drivers\\Active\\03");
    EXPECT_NE(byKey, 0u);
    EXPECT_EQ(NvOsDriverFindActive("ECH5:"), byKey)
        << "a table without init_active is initialised by name";
    EXPECT_EQ(NvOsDriverDeactivate(byKey), 0);
    EXPECT_EQ(NvOsDriverClose("EchoDriver", "ECH", 4, driver, &device), 0);
    // Both devices share one state object, so the first deinit belongs to ECH5, which was never
    // opened, and the final close and deinit to ECH4.
    EXPECT_EQ(state_.calls, (std::vector<std::string>{"init ECH4: 4", "open", "init ECH5: 5",
                                                      "deinit", "close", "deinit"}));
}

TEST(NvOsErrorMap, Table) {
    struct Case {
        uint32_t platform;
        NvStatus status;
    };
    // Pairs of platform code and expected status. Several codes share a status, for example 2 and
    // 3 both give -31, so the raw code is checked separately below.
    const Case cases[] = {
        {0, 0},     {1, -2},      {2, -31},  {3, -31},   {5, -10}, {6, -35},
        {123, -35}, {8, -5},      {18, -33}, {55, -49},  {87, -1}, {183, -36},
        {288, -53}, {12110, -38}, {4, -3},   {9999, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        EXPECT_EQ(NvOsMapPlatformError(c.platform), c.status);
        NvOsSetLastError(c.platform);
        uint32_t raw = 0;
        EXPECT_EQ(NvOsLastError(&raw), c.status);
        EXPECT_EQ(raw, c.platform);
    }
}

TEST(NvOsText, BoundedPrintCompareAndSixtyFourBitWords) {
    char buffer[8];
    // Seven digits and the terminator fill the 8 bytes exactly. Eight digits would need 9, and the
    // result is then 0, not the needed length that snprintf reports.
    EXPECT_EQ(NvOsSnprintf(buffer, sizeof buffer, "%d", 1234567), 7);
    EXPECT_EQ(NvOsSnprintf(buffer, sizeof buffer, "%d", 12345678), 0);  // does not fit
    EXPECT_EQ(NvOsSnprintf(nullptr, 8, "x"), 0);
    EXPECT_EQ(NvOsStrNCompare("abc", "abd", 2), 0);
    // Order is reported as -50 for greater and -51 for less, so callers cannot test the sign as
    // with strncmp.
    EXPECT_EQ(NvOsStrNCompare("abd", "abc", 3), -50);
    EXPECT_EQ(NvOsStrNCompare("abc", "abd", 3), -51);
    char text[16] = "ab";
    EXPECT_STREQ(NvOsStrCat(text, "cd"), "abcd");

    SNvInt64 v{};
    EXPECT_EQ(NvOsDoubleToInt64(-2.9, &v), 0);
    EXPECT_EQ(v.low, 0xFFFFFFFEu);  // truncates towards zero: -2
    EXPECT_EQ(v.high, 0xFFFFFFFFu);
    double d = 0;
    EXPECT_EQ(NvOsInt64ToDouble(v.low, v.high, &d), 0);
    EXPECT_EQ(d, -2.0);
    // Carry and borrow between the words: 0x00000000FFFFFFFF plus 1 gives low 0 and high 1, and
    // taking 2 away brings it back to low 0xFFFFFFFE and high 0.
    SNvInt64 counter{0xFFFFFFFFu, 0};
    EXPECT_EQ(NvOsInt64Add(&counter, 1, 0), 0);
    EXPECT_EQ(counter.low, 0u);
    EXPECT_EQ(counter.high, 1u);
    EXPECT_EQ(NvOsInt64Sub(&counter, 2, 0), 0);
    EXPECT_EQ(counter.low, 0xFFFFFFFEu);
    EXPECT_EQ(counter.high, 0u);
    uint32_t low, high;
    EXPECT_EQ(NvOsInt64Split(0x123456789ABCDEF0ll, &low, &high), 0);
    EXPECT_EQ(low, 0x9ABCDEF0u);
    EXPECT_EQ(high, 0x12345678u);
    EXPECT_EQ(NvOsDoubleToInt64(1.0, nullptr), -1);
    EXPECT_EQ(NvOsInt64ToDouble(0, 0, nullptr), -1);
    // Floor rounds down, unlike the truncating conversion above.
    EXPECT_EQ(NvOsFloor(-1.5), -2.0);
    // The remainder keeps the sign of the dividend: -7 is -2 times 3, minus 1.
    EXPECT_EQ(NvOsFmod(-7.0, 3.0), -1.0);
    EXPECT_EQ(NvOsFabs(-3.0), 3.0);
}
