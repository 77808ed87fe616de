#include "BrovV6Protocol.h"

#include "BrovProtocol.h"
#include "NvLeFields.h"
#include "NvUtf.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// Each record's fields, once for packing and unpacking.
const auto kCommandFields = [](const auto& io, auto& c) {
    io(0, c.Signature);
    io(4, c.CmdType);
    io(6, c.ExtraCmdSize);
    io(8, c.DataSize);
    io(12, c.Param0);
    io(16, c.Param1);
    io(20, c.Param2);
};

const auto kResponseFields = [](const auto& io, auto& r) {
    io(0, r.Signature);
    io(4, r.CmdType);
    io(6, r.AckType);
    io(7, r.ExtraRspSize);
    io(8, r.DataSize);
    io(12, r.Param0);
    io(16, r.Param1);
    io(20, r.Param2);
};

const auto kDeviceInfoFields = [](const auto& io, auto& info) {
    io(0, info.DefaultDisk);
    io(4, info.SerialStatus);
    io(8, info.SerialNumber);
};

const auto kHiddenLayoutFields = [](const auto& io, auto& l) {
    io(0, l.HiddenAreaPageSize);
    io(4, l.MultiHiddenArea);
    io(8, l.MultiHiddenAreaPageSize);
    io(40, l.ROArea);
};

const auto kNandDiskInfoFields = [](const auto& io, auto& info) {
    io(0, info.BootMB);
    io(4, info.NandMB);
    io(8, info.HiddenSystemMB);
};

const auto kSdmmcDiskInfoFields = [](const auto& io, auto& info) {
    io(0, info.TotalSectors);
    io(4, info.BootSectors);
    io(8, info.HiddenAreaNum);
    io(12, info.HiddenAreaSectorSize);
    io(28, info.SectorSize);
};

// Packing writes only the used entries, and a label only for a FAT entry;
// unpacking reads all four as they stand.
const auto kPartitionTableFields = [](const auto& io, auto& t) {
    io(0, t.Count);
    for (size_t k = 0; k < 4; ++k) {
        if (io.kPacks && k >= t.Count) break;
        auto& e = t.Entries[k];
        io(4 + 20 * k, e.SizeKB);
        io(8 + 20 * k, e.Format);
        if (!io.kPacks || e.Format == 1) io(12 + 20 * k, e.Label);
    }
};

// The dump information's fields the PC uses; the rest stays 0 when packed.
const auto kDumpGeometryFields = [](const auto& io, auto& g) {
    io(16, g.Media);
    io(128, g.BlocksPerMedium);
    io(130, g.PagesPerBlock);
    io(132, g.DataBytes);
    io(134, g.SpareBytes);
};

}  // namespace

BrovV6Record PackV6Command(const BROV_V6_COMMAND_T& c) {
    return NvPackFields<BROV_V6_RECORD_SIZE>(c, kCommandFields);
}

BROV_V6_COMMAND_T UnpackV6Command(const uint8_t* b) {
    return NvUnpackFields<BROV_V6_COMMAND_T>(b, kCommandFields);
}

BrovV6Record PackV6Response(const BROV_V6_RESPONSE_T& r) {
    return NvPackFields<BROV_V6_RECORD_SIZE>(r, kResponseFields);
}

BROV_V6_RESPONSE_T UnpackV6Response(const uint8_t* b) {
    return NvUnpackFields<BROV_V6_RESPONSE_T>(b, kResponseFields);
}

std::array<uint8_t, BROV_V6_DEVICE_INFO_SIZE> PackV6DeviceInfo(const BROV_V6_DEVICE_INFO_T& info) {
    return NvPackFields<BROV_V6_DEVICE_INFO_SIZE>(info, kDeviceInfoFields);
}

BROV_V6_DEVICE_INFO_T UnpackV6DeviceInfo(const uint8_t* b) {
    return NvUnpackFields<BROV_V6_DEVICE_INFO_T>(b, kDeviceInfoFields);
}

std::array<uint8_t, BROV_V6_HIDDEN_LAYOUT_SIZE> PackV6HiddenLayout(
    const BROV_V6_HIDDEN_LAYOUT_T& l) {
    return NvPackFields<BROV_V6_HIDDEN_LAYOUT_SIZE>(l, kHiddenLayoutFields);
}

BROV_V6_HIDDEN_LAYOUT_T UnpackV6HiddenLayout(const uint8_t* b) {
    return NvUnpackFields<BROV_V6_HIDDEN_LAYOUT_T>(b, kHiddenLayoutFields);
}

std::array<uint8_t, BROV_V6_NAND_DISK_INFO_SIZE> PackV6NandDiskInfo(
    const BROV_V6_NAND_DISK_INFO_T& info) {
    return NvPackFields<BROV_V6_NAND_DISK_INFO_SIZE>(info, kNandDiskInfoFields);
}

BROV_V6_NAND_DISK_INFO_T UnpackV6NandDiskInfo(const uint8_t* b) {
    return NvUnpackFields<BROV_V6_NAND_DISK_INFO_T>(b, kNandDiskInfoFields);
}

std::array<uint8_t, BROV_V6_SDMMC_DISK_INFO_SIZE> PackV6SdmmcDiskInfo(
    const BROV_V6_SDMMC_DISK_INFO_T& info) {
    return NvPackFields<BROV_V6_SDMMC_DISK_INFO_SIZE>(info, kSdmmcDiskInfoFields);
}

BROV_V6_SDMMC_DISK_INFO_T UnpackV6SdmmcDiskInfo(const uint8_t* b) {
    return NvUnpackFields<BROV_V6_SDMMC_DISK_INFO_T>(b, kSdmmcDiskInfoFields);
}

std::array<uint8_t, BROV_V6_PARTITION_TABLE_SIZE> PackV6PartitionTable(
    const BROV_V6_PARTITION_TABLE_T& t) {
    return NvPackFields<BROV_V6_PARTITION_TABLE_SIZE>(t, kPartitionTableFields);
}

BROV_V6_PARTITION_TABLE_T UnpackV6PartitionTable(const uint8_t* b) {
    return NvUnpackFields<BROV_V6_PARTITION_TABLE_T>(b, kPartitionTableFields);
}

BROV_V6_DUMP_GEOMETRY_T V6DumpGeometry(const uint8_t* b) {
    return NvUnpackFields<BROV_V6_DUMP_GEOMETRY_T>(b, kDumpGeometryFields);
}

std::array<uint8_t, BROV_V6_DUMP_INFO_SIZE> PackV6DumpInfo(const BROV_V6_DUMP_GEOMETRY_T& g) {
    return NvPackFields<BROV_V6_DUMP_INFO_SIZE>(g, kDumpGeometryFields);
}

std::vector<uint8_t> BrovV6FrameBootRom(const uint8_t* image, uint32_t length, uint32_t loadAddress,
                                        int cpuType) {
    std::vector<uint8_t> framed = BrovFrameBootRom(image, length, loadAddress);
    if (cpuType == 3) NvPutLe32(&framed[12], 0);
    return framed;
}

bool BrovV6Utf16Name(const std::string& name, std::vector<uint8_t>* bytes, size_t* chars) {
    const std::optional<std::u16string> units = NvUtf8ToUtf16Exact(name);
    *chars = units ? units->size() : 0;
    if (!units || units->size() > BROV_V6_NAME_CHARS - 1) return false;
    bytes->assign(2 * units->size() + 2, 0);
    for (size_t k = 0; k < units->size(); ++k) NvPutLe16(&(*bytes)[2 * k], (*units)[k]);
    return true;
}

std::string BrovV6NameFromUtf16(const uint8_t* bytes, size_t length) {
    std::u16string units;
    for (size_t k = 0; k + 1 < length; k += 2) {
        const char16_t unit = NvGetLe16(bytes + k);
        if (unit == 0) break;
        units.push_back(unit);
    }
    return NvUtf16ToUtf8(units);
}

std::string BrovV6ErrorName(uint32_t code) {
    // The driver range of this protocol has its own five names; the rest
    // of that range shows as a number.
    static const char* const kDriver[] = {
        "ERR_BROV_DRV_WRONG_PARAMETER", "ERR_BROV_DRV_DISK_IOCTRL_DEV_INITIALIZE",
        "ERR_BROV_DRV_DISK_COMPARE",    "ERR_BROV_DRV_DISK_WRITE",
        "ERR_BROV_DRV_DISK_READ",
    };
    if ((code & 0xFFFF0000u) == 0x10000000u) {
        if (code <= 0x10000004u) return kDriver[code - 0x10000000u];
        char text[16];
        std::snprintf(text, sizeof text, "0x%.8X", code);
        return text;
    }
    return GetErrorName(code);
}

std::string BrovV6MemoryName(uint32_t type) {
    static const char* const kNames[] = {"NAND", "NOR", "OMNIDISK", "EEPROM", "SFLASH", "HDD"};
    if (type >= 1 && type <= 6) return kNames[type - 1];
    return "Unknown";
}
