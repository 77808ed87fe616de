/*
 * Checks the formatter against worked layouts, first as pure calculation and then in the sectors
 * it writes to a MemoryDisk. One table of sizes drives both, and the second test also mounts each
 * formatted disk to prove that MountVolume derives the same type and geometry from the boot
 * sector. The remaining tests cover the 16-bit sector total, labels, the cluster size setting,
 * refused or failing formats and the cluster counts where the FAT type changes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "NvByteOrder.h"
#include "FatFs.h"
#include "MemoryDisk.h"

namespace fatfs {
namespace {

using testing::MemoryDisk;

// One disk size with the layout expected for it. The numbers depend on each other: first data
// sector = reserved + 2 * FAT size + 32 root sectors, the last term dropping out for FAT32. For
// 131072 sectors that is 64 + 32 + 32 = 128, leaving (131072 - 128) / 32 = 4092 clusters.
struct FormatCase {
    uint32_t sectors;
    FatType type;
    uint8_t partitionType;
    uint32_t fatSize;
    uint32_t reserved;
    uint32_t firstData;
    uint32_t clusters;
};

// The worked examples (32 sectors per cluster), the size where the estimate
// and the cluster count disagree, and a FAT32 size whose reserved area would
// otherwise end before the backup boot sector.
const FormatCase kCases[] = {
    {65536, FatType::Fat12, 0x01, 6, 20, 64, 2046},
    {131072, FatType::Fat16, 0x06, 16, 64, 128, 4092},
    {2097152, FatType::Fat16, 0x06, 256, 32, 576, 65518},
    {4194304, FatType::Fat32, 0x0B, 1024, 64, 2112, 131006},
    {2224128, FatType::Fat32, 0x0B, 543, 66, 1152, 69468},
};

TEST(FatFormat, LayoutsOfWorkedSizes) {
    for (const FormatCase& c : kCases) {
        SCOPED_TRACE(c.sectors);
        FatLayout l;
        ASSERT_TRUE(ChooseFatLayout(c.sectors, 32, 64, &l));
        EXPECT_EQ(l.type, c.type);
        EXPECT_EQ(l.fatSize, c.fatSize);
        EXPECT_EQ(l.reservedSectors, c.reserved);
        EXPECT_EQ(l.firstDataSector, c.firstData);
        // For 2097152 sectors, dividing the whole disk by 32 gives 65536, a FAT32 count. Once the
        // FATs and root are taken off, 65518 remain, which is FAT16.
        EXPECT_EQ(l.clusterCount, c.clusters);
        EXPECT_EQ(l.firstDataSector % 64, 0u) << "data area starts on the alignment unit";
    }
}

TEST(FatFormat, BootSectorFieldsAndMountAgree) {
    for (const FormatCase& c : kCases) {
        SCOPED_TRACE(c.sectors);
        MemoryDisk disk(c.sectors);
        FatFs fs(disk);
        fs.SetVolumeLabel("LABEL");
        ASSERT_EQ(fs.FormatVolume(kImageDrive, 1), 1);
        EXPECT_EQ(disk.partitionType, c.partitionType);
        const auto boot = disk.Sector(0);
        EXPECT_EQ(boot[0], 0xEB);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&boot[3]), 8), "MSDOS5.0");
        EXPECT_EQ(NvGetLe16(&boot[11]), 512);
        EXPECT_EQ(boot[13], 32);
        EXPECT_EQ(NvGetLe16(&boot[14]), c.reserved);
        EXPECT_EQ(boot[21], 0xF8);
        EXPECT_EQ(NvGetLe16(&boot[19]), 0) << "every case is above 65,535 sectors";
        EXPECT_EQ(NvGetLe32(&boot[32]), c.sectors);
        EXPECT_EQ(boot[510], 0x55);
        EXPECT_EQ(boot[511], 0xAA);
        const bool fat32 = c.type == FatType::Fat32;
        // FAT32 keeps its FAT size in a 32-bit field at 36, the other types in a 16-bit field at
        // 22. The type text and label move for the same reason.
        EXPECT_EQ(fat32 ? NvGetLe32(&boot[36]) : NvGetLe16(&boot[22]), c.fatSize);
        const char* typeText = c.type == FatType::Fat12   ? "FAT12   "
                               : c.type == FatType::Fat16 ? "FAT16   "
                                                          : "FAT32   ";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&boot[fat32 ? 82 : 54]), 8), typeText);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&boot[fat32 ? 71 : 43]), 11),
                  "LABEL      ");
        // First sector of both FATs: the type's head, then zeros.
        const std::vector<uint8_t> head =
            c.type == FatType::Fat12   ? std::vector<uint8_t>{0xF8, 0xFF, 0xFF}
            : c.type == FatType::Fat16 ? std::vector<uint8_t>{0xF8, 0xFF, 0xFF, 0xFF}
                                       : std::vector<uint8_t>{0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
        // The head covers the reserved entries 0 and 1: three bytes on FAT12 and four on FAT16. On
        // FAT32 it is twelve, because the root directory's cluster 2 is already in use. The rest
        // of the sector must be zero, meaning free.
        for (uint32_t copy = 0; copy < 2; ++copy) {
            const auto first = disk.Sector(c.reserved + copy * c.fatSize);
            std::vector<uint8_t> expected(first.size(), 0);
            std::copy(head.begin(), head.end(), expected.begin());
            EXPECT_TRUE(std::equal(first.begin(), first.end(), expected.begin())) << "FAT " << copy;
        }
        const auto fat = disk.Sector(c.reserved);
        // The root directory follows the second FAT on every type: as a fixed area on FAT12 and
        // FAT16, and as cluster 2, the first data cluster, on FAT32.
        const auto root = disk.Sector(c.reserved + 2 * c.fatSize);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&root[0]), 11), "LABEL      ");
        EXPECT_EQ(root[11], 0x08);
        if (fat32) {
            EXPECT_EQ(NvGetLe32(&fat[8]), 0x0FFFFFFFu) << "root cluster 2 ends its chain";
            const auto info = disk.Sector(1);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&info[0]), 4), "RRaA");
            // The root directory holds one cluster, so one fewer is free and the search hint
            // points at cluster 3.
            EXPECT_EQ(NvGetLe32(&info[488]), c.clusters - 1);
            EXPECT_EQ(NvGetLe32(&info[492]), 3u);
            EXPECT_EQ(disk.Sector(6), boot) << "backup boot sector";
            EXPECT_EQ(disk.Sector(7), info) << "backup FSInfo";
        }
        // The mount reads everything back from the disk. An unmountable volume would be formatted
        // again, so the geometry is compared as well as the return code.
        ASSERT_EQ(fs.MountAll(), 0);
        FatFs::VolumeInfo v;
        ASSERT_TRUE(fs.GetVolumeInfo(1, &v));
        EXPECT_EQ(v.type, c.type) << "mount reads the type the format chose";
        EXPECT_EQ(v.clusterCount, c.clusters);
        EXPECT_EQ(v.firstDataSector, c.firstData);
    }
}

TEST(FatFormat, Fat12SmallTotalUsesSixteenBitField) {
    MemoryDisk disk(32768);
    FatFs fs(disk);
    ASSERT_EQ(fs.FormatVolume(kImageDrive, 1), 1);
    const auto boot = disk.Sector(0);
    // 32768 fits 16 bits, so the 32-bit field stays zero. MountVolume takes the 16-bit value
    // whenever it is not zero.
    EXPECT_EQ(NvGetLe16(&boot[19]), 32768);
    EXPECT_EQ(NvGetLe32(&boot[32]), 0u);
}

TEST(FatFormat, LabelRules) {
    struct Case {
        const char* label;
        const char* stored;  // boot sector
        bool entry;
    };
    // Labels are cut or padded to 11 characters and keep their case. A blank one puts the standard
    // text in the boot sector and creates no root entry.
    const Case cases[] = {
        {"", "NO NAME    ", false},
        {"   ", "NO NAME    ", false},
        {"Fifteen chars!!", "Fifteen cha", true},
        {"mixed Case", "mixed Case ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryDisk disk(65536);
        FatFs fs(disk);
        fs.SetVolumeLabel(c.label);
        ASSERT_EQ(fs.FormatVolume(kImageDrive, 1), 1);
        const auto boot = disk.Sector(0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&boot[43]), 11), c.stored);
        // Data starts at sector 64 on this size and the fixed root takes the 32 sectors before it.
        const auto root = disk.Sector(64 - 32);
        if (c.entry) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&root[0]), 11), c.stored);
        } else {
            EXPECT_EQ(root[0], 0) << "no label entry for an empty label";
            EXPECT_EQ(std::string(fs.VolumeLabel().data(), 11), "           ")
                << "the label buffer stays blank";
        }
    }
}

TEST(FatFormat, ClusterSizeSetting) {
    MemoryDisk disk(1024);
    FatFs fs(disk);
    // 12 is not a power of two. It is tried before and after the valid 8, so the boot sector shows
    // that the second refusal changed nothing.
    EXPECT_EQ(fs.SetClusterSize(12), -1);
    EXPECT_EQ(fs.SetClusterSize(8), 0);
    EXPECT_EQ(fs.SetClusterSize(12), -1);
    ASSERT_EQ(fs.FormatVolume(kImageDrive, 0), 1);
    EXPECT_EQ(disk.Sector(0)[13], 8) << "a refused size leaves the previous one";
}

TEST(FatFormat, RefusesPartitionWithoutRoom) {
    MemoryDisk disk(1000);  // no whole cylinder: zero usable sectors
    FatFs fs(disk);
    EXPECT_EQ(fs.FormatVolume(kImageDrive, 1), -1);
    EXPECT_FALSE(fs.FormatError().empty());
    // The size has to be judged before the first write, so a refused format leaves the disk
    // content alone.
    EXPECT_EQ(disk.writes, 0) << "nothing written for a refused format";
}

TEST(FatFormat, FailingSectorWriteFailsFormat) {
    MemoryDisk disk(65536);
    // The disk starts failing partway through, so the error arises after some sectors are written
    // and must still reach the caller as -1.
    disk.failWritesAfter = 3;
    FatFs fs(disk);
    EXPECT_EQ(fs.FormatVolume(kImageDrive, 1), -1);
}

// Values on both sides of each limit. MountVolume uses the same function, so a shifted limit would
// change how existing volumes are read.
TEST(FatFormat, TypeByClusterCount) {
    EXPECT_EQ(FatTypeForClusters(4084), FatType::Fat12);
    EXPECT_EQ(FatTypeForClusters(4085), FatType::Fat16);
    EXPECT_EQ(FatTypeForClusters(65524), FatType::Fat16);
    EXPECT_EQ(FatTypeForClusters(65525), FatType::Fat32);
}

}  // namespace
}  // namespace fatfs
