#include "BrovParams.h"

#include <gtest/gtest.h>

#include <thread>

#include "BrovTestSupport.h"

namespace {

using namespace brovtest;

std::vector<uint8_t> RomHead(const char tag[5], size_t size, size_t signatureAt,
                             const char* signature, uint32_t base) {
    std::vector<uint8_t> data(size, 0x5A);
    std::memcpy(data.data() + 12, tag, 4);
    if (signatureAt + 4 <= size) {
        std::memcpy(data.data() + signatureAt, signature, 4);
        NvPutLe32(data.data() + signatureAt - 12, base);
    }
    return data;
}

TEST(BootRomCheck, TypesSignaturesAndBaseAddresses) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int result;
        uint32_t type, cpu, base;
    } cases[] = {
        {"100 bytes", RomHead("_B__", 100, 108, "52XX", 1), 0, 9, 9, 9},
        {"plain", RomHead("_B__", 112, 108, "52XX", 0x30000000), 1, 1, 1, 0x30000000},
        {"NAND", RomHead("NB__", 112, 108, "54xx", 0x31000000), 1, 2, 2, 0x31000000},
        {"WinCE", RomHead("WB__", 4208, 4204, "55XX", 0x80000000), 1, 3, 1, 0x80000000},
        {"L", RomHead("LB__", 112, 108, "55xx", 7), 1, 4, 2, 7},
        {"no CPU signature keeps the class", RomHead("_B__", 112, 108, "99XX", 8), 1, 1, 9, 8},
        {"WinCE too short for its signature", RomHead("WB__", 112, 108, "52XX", 1), 0, 0, 9, 9},
        {"other byte 12", RomHead("XB__", 112, 108, "52XX", 1), 0, 0, 9, 9},
        {"not a BOOT ROM", RomHead("_M__", 112, 108, "52XX", 1), 0, 0, 9, 9},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrovParams params;
        // Known values first, to see what the check leaves alone: type 1, class 2, base 9.
        auto seed = RomHead("_B__", 112, 108, "52xx", 9);
        ASSERT_EQ(params.Check_ROM_Signature(seed.data(), seed.size()), 1);

        EXPECT_EQ(params.Check_ROM_Signature(c.data.data(), c.data.size()), c.result);
        EXPECT_EQ(params.FirmwareType(), c.type == 9 ? 1u : c.type);
        EXPECT_EQ(params.CpuClass(), c.cpu == 9 ? 2u : c.cpu);
        EXPECT_EQ(params.RomBaseAddress(), c.base);
    }
}

TEST(BootRomCheck, ReadsTheFirstFileOfTheList) {
    TempDir dir;
    BrovParams params;
    MakeRom(dir / "main.rom", "_M__", 8192);
    EXPECT_EQ(params.AddFile((dir / "main.rom").string(), 1, 0), 0);
    EXPECT_EQ(params.FirmwareType(), 0u);

    // A WinCE ROM longer than 4208 bytes carries its signature at 4204.
    MakeRom(dir / "boot.rom", "WB__", 8192,
            {{4200, "V7  55xx"}, {4192, std::string("\x00\x00\x10\x80", 4)}});
    EXPECT_EQ(params.AddFile((dir / "boot.rom").string(), 1, 0), 1);
    EXPECT_EQ(params.FirmwareType(), 3u);
    EXPECT_EQ(params.CpuClass(), 2u);
    EXPECT_EQ(params.RomBaseAddress(), 0x80100000u);
    EXPECT_EQ(params.GetBaseAddress(), 0x80100000u);
    params.useCustomBaseAddress = 1;
    params.customBaseAddress = 0x30008000;
    EXPECT_EQ(params.GetBaseAddress(), 0x30008000u);

    // Gone from disk: the refresh makes it unknown and the check fails,
    // keeping what it found before.
    fs::remove(dir / "boot.rom");
    EXPECT_EQ(params.RefreshFileList(), 0);
    EXPECT_EQ(params.FirmwareType(), 3u);
    params.ClearFileList();
    EXPECT_EQ(params.FileList().GetCount(), 0u);
    EXPECT_EQ(params.CheckBootFile(), 0);
}

std::array<uint8_t, kDeviceInfoSize> DeviceRecord(
    std::vector<std::pair<uint32_t, std::string>> disks, uint8_t mark) {
    std::array<uint8_t, kDeviceInfoSize> record{};
    record[0] = 3;
    record[4] = mark;
    for (size_t i = 0; i < disks.size(); ++i) {
        uint8_t* entry = record.data() + kDiskTableOffset + i * kDiskEntrySize;
        NvPutLe32(entry, disks[i].first);
        std::memcpy(entry + 4, disks[i].second.data(),
                    std::min<size_t>(16, disks[i].second.size()));
    }
    return record;
}

TEST(DeviceInfo, FirstDeviceWinsUntilCleared) {
    BrovParams params;
    auto first = DeviceRecord({{100, "A"}}, 'a');
    auto second = DeviceRecord({{200, "B"}}, 'b');
    EXPECT_EQ(params.SetDeviceInfo(first.data()), 1);
    EXPECT_EQ(params.SetDeviceInfo(second.data()), 0);
    EXPECT_EQ(params.DeviceInfo(), first);
    params.ClearDeviceInfo();
    EXPECT_EQ(params.SetDeviceInfo(second.data()), 1);
    EXPECT_EQ(params.DeviceInfo(), second);
}

TEST(DeviceInfo, WorkersStoreWhileTheWindowClears) {
    BrovParams params;
    std::vector<std::array<uint8_t, kDeviceInfoSize>> records;
    for (int i = 0; i < 16; ++i)
        records.push_back(
            DeviceRecord({{uint32_t(i + 1), "DISK" + std::to_string(i)}}, uint8_t('a' + i)));
    std::vector<std::thread> workers;
    for (int i = 0; i < 16; ++i)
        workers.emplace_back([&, i] {
            for (int n = 0; n < 50; ++n) params.SetDeviceInfo(records[i].data());
        });
    for (int n = 0; n < 50; ++n) params.ClearDeviceInfo();
    for (auto& worker : workers) worker.join();
    auto stored = params.DeviceInfo();
    bool whole = std::all_of(stored.begin(), stored.end(), [](uint8_t b) { return b == 0; }) ||
                 std::find(records.begin(), records.end(), stored) != records.end();
    EXPECT_TRUE(whole) << "the stored record is one device's record, never a mix";
}

TEST(DeviceInfo, FindDiskComparesSixteenCharacters) {
    BrovParams params;
    auto record =
        DeviceRecord({{0, ""}, {1000, "LOGO"}, {2000, "ABCDEFGHIJKLMNOP"}, {3000, "LOGO"}}, 'x');
    // An empty entry's size is never reported, even when its later bytes are set.
    record[kDiskTableOffset + 5] = 'L';
    params.SetDeviceInfo(record.data());
    struct Case {
        const char* name;
        int found;
        uint32_t sectors;
    } cases[] = {
        {"LOGO", 1, 1000},
        {"ABCDEFGHIJKLMNOPQRST", 1, 2000},  // only the first 16 count
        {"ABCDEFGHIJKLMNOP", 1, 2000},
        {"ABCDEFGHIJKLMNO", 0, 0},
        {"logo", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrovDiskEntry entry;
        EXPECT_EQ(params.FindDisk(c.name, &entry), c.found);
        if (c.found) {
            EXPECT_EQ(entry.sectors, c.sectors);
            EXPECT_EQ(std::string(entry.name, strnlen(entry.name, 16)),
                      std::string(c.name).substr(0, 16));
        }
    }
}

TEST(MemoryNames, TableAndUnknown) {
    const char* expected[] = {"Unknown",  "HDD", "MMC",    "UHP",     "NAND",
                              "OMNIDISK", "NOR", "SFLASH", "Unknown", "Unknown"};
    for (uint32_t type = 0; type < 10; ++type)
        EXPECT_STREQ(GetMemoryName(type), expected[type]) << type;
}

}  // namespace
