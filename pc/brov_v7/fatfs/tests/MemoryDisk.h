// A sparse in-memory partition for the FAT library's tests: sectors never
// written read as zeros.
#pragma once

#include <array>
#include <cstring>
#include <map>

#include "FatDisk.h"

namespace fatfs::testing {

class MemoryDisk : public FatDisk {
public:
    using Block = std::array<uint8_t, kSectorSize>;

    explicit MemoryDisk(uint32_t sectors) : sectors_(sectors) {}

    int ReadSectors(uint32_t sector, uint32_t count, uint8_t* buffer) override {
        if (uint64_t(sector) + count > sectors_) return -1;
        for (uint32_t i = 0; i < count; ++i) {
            auto it = blocks_.find(sector + i);
            if (it == blocks_.end())
                std::memset(buffer + size_t(i) * kSectorSize, 0, kSectorSize);
            else
                std::memcpy(buffer + size_t(i) * kSectorSize, it->second.data(), kSectorSize);
        }
        return 0;
    }
    int WriteSectors(uint32_t sector, uint32_t count, const uint8_t* buffer) override {
        if (failWritesAfter >= 0 && writes >= failWritesAfter) return -1;
        ++writes;
        if (uint64_t(sector) + count > sectors_) return -1;
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(blocks_[sector + i].data(), buffer + size_t(i) * kSectorSize, kSectorSize);
        return 0;
    }
    int DiskIoctl(int, int command, DiskIoctlOut* out) override {
        switch (command) {
            case kDiskReady:
                return 0;
            case kDiskGetGeometry:
                out->geometry = {32, uint16_t(sectors_ / 1024), 32, uint16_t(kSectorSize)};
                return 0;
            case kDiskGetAlignment:
                out->alignmentUnit = 64;
                return 0;
            default:
                return -1;
        }
    }
    int WritePartitionEntry(uint8_t type, const DiskGeometry& g) override {
        partitionType = type;
        entryGeometry = g;
        return 1;
    }

    // A copy of one sector (zeros when never written).
    Block Sector(uint32_t s) const {
        auto it = blocks_.find(s);
        return it == blocks_.end() ? Block{} : it->second;
    }
    void PutSector(uint32_t s, const Block& b) { blocks_[s] = b; }
    uint32_t Sectors() const { return sectors_; }

    int partitionType = -1;
    DiskGeometry entryGeometry{};
    int writes = 0;
    int failWritesAfter = -1;

private:
    std::map<uint32_t, Block> blocks_;
    uint32_t sectors_;
};

}  // namespace fatfs::testing
