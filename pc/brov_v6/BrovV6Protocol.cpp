#include "BrovV6Protocol.h"

#include "BrovProtocol.h"

#include <cstdio>
#include <cstring>

BrovV6Record PackV6Command(const BROV_V6_COMMAND_T& c)
{
    BrovV6Record b{};
    NvPutLe32(&b[0], c.Signature);
    NvPutLe16(&b[4], c.CmdType);
    NvPutLe16(&b[6], c.ExtraCmdSize);
    NvPutLe32(&b[8], c.DataSize);
    NvPutLe32(&b[12], c.Param0);
    NvPutLe32(&b[16], c.Param1);
    NvPutLe32(&b[20], c.Param2);
    return b;
}

BROV_V6_COMMAND_T UnpackV6Command(const uint8_t* b)
{
    BROV_V6_COMMAND_T c;
    c.Signature = NvGetLe32(b);
    c.CmdType = NvGetLe16(b + 4);
    c.ExtraCmdSize = NvGetLe16(b + 6);
    c.DataSize = NvGetLe32(b + 8);
    c.Param0 = NvGetLe32(b + 12);
    c.Param1 = NvGetLe32(b + 16);
    c.Param2 = NvGetLe32(b + 20);
    return c;
}

BrovV6Record PackV6Response(const BROV_V6_RESPONSE_T& r)
{
    BrovV6Record b{};
    NvPutLe32(&b[0], r.Signature);
    NvPutLe16(&b[4], r.CmdType);
    b[6] = r.AckType;
    b[7] = r.ExtraRspSize;
    NvPutLe32(&b[8], r.DataSize);
    NvPutLe32(&b[12], r.Param0);
    NvPutLe32(&b[16], r.Param1);
    NvPutLe32(&b[20], r.Param2);
    return b;
}

BROV_V6_RESPONSE_T UnpackV6Response(const uint8_t* b)
{
    BROV_V6_RESPONSE_T r;
    r.Signature = NvGetLe32(b);
    r.CmdType = NvGetLe16(b + 4);
    r.AckType = b[6];
    r.ExtraRspSize = b[7];
    r.DataSize = NvGetLe32(b + 8);
    r.Param0 = NvGetLe32(b + 12);
    r.Param1 = NvGetLe32(b + 16);
    r.Param2 = NvGetLe32(b + 20);
    return r;
}

std::array<uint8_t, BROV_V6_DEVICE_INFO_SIZE> PackV6DeviceInfo(const BROV_V6_DEVICE_INFO_T& info)
{
    std::array<uint8_t, BROV_V6_DEVICE_INFO_SIZE> b{};
    NvPutLe32(&b[0], info.DefaultDisk);
    NvPutLe32(&b[4], info.SerialStatus);
    std::memcpy(&b[8], info.SerialNumber.data(), BROV_V6_SERIAL_SIZE);
    return b;
}

BROV_V6_DEVICE_INFO_T UnpackV6DeviceInfo(const uint8_t* b)
{
    BROV_V6_DEVICE_INFO_T info;
    info.DefaultDisk = NvGetLe32(b);
    info.SerialStatus = NvGetLe32(b + 4);
    std::memcpy(info.SerialNumber.data(), b + 8, BROV_V6_SERIAL_SIZE);
    return info;
}

std::array<uint8_t, BROV_V6_HIDDEN_LAYOUT_SIZE> PackV6HiddenLayout(const BROV_V6_HIDDEN_LAYOUT_T& l)
{
    std::array<uint8_t, BROV_V6_HIDDEN_LAYOUT_SIZE> b{};
    NvPutLe32(&b[0], l.HiddenAreaPageSize);
    NvPutLe32(&b[4], l.MultiHiddenArea);
    for (size_t k = 0; k < 8; ++k)
        NvPutLe32(&b[8 + 4 * k], l.MultiHiddenAreaPageSize[k]);
    NvPutLe32(&b[40], l.ROArea);
    return b;
}

BROV_V6_HIDDEN_LAYOUT_T UnpackV6HiddenLayout(const uint8_t* b)
{
    BROV_V6_HIDDEN_LAYOUT_T l;
    l.HiddenAreaPageSize = NvGetLe32(b);
    l.MultiHiddenArea = NvGetLe32(b + 4);
    for (size_t k = 0; k < 8; ++k)
        l.MultiHiddenAreaPageSize[k] = NvGetLe32(b + 8 + 4 * k);
    l.ROArea = NvGetLe32(b + 40);
    return l;
}

std::array<uint8_t, BROV_V6_NAND_DISK_INFO_SIZE> PackV6NandDiskInfo(const BROV_V6_NAND_DISK_INFO_T& info)
{
    std::array<uint8_t, BROV_V6_NAND_DISK_INFO_SIZE> b{};
    NvPutLe32(&b[0], info.BootMB);
    NvPutLe32(&b[4], info.NandMB);
    NvPutLe32(&b[8], info.HiddenSystemMB);
    return b;
}

BROV_V6_NAND_DISK_INFO_T UnpackV6NandDiskInfo(const uint8_t* b)
{
    return {NvGetLe32(b), NvGetLe32(b + 4), NvGetLe32(b + 8)};
}

std::array<uint8_t, BROV_V6_SDMMC_DISK_INFO_SIZE> PackV6SdmmcDiskInfo(const BROV_V6_SDMMC_DISK_INFO_T& info)
{
    std::array<uint8_t, BROV_V6_SDMMC_DISK_INFO_SIZE> b{};
    NvPutLe32(&b[0], info.TotalSectors);
    NvPutLe32(&b[4], info.BootSectors);
    NvPutLe32(&b[8], info.HiddenAreaNum);
    for (size_t k = 0; k < 4; ++k)
        NvPutLe32(&b[12 + 4 * k], info.HiddenAreaSectorSize[k]);
    NvPutLe32(&b[28], info.SectorSize);
    return b;
}

BROV_V6_SDMMC_DISK_INFO_T UnpackV6SdmmcDiskInfo(const uint8_t* b)
{
    BROV_V6_SDMMC_DISK_INFO_T info;
    info.TotalSectors = NvGetLe32(b);
    info.BootSectors = NvGetLe32(b + 4);
    info.HiddenAreaNum = NvGetLe32(b + 8);
    for (size_t k = 0; k < 4; ++k)
        info.HiddenAreaSectorSize[k] = NvGetLe32(b + 12 + 4 * k);
    info.SectorSize = NvGetLe32(b + 28);
    return info;
}

std::array<uint8_t, BROV_V6_PARTITION_TABLE_SIZE> PackV6PartitionTable(const BROV_V6_PARTITION_TABLE_T& t)
{
    std::array<uint8_t, BROV_V6_PARTITION_TABLE_SIZE> b{};
    NvPutLe32(&b[0], t.Count);
    for (size_t k = 0; k < 4 && k < t.Count; ++k) {
        uint8_t* e = &b[4 + 20 * k];
        NvPutLe32(e, t.Entries[k].SizeKB);
        NvPutLe32(e + 4, t.Entries[k].Format);
        if (t.Entries[k].Format == 1)
            std::memcpy(e + 8, t.Entries[k].Label.data(), 11);
    }
    return b;
}

BROV_V6_PARTITION_TABLE_T UnpackV6PartitionTable(const uint8_t* b)
{
    BROV_V6_PARTITION_TABLE_T t;
    t.Count = NvGetLe32(b);
    for (size_t k = 0; k < 4; ++k) {
        const uint8_t* e = b + 4 + 20 * k;
        t.Entries[k].SizeKB = NvGetLe32(e);
        t.Entries[k].Format = NvGetLe32(e + 4);
        std::memcpy(t.Entries[k].Label.data(), e + 8, 11);
    }
    return t;
}

BROV_V6_DUMP_GEOMETRY_T V6DumpGeometry(const uint8_t* b)
{
    BROV_V6_DUMP_GEOMETRY_T g;
    g.Media = NvGetLe32(b + 16);
    g.BlocksPerMedium = NvGetLe16(b + 128);
    g.PagesPerBlock = NvGetLe16(b + 130);
    g.DataBytes = NvGetLe16(b + 132);
    g.SpareBytes = NvGetLe16(b + 134);
    return g;
}

std::array<uint8_t, BROV_V6_DUMP_INFO_SIZE> PackV6DumpInfo(const BROV_V6_DUMP_GEOMETRY_T& g)
{
    std::array<uint8_t, BROV_V6_DUMP_INFO_SIZE> b{};
    NvPutLe32(&b[16], g.Media);
    NvPutLe16(&b[128], g.BlocksPerMedium);
    NvPutLe16(&b[130], g.PagesPerBlock);
    NvPutLe16(&b[132], g.DataBytes);
    NvPutLe16(&b[134], g.SpareBytes);
    return b;
}

std::vector<uint8_t> BrovV6FrameBootRom(const uint8_t* image, uint32_t length, uint32_t loadAddress, int cpuType)
{
    std::vector<uint8_t> framed = BrovFrameBootRom(image, length, loadAddress);
    if (cpuType == 3)
        NvPutLe32(&framed[12], 0);
    return framed;
}

bool BrovV6Utf16Name(const std::string& name, std::vector<uint8_t>* bytes, size_t* chars)
{
    std::vector<uint16_t> units;
    for (size_t k = 0; k < name.size();) {
        const auto lead = uint8_t(name[k]);
        uint32_t cp = 0;
        size_t more = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            cp = lead & 0x1F;
            more = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            cp = lead & 0x0F;
            more = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            cp = lead & 0x07;
            more = 3;
        } else {
            *chars = 0;
            return false;
        }
        if (k + more >= name.size()) {
            *chars = 0;
            return false;
        }
        for (size_t m = 1; m <= more; ++m) {
            const auto next = uint8_t(name[k + m]);
            if ((next & 0xC0) != 0x80) {
                *chars = 0;
                return false;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            *chars = 0;
            return false;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(uint16_t(0xD800 + (cp >> 10)));
            units.push_back(uint16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(uint16_t(cp));
        }
        k += more + 1;
    }
    *chars = units.size();
    if (units.size() > BROV_V6_NAME_CHARS - 1)
        return false;
    bytes->assign(2 * units.size() + 2, 0);
    for (size_t k = 0; k < units.size(); ++k)
        NvPutLe16(&(*bytes)[2 * k], units[k]);
    return true;
}

std::string BrovV6NameFromUtf16(const uint8_t* bytes, size_t length)
{
    std::string out;
    for (size_t k = 0; k + 1 < length; k += 2) {
        uint32_t cp = NvGetLe16(bytes + k);
        if (cp == 0)
            break;
        if (cp >= 0xD800 && cp < 0xDC00 && k + 3 < length) {
            const uint32_t low = NvGetLe16(bytes + k + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                k += 2;
            }
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string BrovV6ErrorName(uint32_t code)
{
    // The driver range of this protocol has its own five names; the rest
    // of that range shows as a number.
    static const char* const kDriver[] = {
        "ERR_BROV_DRV_WRONG_PARAMETER", "ERR_BROV_DRV_DISK_IOCTRL_DEV_INITIALIZE", "ERR_BROV_DRV_DISK_COMPARE",
        "ERR_BROV_DRV_DISK_WRITE",      "ERR_BROV_DRV_DISK_READ",
    };
    if ((code & 0xFFFF0000u) == 0x10000000u) {
        if (code <= 0x10000004u)
            return kDriver[code - 0x10000000u];
        char text[16];
        std::snprintf(text, sizeof text, "0x%.8X", code);
        return text;
    }
    return GetErrorName(code);
}

std::string BrovV6MemoryName(uint32_t type)
{
    static const char* const kNames[] = {"NAND", "NOR", "OMNIDISK", "EEPROM", "SFLASH", "HDD"};
    if (type >= 1 && type <= 6)
        return kNames[type - 1];
    return "Unknown";
}
