/*
 * Exercises directory entries, long and short names, file writing and subdirectories on a freshly
 * formatted volume held by a MemoryDisk. The fixture formats, mounts and sets a fixed clock before
 * each of its tests, and the tests then work mostly through descriptor 1, which mounting opens on
 * the root directory. Results are checked both through the FatFs calls and in the raw sectors of
 * the disk, so the on-disk layout is covered as well. The last test needs no volume and checks the
 * time and date encoding alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NvByteOrder.h"
#include "FatFs.h"
#include "MemoryDisk.h"

namespace fatfs {
namespace {

using testing::MemoryDisk;

std::string Bytes(const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

class FatDirTest : public ::testing::Test {
protected:
    // Formatting must come before mounting, and info_ is read once mounted. A test may call this
    // again to start over with another size or label, as the full-root test does.
    void Mount(uint32_t sectors, const char* label = "VOL") {
        disk_ = std::make_unique<MemoryDisk>(sectors);
        fs_ = std::make_unique<FatFs>(*disk_);
        fs_->SetVolumeLabel(label);
        ASSERT_EQ(fs_->FormatVolume(kImageDrive, 1), 1);
        ASSERT_EQ(fs_->MountAll(), 0);
        ASSERT_TRUE(fs_->GetVolumeInfo(1, &info_));
        fs_->SetStampDate(2024, 5, 17);
        fs_->SetStampTime(13, 45, 31);
    }
    void SetUp() override { Mount(131072); }

    // Creates, writes (when data is given) and closes a file in descriptor 1.
    int MakeFile(std::u16string_view name, const std::string& data = "x") {
        // For a file CreateEntry returns a descriptor, for a directory its first cluster, and for
        // an error a negative value, which is passed on so that tests can compare it. With empty
        // data WriteFile is skipped and the close has to record the entry.
        const int f = fs_->CreateEntry(name, 0, 1);
        if (f < 0) return f;
        if (!data.empty()) {
            const int w = fs_->WriteFile(f, reinterpret_cast<const uint8_t*>(data.data()),
                                         uint32_t(data.size()));
            if (w < 0) return w;
        }
        return fs_->CloseFile(f);
    }

    // Every entry of the directory that descriptor 1 shows.
    std::vector<DirEntryInfo> List() {
        std::vector<DirEntryInfo> out;
        // Descriptor 1 keeps a read position, so the listing rewinds first and does not depend on
        // earlier reads.
        fs_->RewindDirectory(1);
        DirEntryInfo e;
        while (fs_->ReadDirectoryEntry(1, &e) == 1) out.push_back(e);
        return out;
    }

    // The raw 32-byte slots of the directory sector that holds the entry.
    std::array<uint8_t, 512> SectorOf(const DirEntryInfo& e) { return disk_->Sector(e.sector); }

    std::unique_ptr<MemoryDisk> disk_;
    std::unique_ptr<FatFs> fs_;
    FatFs::VolumeInfo info_{};
};

TEST_F(FatDirTest, ShortNamesGetNumericTails) {
    ASSERT_EQ(MakeFile(u"readme.txt"), 0);
    EXPECT_EQ(MakeFile(u"README.TXT"), kErrExists) << "names compare without case";
    ASSERT_EQ(MakeFile(u"readme.doc"), 0);
    ASSERT_EQ(MakeFile(u"a.b.c"), 0);
    const auto entries = List();
    ASSERT_EQ(entries.size(), 3u);
    // The short name takes four characters of the base and a numbered tail. readme.doc gets 002
    // although its extension differs from readme.txt, so tails are counted per base.
    EXPECT_EQ(Bytes(entries[0].entry.data(), 11), "READ~001TXT");
    EXPECT_EQ(entries[0].longName, u"readme.txt");
    EXPECT_EQ(Bytes(entries[1].entry.data(), 11), "READ~002DOC");
    // Only the last dot separates the extension. The earlier one becomes an underscore, and the
    // base A_B is padded to four characters with another.
    EXPECT_EQ(Bytes(entries[2].entry.data(), 11), "A_B_~001C  ")
        << "dots in the base are not legal";
    // readme.txt: one long-name entry right before its short entry.
    const auto s = SectorOf(entries[0]);
    const uint8_t* lfn = &s[entries[0].offset - 32];
    // 0x41 is sequence number 1 with the 0x40 flag for the last piece, and attribute 0x0F marks a
    // long-name entry. Byte 13 ties it to the short entry through the checksum.
    EXPECT_EQ(lfn[0], 0x41);
    EXPECT_EQ(lfn[11], 0x0F);
    ShortName sn;
    std::memcpy(sn.data(), entries[0].entry.data(), 11);
    EXPECT_EQ(lfn[13], ShortNameChecksum(sn));
}

// A long-name entry holds 13 UTF-16 units, so 13 and 14 characters are the two sides of the
// boundary.
TEST_F(FatDirTest, LongNamesOfThirteenAndFourteenCharacters) {
    ASSERT_EQ(MakeFile(u"abcdefghij.tx"), 0);   // 13
    ASSERT_EQ(MakeFile(u"abcdefghij.txt"), 0);  // 14
    const auto entries = List();
    ASSERT_EQ(entries.size(), 2u);
    {
        const auto s = SectorOf(entries[0]);
        const uint8_t* one = &s[entries[0].offset - 32];
        EXPECT_EQ(one[0], 0x41);
        EXPECT_EQ(NvGetLe16(one + 30), u'x') << "13th character fills the entry, no terminator";
        // The slot before the long-name entry is the volume label's, whose attribute is 0x08.
        EXPECT_NE(s[entries[0].offset - 64 + 11], 0x0F) << "only one long-name entry";
    }
    {
        const auto s = SectorOf(entries[1]);
        // Pieces are stored in reverse. The entry holding the 14th character comes first on disk,
        // numbered 2 with the last-piece flag, which makes 0x42. After its one character come a
        // zero terminator and 0xFFFF fill.
        const uint8_t* first = &s[entries[1].offset - 64];  // first on disk
        const uint8_t* second = &s[entries[1].offset - 32];
        EXPECT_EQ(first[0], 0x42);
        EXPECT_EQ(second[0], 0x01);
        EXPECT_EQ(NvGetLe16(first + 1), u't');
        EXPECT_EQ(NvGetLe16(first + 3), 0x0000);
        EXPECT_EQ(NvGetLe16(first + 5), 0xFFFF);
        EXPECT_EQ(NvGetLe16(first + 30), 0xFFFF);
    }
    EXPECT_EQ(entries[1].longName, u"abcdefghij.txt");
}

TEST_F(FatDirTest, CharactersOutsideTheShortNameSetBecomeUnderscores) {
    ASSERT_EQ(MakeFile(u"\u65E5\u672C.\u8A9Ex"), 0);
    ASSERT_EQ(MakeFile(u"a+b[1].t;t"), 0);
    const auto entries = List();
    ASSERT_EQ(entries.size(), 2u);
    // The two ideographs become two underscores and padding adds two more. The extension keeps its
    // x in upper case after the replaced character.
    EXPECT_EQ(Bytes(entries[0].entry.data(), 11), "____~001_X ");
    EXPECT_EQ(Bytes(entries[1].entry.data(), 11), "A_B_~001T_T");
    EXPECT_EQ(entries[0].longName, u"\u65E5\u672C.\u8A9Ex");
}

TEST_F(FatDirTest, RefusesBadNames) {
    EXPECT_EQ(fs_->CreateEntry(u"", 0, 1), kErrEmptyName);
    EXPECT_EQ(fs_->CreateEntry(u"a:b", 0, 1), kErrEmptyName) << "illegal in a long name";
    // A long name may have at most 255 characters, so 256 is the first refused length.
    EXPECT_EQ(fs_->CreateEntry(std::u16string(256, u'a'), 0, 1), kErrEmptyName);
    EXPECT_EQ(fs_->CreateEntry(u".dir", kAttrDirectory, 1), -1);
    EXPECT_EQ(fs_->CreateEntry(u"x", 0, 31), kErrBadDirectory);
    EXPECT_EQ(fs_->CreateEntry(u"x", 0, 2), kErrBadDirectory) << "descriptor 2 was never opened";
}

TEST_F(FatDirTest, NumericTailsRunOutAfter4094) {
    // A subdirectory is used because the fixed root has 512 slots, far too few for 4094 files.
    ASSERT_GE(fs_->CreateEntry(u"tails", kAttrDirectory, 1), 2);
    ASSERT_EQ(fs_->ChangeDirectory(u"tails", 1), 0);
    for (int i = 0; i < 4094; ++i) {
        std::u16string name = u"same";
        for (char c : std::to_string(i)) name.push_back(char16_t(c));
        // The files stay empty so that they take no data clusters. A volume of this size has 4092,
        // fewer than the number of files.
        ASSERT_EQ(MakeFile(name, ""), 0) << i;
    }
    EXPECT_EQ(fs_->CreateEntry(u"same-one-more", 0, 1), kErrNoTail);
    EXPECT_GE(fs_->CreateEntry(u"other", 0, 1), 1) << "another basis still has tails";
}

TEST_F(FatDirTest, FixedRootHoldsAtMost512Entries) {
    // A label would take one of the 512 root slots. Without it, 256 files of one long-name and one
    // short entry each fill the root exactly.
    Mount(131072, "");  // no label entry
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(MakeFile(u"f" + std::u16string(1, char16_t(u'a' + i % 26)) +
                           std::u16string(1, char16_t(u'a' + i / 26))),
                  0)
            << i;
    const int f = fs_->CreateEntry(u"one-too-many", 0, 1);
    ASSERT_GE(f, 1) << "the entry waits for the first write";
    const uint8_t data = 1;
    EXPECT_EQ(fs_->WriteFile(f, &data, 1), kErrNoEntryRoom);
    // A directory needs its entry at once, so the full root shows up in CreateEntry and not in a
    // later write.
    EXPECT_EQ(fs_->CreateEntry(u"dir", kAttrDirectory, 1), kErrNoEntryRoom);
}

TEST_F(FatDirTest, SubdirectoryGrowsByClusters) {
    const int cluster = fs_->CreateEntry(u"many", kAttrDirectory, 1);
    ASSERT_GE(cluster, 2);
    ASSERT_EQ(fs_->ChangeDirectory(u"MANY", 1), 0);
    // 300 files of two entries each: more than one 16 KiB cluster (512 slots).
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(MakeFile(u"file-number-" + std::u16string(1, char16_t(u'A' + i % 26)) +
                           std::u16string(1, char16_t(u'a' + i / 26))),
                  0)
            << i;
    EXPECT_EQ(List().size(), 300u);
    // One step along the chain gives the second cluster. Had the directory stayed in one cluster,
    // FollowChain would return -1.
    EXPECT_GE(fs_->FollowChain(1, uint32_t(cluster), 1), 2)
        << "the directory took a second cluster";
}

TEST_F(FatDirTest, WritesClustersAndClosesWithSize) {
    // With 16 KiB clusters, 20000 bytes fill one cluster and put 3616 bytes into a second. The
    // second write adds 6384 bytes to the first cluster before it crosses over.
    std::string data(20000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
    const int f = fs_->CreateEntry(u"data.bin", 0, 1);
    ASSERT_GE(f, 1);
    // Two writes: the second continues inside the first cluster and runs on.
    ASSERT_EQ(fs_->WriteFile(f, reinterpret_cast<const uint8_t*>(data.data()), 10000), 10000);
    ASSERT_EQ(fs_->WriteFile(f, reinterpret_cast<const uint8_t*>(data.data()) + 10000, 10000),
              10000);
    // The clock moves between creation and close, so the two stamps checked below must differ.
    fs_->SetStampTime(14, 0, 0);
    ASSERT_EQ(fs_->CloseFile(f), 0);
    const auto entries = List();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].size(), 20000u);
    const uint32_t first = entries[0].cluster();
    const int64_t second = fs_->FollowChain(1, first, 1);
    // On a fresh volume the cluster after the first is free, so the file is contiguous.
    ASSERT_EQ(second, first + 1);
    EXPECT_EQ(fs_->GetFatEntry(1, uint32_t(second)), -1);
    EXPECT_EQ(NvGetLe16(&entries[0].entry[22]), 14 * 2048) << "close stamps the write time";
    EXPECT_EQ(NvGetLe16(&entries[0].entry[14]), 13 * 2048 + 45 * 32 + 15) << "creation time kept";
    std::string back(20000, '\0');
    const uint32_t cb = info_.clusterBytes;
    ASSERT_EQ(fs_->ReadClusterData(1, first, 0, reinterpret_cast<uint8_t*>(back.data()), cb),
              int(cb));
    // This length is below a whole cluster, so it takes the buffered path of ReadClusterData,
    // while the read before it takes the direct one.
    ASSERT_EQ(fs_->ReadClusterData(1, uint32_t(second), 0,
                                   reinterpret_cast<uint8_t*>(back.data()) + cb, 20000 - cb),
              int(20000 - cb));
    EXPECT_EQ(back, data);
    EXPECT_EQ(fs_->WriteFile(f, reinterpret_cast<const uint8_t*>(data.data()), 1), kErrBadFile)
        << "closed";
}

TEST_F(FatDirTest, EmptyFileIsRecorded) {
    ASSERT_EQ(MakeFile(u"empty.txt", ""), 0);
    const auto entries = List();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].longName, u"empty.txt");
    // Cluster 0 means that no data cluster was allocated.
    EXPECT_EQ(entries[0].cluster(), 0u);
    EXPECT_EQ(entries[0].size(), 0u);
}

TEST_F(FatDirTest, DirectoriesHaveDotEntriesAndCanBeEntered) {
    const int sub = fs_->CreateEntry(u"sub", kAttrDirectory, 1);
    ASSERT_GE(sub, 2);
    EXPECT_EQ(fs_->CreateEntry(u"SUB", kAttrDirectory, 1), kErrExists);
    ASSERT_EQ(fs_->ChangeDirectory(u"Sub", 1), 0);
    EXPECT_EQ(fs_->DirectoryCluster(1), sub);
    // Descriptor 1 now shows sub, so inner is created inside it.
    const int inner = fs_->CreateEntry(u"inner", kAttrDirectory, 1);
    ASSERT_GE(inner, 2);
    // Cluster 2 is the first in the data area and a cluster has 32 sectors here. The volume starts
    // at sector 0, so no partition offset is added.
    const uint32_t firstSector = info_.firstDataSector + uint32_t(sub - 2) * 32;
    const auto s = disk_->Sector(firstSector);
    EXPECT_EQ(Bytes(&s[0], 11), ".          ");
    EXPECT_EQ(NvGetLe16(&s[26]), sub);
    EXPECT_EQ(Bytes(&s[32], 11), "..         ");
    // A parent that is the root is stored as cluster 0, whatever its real position.
    EXPECT_EQ(NvGetLe16(&s[32 + 26]), 0) << "parent is the root";
    const auto innerSector = disk_->Sector(info_.firstDataSector + uint32_t(inner - 2) * 32);
    EXPECT_EQ(NvGetLe16(&innerSector[32 + 26]), sub) << "parent is sub";
    EXPECT_EQ(fs_->ChangeDirectory(u"nothing", 1), -1);
    EXPECT_EQ(fs_->OpenDirectory(1, kRootDirectory, 1), 1);
    // A positive second argument picks a subdirectory by its position in the directory descriptor
    // 1 shows, so the root has to be reopened first.
    EXPECT_EQ(fs_->OpenDirectory(1, 1, 1), 1) << "first subdirectory of the root";
    EXPECT_EQ(fs_->DirectoryCluster(1), sub);
    EXPECT_EQ(fs_->OpenDirectory(1, kRootDirectory, 31), 0);
}

TEST(FatStamp, TimeAndDateFields) {
    struct Case {
        Stamp stamp;
        uint16_t time, date;
    };
    // Time packs as hour * 2048 + minute * 32 + second / 2, so 31 seconds is stored as 15. Years
    // count from 1980 in seven bits, which makes 2107 the last, stored as 127. Out-of-range values
    // fall back to midnight, year 0, month 1 and day 1.
    const Case cases[] = {
        {{2024, 5, 17, 13, 45, 31}, 13 * 2048 + 45 * 32 + 15, 44 * 512 + 5 * 32 + 17},
        {{1979, 13, 32, 24, 60, 60}, 0, 0 * 512 + 1 * 32 + 1},
        {{2107, 12, 31, 23, 59, 59}, 23 * 2048 + 59 * 32 + 29, 127 * 512 + 12 * 32 + 31},
        {{2108, 1, 1, 0, 0, 0}, 0, 1 * 32 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stamp.year);
        EXPECT_EQ(FatTime(c.stamp), c.time);
        EXPECT_EQ(FatDate(c.stamp), c.date);
    }
}

}  // namespace
}  // namespace fatfs
