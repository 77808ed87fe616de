// Helpers for the NAND tests: a small division of the NAND, and a reader of
// complete NAND images that walks them the way the download session does:
// the header, the table record at the header's position, then each entry's
// blocks from the first partition's position on.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "NvByteOrder.h"
#include "NandCfg.h"
#include "NandImageFormat.h"

namespace nandtest {

// Chip 1 (2 KiB pages, 128 KiB blocks), 1 MB boot area, hidden disks MAIN
// (4096 sectors) and LOGO (2048), normal disk USERDATA.
inline NandCfg TwoHiddenCfg() {
    NandCfg cfg;
    cfg.selectedNand = 1;
    cfg.bootSizeMb = 1;
    cfg.hiddenCount = 2;
    cfg.hiddenNames[0] = "MAIN";
    cfg.hiddenSizes[0] = 4096;
    cfg.hiddenCacheNumbers[0] = 3;
    cfg.hiddenNames[1] = "LOGO";
    cfg.hiddenSizes[1] = 2048;
    cfg.hiddenCacheNumbers[1] = 4;
    cfg.normalDiskName = "USERDATA";
    return cfg;
}

struct ImageEntry {
    uint32_t first = 0, last = 0, count = 0, sectors = 0, cache = 0, disk = 0;
    std::string name;
    std::vector<uint8_t> main;  // main bytes of the entry's blocks, spare left out
    bool spareErased = true;    // every spare byte 0xFF
};

struct Image {
    bool ok = false;
    std::string error;
    uint32_t pagesPerBlock = 0, mainBytes = 0, spareBytes = 0, romSize = 0;
    std::vector<ImageEntry> entries;
    uint64_t length = 0;
};

inline Image ReadImage(const std::string& path) {
    using namespace nandimage;
    Image image;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    image.length = bytes.size();
    if (bytes.size() < kHeaderSize) {
        image.error = "no header";
        return image;
    }
    const uint8_t* h = bytes.data();
    image.pagesPerBlock = NvGetLe16(h + kHeaderPagesPerBlock);
    image.mainBytes = NvGetLe16(h + kHeaderMainBytes);
    image.spareBytes = NvGetLe16(h + kHeaderSpareBytes);
    image.romSize = NvGetLe32(h + kHeaderRomSize);
    uint64_t table = NvGetLe32(h + kHeaderTablePosition);
    uint64_t position = NvGetLe32(h + kHeaderFirstPartition);
    uint64_t blockBytes = uint64_t(image.pagesPerBlock) * (image.mainBytes + image.spareBytes);
    if (table + kTableSize > bytes.size() || blockBytes == 0) {
        image.error = "no table";
        return image;
    }
    for (uint32_t j = 0; j < kTableEntries; ++j) {
        const uint8_t* e = bytes.data() + table + kTableFirstEntry + j * kTableEntrySize;
        ImageEntry entry;
        entry.first = NvGetLe32(e + kEntryFirstBlock);
        entry.last = NvGetLe32(e + kEntryLastBlock);
        entry.count = NvGetLe32(e + kEntryBlockCount);
        entry.sectors = NvGetLe32(e + kEntrySectors);
        entry.cache = NvGetLe32(e + kEntryCache);
        entry.disk = NvGetLe32(e + kEntryDisk);
        entry.name.assign(reinterpret_cast<const char*>(e + kEntryName), 16);
        entry.name.resize(entry.name.find('\0') == std::string::npos ? 16 : entry.name.find('\0'));
        if (entry.count != 0) {
            uint64_t blocks = j < 2 ? entry.last - entry.first + 1 : entry.count;
            if (position + blocks * blockBytes > bytes.size()) {
                image.error = "entry " + std::to_string(j) + " runs past the end";
                return image;
            }
            for (uint64_t page = 0; page < blocks * image.pagesPerBlock; ++page) {
                const uint8_t* p =
                    bytes.data() + position + page * (image.mainBytes + image.spareBytes);
                entry.main.insert(entry.main.end(), p, p + image.mainBytes);
                for (uint32_t s = 0; s < image.spareBytes; ++s)
                    entry.spareErased = entry.spareErased && p[image.mainBytes + s] == 0xFF;
            }
            position += blocks * blockBytes;
        }
        image.entries.push_back(entry);
    }
    if (position != bytes.size()) {
        image.error = "the file does not end after the last entry";
        return image;
    }
    image.ok = true;
    return image;
}

}  // namespace nandtest
