#include <gtest/gtest.h>

#include "NvByteOrder.h"
#include "FatFs.h"
#include "MemoryDisk.h"

namespace fatfs {
namespace {

using testing::MemoryDisk;

// A freshly formatted and mounted volume.
struct Mounted {
    explicit Mounted(uint32_t sectors, int clusterSize = 32) : disk(sectors), fs(disk) {
        fs.SetClusterSize(clusterSize);
        EXPECT_EQ(fs.FormatVolume(kImageDrive, 1), 1);
        EXPECT_EQ(fs.MountAll(), 0);
        EXPECT_TRUE(fs.GetVolumeInfo(1, &info));
    }
    MemoryDisk disk;
    FatFs fs;
    FatFs::VolumeInfo info{};
};

TEST(FatTable, Fat12EntriesAcrossSectorAndWindowEdges) {
    // 8 sectors per cluster on 8 MiB: FAT12 with more than 1024 clusters.
    Mounted m(16384, 8);
    ASSERT_EQ(m.info.type, FatType::Fat12);
    ASSERT_GT(m.info.clusterCount, 1030u);
    const uint32_t reserved = NvGetLe16(&m.disk.Sector(0)[14]);
    const uint32_t fatSize = NvGetLe16(&m.disk.Sector(0)[22]);
    struct Case {
        uint32_t cluster;
        uint32_t neighbour;  // shares a byte with cluster
    };
    // 341: byte offset 511, the pair spans sectors 0 and 1. 1023: ends at the
    // window's last byte. 1024: first entry of the next window.
    for (const Case c : {Case{341, 340}, Case{1023, 1022}, Case{1024, 1025}}) {
        SCOPED_TRACE(c.cluster);
        ASSERT_EQ(m.fs.SetFatEntry(1, c.neighbour, 0xABC), 0);
        ASSERT_EQ(m.fs.SetFatEntry(1, c.cluster, 0x123), 0);
        EXPECT_EQ(m.fs.GetFatEntry(1, c.cluster), 0x123);
        EXPECT_EQ(m.fs.GetFatEntry(1, c.neighbour), 0xABC) << "shared nibble kept";
        ASSERT_EQ(m.fs.FlushFat(), 1);
        // Read the 12-bit value back from both FAT copies on disk.
        for (uint32_t copy = 0; copy < 2; ++copy) {
            const uint32_t o = c.cluster + c.cluster / 2;
            const uint32_t s = reserved + copy * fatSize + o / 512;
            const auto a = m.disk.Sector(s);
            const auto b = m.disk.Sector(s + 1);
            const uint8_t lo = a[o % 512];
            const uint8_t hi = (o % 512 == 511) ? b[0] : a[o % 512 + 1];
            const uint16_t pair = uint16_t(lo | (hi << 8));
            EXPECT_EQ((c.cluster & 1) ? pair >> 4 : pair & 0xFFF, 0x123) << "FAT copy " << copy;
        }
    }
}

TEST(FatTable, Fat32WriteClearsTopBits) {
    MemoryDisk disk(4194304);
    FatFs fs(disk);
    ASSERT_EQ(fs.FormatVolume(kImageDrive, 1), 1);
    const uint32_t reserved = NvGetLe16(&disk.Sector(0)[14]);
    auto fat = disk.Sector(reserved);
    NvPutLe32(&fat[5 * 4], 0xF0000000u);  // cluster 5: free, top bits set
    disk.PutSector(reserved, fat);
    ASSERT_EQ(fs.MountAll(), 0);
    EXPECT_EQ(fs.GetFatEntry(1, 5), 0) << "top four bits are not part of the entry";
    ASSERT_EQ(fs.SetFatEntry(1, 5, 5), 0);
    ASSERT_EQ(fs.FlushFat(), 1);
    EXPECT_EQ(NvGetLe32(&disk.Sector(reserved)[5 * 4]), 5u);
}

TEST(FatTable, NextFitAllocationAndWrap) {
    Mounted m(131072);
    ASSERT_EQ(m.fs.SetFatEntry(1, 2, -1), 0);
    ASSERT_EQ(m.fs.SetFatEntry(1, 3, -1), 0);
    EXPECT_EQ(m.fs.FindFreeCluster(1, 3), 4);
    const uint32_t highest = m.info.clusterCount + 1;
    ASSERT_EQ(m.fs.SetFatEntry(1, 2, 0), 0);
    EXPECT_EQ(m.fs.FindFreeCluster(1, highest), 2) << "the scan wraps to cluster 2";
    EXPECT_EQ(m.fs.AllocateCluster(1, 0), 2);
    EXPECT_EQ(m.fs.GetFatEntry(1, 2), -1) << "an allocated cluster ends its chain";
}

TEST(FatTable, FullFat32WithRootAboveTwoFailsTheSearch) {
    // The scan starts at 2 and wraps to the root cluster: it never comes back
    // to its start, so it has to stop once every cluster was looked at.
    MemoryDisk disk(2224128);
    FatFs fs(disk);
    ASSERT_EQ(fs.FormatVolume(kImageDrive, 1), 1);
    auto boot = disk.Sector(0);
    NvPutLe32(&boot[44], 5);
    disk.PutSector(0, boot);
    ASSERT_EQ(fs.MountAll(), 0);
    FatFs::VolumeInfo info;
    ASSERT_TRUE(fs.GetVolumeInfo(1, &info));
    ASSERT_EQ(info.rootCluster, 5u);
    for (uint32_t c = 2; c <= info.clusterCount + 1; ++c)
        ASSERT_EQ(fs.SetFatEntry(1, c, -1), 0) << c;
    EXPECT_EQ(fs.FindFreeCluster(1, 0), -1);
    EXPECT_EQ(fs.FindFreeCluster(1, 3), -1);
    ASSERT_EQ(fs.SetFatEntry(1, 3, 0), 0);
    EXPECT_EQ(fs.FindFreeCluster(1, 0), 3) << "clusters below the root are still searched from 2";
}

TEST(FatTable, ChainsFollowAndExtend) {
    Mounted m(131072);
    const int64_t first = m.fs.AllocateCluster(1, 0);
    ASSERT_GE(first, 2);
    const int64_t second = m.fs.ExtendChain(1, uint32_t(first));
    ASSERT_EQ(second, first + 1);
    EXPECT_EQ(m.fs.FollowChain(1, uint32_t(first), 0), first);
    EXPECT_EQ(m.fs.FollowChain(1, uint32_t(first), 1), second);
    EXPECT_EQ(m.fs.FollowChain(1, uint32_t(first), 2), -1);
    EXPECT_EQ(m.fs.GetFatEntry(1, 1), -2) << "cluster below 2";
}

TEST(FatTable, AllocationStopsAtUsedCount) {
    Mounted m(131072);
    m.fs.AddUsedClusters(1, m.info.clusterCount);
    EXPECT_EQ(m.fs.FindFreeCluster(1, 0), -1) << "the FAT still shows free clusters";
    EXPECT_EQ(m.fs.AllocateCluster(1, 0), -1);
}

TEST(FatTable, PartialAndWholeClusterTransfers) {
    Mounted m(131072);
    std::vector<uint8_t> whole(m.info.clusterBytes);
    for (size_t i = 0; i < whole.size(); ++i) whole[i] = uint8_t(i * 7);
    ASSERT_EQ(m.fs.WriteClusterData(1, 10, 0, whole.data(), uint32_t(whole.size())),
              int(whole.size()));
    const uint8_t patch[3] = {1, 2, 3};
    ASSERT_EQ(m.fs.WriteClusterData(1, 10, 1000, patch, 3), 3);
    std::vector<uint8_t> back(m.info.clusterBytes);
    ASSERT_EQ(m.fs.ReadClusterData(1, 10, 0, back.data(), uint32_t(back.size())), int(back.size()));
    whole[1000] = 1, whole[1001] = 2, whole[1002] = 3;
    EXPECT_EQ(back, whole);
    uint8_t part[4];
    ASSERT_EQ(m.fs.ReadClusterData(1, 10, 999, part, 4), 4);
    EXPECT_EQ(part[1], 1);
    // A write behind the cluster buffer's back must not leave it stale.
    ASSERT_EQ(m.fs.WriteClusterData(1, 10, 999, patch, 1), 1);
    ASSERT_EQ(m.fs.ReadClusterData(1, 10, 999, part, 1), 1);
    EXPECT_EQ(part[0], 1);
    EXPECT_EQ(m.fs.ReadClusterData(1, 10, m.info.clusterBytes - 1, part, 2), -1)
        << "beyond the cluster";
}

TEST(FatTable, Fat32FsInfoFollowsAllocation) {
    Mounted m(2224128);
    ASSERT_EQ(m.info.type, FatType::Fat32);
    const int f = m.fs.CreateEntry(u"file", 0, 1);
    ASSERT_GE(f, 1);
    std::vector<uint8_t> data(3 * m.info.clusterBytes + 1, 7);
    ASSERT_EQ(m.fs.WriteFile(f, data.data(), uint32_t(data.size())), int(data.size()));
    ASSERT_EQ(m.fs.CloseFile(f), 0);
    ASSERT_GE(m.fs.CreateEntry(u"dir", kAttrDirectory, 1), 2);
    const auto info = m.disk.Sector(1);
    EXPECT_EQ(NvGetLe32(&info[488]), m.info.clusterCount - 1 - 5)
        << "root, four file clusters, one directory";
    EXPECT_EQ(NvGetLe32(&info[492]), 2u + 5 + 1) << "next free after the last allocation";
    EXPECT_EQ(m.disk.Sector(7), info) << "backup FSInfo kept equal";
}

TEST(FatMount, UnusableBootSectorIsReformatted) {
    MemoryDisk disk(65536);
    FatFs fs(disk);
    ASSERT_EQ(fs.FormatVolume(kImageDrive, 1), 1);
    auto boot = disk.Sector(0);
    NvPutLe16(&boot[11], 1024);  // 1024 bytes x 128 sectors: 128 KiB clusters
    boot[13] = 128;
    disk.PutSector(0, boot);
    fs.SetVolumeLabel("OTHER");
    ASSERT_EQ(fs.MountAll(), 0);
    const auto again = disk.Sector(0);
    EXPECT_EQ(NvGetLe16(&again[11]), 512);
    EXPECT_EQ(again[13], 32);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&again[43]), 11), "KESTROLIN  ");
    EXPECT_EQ(NvGetLe16(&again[19]), 65535) << "the re-format runs on drive 1: one sector less";
    EXPECT_EQ(fs.MountedVolumes(), 1);
}

TEST(FatMount, RefusesBrokenBootSectors) {
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    const Case cases[] = {
        {"no signature", 510, 0x00},
        {"zero sectors per cluster", 13, 0},
        {"three sectors per cluster", 13, 3},
        {"one FAT", 16, 1},
        {"zero FAT size", 22, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryDisk disk(65536);
        FatFs fs(disk);
        ASSERT_EQ(fs.FormatVolume(kImageDrive, 1), 1);
        auto boot = disk.Sector(0);
        boot[c.offset] = c.value;
        disk.PutSector(0, boot);
        EXPECT_EQ(fs.MountVolume(kImageDrive, 0), -1);
    }
}

}  // namespace
}  // namespace fatfs
