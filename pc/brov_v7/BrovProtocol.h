// Download protocol version 7: command and response records, the device
// information record, the dump geometry, the boot ROM load framing and the
// error names. Every record is read and written field by field, little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "NvByteOrder.h"

inline constexpr uint32_t BROV_COMMAND_SIGNATURE = 0x43565242u;   // "BRVC"
inline constexpr uint32_t BROV_RESPONSE_SIGNATURE = 0x52565242u;  // "BRVR"
inline constexpr uint32_t BROV_PROTOCOL_VERSION = 0x07000000u;

inline constexpr size_t BROV_COMMAND_SIZE = 32;
inline constexpr size_t BROV_RESPONSE_SIZE = 24;
inline constexpr size_t BROV_DEVICE_INFO_SIZE = 436;
inline constexpr size_t BROV_DUMP_INFO_SIZE = 10;
inline constexpr size_t BROV_AREA_NAME_SIZE = 16;
inline constexpr size_t BROV_SERIAL_SIZE = 32;
inline constexpr size_t BROV_DISK_COUNT = 20;
inline constexpr uint32_t BROV_SECTOR_SIZE = 512;
// Largest piece of bulk data in one write or read.
inline constexpr uint32_t BROV_MAX_PIECE = 32768;

enum : uint16_t {
    BROV_CMD_UBS_PING = 0x0001,
    BROV_CMD_UBS_INITCODE_LOAD = 0x0002,
    BROV_CMD_UBS_ROM_LOAD = 0x0003,
    BROV_CMD_DEVICE_PING = 0x0101,
    BROV_CMD_DEVICE_INIT = 0x0102,
    BROV_CMD_DEVICE_INFO_READ = 0x0103,
    BROV_CMD_DEVICE_SESSION_START = 0x0104,
    BROV_CMD_DEVICE_SESSION_END = 0x0105,
    BROV_CMD_DEVICE_SERIALNUMBER_WRITE = 0x0106,
    BROV_CMD_DEVICE_FIRMWARE_WRITE = 0x0107,
    BROV_CMD_AREA_WRITE = 0x0201,
    BROV_CMD_AREA_CALC_CRC = 0x0203,
    BROV_CMD_DUMP_INFO_READ = 0x0300,
    BROV_CMD_DUMP_BLOCK_READ = 0x0301,
    BROV_CMD_DUMP_BLOCK_WRITE = 0x0302,
    BROV_CMD_PART_BIN_WRITE = 0x1001,
};

enum : uint8_t {
    BROV_ACK_REFUSED = 0,
    BROV_ACK_DONE = 1,
    BROV_ACK_CONTINUE = 2,
};

// Response fields that must be zero on AckType 1 and 2.
enum : uint32_t {
    BROV_CHECK_DATASIZE = 1u << 0,
    BROV_CHECK_PARAM0 = 1u << 1,
    BROV_CHECK_PARAM1 = 1u << 2,
    BROV_CHECK_PARAM2 = 1u << 3,
    BROV_CHECK_NORMAL = 15,
};

// Flags of BROV_CMD_DEVICE_INIT.
enum : uint32_t {
    BROV_INIT_LOW_FORMAT = 1u << 0,
    BROV_INIT_DUMP = 2,
    BROV_INIT_UPDATE = 1u << 2,
    BROV_INIT_LOW_FORMAT2 = 1u << 3,
};

// Target memories of a refused firmware write (Param1).
enum : uint32_t {
    BROV_MEMORY_HDD = 1,
    BROV_MEMORY_MMC = 2,
    BROV_MEMORY_UHP = 3,
    BROV_MEMORY_NAND = 4,
    BROV_MEMORY_OMNIDISK = 5,
    BROV_MEMORY_NOR = 6,
    BROV_MEMORY_SFLASH = 7,
};

struct BROV_COMMAND_T {
    uint32_t Signature = BROV_COMMAND_SIGNATURE;
    uint16_t CmdType = 0;
    uint16_t Reserved = 0;
    uint32_t DataSize = 0;
    uint32_t Param0 = 0;
    uint32_t Param1 = 0;
    uint32_t Param2 = 0;
    uint32_t Param3 = 0;
    uint32_t Param4 = 0;
};

struct BROV_RESPONSE_T {
    uint32_t Signature = BROV_RESPONSE_SIGNATURE;
    uint16_t CmdType = 0;
    uint8_t AckType = 0;
    uint8_t Reserved = 0;
    uint32_t DataSize = 0;
    uint32_t Param0 = 0;
    uint32_t Param1 = 0;
    uint32_t Param2 = 0;
};

// Serial status of the device information.
enum : uint32_t {
    BROV_SN_NOT_EXIST = 0,
    BROV_SN_VALID_16 = 1,
    BROV_SN_INVALID_16 = 2,
    BROV_SN_VALID_32 = 3,
    BROV_SN_INVALID_32 = 4,
};

struct BROV_DISK_ENTRY_T {
    uint32_t Sectors = 0;
    std::array<char, BROV_AREA_NAME_SIZE> Name{};  // zero padded, not terminated at 16
};

struct BROV_DEVICE_INFO_T {
    uint32_t SerialStatus = BROV_SN_NOT_EXIST;
    std::array<char, BROV_SERIAL_SIZE> SerialNumber{};
    std::array<BROV_DISK_ENTRY_T, BROV_DISK_COUNT> Disks{};
};

// Five 16-bit words of the dump geometry.
struct BROV_DUMP_INFO_T {
    uint16_t BlocksPerUnit = 0;  // W0
    uint16_t PagesPerBlock = 0;  // W1
    uint16_t MainBytes = 0;      // W2
    uint16_t SpareBytes = 0;     // W3
    uint16_t Units = 0;          // W4

    uint32_t BlockBytes() const {
        return uint32_t(PagesPerBlock) * (uint32_t(MainBytes) + SpareBytes);
    }
    uint64_t TotalBytes() const {
        return uint64_t(BlockBytes()) * (uint32_t(BlocksPerUnit) * uint32_t(Units));
    }
};

// Boot ROM load framing: a 64-byte header, then 64-byte blocks, no response.
inline constexpr size_t BROV_BOOTROM_FRAME = 64;
inline constexpr uint32_t BROV_BOOTROM_MAGIC = 0xF0000000u;

struct BROV_BOOTROM_HEADER_T {
    uint32_t Magic = BROV_BOOTROM_MAGIC;
    uint32_t Blocks = 0;
    uint32_t LoadAddress = 0;
    uint32_t LoadAddress2 = 0;
};

inline uint32_t BrovBootRomBlocks(uint32_t imageLength) {
    return uint32_t((uint64_t(imageLength) + 63) / 64);
}
// The whole load as written: the header, then the image in 64-byte blocks,
// the last one padded with zero bytes. Each 64 bytes is one write.
std::vector<uint8_t> BrovFrameBootRom(const uint8_t* image, uint32_t length, uint32_t loadAddress);

std::array<uint8_t, BROV_COMMAND_SIZE> PackCommand(const BROV_COMMAND_T& command);
BROV_COMMAND_T UnpackCommand(const uint8_t* bytes);  // BROV_COMMAND_SIZE bytes
std::array<uint8_t, BROV_RESPONSE_SIZE> PackResponse(const BROV_RESPONSE_T& response);
BROV_RESPONSE_T UnpackResponse(const uint8_t* bytes);  // BROV_RESPONSE_SIZE bytes
std::array<uint8_t, BROV_DEVICE_INFO_SIZE> PackDeviceInfo(const BROV_DEVICE_INFO_T& info);
BROV_DEVICE_INFO_T UnpackDeviceInfo(const uint8_t* bytes);  // BROV_DEVICE_INFO_SIZE bytes
std::array<uint8_t, BROV_DUMP_INFO_SIZE> PackDumpInfo(const BROV_DUMP_INFO_T& info);
BROV_DUMP_INFO_T UnpackDumpInfo(const uint8_t* bytes);  // BROV_DUMP_INFO_SIZE bytes
std::array<uint8_t, BROV_BOOTROM_FRAME> PackBootRomHeader(const BROV_BOOTROM_HEADER_T& header);
BROV_BOOTROM_HEADER_T UnpackBootRomHeader(const uint8_t* bytes);  // BROV_BOOTROM_FRAME bytes

// Area name as sent: at most 16 characters, zero padded, no terminator at 16.
std::array<uint8_t, BROV_AREA_NAME_SIZE> BrovAreaName(std::string_view name);
// Text of a fixed name field, up to its first zero byte.
std::string BrovFieldText(const char* field, size_t width);

// Name of an error code, or "0x%.8X".
std::string GetErrorName(uint32_t code);
// The name table, for tests of its keys.
struct BrovErrorName {
    uint32_t code;
    const char* name;
};
const BrovErrorName* BrovErrorNames(size_t* count);
