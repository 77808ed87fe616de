// Volumes, the FAT through its three-sector window, cluster chains and
// cluster data transfer.
#include <algorithm>
#include <bit>
#include <cstring>

#include "NvByteOrder.h"
#include "FatFs.h"

namespace fatfs {
namespace {

// Three sectors hold 1536 bytes, exactly 1024 FAT12 entries of 1.5 bytes. An entry may cross a
// sector boundary but not a window boundary, so reading window_[at + 1] stays inside the window.
constexpr uint32_t kWindowSectors = 3;
constexpr uint32_t kMaxRun = 32;  // sectors per transfer of a whole cluster

bool IsPowerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}
// Equals the base-two logarithm for powers of two alone. MountVolume has checked its arguments for
// that before it calls this.
int Log2(uint32_t v) {
    return std::countr_zero(v);
}

}  // namespace

// 65536 bytes is the largest cluster MountVolume accepts, so a whole cluster of a mounted volume
// fits the buffer.
FatFs::FatFs(FatDisk& disk) : disk_(disk), clusterBuffer_(65536) {
    SetVolumeLabel("KESTROLIN  ");
}

// Volume numbers start at 1, and number 0 marks a slot that holds no mounted volume. The range
// test must come first, since it guards the index.
FatFs::Volume* FatFs::Vol(int volume) {
    if (volume < 1 || volume > kMaxVolumes || volumes_[size_t(volume)].number == 0) return nullptr;
    return &volumes_[size_t(volume)];
}

const FatFs::Volume* FatFs::Vol(int volume) const {
    return const_cast<FatFs*>(this)->Vol(volume);
}

bool FatFs::GetVolumeInfo(int volume, VolumeInfo* info) const {
    const Volume* v = Vol(volume);
    if (!v) return false;
    *info = {v->type,         v->clusterCount, v->clusterBytes,
             v->usedClusters, v->rootCluster,  v->firstDataSector};
    return true;
}

// Sector numbers here count from the start of the disk, so callers add the volume's startSector
// themselves.
int FatFs::DiskRead(uint32_t sector, uint32_t count, uint8_t* buffer) {
    return disk_.ReadSectors(sector, count, buffer);
}

// Writes in this file go through here because this is where the two read caches are reconciled.
// The cached directory sector is patched in place, while the cluster buffer is dropped when the
// written range overlaps it. A direct call to disk_ would leave both stale.
int FatFs::DiskWrite(uint32_t sector, uint32_t count, const uint8_t* buffer) {
    if (disk_.WriteSectors(sector, count, buffer) != 0) return -1;
    // Keep the read caches true to the disk.
    if (dirSectorNumber_ >= int64_t(sector) && dirSectorNumber_ < int64_t(sector) + count)
        std::memcpy(dirSector_.data(), buffer + (uint32_t(dirSectorNumber_) - sector) * kSectorSize,
                    kSectorSize);
    // The buffered cluster is known by volume and cluster number, so its sector range is worked
    // out again for the overlap test. If its volume is gone the range cannot be computed, and the
    // buffer is dropped.
    if (clusterBufferCluster_ >= 0) {
        const Volume* v = Vol(clusterBufferVolume_);
        if (!v) {
            clusterBufferCluster_ = -1;
        } else {
            const uint32_t first = ClusterSector(*v, uint32_t(clusterBufferCluster_));
            // Two half-open ranges overlap when each starts before the other ends. With a buffered
            // cluster at sectors 128 to 159, a write of 4 sectors at 158 drops it and one at 160
            // does not.
            if (sector < first + v->sectorsPerCluster && first < sector + count)
                clusterBufferCluster_ = -1;
        }
    }
    return 0;
}

// Data clusters are numbered from 2, so the caller must pass at least 2 or the subtraction wraps.
// With startSector 0, firstDataSector 128 and 32 sectors per cluster, cluster 3 starts at sector
// 160.
uint32_t FatFs::ClusterSector(const Volume& v, uint32_t cluster) const {
    return v.startSector + v.firstDataSector + (cluster - 2) * v.sectorsPerCluster;
}

// --- mounting ---

int FatFs::MountAll() {
    // State is reset without writing anything back. FAT changes still held in the window are
    // discarded here, so call FlushFat before remounting if they must be kept.
    for (auto& v : volumes_) v = Volume{};
    windowVolume_ = 0;
    windowIndex_ = -1;
    windowDirty_ = false;
    dirSectorVolume_ = 0;
    dirSectorNumber_ = -1;
    clusterBufferCluster_ = -1;
    mountedCount_ = 0;
    for (Drive& d : drives_) {
        if (d.id != kImageDrive) continue;
        if (MountDrive(d.id) != 0) return 1;
        // Descriptors open on this volume number refer to the earlier mount, so they are cleared
        // before descriptor 1 is opened on the root directory.
        for (auto& f : files_)
            if (f.used && f.volume == d.volume) f = FileDescriptor{};
        if (OpenDirectory(1, kRootDirectory, 1) != 1) return 2;
    }
    return 0;
}

// Returns 0, or -4 for an unknown drive, -2 when the drive is not ready, -3 when formatting fails
// and -1 when the volume still does not mount after formatting. Apart from the unknown drive, a
// failure leaves the drive in state 2.
int FatFs::MountDrive(int drive) {
    Drive* d = nullptr;
    for (Drive& e : drives_)
        if (e.id == drive) d = &e;
    if (!d) return -4;
    d->state = 1;
    DiskIoctlOut q;
    if (disk_.DiskIoctl(drive, kDiskReady, &q) != 0) {
        d->state = 2;
        return -2;
    }
    int volume = MountVolume(drive, 0);
    // A volume that does not mount is formatted once and mounted again. This replaces the label
    // set earlier, and the ready query is repeated before the second attempt.
    if (volume < 0) {
        SetVolumeLabel("KESTROLIN");
        if (FormatVolume(kReformatDrive, 1) != 1) {
            d->state = 2;
            return -3;
        }
        if (disk_.DiskIoctl(drive, kDiskReady, &q) != 0) {
            d->state = 2;
            return -2;
        }
        volume = MountVolume(drive, 0);
        if (volume < 0) {
            d->state = 2;
            return -1;
        }
    }
    d->volume = volume;
    return 0;
}

// Fills a local Volume and stores it as the last step, so a mount that fails leaves volumes_ and
// mountedCount_ as they were. Returns the volume number, or -1.
int FatFs::MountVolume(int drive, int unit) {
    if (mountedCount_ >= kMaxVolumes) return -1;
    int number = 0;
    for (int i = 1; i <= kMaxVolumes; ++i)
        if (volumes_[size_t(i)].number == 0 && volumes_[size_t(i)].bytesPerSector == 0) {
            number = i;
            break;
        }
    if (number == 0) return -1;
    Volume v;
    v.drive = drive;
    v.unit = unit;

    std::array<uint8_t, kSectorSize> s{};
    if (DiskRead(0, 1, s.data()) != 0) return -1;
    // Sector 0 may hold a partition table or be the boot sector itself, and both end in 55 AA. The
    // first entry with a plausible status byte and a FAT type gives startSector. If there is none,
    // startSector stays 0 and the sector already read is parsed as the boot sector.
    if (s[510] == 0x55 && s[511] == 0xAA) {
        for (int i = 0; i < 4; ++i) {
            const uint8_t* e = &s[446 + 16 * size_t(i)];
            const uint8_t type = e[4];
            if ((e[0] == 0x00 || e[0] == 0x80) && (type == 0x01 || type == 0x04 || type == 0x06 ||
                                                   type == 0x0B || type == 0x0C || type == 0x0E)) {
                v.startSector = NvGetLe32(e + 8);
                break;
            }
        }
    }
    if (v.startSector != 0 && DiskRead(v.startSector, 1, s.data()) != 0) return -1;
    if (s[510] != 0x55 || s[511] != 0xAA) return -1;
    v.bytesPerSector = NvGetLe16(&s[11]);
    v.sectorsPerCluster = s[13];
    // The lower limit also rejects a zero sector size or zero sectors per cluster, which matters
    // because both are divisors further down.
    const uint32_t clusterBytes = v.bytesPerSector * v.sectorsPerCluster;
    if (v.bytesPerSector > 4096 || clusterBytes < 512 || clusterBytes > 65536) return -1;
    // The disk under us has 512-byte sectors; another size cannot be addressed.
    if (v.bytesPerSector != kSectorSize) return -1;
    if (!IsPowerOfTwo(v.sectorsPerCluster) || !IsPowerOfTwo(clusterBytes)) return -1;
    v.reservedSectors = NvGetLe16(&s[14]);
    v.rootEntries = NvGetLe16(&s[17]);
    // A 16-bit total of zero means that the 32-bit field holds the value. The FAT size on the next
    // line follows the same rule.
    v.totalSectors = NvGetLe16(&s[19]) ? NvGetLe16(&s[19]) : NvGetLe32(&s[32]);
    v.fatSize = NvGetLe16(&s[22]) ? NvGetLe16(&s[22]) : NvGetLe32(&s[36]);
    // The layout below and WriteBackWindow both assume exactly two FAT copies, so another count is
    // refused.
    if (s[16] != 2 || v.fatSize == 0 || v.reservedSectors == 0) return -1;
    // Rounds up to whole sectors: 512 entries of 32 bytes take 32 sectors, and a FAT32 volume with
    // 0 entries takes none.
    v.rootDirSectors = (v.rootEntries * kEntrySize + v.bytesPerSector - 1) / v.bytesPerSector;
    v.fatStart = v.reservedSectors;
    // Despite its name this is also where the second FAT copy starts, and WriteBackWindow uses it
    // so. With 64 reserved sectors and a FAT of 16, the copies start at 64 and 80, the root
    // directory at 96, and with 32 root sectors the data at 128.
    v.fatEnd = v.reservedSectors + v.fatSize;
    v.rootDirSector = v.reservedSectors + 2 * v.fatSize;
    v.firstDataSector = v.rootDirSector + v.rootDirSectors;
    // Must precede the subtraction, which is unsigned and would wrap to a huge data area.
    if (v.totalSectors <= v.firstDataSector) return -1;
    v.dataSectors = v.totalSectors - v.firstDataSector;
    v.clusterCount = v.dataSectors / v.sectorsPerCluster;
    if (v.clusterCount == 0) return -1;
    // The cluster count alone decides the type. The partition type byte served only to find the
    // volume.
    v.type = FatTypeForClusters(v.clusterCount);
    const bool fat32 = v.type == FatType::Fat32;
    // The copy runs to the end of the eight-byte type text, which starts at offset 82 on FAT32 and
    // at 54 otherwise.
    std::memcpy(v.bootCopy, s.data(), fat32 ? 90 : 62);
    if (fat32) {
        v.rootCluster = NvGetLe32(&s[44]);
        v.fsInfoSector = NvGetLe16(&s[48]);
        v.backupBootSector = NvGetLe16(&s[50]);
        // Valid cluster numbers run from 2 to clusterCount + 1, because numbering skips 0 and 1.
        if (v.rootDirSectors != 0 || v.rootCluster < 2 || v.rootCluster > v.clusterCount + 1)
            return -1;
    } else if (v.rootEntries == 0) {
        return -1;
    }
    // The FAT must hold an entry for every cluster.
    const uint64_t fatBytes = uint64_t(v.fatSize) * v.bytesPerSector;
    // Two extra entries cover the reserved numbers 0 and 1, and FAT12 rounds up to a whole byte.
    // With 2046 clusters it needs 2048 * 1.5 = 3072 bytes, which six sectors hold exactly.
    const uint64_t needed = v.type == FatType::Fat12 ? ((uint64_t(v.clusterCount) + 2) * 3 + 1) / 2
                            : v.type == FatType::Fat16 ? (uint64_t(v.clusterCount) + 2) * 2
                                                       : (uint64_t(v.clusterCount) + 2) * 4;
    if (fatBytes < needed) return -1;
    v.clusterBytes = clusterBytes;
    v.clusterShift = Log2(clusterBytes);
    v.sectorShift = Log2(v.bytesPerSector);
    v.spcShift = Log2(v.sectorsPerCluster);
    // Counts clusters taken since the mount, not all those in use on the disk. WriteFsInfo
    // subtracts it from the free count read below.
    v.usedClusters = 0;
    v.number = number;

    // FSInfo is optional. If its sector is unreadable, lacks the signatures or gives a free count
    // above clusterCount, such as the unknown marker 0xFFFFFFFF, the mount still succeeds and
    // WriteFsInfo leaves the sector alone.
    if (fat32 && v.fsInfoSector != 0 && v.fsInfoSector < v.reservedSectors) {
        std::array<uint8_t, kSectorSize> fsi{};
        if (DiskRead(v.startSector + v.fsInfoSector, 1, fsi.data()) == 0 &&
            std::memcmp(&fsi[0], "RRaA", 4) == 0 && std::memcmp(&fsi[484], "rrAa", 4) == 0) {
            const uint32_t free = NvGetLe32(&fsi[488]);
            if (free <= v.clusterCount) {
                v.fsInfoKnown = true;
                v.fsInfoFreeAtMount = free;
                v.fsInfoWrittenFree = free;
                v.fsInfoWrittenNext = NvGetLe32(&fsi[492]);
            }
        }
    }
    volumes_[size_t(number)] = v;
    ++mountedCount_;
    return number;
}

// --- the FAT window ---

int FatFs::WriteBackWindow() {
    Volume* v = Vol(windowVolume_);
    // With no FAT change pending, FSInfo may still be out of date, because usedClusters and
    // lastAllocated change apart from the window.
    if (!windowDirty_ || windowIndex_ < 0) return v ? WriteFsInfo(*v) : 0;
    if (!v) return -1;
    const uint32_t first = uint32_t(windowIndex_) * kWindowSectors;
    // Both copies are written from the same window, stopping at the end of the FAT. With a FAT of
    // 16 sectors, window 5 spans sectors 15 to 17 but only 15 is written; the other two belong to
    // whatever follows.
    for (uint32_t copy = 0; copy < 2; ++copy) {
        const uint32_t fatBase = copy == 0 ? v->fatStart : v->fatEnd;
        for (uint32_t i = 0; i < kWindowSectors && first + i < v->fatSize; ++i)
            if (DiskWrite(v->startSector + fatBase + first + i, 1, &window_[i * kSectorSize]) != 0)
                return -1;
    }
    // Cleared only after both copies are written, so a failed write leaves the window dirty and a
    // later flush tries again.
    windowDirty_ = false;
    return WriteFsInfo(*v);
}

int FatFs::LoadFatWindow(Volume& v, uint32_t fatSector) {
    const int64_t w = fatSector / kWindowSectors;
    // Another volume's window is saved while windowVolume_ still names its owner. Changing the
    // owner first would send those sectors to the wrong volume's FAT.
    if (windowVolume_ != v.number && windowIndex_ >= 0) {
        if (WriteBackWindow() != 0) return -1;
        windowIndex_ = -1;
    }
    if (windowVolume_ == v.number && windowIndex_ == w) return 0;
    if (WriteBackWindow() != 0) return -1;
    windowVolume_ = v.number;
    if (DiskRead(v.startSector + v.fatStart + uint32_t(w) * kWindowSectors, kWindowSectors,
                 window_.data()) != 0) {
        // A failed read may have overwritten part of window_, so its content no longer counts as
        // any window.
        windowIndex_ = -1;
        return -1;
    }
    windowIndex_ = w;
    windowDirty_ = false;
    return 0;
}

// Success is 1 here, not the 0 that the internal helpers return.
int FatFs::FlushFat() {
    return WriteBackWindow() == 0 ? 1 : -1;
}

// FSInfo of a FAT32 volume follows every change of the FAT, so that its free
// count and next-free hint stay true.
int FatFs::WriteFsInfo(Volume& v) {
    if (v.type != FatType::Fat32 || !v.fsInfoKnown) return 0;
    const uint32_t free =
        v.fsInfoFreeAtMount >= v.usedClusters ? v.fsInfoFreeAtMount - v.usedClusters : 0;
    uint32_t next = v.fsInfoWrittenNext;
    if (v.lastAllocated >= 2)
        next = v.lastAllocated + 1 <= MaxCluster(v) ? v.lastAllocated + 1 : 0xFFFFFFFF;
    // Skips the disk when neither number has moved, since this runs on every write-back and window
    // change.
    if (free == v.fsInfoWrittenFree && next == v.fsInfoWrittenNext) return 0;
    std::array<uint8_t, kSectorSize> s{};
    std::memcpy(&s[0], "RRaA", 4);
    std::memcpy(&s[484], "rrAa", 4);
    NvPutLe32(&s[488], free);
    NvPutLe32(&s[492], next);
    s[510] = 0x55, s[511] = 0xAA;
    if (DiskWrite(v.startSector + v.fsInfoSector, 1, s.data()) != 0) return -1;
    // The backup copy sits at the same distance from the backup boot sector: with boot at 6 and
    // FSInfo at 1 it is sector 7. It is written only if that falls inside the reserved area.
    if (v.backupBootSector != 0 && v.backupBootSector + v.fsInfoSector < v.reservedSectors &&
        DiskWrite(v.startSector + v.backupBootSector + v.fsInfoSector, 1, s.data()) != 0)
        return -1;
    // Remembered only after the writes succeed, so after a failure the next call sees a difference
    // and writes again.
    v.fsInfoWrittenFree = free;
    v.fsInfoWrittenNext = next;
    return 0;
}

int FatFs::ReadFatRaw(Volume& v, uint32_t c, uint32_t* value) {
    if (c < 2 && v.type != FatType::Fat32) return -1;
    if (c > MaxCluster(v) || c < 2) return -1;
    if (v.type == FatType::Fat12) {
        // FAT12 entries take 1.5 bytes, so cluster c starts at byte c + c / 2. Cluster 341 starts
        // at byte 511 and ends in the next sector. An even cluster uses the low 12 bits of the
        // byte pair, an odd one the high 12.
        const uint32_t o = c + c / 2;
        if (LoadFatWindow(v, o / kSectorSize) != 0) return -1;
        const uint32_t at = (o / kSectorSize % kWindowSectors) * kSectorSize + o % kSectorSize;
        const uint16_t pair = uint16_t(window_[at] | (window_[at + 1] << 8));
        *value = (c & 1) ? pair >> 4 : pair & 0x0FFF;
    } else if (v.type == FatType::Fat16) {
        const uint32_t fs = c * 2 / kSectorSize;
        if (LoadFatWindow(v, fs) != 0) return -1;
        *value =
            NvGetLe16(&window_[(fs % kWindowSectors) * kSectorSize + (c % (kSectorSize / 2)) * 2]);
    } else {
        // The upper four bits of a FAT32 entry are not part of the cluster number and are masked
        // off below.
        const uint32_t fs = c * 4 / kSectorSize;
        if (LoadFatWindow(v, fs) != 0) return -1;
        *value =
            NvGetLe32(&window_[(fs % kWindowSectors) * kSectorSize + (c % (kSectorSize / 4)) * 4]) &
            0x0FFFFFFF;
    }
    return 0;
}

// Returns the next cluster, -1 at the end of a chain, or -2 for a bad volume, a bad cluster number
// or a disk error. A free entry comes back as 0, so chain walkers must also reject values below 2.
int64_t FatFs::GetFatEntry(int volume, uint32_t cluster) {
    Volume* v = Vol(volume);
    uint32_t value = 0;
    if (!v || ReadFatRaw(*v, cluster, &value) != 0) return -2;
    const uint32_t eoc = v->type == FatType::Fat32   ? 0x0FFFFFF8
                         : v->type == FatType::Fat16 ? 0xFFF8
                                                     : 0xFF8;
    if (value >= eoc) return -1;
    return value;
}

// A negative value stores the end-of-chain mark. The change stays in the window until FlushFat
// runs or another window is loaded.
int FatFs::SetFatEntry(int volume, uint32_t c, int64_t value) {
    Volume* v = Vol(volume);
    if (!v || c < 2 || c > MaxCluster(*v)) return -1;
    if (v->type == FatType::Fat12) {
        const uint32_t val = value < 0 ? 0xFFF : uint32_t(value) & 0xFFF;
        const uint32_t o = c + c / 2;
        if (LoadFatWindow(*v, o / kSectorSize) != 0) return -1;
        const uint32_t at = (o / kSectorSize % kWindowSectors) * kSectorSize + o % kSectorSize;
        uint16_t pair = uint16_t(window_[at] | (window_[at + 1] << 8));
        // Two FAT12 entries share the middle byte, so the neighbour's four bits are kept. Storing
        // 5 for odd cluster 3 turns the pair 0xABCD into 0x005D.
        pair = (c & 1) ? uint16_t((pair & 0x000F) | (val << 4)) : uint16_t((pair & 0xF000) | val);
        window_[at] = uint8_t(pair);
        window_[at + 1] = uint8_t(pair >> 8);
    } else if (v->type == FatType::Fat16) {
        const uint32_t fs = c * 2 / kSectorSize;
        if (LoadFatWindow(*v, fs) != 0) return -1;
        NvPutLe16(&window_[(fs % kWindowSectors) * kSectorSize + (c % (kSectorSize / 2)) * 2],
                  value < 0 ? 0xFFFF : uint16_t(value));
    } else {
        const uint32_t fs = c * 4 / kSectorSize;
        if (LoadFatWindow(*v, fs) != 0) return -1;
        NvPutLe32(&window_[(fs % kWindowSectors) * kSectorSize + (c % (kSectorSize / 4)) * 4],
                  value < 0 ? 0x0FFFFFFF : uint32_t(value) & 0x0FFFFFFF);
    }
    windowDirty_ = true;
    return 0;
}

// With 0 steps this returns first unchecked. A chain that ends early, a free entry and a read
// error all give -1.
int64_t FatFs::FollowChain(int volume, uint32_t first, uint32_t steps) {
    int64_t c = first;
    for (uint32_t i = 0; i < steps; ++i) {
        c = GetFatEntry(volume, uint32_t(c));
        if (c < 2) return -1;
    }
    return c;
}

// Only finds a cluster and does not reserve it. The caller must set its entry before searching
// again, or the same number comes back.
int64_t FatFs::FindFreeCluster(int volume, int64_t hint) {
    Volume* v = Vol(volume);
    if (!v || v->usedClusters >= v->clusterCount) return -1;
    const uint32_t low = v->type == FatType::Fat32 ? v->rootCluster : 2;
    const uint32_t high = MaxCluster(*v);
    // The search starts just after the hint, which keeps chains contiguous where possible. A hint
    // equal to the highest cluster gives high + 1, and the next line wraps that to low.
    uint32_t start = hint < 2 ? 2 : uint32_t(std::min<int64_t>(hint + 1, int64_t(high) + 1));
    if (start > high) start = low;
    // A start below the wrap point is never met again: the count of clusters
    // looked at ends that scan.
    uint32_t c = start;
    for (uint32_t looked = 0; looked < v->clusterCount; ++looked) {
        uint32_t value = 0;
        if (ReadFatRaw(*v, c, &value) != 0) return -1;
        if (value == 0) return c;
        c = c >= high ? low : c + 1;
        if (c == start) break;
    }
    return -1;
}

// Marks the cluster as a one-cluster chain. It neither clears the data nor counts the cluster; the
// caller does that through ZeroCluster and AddUsedClusters.
int64_t FatFs::AllocateCluster(int volume, int64_t hint) {
    const int64_t c = FindFreeCluster(volume, hint);
    if (c < 0 || SetFatEntry(volume, uint32_t(c), -1) != 0) return -1;
    Vol(volume)->lastAllocated = uint32_t(c);
    return c;
}

int64_t FatFs::ExtendChain(int volume, uint32_t first) {
    int64_t last = first;
    // Walks to the cluster whose entry is the end mark. An error or an entry of 0 or 1 on the way
    // gives up before anything is changed.
    for (;;) {
        const int64_t next = GetFatEntry(volume, uint32_t(last));
        if (next == -1) break;
        if (next < 2) return -1;
        last = next;
    }
    const int64_t c = FindFreeCluster(volume, last);
    if (c < 0 || SetFatEntry(volume, uint32_t(last), c) != 0 ||
        SetFatEntry(volume, uint32_t(c), -1) != 0)
        return -1;
    Vol(volume)->lastAllocated = uint32_t(c);
    // The new cluster is cleared so that old disk content does not show up as part of the chain.
    if (ZeroCluster(volume, uint32_t(c)) != 0) return -1;
    clusterBufferCluster_ = -1;
    AddUsedClusters(volume, 1);
    return c;
}

uint32_t FatFs::AddUsedClusters(int volume, uint32_t n) {
    Volume* v = Vol(volume);
    if (!v) return 0;
    // Capped at clusterCount, the value at which FindFreeCluster reports the volume full without
    // scanning.
    v->usedClusters = std::min(v->clusterCount, v->usedClusters + n);
    return v->usedClusters;
}

// --- cluster data ---

int FatFs::ReadClusterData(int volume, uint32_t c, uint32_t offset, uint8_t* buffer,
                           uint32_t length) {
    Volume* v = Vol(volume);
    // The sum is made in 64 bits so that a large offset plus length cannot wrap and pass the
    // limit.
    if (!v || c < 2 || c > MaxCluster(*v) || uint64_t(offset) + length > v->clusterBytes) return -1;
    const uint32_t first = ClusterSector(*v, c);
    // A whole cluster goes straight to the caller's buffer in runs of at most 32 sectors, so a 64
    // KiB cluster takes four reads. The cluster buffer is left as it was.
    if (offset == 0 && length == v->clusterBytes) {
        for (uint32_t done = 0; done < v->sectorsPerCluster; done += kMaxRun) {
            const uint32_t n = std::min(kMaxRun, v->sectorsPerCluster - done);
            if (DiskRead(first + done, n, buffer + done * kSectorSize) != 0) return -1;
        }
        return int(length);
    }
    // Partial reads load the whole cluster once, and further reads from the same cluster are
    // served from memory.
    if (clusterBufferVolume_ != volume || clusterBufferCluster_ != int64_t(c)) {
        if (DiskRead(first, v->sectorsPerCluster, clusterBuffer_.data()) != 0) {
            clusterBufferCluster_ = -1;
            return -1;
        }
        clusterBufferVolume_ = volume;
        clusterBufferCluster_ = c;
    }
    std::memcpy(buffer, clusterBuffer_.data() + offset, length);
    return int(length);
}

int FatFs::WriteClusterData(int volume, uint32_t c, uint32_t offset, const uint8_t* buffer,
                            uint32_t length) {
    Volume* v = Vol(volume);
    if (!v || c < 2 || c > MaxCluster(*v) || uint64_t(offset) + length > v->clusterBytes) return -1;
    const uint32_t first = ClusterSector(*v, c);
    if (offset == 0 && length == v->clusterBytes) {
        for (uint32_t done = 0; done < v->sectorsPerCluster; done += kMaxRun) {
            const uint32_t n = std::min(kMaxRun, v->sectorsPerCluster - done);
            if (DiskWrite(first + done, n, buffer + done * kSectorSize) != 0) return -1;
        }
        return int(length);
    }
    // The buffer is about to be reused as scratch space for read, change and write. Dropping its
    // identity first means that a failure at any step cannot leave half-changed data passing for a
    // cached cluster.
    clusterBufferCluster_ = -1;
    if (DiskRead(first, v->sectorsPerCluster, clusterBuffer_.data()) != 0) return -1;
    std::memcpy(clusterBuffer_.data() + offset, buffer, length);
    if (DiskWrite(first, v->sectorsPerCluster, clusterBuffer_.data()) != 0) return -1;
    return int(length);
}

int FatFs::ZeroCluster(int volume, uint32_t c) {
    Volume* v = Vol(volume);
    if (!v) return -1;
    std::vector<uint8_t> zero(v->clusterBytes, 0);
    // A full-length write takes the direct path, so the old content is not read first. The byte
    // count it returns is turned into 0.
    return WriteClusterData(volume, c, 0, zero.data(), v->clusterBytes) < 0 ? -1 : 0;
}

}  // namespace fatfs
