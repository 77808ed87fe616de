#include "BrovProtocol.h"

#include "NvLeFields.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Each record's fields, once for packing and unpacking.
const auto kCommandFields = [](const auto& io, auto& c) {
    io(0, c.Signature);
    io(4, c.CmdType);
    io(6, c.Reserved);
    io(8, c.DataSize);
    io(12, c.Param0);
    io(16, c.Param1);
    io(20, c.Param2);
    io(24, c.Param3);
    io(28, c.Param4);
};

const auto kResponseFields = [](const auto& io, auto& r) {
    io(0, r.Signature);
    io(4, r.CmdType);
    io(6, r.AckType);
    io(7, r.Reserved);
    io(8, r.DataSize);
    io(12, r.Param0);
    io(16, r.Param1);
    io(20, r.Param2);
};

const auto kDeviceInfoFields = [](const auto& io, auto& info) {
    io(0, info.SerialStatus);
    io(4, info.SerialNumber);
    for (size_t i = 0; i < BROV_DISK_COUNT; ++i) {
        io(36 + 20 * i, info.Disks[i].Sectors);
        io(40 + 20 * i, info.Disks[i].Name);
    }
};

const auto kDumpInfoFields = [](const auto& io, auto& d) {
    io(0, d.BlocksPerUnit);
    io(2, d.PagesPerBlock);
    io(4, d.MainBytes);
    io(6, d.SpareBytes);
    io(8, d.Units);
};

const auto kBootRomHeaderFields = [](const auto& io, auto& h) {
    io(0, h.Magic);
    io(4, h.Blocks);
    io(8, h.LoadAddress);
    io(12, h.LoadAddress2);
};

}  // namespace

std::array<uint8_t, BROV_COMMAND_SIZE> PackCommand(const BROV_COMMAND_T& c) {
    return NvPackFields<BROV_COMMAND_SIZE>(c, kCommandFields);
}

BROV_COMMAND_T UnpackCommand(const uint8_t* b) {
    return NvUnpackFields<BROV_COMMAND_T>(b, kCommandFields);
}

std::array<uint8_t, BROV_RESPONSE_SIZE> PackResponse(const BROV_RESPONSE_T& r) {
    return NvPackFields<BROV_RESPONSE_SIZE>(r, kResponseFields);
}

BROV_RESPONSE_T UnpackResponse(const uint8_t* b) {
    return NvUnpackFields<BROV_RESPONSE_T>(b, kResponseFields);
}

std::array<uint8_t, BROV_DEVICE_INFO_SIZE> PackDeviceInfo(const BROV_DEVICE_INFO_T& info) {
    return NvPackFields<BROV_DEVICE_INFO_SIZE>(info, kDeviceInfoFields);
}

BROV_DEVICE_INFO_T UnpackDeviceInfo(const uint8_t* b) {
    return NvUnpackFields<BROV_DEVICE_INFO_T>(b, kDeviceInfoFields);
}

std::array<uint8_t, BROV_DUMP_INFO_SIZE> PackDumpInfo(const BROV_DUMP_INFO_T& d) {
    return NvPackFields<BROV_DUMP_INFO_SIZE>(d, kDumpInfoFields);
}

BROV_DUMP_INFO_T UnpackDumpInfo(const uint8_t* b) {
    return NvUnpackFields<BROV_DUMP_INFO_T>(b, kDumpInfoFields);
}

std::array<uint8_t, BROV_BOOTROM_FRAME> PackBootRomHeader(const BROV_BOOTROM_HEADER_T& h) {
    return NvPackFields<BROV_BOOTROM_FRAME>(h, kBootRomHeaderFields);
}

BROV_BOOTROM_HEADER_T UnpackBootRomHeader(const uint8_t* b) {
    return NvUnpackFields<BROV_BOOTROM_HEADER_T>(b, kBootRomHeaderFields);
}

std::vector<uint8_t> BrovFrameBootRom(const uint8_t* image, uint32_t length, uint32_t loadAddress) {
    BROV_BOOTROM_HEADER_T header;
    header.Blocks = BrovBootRomBlocks(length);
    header.LoadAddress = header.LoadAddress2 = loadAddress;
    const auto head = PackBootRomHeader(header);
    std::vector<uint8_t> frames(BROV_BOOTROM_FRAME * (size_t(header.Blocks) + 1), 0);
    std::memcpy(frames.data(), head.data(), head.size());
    if (length != 0) std::memcpy(frames.data() + BROV_BOOTROM_FRAME, image, length);
    return frames;
}

std::array<uint8_t, BROV_AREA_NAME_SIZE> BrovAreaName(std::string_view name) {
    std::array<uint8_t, BROV_AREA_NAME_SIZE> b{};
    const size_t n = name.size() < BROV_AREA_NAME_SIZE ? name.size() : BROV_AREA_NAME_SIZE;
    std::memcpy(b.data(), name.data(), n);
    return b;
}

std::string BrovFieldText(const char* field, size_t width) {
    size_t n = 0;
    while (n < width && field[n] != '\0') ++n;
    return std::string(field, n);
}

namespace {

const BrovErrorName kErrorNames[] = {
    {0x00001000, "ERR_FWUG_NOT_EXISTMEMORY"},
    {0x00001001, "ERR_FWUG_FAIL_OPENROMFILE"},
    {0x00001002, "ERR_FWUG_FAIL_CLOSEROMFILE"},
    {0x00001003, "ERR_FWUG_FAIL_READROMFILE"},
    {0x00001004, "ERR_FWUG_CANCEL_FWUPGRADE"},
    {0x00001005, "ERR_FWUG_FAIL_BATCHECK"},
    {0x00001006, "ERR_FWUG_FAIL_ROMFILESIZEBIG"},
    {0x00001007, "ERR_FWUG_FAIL_GETGOODBLOCKLIST"},
    {0x00001008, "ERR_FWUG_NOT_EXISTSERIALNUM"},
    {0x00001009, "ERR_FWUG_FAIL_GMCDATAWRITE"},
    {0x0000100A, "ERR_FWUG_FAIL_GMCSPAREWRITE"},
    {0x0000100B, "ERR_FWUG_FAIL_CODEDATAWRITE"},
    {0x0000100C, "ERR_FWUG_FAIL_CODESPAREWRITE"},
    {0x0000100D, "ERR_FWUG_FAIL_MCDATAWRITE"},
    {0x0000100E, "ERR_FWUG_FAIL_MCSPAREWRITE"},
    {0x0000100F, "ERR_FWUG_FAIL_FWUPGRADE"},
    {0x00001010, "ERR_FWUG_FAIL_CHECK_TFLASH"},
    {0x00001011, "ERR_FWUG_FAIL_SCAN_TFLASH"},
    {0x00001012, "ERR_FWUG_FAIL_CODEWRITETFLASH"},
    {0x00001013, "ERR_FWUG_FAIL_CODEREADTFLASH"},
    {0x00001014, "ERR_FWUG_FAIL_HEADERWRITETFLASH"},
    {0x00001015, "ERR_FWUG_FAIL_HEADERREADTFLASH"},
    {0x00001016, "ERR_FWUG_FAIL"},
    {0x0C000000, "ERR_FWUG_NAND_WRONG_PARAMETER"},
    {0x0C000001, "ERR_FWUG_NAND_FAILED_GET_INFO_GMC"},
    {0x0C000002, "ERR_FWUG_NAND_FAILED_GET_SDCFG_FROM_MC"},
    {0x0C000003, "ERR_FWUG_NAND_FAILED_READY_NB_AREA"},
    {0x0C000004, "ERR_FWUG_NAND_FAILED_COPY_IMAGE"},
    {0x0C000005, "ERR_FWUG_NAND_FAILED_SET_START_ADDRESS_IN_GMC"},
    {0x0C000006, "ERR_FWUG_NAND_FAILED_WRITE_MASTER_CLUSTER"},
    {0x0C000007, "ERR_FWUG_NAND_FAILED_ROMFILESIZE_OVER"},
    {0x0C000008, "ERR_FWUG_NAND_FAILED_CHECK_CRC_ROMCODE"},
    {0x0C000009, "ERR_FWUG_NAND_FAILED_WRITE_CODE_DATA"},
    {0x0C00000A, "ERR_FWUG_NAND_FAILED_WRITE_MC_DATA"},
    {0x0C00000B, "ERR_FWUG_NAND_FAILED_WRITE_GMC_DATA"},
    {0x10000000, "ERR_BROV_DRV_WRONG_PARAMETER"},
    {0x10000001, "ERR_BROV_DRV_IOCTRL_DEV_INITIALIZE"},
    {0x10000002, "ERR_BROV_DRV_AREA_WRITE_COMPARE"},
    {0x10000003, "ERR_BROV_DRV_RESET_NOT_SUPPORT"},
    {0x10000004, "ERR_BROV_DRV_INSUFFICIENT_MEMORY"},
    {0x10000005, "ERR_BROV_DRV_AREA_WRITE"},
    {0x10000006, "ERR_BROV_DRV_AREA_READ"},
    {0xF0000000, "ERR_BROV_UBS_INITCODE_SIZE_BIG"},
    {0xF0000001, "ERR_BROV_UBS_ROM_LOAD_CRC_ERROR"},
};

}  // namespace

const BrovErrorName* BrovErrorNames(size_t* count) {
    *count = std::size(kErrorNames);
    return kErrorNames;
}

std::string GetErrorName(uint32_t code) {
    for (const BrovErrorName& e : kErrorNames)
        if (e.code == code) return e.name;
    char text[16];
    std::snprintf(text, sizeof text, "0x%.8X", code);
    return text;
}
