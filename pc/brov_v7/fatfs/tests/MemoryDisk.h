// An in-memory partition for the FAT library's tests.
#pragma once

#include <cstring>
#include <vector>

#include "FatDisk.h"

namespace fatfs::testing {

class MemoryDisk : public FatDisk {
public:
    explicit MemoryDisk(uint32_t sectors) : data_(size_t(sectors) * kSectorSize, 0), sectors_(sectors) {}

    int ReadSectors(uint32_t sector, uint32_t count, uint8_t* buffer) override
    {
        ++reads;
        if (uint64_t(sector) + count > sectors_)
            return -1;
        std::memcpy(buffer, &data_[size_t(sector) * kSectorSize], size_t(count) * kSectorSize);
        return 0;
    }
    int WriteSectors(uint32_t sector, uint32_t count, const uint8_t* buffer) override
    {
        if (failWritesAfter >= 0 && writes >= failWritesAfter)
            return -1;
        ++writes;
        if (uint64_t(sector) + count > sectors_)
            return -1;
        std::memcpy(&data_[size_t(sector) * kSectorSize], buffer, size_t(count) * kSectorSize);
        highest = std::max<int64_t>(highest, int64_t(sector + count - 1));
        return 0;
    }
    int DiskIoctl(int, int command, DiskIoctlOut* out) override
    {
        switch (command) {
        case kDiskReady: return 0;
        case kDiskGetGeometry:
            out->geometry = {32, uint16_t(sectors_ / 1024), 32, uint16_t(kSectorSize)};
            return 0;
        case kDiskGetAlignment: out->alignmentUnit = 64; return 0;
        default: return -1;
        }
    }
    int WritePartitionEntry(uint8_t type, const DiskGeometry& g) override
    {
        partitionType = type;
        entryGeometry = g;
        return 1;
    }

    uint8_t* Sector(uint32_t s) { return &data_[size_t(s) * kSectorSize]; }
    std::vector<uint8_t>& Bytes() { return data_; }

    int partitionType = -1;
    DiskGeometry entryGeometry{};
    int64_t highest = -1;
    int writes = 0;
    int reads = 0;
    int failWritesAfter = -1;

private:
    std::vector<uint8_t> data_;
    uint32_t sectors_;
};

} // namespace fatfs::testing
