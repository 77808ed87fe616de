// Formatting the current partition as an empty FAT12, FAT16 or FAT32 volume.
#include <algorithm>
#include <cstring>

#include "NvByteOrder.h"
#include "FatFs.h"

namespace fatfs {
namespace {

constexpr uint32_t kFixedRootSectors = kFixedRootEntries * kEntrySize / kSectorSize;  // 32
constexpr uint32_t kFsInfoSector = 1;
constexpr uint32_t kBackupBootSector = 6;

uint32_t RoundUp(uint32_t x, uint32_t unit) {
    return (x + unit - 1) / unit * unit;
}

// Bytes of FAT that clusterCount clusters (plus entries 0 and 1) need.
uint64_t FatBytesNeeded(FatType type, uint32_t clusterCount) {
    const uint64_t entries = uint64_t(clusterCount) + 2;
    switch (type) {
        case FatType::Fat12:
            // Twelve bits are one and a half bytes, and the added 1 rounds an odd count up: 3
            // entries need 5 bytes.
            return (entries * 3 + 1) / 2;
        case FatType::Fat16:
            return entries * 2;
        case FatType::Fat32:
            return entries * 4;
    }
    return 0;
}

}  // namespace

FatType FatTypeForClusters(uint32_t clusterCount) {
    if (clusterCount < 4085) return FatType::Fat12;
    if (clusterCount < 65525) return FatType::Fat16;
    return FatType::Fat32;
}

// Sizes the FATs first, then stretches the reserved area until the first data sector falls on a
// multiple of the alignment unit. S must not be 0; ChooseFatLayout checks that before it calls.
FatLayout ComputeFatLayout(FatType type, uint32_t T, uint32_t S, uint32_t alignmentUnit) {
    FatLayout l;
    l.type = type;
    l.totalSectors = T;
    l.sectorsPerCluster = S;
    const uint32_t unit = alignmentUnit ? alignmentUnit : 1;
    const int64_t t = T, s = S;
    if (type == FatType::Fat12) {
        l.fatSize = uint32_t(((t / s) * 3 / 2 + 511) / 512);
    } else if (type == FatType::Fat16) {
        // A FAT16 sector maps 256 clusters, so each one accounts for 256 * s data sectors plus
        // itself and its twin in the second FAT. The result is rounded up after one reserved and
        // 32 root sectors are taken off: T = 262144 with S = 32 gives 270304 / 8194 = 32.
        l.fatSize = uint32_t((t + 256 * s - 32) / (256 * s + 2));
    } else {
        const int64_t f = (t - (s + 1) + 128 * s) / (128 * s + 1);
        l.fatSize = f > 0 ? uint32_t(f) : 0;
    }
    if (type == FatType::Fat32) {
        const uint32_t x = 2 * l.fatSize + 2;
        // T = 4194304, S = 32 and unit 64 give fatSize 1024 and x = 2050; the next multiple is
        // 2112, so 64 sectors are reserved and data starts at 2112. The loop below adds whole
        // units, which keeps that alignment.
        l.reservedSectors = RoundUp(x, unit) - x + 2;
        // The backup boot sector (6) and its FSInfo copy (7) must lie in the
        // reserved area, not in the first FAT.
        while (l.reservedSectors <= kBackupBootSector + 1) l.reservedSectors += unit;
        l.rootDirSectors = 0;
    } else {
        // T = 65536, S = 32 and unit 64 as FAT12 give fatSize 6 and x = 45, so 64 - 45 + 1 = 20
        // sectors are reserved and data starts at 20 + 12 + 32 = 64.
        const uint32_t x = 2 * l.fatSize + kFixedRootSectors + 1;
        l.reservedSectors = RoundUp(x, unit) - x + 1;
        l.rootDirSectors = kFixedRootSectors;
    }
    l.firstDataSector = l.reservedSectors + 2 * l.fatSize + l.rootDirSectors;
    // The comparison keeps the unsigned subtraction from wrapping on a volume smaller than its own
    // overhead; ChooseFatLayout then refuses the 0 clusters.
    l.clusterCount = T > l.firstDataSector ? (T - l.firstDataSector) / S : 0;
    return l;
}

bool ChooseFatLayout(uint32_t T, uint32_t S, uint32_t alignmentUnit, FatLayout* layout) {
    if (S == 0 || T == 0) return false;
    // The estimate ignores the reserved area, the FATs and the root, so near a limit it can name
    // the wrong type. T = 32720 with S = 8 and unit 64 estimates 4090, FAT16, but that layout
    // holds 4074 clusters; laid out again as FAT12 it holds 4082 and is accepted.
    const uint32_t estimate = T / S;
    const FatType guess = estimate < 4085    ? FatType::Fat12
                          : estimate < 65525 ? FatType::Fat16
                                             : FatType::Fat32;
    FatLayout l = ComputeFatLayout(guess, T, S, alignmentUnit);
    const FatType byCount = FatTypeForClusters(l.clusterCount);
    if (byCount != guess) l = ComputeFatLayout(byCount, T, S, alignmentUnit);
    // The type is switched once at most. A layout whose count still reads as another type is
    // refused, since a reader that derives the type from the count would misread the FAT.
    if (l.clusterCount == 0 || FatTypeForClusters(l.clusterCount) != l.type) return false;
    if (FatBytesNeeded(l.type, l.clusterCount) > uint64_t(l.fatSize) * kSectorSize) return false;
    *layout = l;
    return true;
}

int FatFs::SetClusterSize(int sectors) {
    if (sectors <= 0 || sectors > 128 || sectors % 8 != 0) return -1;
    clusterSize_ = uint8_t(sectors);
    return 0;
}

void FatFs::SetVolumeLabel(std::string_view text) {
    label_.fill(' ');
    label_[11] = '\0';
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 11), label_.begin());
}

// Returns 1 on success, or -1 with the reason in formatError_. The queries and the layout come
// before the first write, so a refusal up to that point leaves the disk unchanged; a failed sector
// write leaves a partly formatted partition.
int FatFs::FormatVolume(int drive, int labelEntry) {
    formatError_.clear();
    auto fail = [this](const char* why) {
        formatError_ = why;
        return -1;
    };
    if (mountedCount_ >= kMaxVolumes) return fail("too many volumes mounted");

    DiskIoctlOut q;
    if (disk_.DiskIoctl(drive, kDiskGetGeometry, &q) != 0 ||
        q.geometry.bytesPerSector != kSectorSize)
        return fail("the disk does not have 512-byte sectors");
    const DiskGeometry geometry = q.geometry;
    uint32_t T = uint32_t(geometry.cylinders) * geometry.heads * geometry.sectorsPerTrack;
    // The reformat drive gets one sector less; the test keeps T from wrapping below 0.
    if (drive == kReformatDrive && T > 0) T -= 1;
    uint16_t alignment = 64;
    DiskIoctlOut a;
    if (disk_.DiskIoctl(drive, kDiskGetAlignment, &a) == 0) alignment = a.alignmentUnit;

    FatLayout l;
    if (!ChooseFatLayout(T, clusterSize_, alignment, &l))
        return fail("the partition is too small to hold a FAT volume");
    const bool fat32 = l.type == FatType::Fat32;
    const uint8_t partitionType = l.type == FatType::Fat12   ? 0x01
                                  : l.type == FatType::Fat16 ? 0x06
                                                             : 0x0B;
    if (disk_.WritePartitionEntry(partitionType, geometry) != 1)
        return fail("the partition entry cannot be written");

    // Boot sector.
    std::array<uint8_t, kSectorSize> boot{};
    boot[0] = 0xEB, boot[1] = 0x5A, boot[2] = 0x90;
    std::memcpy(&boot[3], "MSDOS5.0", 8);
    NvPutLe16(&boot[11], kSectorSize);
    boot[13] = uint8_t(l.sectorsPerCluster);
    NvPutLe16(&boot[14], uint16_t(l.reservedSectors));
    boot[16] = 2;
    NvPutLe16(&boot[17], fat32 ? 0 : kFixedRootEntries);
    // A total that fits in 16 bits goes here and bytes 32 to 35 stay 0; 65536 and more go there
    // instead.
    NvPutLe16(&boot[19], T <= 65535 ? uint16_t(T) : 0);
    boot[21] = 0xF8;
    NvPutLe16(&boot[22], fat32 ? 0 : uint16_t(l.fatSize));
    NvPutLe16(&boot[24], 32);
    NvPutLe16(&boot[26], 32);
    NvPutLe32(&boot[28], 0);
    NvPutLe32(&boot[32], T > 65535 ? T : 0);
    // Without a label the boot sector says so the standard way; a blank
    // field is rejected by checkers.
    const bool labelled = label_[0] != '\0' && std::string_view(label_.data(), 11) != "           ";
    const char* bootLabel = labelled ? label_.data() : "NO NAME    ";
    if (!fat32) {
        boot[38] = 0x29;
        std::memcpy(&boot[43], bootLabel, 11);
        std::memcpy(&boot[54], l.type == FatType::Fat12 ? "FAT12   " : "FAT16   ", 8);
    } else {
        NvPutLe32(&boot[36], l.fatSize);
        NvPutLe32(&boot[44], 2);
        NvPutLe16(&boot[48], kFsInfoSector);
        NvPutLe16(&boot[50], kBackupBootSector);
        boot[66] = 0x29;
        std::memcpy(&boot[71], bootLabel, 11);
        std::memcpy(&boot[82], "FAT32   ", 8);
    }
    boot[510] = 0x55, boot[511] = 0xAA;
    if (disk_.WriteSectors(0, 1, boot.data()) != 0) return fail("a sector write failed");

    std::array<uint8_t, kSectorSize> sector{};
    if (fat32) {
        std::memcpy(&sector[0], "RRaA", 4);
        std::memcpy(&sector[484], "rrAa", 4);
        NvPutLe32(&sector[488], l.clusterCount - 1);  // all but the root directory's cluster
        NvPutLe32(&sector[492], 3);
        sector[510] = 0x55, sector[511] = 0xAA;
        if (disk_.WriteSectors(kFsInfoSector, 1, sector.data()) != 0 ||
            disk_.WriteSectors(kBackupBootSector, 1, boot.data()) != 0 ||
            disk_.WriteSectors(kBackupBootSector + kFsInfoSector, 1, sector.data()) != 0)
            return fail("a sector write failed");
    }

    // Both FATs, one after the other.
    static const uint8_t kFat12Head[] = {0xF8, 0xFF, 0xFF};
    static const uint8_t kFat16Head[] = {0xF8, 0xFF, 0xFF, 0xFF};
    // Entry 0 repeats the media byte 0xF8 of the boot sector and entry 1 is reserved. FAT32 needs
    // a third entry, 0x0FFFFFFF, which ends the chain of the root directory in cluster 2.
    static const uint8_t kFat32Head[] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
    std::array<uint8_t, kSectorSize> first{};
    if (l.type == FatType::Fat12)
        std::memcpy(first.data(), kFat12Head, sizeof kFat12Head);
    else if (l.type == FatType::Fat16)
        std::memcpy(first.data(), kFat16Head, sizeof kFat16Head);
    else
        std::memcpy(first.data(), kFat32Head, sizeof kFat32Head);
    const std::array<uint8_t, kSectorSize> zero{};
    for (uint32_t fat = 0; fat < 2; ++fat) {
        const uint32_t base = l.reservedSectors + fat * l.fatSize;
        if (disk_.WriteSectors(base, 1, first.data()) != 0) return fail("a sector write failed");
        // Zero entries mean free clusters, so the rest of the FAT must be overwritten or old
        // chains would survive the format.
        for (uint32_t i = 1; i < l.fatSize; ++i)
            if (disk_.WriteSectors(base + i, 1, zero.data()) != 0)
                return fail("a sector write failed");
    }

    // Root directory: the fixed area, or cluster 2.
    const uint32_t rootStart = l.reservedSectors + 2 * l.fatSize;
    const uint32_t rootSectors = fat32 ? l.sectorsPerCluster : l.rootDirSectors;
    for (uint32_t i = 0; i < rootSectors; ++i) {
        // Cleared on each pass, because the buffer may still hold the FSInfo sector at first and
        // the label entry after that.
        sector.fill(0);
        if (i == 0 && labelEntry && label_[0] != '\0' && label_[0] != ' ') {
            std::memcpy(sector.data(), label_.data(), 11);
            sector[11] = kAttrVolumeLabel;
        }
        if (disk_.WriteSectors(rootStart + i, 1, sector.data()) != 0)
            return fail("a sector write failed");
    }
    return 1;
}

}  // namespace fatfs
