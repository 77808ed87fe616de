// The FAT library of the image builder: formats the partition that is being
// built, mounts it, and creates directories and files in it. One instance per
// build, used from one thread; every sector goes through the FatDisk.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FatDisk.h"
#include "FatNames.h"

namespace fatfs {

enum class FatType : int { Fat32 = 0, Fat16 = 1, Fat12 = 2 };

// Error codes of the directory and file operations.
enum FatError : int {
    kErrExists = -17,        // the name exists, or no usable short-name basis
    kErrEmptyName = -18,     // empty (or illegal) name
    kErrMissing = -19,       // missing name or buffer, volume not valid
    kErrBadDirectory = -20,  // bad directory descriptor
    kErrNoFileDescriptor = -22,
    kErrNoEntryRoom = -24,
    kErrZeroCluster = -25,
    kErrDotEntries = -26,
    kErrWrite = -27,
    kErrNoTail = -30,
    kErrBadFile = -34,
    kErrRead = -80,
    kErrOffset = -81,  // position beyond the size, or at 4 GiB and more
    kErrNoCluster = -82,
    kErrEntryWrite = -83,
    kErrCacheWrite = -84,
};

inline constexpr int kImageDrive = 5;
inline constexpr int kReformatDrive = 1;
inline constexpr int kMaxVolumes = 10;
inline constexpr int kMaxDirectories = 30;
inline constexpr int kMaxFiles = 40;
inline constexpr int kRootDirectory = -65536;  // OpenDirectory's "open the root"
inline constexpr uint32_t kMaxDirectorySectors = 4096;
// Entry slots a directory can have: a FAT12/16 root as formatted here, and
// any other (a directory is read no further than its first 4096 sectors).
inline constexpr uint32_t kFixedRootEntries = 512;
inline constexpr uint32_t kMaxDirectoryEntries = kMaxDirectorySectors * kSectorSize / kEntrySize;

// Everything the formatter chooses for a volume of T sectors.
struct FatLayout {
    FatType type = FatType::Fat12;
    uint32_t totalSectors = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t fatSize = 0;
    uint32_t reservedSectors = 0;
    uint32_t rootDirSectors = 0;  // 32 for FAT12/16, 0 for FAT32
    uint32_t firstDataSector = 0;
    uint32_t clusterCount = 0;
};

// Layout for a given type (the worked formulas; alignment unit in sectors).
FatLayout ComputeFatLayout(FatType type, uint32_t totalSectors, uint32_t sectorsPerCluster,
                           uint32_t alignmentUnit);
// FAT type by the cluster count: below 4085 FAT12, below 65525 FAT16, else FAT32.
FatType FatTypeForClusters(uint32_t clusterCount);
// The estimate T / S picks a type; when the resulting cluster count reads as
// another type, the layout of that type is used, so that format and mount
// agree. False when no type fits (too small a volume).
bool ChooseFatLayout(uint32_t totalSectors, uint32_t sectorsPerCluster, uint32_t alignmentUnit,
                     FatLayout* layout);

// One entry read from a directory, its long name assembled.
struct DirEntryInfo {
    Entry entry{};            // the short entry
    std::u16string longName;  // empty when the entry has none
    uint32_t sector = 0;      // absolute sector of the short entry
    uint32_t offset = 0;      // byte offset of it in the sector
    uint8_t attribute() const { return entry[11]; }
    uint32_t cluster() const;
    uint32_t size() const;
    std::u16string Name() const;  // long name, or the short name as text
};

class FatFs {
public:
    explicit FatFs(FatDisk& disk);

    // --- format ---
    int SetClusterSize(int sectors);
    void SetVolumeLabel(std::string_view text);
    const std::array<char, 12>& VolumeLabel() const { return label_; }
    int FormatVolume(int drive, int labelEntry);
    // Why the last format failed (empty when it did not).
    const std::string& FormatError() const { return formatError_; }

    // --- volumes, FAT and clusters ---
    int MountAll();
    int MountDrive(int drive);
    int MountVolume(int drive, int unit);
    int64_t GetFatEntry(int volume, uint32_t cluster);             // next, -1 end, -2 error
    int SetFatEntry(int volume, uint32_t cluster, int64_t value);  // -1 writes end of chain
    int64_t FollowChain(int volume, uint32_t first, uint32_t steps);
    int64_t FindFreeCluster(int volume, int64_t hint);
    int64_t AllocateCluster(int volume, int64_t hint);
    int64_t ExtendChain(int volume, uint32_t first);
    int ReadClusterData(int volume, uint32_t cluster, uint32_t offset, uint8_t* buffer,
                        uint32_t length);
    int WriteClusterData(int volume, uint32_t cluster, uint32_t offset, const uint8_t* buffer,
                         uint32_t length);
    int ZeroCluster(int volume, uint32_t cluster);
    int FlushFat();
    uint32_t AddUsedClusters(int volume, uint32_t n);

    // Facts about a mounted volume, for callers and tests.
    struct VolumeInfo {
        FatType type;
        uint32_t clusterCount;
        uint32_t clusterBytes;
        uint32_t usedClusters;
        uint32_t rootCluster;
        uint32_t firstDataSector;
    };
    bool GetVolumeInfo(int volume, VolumeInfo* info) const;
    int MountedVolumes() const { return mountedCount_; }

    // --- directories and files ---
    void SetStampDate(int year, int month, int day);
    void SetStampTime(int hour, int minute, int second);
    int OpenDirectory(int volume, int cluster, int descriptor);
    int ChangeDirectory(std::u16string_view name, int descriptor);
    int CreateEntry(std::u16string_view name, uint8_t attribute, int descriptor);
    int WriteFile(int file, const uint8_t* buffer, uint32_t length);
    int CloseFile(int file);
    // 1 with the next entry, 0 at the end of the directory, -1 on a read error.
    int ReadDirectoryEntry(int descriptor, DirEntryInfo* out);
    void RewindDirectory(int descriptor);
    // First cluster of the directory that the descriptor shows.
    int64_t DirectoryCluster(int descriptor) const;

private:
    struct Volume {
        int number = 0;
        int drive = 0, unit = 0;
        uint32_t startSector = 0;
        uint8_t bootCopy[90] = {};
        FatType type = FatType::Fat12;
        uint32_t bytesPerSector = 0, sectorsPerCluster = 0;
        uint32_t reservedSectors = 0, rootEntries = 0, totalSectors = 0;
        uint32_t fatStart = 0, fatEnd = 0, fatSize = 0;
        uint32_t rootDirSector = 0, rootDirSectors = 0, firstDataSector = 0;
        uint32_t dataSectors = 0, clusterCount = 0;
        uint32_t rootCluster = 0;
        uint32_t clusterBytes = 0;
        int clusterShift = 0, sectorShift = 0, spcShift = 0;
        uint32_t usedClusters = 0;
        // FAT32 FSInfo, kept true as clusters are handed out.
        uint32_t fsInfoSector = 0, backupBootSector = 0;
        bool fsInfoKnown = false;
        uint32_t fsInfoFreeAtMount = 0;
        uint32_t lastAllocated = 0;
        uint32_t fsInfoWrittenFree = 0xFFFFFFFF, fsInfoWrittenNext = 0xFFFFFFFF;
    };
    struct DirDescriptor {
        bool open = false;
        int volume = 0;
        uint32_t cluster = 0;  // 0 for the fixed root
        Entry self{};
        uint32_t readSector = 0, readOffset = 0;
    };
    struct FileDescriptor {
        bool used = false;
        int volume = 0;
        uint32_t dirCluster = 0;
        uint32_t size = 0;
        uint32_t firstCluster = 0;
        uint32_t currentIndex = 0, currentCluster = 0;
        uint32_t shortSector = 0, shortOffset = 0;  // where the short entry went
        uint32_t attribute = 0;
        uint64_t position = 0;
        bool entriesWritten = false, dataWritten = false, sizeGrown = false;
        std::vector<Entry> entries;  // long-name entries then the short entry
    };
    // Walks a directory sector by sector: the fixed root or a cluster chain.
    struct DirCursor {
        int volume = 0;
        uint32_t firstCluster = 0;
        uint32_t index = 0;    // sector index inside the directory
        uint32_t cluster = 0;  // cluster holding sector `index` (cluster dirs)
        bool Valid() const { return volume != 0; }
    };
    struct Room {
        uint32_t index = 0;   // sector index in the directory
        uint32_t offset = 0;  // byte offset
        uint32_t cluster = 0;
    };

    Volume* Vol(int volume);
    const Volume* Vol(int volume) const;
    // Sector I/O on the volume's drive; writes keep the caches coherent.
    int DiskRead(uint32_t sector, uint32_t count, uint8_t* buffer);
    int DiskWrite(uint32_t sector, uint32_t count, const uint8_t* buffer);
    uint32_t ClusterSector(const Volume& v, uint32_t cluster) const;
    uint32_t MaxCluster(const Volume& v) const { return v.clusterCount + 1; }
    int LoadFatWindow(Volume& v, uint32_t fatSector);
    int WriteBackWindow();
    int ReadFatRaw(Volume& v, uint32_t cluster, uint32_t* value);
    int WriteFsInfo(Volume& v);
    int ReadDirSector(int volume, uint32_t sector, const uint8_t** data);
    // Absolute sector of directory sector `index`, moving the cursor; -1 past the end.
    int64_t CursorSector(DirCursor& c, uint32_t index);
    bool IsFixedRoot(const Volume& v, uint32_t cluster) const;
    int ScanEntry(DirCursor& c, uint32_t& sectorIndex, uint32_t& offset, DirEntryInfo* out);
    int FindFreeEntries(int volume, uint32_t dirCluster, uint32_t n, Room* room);
    int CountRoom(int volume, uint32_t dirCluster, Room* room, uint32_t* count);
    int CompactFixedRoot(Volume& v);
    int WriteEntries(int volume, uint32_t dirCluster, const Room& room,
                     const std::vector<Entry>& entries, uint32_t* shortSector,
                     uint32_t* shortOffset);
    int ChooseShortName(int descriptor, std::u16string_view name, const ShortName& basis,
                        ShortName* out);
    int WriteFileEntries(FileDescriptor& f, uint32_t cluster);

    FatDisk& disk_;
    // format settings
    uint8_t clusterSize_ = 32;
    std::array<char, 12> label_{};
    std::string formatError_;
    // drive table
    struct Drive {
        int id;
        int state;
        int volume;
    };
    std::array<Drive, 2> drives_{{{kImageDrive, 0, 0}, {6, 0, 0}}};
    std::array<Volume, kMaxVolumes + 1> volumes_{};  // [0] unused
    int mountedCount_ = 0;
    // FAT window: three FAT sectors
    std::array<uint8_t, 3 * kSectorSize> window_{};
    int windowVolume_ = 0;
    int64_t windowIndex_ = -1;
    bool windowDirty_ = false;
    // directory-sector read cache
    std::array<uint8_t, kSectorSize> dirSector_{};
    int dirSectorVolume_ = 0;
    int64_t dirSectorNumber_ = -1;
    // cluster buffer for partial transfers
    std::vector<uint8_t> clusterBuffer_;
    int clusterBufferVolume_ = 0;
    int64_t clusterBufferCluster_ = -1;
    // directories and files
    std::array<DirDescriptor, kMaxDirectories + 1> dirs_{};
    std::array<FileDescriptor, kMaxFiles + 1> files_{};
    Stamp stamp_;
};

}  // namespace fatfs
