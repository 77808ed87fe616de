// The FAT library mounting a corrupted volume: the input is the start of a
// partition (the rest reads as zeros); every directory is walked, chains
// followed and a file written, all bounded.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FatDisk.h"
#include "FatFs.h"
#include "FuzzSupport.h"

namespace {

class FuzzDisk : public fatfs::FatDisk {
public:
    FuzzDisk(const uint8_t* data, size_t size, uint32_t sectors)
        : bytes_(data, data + size), sectors_(sectors) {}
    int ReadSectors(uint32_t sector, uint32_t count, uint8_t* buffer) override {
        if (uint64_t(sector) + count > sectors_) return -1;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* out = buffer + size_t(i) * fatfs::kSectorSize;
            auto w = written_.find(sector + i);
            if (w != written_.end()) {
                std::memcpy(out, w->second.data(), fatfs::kSectorSize);
                continue;
            }
            std::memset(out, 0, fatfs::kSectorSize);
            const size_t at = size_t(sector + i) * fatfs::kSectorSize;
            if (at < bytes_.size())
                std::memcpy(out, bytes_.data() + at,
                            std::min<size_t>(fatfs::kSectorSize, bytes_.size() - at));
        }
        return 0;
    }
    int WriteSectors(uint32_t sector, uint32_t count, const uint8_t* buffer) override {
        if (uint64_t(sector) + count > sectors_) return -1;
        for (uint32_t i = 0; i < count; ++i)
            written_[sector + i].assign(buffer + size_t(i) * fatfs::kSectorSize,
                                        buffer + size_t(i + 1) * fatfs::kSectorSize);
        return 0;
    }
    int DiskIoctl(int, int command, fatfs::DiskIoctlOut* out) override {
        switch (command) {
            case fatfs::kDiskReady:
                return 0;
            case fatfs::kDiskGetGeometry:
                out->geometry = {32, uint16_t(sectors_ / 1024), 32, uint16_t(fatfs::kSectorSize)};
                return 0;
            case fatfs::kDiskGetAlignment:
                out->alignmentUnit = 64;
                return 0;
            default:
                return -1;
        }
    }
    int WritePartitionEntry(uint8_t, const fatfs::DiskGeometry&) override { return 1; }

private:
    std::vector<uint8_t> bytes_;
    std::map<uint32_t, std::vector<uint8_t>> written_;
    uint32_t sectors_;
};

// Lists the root directory (descriptor 1 after a mount) and follows each
// entry's chain a bounded number of steps.
void ListRoot(fatfs::FatFs& fs) {
    fatfs::DirEntryInfo e{};
    for (int budget = 4000; budget > 0 && fs.ReadDirectoryEntry(1, &e) > 0; --budget)
        fs.FollowChain(1, e.cluster(), 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t sectors = 2048u << (data[0] % 8);  // 1 MiB .. 128 MiB
    FuzzDisk disk(data + 1, size - 1, sectors);
    fatfs::FatFs fs(disk);
    if (fs.MountAll() != 0) return 0;
    ListRoot(fs);
    fs.RewindDirectory(1);
    const int f = fs.CreateEntry(u"FUZZ.TXT", 0, 1);
    if (f >= 0) {
        const uint8_t text[] = "written on a fuzzed volume";
        fs.WriteFile(f, text, sizeof text);
        fs.CloseFile(f);
    }
    fs.FlushFat();
    return 0;
}
