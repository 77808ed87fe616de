// The simulator's framework: its personality table, its store and the checks
// a device makes before it appears.
#include "SimDevice.h"
#include "SimPersonality.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <unistd.h>

namespace {

// Checks three parts of the simulator without a PC side: the table that turns names into
// personalities, the checks in Start that refuse a bad configuration, and the store that keeps
// disks and NAND as files. The device and store tests work in a temporary folder of their own and
// remove it at the end.
TEST(SimFramework, PersonalityNamesAreUniqueAndEachMakesItsPersonality) {
    std::set<std::string> names;
    for (const auto& info : usbdevsim::Personalities()) {
        // insert reports false in second for a name already in the set, which is how a duplicate
        // shows.
        EXPECT_TRUE(names.insert(info.name).second) << info.name;
        EXPECT_NE(usbdevsim::MakePersonality(info.name), nullptr) << info.name;
    }
    // Compares the whole set, so a personality added or renamed needs a change here too.
    EXPECT_EQ(names, (std::set<std::string>{"bootrom", "ubs", "v7", "bootrom6", "ubs6", "v6"}));
    EXPECT_EQ(usbdevsim::MakePersonality("v5"), nullptr);
}

TEST(SimFramework, DeviceRefusesBadNamesBeforeItAppears) {
    char pattern[] = "/tmp/simfwXXXXXX";
    const std::string base = mkdtemp(pattern);
    struct Case {
        const char* why;
        std::string port;
        std::string personality;
        std::string disk;
        // Text the error must contain: the offending option or disk together with its value.
        std::string named;
    };
    const Case table[] = {
        {"port with a slash", "a/b", "v7", "BOOT", "--port 'a/b'"},
        {"hidden port", ".a", "v7", "BOOT", "--port '.a'"},
        {"unknown personality", "A", "nosuch", "BOOT", "--personality 'nosuch'"},
        {"disk name unfit for a file", "A", "v7", "../BOOT", "disk name '../BOOT'"},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.why);
        usbdevsim::SimDeviceConfig config;
        config.port = row.port;
        config.personality = row.personality;
        config.disks = {{row.disk, 8}};
        usbdevsim::SimDevice device(base + "/usb", base + "/store", config);
        std::string error;
        EXPECT_FALSE(device.Start(&error));
        EXPECT_NE(error.find(row.named), std::string::npos) << error;
        EXPECT_FALSE(device.Present());
    }
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
}

TEST(SimFramework, StoreReadsHolesAsZeroAndKeepsWhatWasWritten) {
    char pattern[] = "/tmp/simstXXXXXX";
    const std::string base = mkdtemp(pattern);
    usbdevsim::SimDeviceConfig config;
    config.disks = {{"DATA", 64}};
    {
        // Lives in a block of its own, so it is gone before the second store opens the same folder
        // and the bytes read there must come from the files.
        usbdevsim::SimStore store;
        std::string error;
        ASSERT_TRUE(store.Open(base + "/s", config, &error)) << error;
        EXPECT_EQ(std::filesystem::file_size(store.DiskPath("DATA")), 64u * 512);
        EXPECT_EQ(std::filesystem::file_size(store.NandPath()), config.dump.TotalBytes());
        const uint8_t bytes[3] = {1, 2, 3};
        // Fills bytes 1000 to 1002 of a 32768-byte disk and leaves the rest as holes.
        ASSERT_TRUE(store.Write(store.DiskPath("DATA"), 1000, bytes, 3));
    }
    usbdevsim::SimStore again;
    std::string error;
    ASSERT_TRUE(again.Open(base + "/s", config, &error)) << error;
    uint8_t got[6];
    // Reads bytes 998 to 1003: two zeros before the written bytes, then 1, 2, 3, and one zero
    // after them.
    ASSERT_TRUE(again.Read(again.DiskPath("DATA"), 998, got, 6));
    EXPECT_EQ(std::vector<uint8_t>(got, got + 6), (std::vector<uint8_t>{0, 0, 1, 2, 3, 0}));
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
}

}  // namespace
