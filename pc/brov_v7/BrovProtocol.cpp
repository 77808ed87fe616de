#include "BrovProtocol.h"

#include <cstdio>
#include <cstring>
#include <iterator>

std::array<uint8_t, BROV_COMMAND_SIZE> PackCommand(const BROV_COMMAND_T& c)
{
    std::array<uint8_t, BROV_COMMAND_SIZE> b{};
    NvPutLe32(&b[0], c.Signature);
    NvPutLe16(&b[4], c.CmdType);
    NvPutLe16(&b[6], c.Reserved);
    NvPutLe32(&b[8], c.DataSize);
    NvPutLe32(&b[12], c.Param0);
    NvPutLe32(&b[16], c.Param1);
    NvPutLe32(&b[20], c.Param2);
    NvPutLe32(&b[24], c.Param3);
    NvPutLe32(&b[28], c.Param4);
    return b;
}

BROV_COMMAND_T UnpackCommand(const uint8_t* b)
{
    BROV_COMMAND_T c;
    c.Signature = NvGetLe32(b);
    c.CmdType = NvGetLe16(b + 4);
    c.Reserved = NvGetLe16(b + 6);
    c.DataSize = NvGetLe32(b + 8);
    c.Param0 = NvGetLe32(b + 12);
    c.Param1 = NvGetLe32(b + 16);
    c.Param2 = NvGetLe32(b + 20);
    c.Param3 = NvGetLe32(b + 24);
    c.Param4 = NvGetLe32(b + 28);
    return c;
}

std::array<uint8_t, BROV_RESPONSE_SIZE> PackResponse(const BROV_RESPONSE_T& r)
{
    std::array<uint8_t, BROV_RESPONSE_SIZE> b{};
    NvPutLe32(&b[0], r.Signature);
    NvPutLe16(&b[4], r.CmdType);
    b[6] = r.AckType;
    b[7] = r.Reserved;
    NvPutLe32(&b[8], r.DataSize);
    NvPutLe32(&b[12], r.Param0);
    NvPutLe32(&b[16], r.Param1);
    NvPutLe32(&b[20], r.Param2);
    return b;
}

BROV_RESPONSE_T UnpackResponse(const uint8_t* b)
{
    BROV_RESPONSE_T r;
    r.Signature = NvGetLe32(b);
    r.CmdType = NvGetLe16(b + 4);
    r.AckType = b[6];
    r.Reserved = b[7];
    r.DataSize = NvGetLe32(b + 8);
    r.Param0 = NvGetLe32(b + 12);
    r.Param1 = NvGetLe32(b + 16);
    r.Param2 = NvGetLe32(b + 20);
    return r;
}

std::array<uint8_t, BROV_DEVICE_INFO_SIZE> PackDeviceInfo(const BROV_DEVICE_INFO_T& info)
{
    std::array<uint8_t, BROV_DEVICE_INFO_SIZE> b{};
    NvPutLe32(&b[0], info.SerialStatus);
    std::memcpy(&b[4], info.SerialNumber.data(), BROV_SERIAL_SIZE);
    for (size_t i = 0; i < BROV_DISK_COUNT; ++i) {
        uint8_t* entry = &b[36 + 20 * i];
        NvPutLe32(entry, info.Disks[i].Sectors);
        std::memcpy(entry + 4, info.Disks[i].Name.data(), BROV_AREA_NAME_SIZE);
    }
    return b;
}

BROV_DEVICE_INFO_T UnpackDeviceInfo(const uint8_t* b)
{
    BROV_DEVICE_INFO_T info;
    info.SerialStatus = NvGetLe32(b);
    std::memcpy(info.SerialNumber.data(), b + 4, BROV_SERIAL_SIZE);
    for (size_t i = 0; i < BROV_DISK_COUNT; ++i) {
        const uint8_t* entry = b + 36 + 20 * i;
        info.Disks[i].Sectors = NvGetLe32(entry);
        std::memcpy(info.Disks[i].Name.data(), entry + 4, BROV_AREA_NAME_SIZE);
    }
    return info;
}

std::array<uint8_t, BROV_DUMP_INFO_SIZE> PackDumpInfo(const BROV_DUMP_INFO_T& d)
{
    std::array<uint8_t, BROV_DUMP_INFO_SIZE> b{};
    NvPutLe16(&b[0], d.BlocksPerUnit);
    NvPutLe16(&b[2], d.PagesPerBlock);
    NvPutLe16(&b[4], d.MainBytes);
    NvPutLe16(&b[6], d.SpareBytes);
    NvPutLe16(&b[8], d.Units);
    return b;
}

BROV_DUMP_INFO_T UnpackDumpInfo(const uint8_t* b)
{
    BROV_DUMP_INFO_T d;
    d.BlocksPerUnit = NvGetLe16(b);
    d.PagesPerBlock = NvGetLe16(b + 2);
    d.MainBytes = NvGetLe16(b + 4);
    d.SpareBytes = NvGetLe16(b + 6);
    d.Units = NvGetLe16(b + 8);
    return d;
}

std::array<uint8_t, BROV_BOOTROM_FRAME> PackBootRomHeader(const BROV_BOOTROM_HEADER_T& h)
{
    std::array<uint8_t, BROV_BOOTROM_FRAME> b{};
    NvPutLe32(&b[0], h.Magic);
    NvPutLe32(&b[4], h.Blocks);
    NvPutLe32(&b[8], h.LoadAddress);
    NvPutLe32(&b[12], h.LoadAddress2);
    return b;
}

BROV_BOOTROM_HEADER_T UnpackBootRomHeader(const uint8_t* b)
{
    BROV_BOOTROM_HEADER_T h;
    h.Magic = NvGetLe32(b);
    h.Blocks = NvGetLe32(b + 4);
    h.LoadAddress = NvGetLe32(b + 8);
    h.LoadAddress2 = NvGetLe32(b + 12);
    return h;
}

std::vector<uint8_t> BrovFrameBootRom(const uint8_t* image, uint32_t length, uint32_t loadAddress)
{
    BROV_BOOTROM_HEADER_T header;
    header.Blocks = BrovBootRomBlocks(length);
    header.LoadAddress = header.LoadAddress2 = loadAddress;
    const auto head = PackBootRomHeader(header);
    std::vector<uint8_t> frames(BROV_BOOTROM_FRAME * (size_t(header.Blocks) + 1), 0);
    std::memcpy(frames.data(), head.data(), head.size());
    if (length != 0)
        std::memcpy(frames.data() + BROV_BOOTROM_FRAME, image, length);
    return frames;
}

std::array<uint8_t, BROV_AREA_NAME_SIZE> BrovAreaName(std::string_view name)
{
    std::array<uint8_t, BROV_AREA_NAME_SIZE> b{};
    const size_t n = name.size() < BROV_AREA_NAME_SIZE ? name.size() : BROV_AREA_NAME_SIZE;
    std::memcpy(b.data(), name.data(), n);
    return b;
}

std::string BrovFieldText(const char* field, size_t width)
{
    size_t n = 0;
    while (n < width && field[n] != '\0')
        ++n;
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

} // namespace

const BrovErrorName* BrovErrorNames(size_t* count)
{
    *count = std::size(kErrorNames);
    return kErrorNames;
}

std::string GetErrorName(uint32_t code)
{
    for (const BrovErrorName& e : kErrorNames)
        if (e.code == code)
            return e.name;
    char text[16];
    std::snprintf(text, sizeof text, "0x%.8X", code);
    return text;
}
