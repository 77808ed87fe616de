/*
 * Checks the adapter search against a made-up folder tree, the program folder against
 * /proc/self/exe, and the version reader against libraries whose paths come in as macros.
 * NetFolder writes the same "address" and "type" files the search reads, and removes them when it
 * goes.
 */
#include "DesktopSystem.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class NetFolder {
public:
    NetFolder() {
        std::string pattern = (fs::temp_directory_path() / "nvnet-XXXXXX").string();
        root_ = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }
    ~NetFolder() { fs::remove_all(root_); }
    void Add(const std::string& name, const std::string& address, const std::string& type = "1") {
        fs::create_directories(root_ / name);
        std::ofstream(root_ / name / "address") << address << "\n";
        std::ofstream(root_ / name / "type") << type << "\n";
    }
    std::string path() const { return root_.string(); }

private:
    fs::path root_;
};

// Sorted, the search meets aaloop, dummy0, eth0, eth1, lo. aaloop has a usable address and is
// skipped by type 772 alone, dummy0 by its zero address; eth0 then wins although eth1 was added
// first.
TEST(PcMacAddress, FirstAdapterByNameThatIsNotALoopbackNorZero) {
    NetFolder net;
    net.Add("lo", "00:00:00:00:00:00", "772");
    net.Add("aaloop", "02:00:00:00:00:01", "772");
    net.Add("dummy0", "00:00:00:00:00:00");
    net.Add("eth1", "00:1a:2b:3c:4d:5f");
    net.Add("eth0", "00:1a:2b:3c:4d:5e");
    std::array<uint8_t, 6> mac{};
    ASSERT_TRUE(nvdesktop::GetPcMacAddress(&mac, net.path()));
    EXPECT_EQ(mac, (std::array<uint8_t, 6>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
}

TEST(PcMacAddress, NoAdapterFails) {
    NetFolder net;
    net.Add("lo", "00:00:00:00:00:00", "772");
    // With the default type "1" this one gets as far as ParseMac, which converts no field of it.
    net.Add("bad", "not an address");
    std::array<uint8_t, 6> mac{};
    EXPECT_FALSE(nvdesktop::GetPcMacAddress(&mac, net.path()));
    EXPECT_FALSE(nvdesktop::GetPcMacAddress(&mac, net.path() + "/missing"));
}

TEST(ProgramFolder, IsTheFolderOfThisTest) {
    fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(nvdesktop::ProgramFolder(), self.parent_path().string());
}

TEST(LibraryFileVersion, ReadsTheExportedRecordOnly) {
    std::array<uint16_t, 4> version{};
    ASSERT_TRUE(nvdesktop::ReadLibraryFileVersion(VERSIONED_LIB, &version));
    EXPECT_EQ(version, (std::array<uint16_t, 4>{7, 0, 3, 9}));
    // This library loads but lacks the symbol; the next path fails already in dlopen.
    EXPECT_FALSE(nvdesktop::ReadLibraryFileVersion(UNVERSIONED_LIB, &version));
    EXPECT_FALSE(nvdesktop::ReadLibraryFileVersion("/nonexistent/lib.so", &version));
}

}  // namespace
