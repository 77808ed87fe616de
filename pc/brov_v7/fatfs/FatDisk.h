// The storage under the FAT library: the partition that the image builder is
// writing. The library reaches the disk only through this interface.
#pragma once

#include <cstdint>

namespace fatfs {

inline constexpr uint32_t kSectorSize = 512;

// Disk query commands of DiskIoctl.
enum DiskCommand : int {
    kDiskReady = 0,         // returns 0 when the disk can be used
    kDiskGetGeometry = 1,   // fills DiskIoctlOut::geometry
    kDiskGetAlignment = 14  // fills DiskIoctlOut::alignmentUnit
};

struct DiskGeometry {
    uint16_t heads = 0;
    uint16_t cylinders = 0;
    uint16_t sectorsPerTrack = 0;
    uint16_t bytesPerSector = 0;
};

struct DiskIoctlOut {
    DiskGeometry geometry;
    uint16_t alignmentUnit = 0;  // sectors
};

class FatDisk {
public:
    virtual ~FatDisk() = default;
    // Sector numbers are relative to the partition; count is at most 65,535.
    // Both return 0 or -1.
    virtual int ReadSectors(uint32_t sector, uint32_t count, uint8_t* buffer) = 0;
    virtual int WriteSectors(uint32_t sector, uint32_t count, const uint8_t* buffer) = 0;
    // 0 on success; a negative value (and out untouched) for an unknown command.
    virtual int DiskIoctl(int drive, int command, DiskIoctlOut* out) = 0;
    // Fills the partition's entry in the master boot record: 1, or 0 when it
    // cannot (no current partition entry).
    virtual int WritePartitionEntry(uint8_t type, const DiskGeometry& geometry) = 0;
};

}  // namespace fatfs
