// The NAND library's interface and the layout of its complete NAND image, as
// the wrapper, the download session and the tests read them.
//
// Complete image: a 2112-byte header, the partition table record, then each
// partition's blocks, every page written as its main bytes followed by its
// spare bytes (0xFF).
#pragma once

#include <cstdint>

namespace nandimage {

inline constexpr uint32_t kConfigSize = 332;
inline constexpr uint32_t kHeaderSize = 2112;
inline constexpr uint32_t kTableSize = 133056;
inline constexpr uint32_t kTableEntries = 13;
inline constexpr uint32_t kTableEntrySize = 44;
inline constexpr uint32_t kTableFirstEntry = 260;
inline constexpr uint32_t kMaxHiddenDisks = 10;  // entries 3..12 of the table
inline constexpr uint32_t kSectorSize = 512;

// Header words (little endian).
inline constexpr uint32_t kHeaderTablePosition = 0;   // u32
inline constexpr uint32_t kHeaderFirstPartition = 4;  // u32
inline constexpr uint32_t kHeaderMagic = 8;           // 8 bytes "KVN NAND"
inline constexpr uint32_t kHeaderRomSize = 16;        // u32, bytes of the boot ROM in "1st BOOT"
inline constexpr uint32_t kHeaderTotalBlocks = 20;    // u32
inline constexpr uint32_t kHeaderChipIds = 24;        // 6 x u16
inline constexpr uint32_t kHeaderPagesPerBlock = 50;  // u16
inline constexpr uint32_t kHeaderMainBytes = 52;      // u16
inline constexpr uint32_t kHeaderSpareBytes = 54;     // u16
inline constexpr char kMagic[] = "KVN NAND";

// Table entry fields, from the entry's start (u32 unless said).
inline constexpr uint32_t kEntryFirstBlock = 0;
inline constexpr uint32_t kEntryLastBlock = 4;
inline constexpr uint32_t kEntryBlockCount = 8;  // blocks in the image; 0: entry not in the image
inline constexpr uint32_t kEntrySectors = 12;    // the disk's size in sectors
inline constexpr uint32_t kEntryCache = 16;      // cache number
inline constexpr uint32_t kEntryDisk =
    20;  // disk index of WriteSector, 0xFFFFFFFF for the boot copies
inline constexpr uint32_t kEntryFlags = 24;  // 0
inline constexpr uint32_t kEntryName = 28;   // 16 bytes
// Entry 0 and 1: the two copies of the boot area ("1st BOOT", "2nd BOOT");
// entry 2: the normal disk; entries 3 to 12: hidden disks 0 to 9.
inline constexpr uint32_t kEntryNormalDisk = 2;

// Entry points, looked up by these names.
using SimpleInitFn = int (*)(const uint8_t* config);
using GetPriPartitionSizeFn = uint32_t (*)();
using InitFn = int (*)(int handle, const uint8_t* config);
using WriteFirmwareFn = int (*)(uint32_t size, const uint8_t* data);
using WriteSectorFn = int (*)(int disk, int zero, uint32_t start, uint32_t count,
                              const uint8_t* data);
using MakeTotalImageFn = int (*)(int handle, int mode);
using GetRomSizeFn = uint32_t (*)(int handle);
using BootRomParserFn = int (*)(int handle, uint8_t* buffer);

}  // namespace nandimage
