// Download protocol version 6: the 24-byte command and response records,
// the records carried in their extra bytes, the boot ROM framing of the
// older boot ROMs and the error and memory names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t BROV_V6_COMMAND_SIGNATURE = 0x43565242u;   // "BRVC"
inline constexpr uint32_t BROV_V6_RESPONSE_SIGNATURE = 0x52565242u;  // "BRVR"
inline constexpr uint32_t BROV_V6_PROTOCOL_VERSION = 0x03000005u;

inline constexpr size_t BROV_V6_RECORD_SIZE = 24;
inline constexpr size_t BROV_V6_DEVICE_INFO_SIZE = 40;
inline constexpr size_t BROV_V6_HIDDEN_LAYOUT_SIZE = 44;
inline constexpr size_t BROV_V6_HIDDEN_INFO_SIZE = 88;
inline constexpr size_t BROV_V6_NAND_DISK_INFO_SIZE = 12;
inline constexpr size_t BROV_V6_SDMMC_DISK_INFO_SIZE = 32;
inline constexpr size_t BROV_V6_PARTITION_TABLE_SIZE = 84;
inline constexpr size_t BROV_V6_DUMP_INFO_SIZE = 136;
inline constexpr size_t BROV_V6_SERIAL_SIZE = 32;
inline constexpr size_t BROV_V6_MAX_EXTRA_RSP = 255;
// Largest piece of bulk data in one write or read.
inline constexpr uint32_t BROV_V6_MAX_PIECE = 65536;
inline constexpr uint32_t BROV_V6_SECTOR_SIZE = 512;
// UTF-16 characters of a file-system name, its terminator included.
inline constexpr size_t BROV_V6_NAME_CHARS = 128;

enum : uint16_t {
    BROV_V6_CMD_UBS_PING = 0x0001,
    BROV_V6_CMD_UBS_INITCODE_LOAD = 0x0002,
    BROV_V6_CMD_UBS_ROM_LOAD = 0x0003,
    BROV_V6_CMD_PING = 0x0100,
    BROV_V6_CMD_DEVICE_RESET = 0x0101,
    BROV_V6_CMD_DEVICE_INFO_READ = 0x0103,
    BROV_V6_CMD_SERIALNUMBER_WRITE = 0x0104,
    BROV_V6_CMD_FIRMWARE_WRITE = 0x0105,
    BROV_V6_CMD_SESSION_START = 0x0106,
    BROV_V6_CMD_SESSION_END = 0x0107,
    BROV_V6_CMD_DISK_SELECT = 0x0200,
    BROV_V6_CMD_DISK_INIT = 0x0201,
    BROV_V6_CMD_DISK_INFO_READ = 0x0202,
    BROV_V6_CMD_HIDDEN_INFO_READ = 0x0210,
    BROV_V6_CMD_HIDDEN_WRITE = 0x0212,
    BROV_V6_CMD_HIDDEN_ROAREA_WRITE = 0x0214,
    BROV_V6_CMD_DATA_PARTITION = 0x0220,
    BROV_V6_CMD_DISK_READ = 0x0221,
    BROV_V6_CMD_DISK_WRITE = 0x0222,
    BROV_V6_CMD_DATA_IMAGE_WRITE = 0x0223,
    BROV_V6_CMD_FS_MOUNT = 0x0230,
    BROV_V6_CMD_FS_MAKEDIR = 0x0232,
    BROV_V6_CMD_FS_CHANGEDIR = 0x0233,
    BROV_V6_CMD_FS_FILEWRITE = 0x0234,
    BROV_V6_CMD_DUMP_INFO_READ = 0x0240,
    BROV_V6_CMD_DUMP_BLOCK_READ = 0x0241,
};

enum : uint8_t {
    BROV_V6_ACK_REFUSED = 0,
    BROV_V6_ACK_DONE = 1,
    BROV_V6_ACK_CONTINUE = 2,
};

// Disk types of the device information.
enum : uint32_t {
    BROV_V6_DISK_NONE = 0,
    BROV_V6_DISK_HDD = 1,
    BROV_V6_DISK_MMC = 2,
    BROV_V6_DISK_UHP = 3,
    BROV_V6_DISK_NAND = 4,
    BROV_V6_DISK_OMNIDISK = 5,
    BROV_V6_DISK_NOR = 6,
    BROV_V6_DISK_SFLASH = 7,
};

struct BROV_V6_COMMAND_T {
    uint32_t Signature = BROV_V6_COMMAND_SIGNATURE;
    uint16_t CmdType = 0;
    uint16_t ExtraCmdSize = 0;
    uint32_t DataSize = 0;
    uint32_t Param0 = 0;
    uint32_t Param1 = 0;
    uint32_t Param2 = 0;
};

struct BROV_V6_RESPONSE_T {
    uint32_t Signature = BROV_V6_RESPONSE_SIGNATURE;
    uint16_t CmdType = 0;
    uint8_t AckType = 0;
    uint8_t ExtraRspSize = 0;
    uint32_t DataSize = 0;
    uint32_t Param0 = 0;
    uint32_t Param1 = 0;
    uint32_t Param2 = 0;
};

struct BROV_V6_DEVICE_INFO_T {
    uint32_t DefaultDisk = BROV_V6_DISK_NONE;
    uint32_t SerialStatus = 0;
    std::array<char, BROV_V6_SERIAL_SIZE> SerialNumber{};  // not terminated
};

struct BROV_V6_HIDDEN_LAYOUT_T {
    uint32_t HiddenAreaPageSize = 0;
    uint32_t MultiHiddenArea = 0;
    std::array<uint32_t, 8> MultiHiddenAreaPageSize{};
    uint32_t ROArea = 0;
};

struct BROV_V6_NAND_DISK_INFO_T {
    uint32_t BootMB = 0;
    uint32_t NandMB = 0;
    uint32_t HiddenSystemMB = 0;
};

struct BROV_V6_SDMMC_DISK_INFO_T {
    uint32_t TotalSectors = 0;
    uint32_t BootSectors = 0;
    uint32_t HiddenAreaNum = 0;
    std::array<uint32_t, 4> HiddenAreaSectorSize{};
    uint32_t SectorSize = BROV_V6_SECTOR_SIZE;
};

struct BROV_V6_PARTITION_ENTRY_T {
    uint32_t SizeKB = 0;  // 0 in the last used entry: the rest of the disk
    uint32_t Format = 0;  // 1: FAT with the label
    std::array<char, 11> Label{};
};

struct BROV_V6_PARTITION_TABLE_T {
    uint32_t Count = 0;
    std::array<BROV_V6_PARTITION_ENTRY_T, 4> Entries{};
};

// The fields of the dump information the PC uses; the rest stays verbatim.
struct BROV_V6_DUMP_GEOMETRY_T {
    uint32_t Media = 0;
    uint16_t BlocksPerMedium = 0;
    uint16_t PagesPerBlock = 0;
    uint16_t DataBytes = 0;
    uint16_t SpareBytes = 0;
    // Can pass 32 bits: 65535 pages of 65535 + 65535 bytes.
    uint64_t BlockBytes() const {
        return uint64_t(PagesPerBlock) * (uint64_t(DataBytes) + SpareBytes);
    }
};

using BrovV6Record = std::array<uint8_t, BROV_V6_RECORD_SIZE>;

BrovV6Record PackV6Command(const BROV_V6_COMMAND_T& command);
BROV_V6_COMMAND_T UnpackV6Command(const uint8_t* bytes);
BrovV6Record PackV6Response(const BROV_V6_RESPONSE_T& response);
BROV_V6_RESPONSE_T UnpackV6Response(const uint8_t* bytes);
std::array<uint8_t, BROV_V6_DEVICE_INFO_SIZE> PackV6DeviceInfo(const BROV_V6_DEVICE_INFO_T& info);
BROV_V6_DEVICE_INFO_T UnpackV6DeviceInfo(const uint8_t* bytes);
std::array<uint8_t, BROV_V6_HIDDEN_LAYOUT_SIZE> PackV6HiddenLayout(
    const BROV_V6_HIDDEN_LAYOUT_T& layout);
BROV_V6_HIDDEN_LAYOUT_T UnpackV6HiddenLayout(const uint8_t* bytes);
std::array<uint8_t, BROV_V6_NAND_DISK_INFO_SIZE> PackV6NandDiskInfo(
    const BROV_V6_NAND_DISK_INFO_T& info);
BROV_V6_NAND_DISK_INFO_T UnpackV6NandDiskInfo(const uint8_t* bytes);
std::array<uint8_t, BROV_V6_SDMMC_DISK_INFO_SIZE> PackV6SdmmcDiskInfo(
    const BROV_V6_SDMMC_DISK_INFO_T& info);
BROV_V6_SDMMC_DISK_INFO_T UnpackV6SdmmcDiskInfo(const uint8_t* bytes);
std::array<uint8_t, BROV_V6_PARTITION_TABLE_SIZE> PackV6PartitionTable(
    const BROV_V6_PARTITION_TABLE_T& table);
BROV_V6_PARTITION_TABLE_T UnpackV6PartitionTable(const uint8_t* bytes);
// Reads the used fields of a BROV_V6_DUMP_INFO_SIZE-byte record.
BROV_V6_DUMP_GEOMETRY_T V6DumpGeometry(const uint8_t* bytes);
// A dump information record carrying the geometry, other bytes zero.
std::array<uint8_t, BROV_V6_DUMP_INFO_SIZE> PackV6DumpInfo(const BROV_V6_DUMP_GEOMETRY_T& geometry);

// The boot ROM load of the older ROMs: the 64-byte framing, with header
// bytes 12-15 zero for CPU type 3 and the load address for the others.
std::vector<uint8_t> BrovV6FrameBootRom(const uint8_t* image, uint32_t length, uint32_t loadAddress,
                                        int cpuType);

// A file-system name as sent: UTF-16LE characters and their terminating
// zero. UTF-8 input; false (and *chars set to what it needs) when the name
// is not valid UTF-8 or needs more than 127 characters.
bool BrovV6Utf16Name(const std::string& name, std::vector<uint8_t>* bytes, size_t* chars);
// The inverse, for the device side; stops at the first zero character. A
// lone surrogate becomes U+FFFD, so the text is always valid UTF-8.
std::string BrovV6NameFromUtf16(const uint8_t* bytes, size_t length);

// Name of an error code of this protocol, or "0x%.8X".
std::string BrovV6ErrorName(uint32_t code);
// Target memory names: 1 "NAND" ... 6 "HDD", else "Unknown".
std::string BrovV6MemoryName(uint32_t type);
