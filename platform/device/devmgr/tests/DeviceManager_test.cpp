// Stream drivers activated from their registry keys.
#include "DeviceManager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "DeviceRegistry.h"
#include "NvOsSystemServices.h"
#include "support/DeviceTestSupport.h"

namespace {

// Records what its init found in the active key, and the order of the
// deactivation's calls.
struct Probe {
    std::mutex mutex;
    // One line of text per driver callback, in call order; the tests compare the whole list.
    std::vector<std::string> calls;
    // When set, init still logs what it read but returns null, which the driver table treats as a
    // failed start.
    bool refuse = false;
};

// Shared by all tests of the fixture and also passed as the driver's user pointer, so SetUp has to
// reset it.
Probe gProbe;

void Log(const std::string& text) {
    std::lock_guard<std::mutex> guard(gProbe.mutex);
    gProbe.calls.push_back(text);
}

// Builds a driver whose callbacks do nothing but log. Its init opens the active key by the path it
// is given, which proves that the key was complete before the driver started.
SNvOsStreamDriver ProbeDriver() {
    SNvOsStreamDriver d{"ProbeDriver", nullptr, [](void*) { Log("deinit"); },
                        nullptr,       nullptr, nullptr};
    d.pre_deinit = [](void*) { Log("pre_deinit"); };
    d.init_active = [](void* user, const char* active_key) -> void* {
        auto key = DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, active_key);
        std::string name, driver;
        uint32_t info = 0;
        if (!key || !key->QueryString("Name", &name) || !key->QueryString("Key", &driver) ||
            !key->QueryDword("ClientInfo", &info)) {
            // An incomplete key leaves a distinct line in the log, so the comparison at the end of
            // a test shows which key was at fault.
            Log(std::string("init ") + active_key + " incomplete");
            return nullptr;
        }
        Log("init " + std::string(active_key) + " " + name + " " + driver + " " +
            std::to_string(info));
        // The user pointer is &gProbe, so a normal start returns a non-null context.
        return gProbe.refuse ? nullptr : user;
    };
    return d;
}

const SNvOsStreamDriver kProbeDriver = ProbeDriver();

class DeviceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        gProbe.calls.clear();
        gProbe.refuse = false;
        // The table is given a pointer to kProbeDriver, which has static storage and so outlives
        // each test.
        ASSERT_EQ(NvOsDriverTableAdd(&kProbeDriver, &gProbe), 0);
        // A valid driver key for the tests to start from; the failure test replaces it case by
        // case.
        auto key = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, kDriverKey);
        ASSERT_TRUE(key && key->SetString("Prefix", "PRB") &&
                    key->SetString("Dll", "ProbeDriver.dll"));
    }
    // Takes the driver out by name so that the next SetUp can add it again.
    void TearDown() override { NvOsDriverTableRemove("ProbeDriver"); }
    static constexpr const char* kDriverKey = "Drivers\\HID\\ClientDrivers\\Probe";
    // As a member it is constructed before SetUp and destroyed after TearDown, so it is in place
    // for the registry calls of both.
    ScratchDeviceRoot scratch_;
};

TEST_F(DeviceManagerTest, ActivationWritesTheActiveKeyBeforeInitAndDeactivationRemovesIt) {
    // A key left by an earlier process under the first number is replaced.
    ASSERT_TRUE(
        DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, "Drivers\\Active\\01\\Stale"));
    // 0x1234 is 4660 in decimal, the form in which init logs it below.
    const NvOsHandle first = DeviceActivate(kDriverKey, 0x1234);
    const NvOsHandle second = DeviceActivate(kDriverKey, 7);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(NvOsDriverFindActive("PRB1:"), first);
    EXPECT_EQ(NvOsDriverFindActive("PRB2:"), second);
    EXPECT_EQ(DeviceActiveKey(first), "Drivers\\Active\\01");
    // The subkey must be gone as well, which shows that the old tree was deleted and not just
    // written over.
    EXPECT_FALSE(
        DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, "Drivers\\Active\\01\\Stale"));

    EXPECT_TRUE(DeviceDeactivate(first));
    EXPECT_FALSE(DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, "Drivers\\Active\\01"));
    // Stopping the first device must leave the second one's key alone.
    EXPECT_TRUE(DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, "Drivers\\Active\\02"));
    EXPECT_EQ(NvOsDriverFindActive("PRB1:"), 0u);
    // The handle has left the table, so the driver is not called again: the log below holds one
    // pre_deinit and deinit pair per device.
    EXPECT_FALSE(DeviceDeactivate(first)) << "only once";

    // Number 1 and index 1 are free again while 2 is still held, so the third device gets "01" and
    // PRB1:.
    const NvOsHandle third = DeviceActivate(kDriverKey, 9);
    ASSERT_NE(third, 0u);
    EXPECT_EQ(NvOsDriverFindActive("PRB1:"), third) << "the freed index and number are taken again";
    EXPECT_TRUE(DeviceDeactivate(second));
    EXPECT_TRUE(DeviceDeactivate(third));
    EXPECT_EQ(
        gProbe.calls,
        (std::vector<std::string>{
            "init Drivers\\Active\\01 PRB1: Drivers\\HID\\ClientDrivers\\Probe 4660",
            "init Drivers\\Active\\02 PRB2: Drivers\\HID\\ClientDrivers\\Probe 7", "pre_deinit",
            "deinit", "init Drivers\\Active\\01 PRB1: Drivers\\HID\\ClientDrivers\\Probe 9",
            "pre_deinit", "deinit", "pre_deinit", "deinit"}));
}

// Fills all ten indexes of one prefix. The ninth device is PRB9: and the tenth PRB0:, because
// index 0 is tried last.
TEST_F(DeviceManagerTest, IndexesRunOneToNineThenZero) {
    std::vector<NvOsHandle> devices;
    for (int i = 0; i < 10; ++i) devices.push_back(DeviceActivate(kDriverKey, 0));
    EXPECT_EQ(NvOsDriverFindActive("PRB9:"), devices[8]);
    EXPECT_EQ(NvOsDriverFindActive("PRB0:"), devices[9]);
    // With no index left the reservation fails before a key is written or the driver is called.
    EXPECT_EQ(DeviceActivate(kDriverKey, 0), 0u) << "all ten taken";
    uint32_t error = 0;
    NvOsLastError(&error);
    EXPECT_EQ(error, ENvOsErrorAlreadyExists);
    for (NvOsHandle d : devices) EXPECT_TRUE(DeviceDeactivate(d));
}

// Each case breaks one thing in the driver key or the driver. The first three fail while the key
// is checked, the last two after an active key has been written, so those also test its removal.
TEST_F(DeviceManagerTest, FailedActivationsLeaveNoActiveKey) {
    struct Case {
        const char* what;
        const char* prefix;
        const char* dll;
        bool refuse;
        uint32_t error;
    };
    const Case cases[] = {
        {"no prefix", nullptr, "ProbeDriver.dll", false, ENvOsErrorFileNotFound},
        {"a prefix of four letters", "PRBX", "ProbeDriver.dll", false, ENvOsErrorFileNotFound},
        {"no library", "PRB", nullptr, false, ENvOsErrorFileNotFound},
        {"an unknown library", "PRB", "Missing.dll", false, ENvOsErrorFileNotFound},
        {"init refuses", "PRB", "ProbeDriver.dll", true, ENvOsErrorGeneral},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the values from SetUp and from the case before; otherwise a leftover "Prefix" or
        // "Dll" would hide the missing one.
        DeviceRegistryKey::DeleteTree(DeviceRegistryRoot::LocalMachine, "Drivers");
        auto key = DeviceRegistryKey::Create(DeviceRegistryRoot::LocalMachine, kDriverKey);
        if (c.prefix) key->SetString("Prefix", c.prefix);
        if (c.dll) key->SetString("Dll", c.dll);
        gProbe.refuse = c.refuse;
        EXPECT_EQ(DeviceActivate(kDriverKey, 1), 0u);
        uint32_t error = 0;
        NvOsLastError(&error);
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(
            DeviceRegistryKey::Open(DeviceRegistryRoot::LocalMachine, "Drivers\\Active\\01"));
        // PRB1: must not stay active after a failure, or the next case could not start from the
        // first index.
        EXPECT_EQ(NvOsDriverFindActive("PRB1:"), 0u);
    }
    // Here the driver key itself does not exist, unlike the cases above, where it exists but is
    // unusable.
    EXPECT_EQ(DeviceActivate("Drivers\\Nowhere", 1), 0u);
}

}  // namespace
