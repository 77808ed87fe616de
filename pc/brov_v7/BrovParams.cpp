#include "BrovParams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "NvByteOrder.h"
#include "DesktopSystem.h"

namespace {
constexpr size_t kRomCheckMinimum = 0x70;  // 112
constexpr size_t kRomCheckLarge = 4208;
constexpr size_t kWinCeSignature = 4204;
constexpr size_t kSignature = 108;
}  // namespace

BrovParams::BrovParams(BrovNotice* notice) : notice_(notice), fileList_(notice) {
    macProvider_ = [](std::array<uint8_t, 6>* mac) { return nvdesktop::GetPcMacAddress(mac); };
    localTime_ = [] {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return local;
    };
}

void BrovParams::SetNotice(BrovNotice* notice) {
    notice_ = notice;
    fileList_.SetNotice(notice);
}

void BrovParams::Warn(const std::string& text) {
    (notice_ ? *notice_ : BrovStderrNotice::Instance())
        .ShowNotice(BrovNoticeKind::Warning, text, "");
}

int BrovParams::AddFile(const std::string& path, uint32_t check, int refuseUnknown) {
    fileList_.AddFile(path, check, refuseUnknown);
    return CheckBootFile();
}

int BrovParams::RefreshFileList() {
    fileList_.RefreshAll();
    return CheckBootFile();
}

void BrovParams::ClearFileList() {
    fileList_.RemoveAll();
}

void BrovParams::ClearDeviceInfo() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    deviceInfo_.fill(0);
}

int BrovParams::SetDeviceInfo(const uint8_t* record) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (std::any_of(deviceInfo_.begin(), deviceInfo_.end(), [](uint8_t b) { return b != 0; }))
        return 0;
    std::memcpy(deviceInfo_.data(), record, kDeviceInfoSize);
    return 1;
}

std::array<uint8_t, kDeviceInfoSize> BrovParams::DeviceInfo() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return deviceInfo_;
}

int BrovParams::FindDisk(const char* name, BrovDiskEntry* out) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (int i = 0; i < kAreaCount; ++i) {
        const uint8_t* entry = deviceInfo_.data() + kDiskTableOffset + i * kDiskEntrySize;
        const char* diskName = reinterpret_cast<const char*>(entry + 4);
        if (diskName[0] == 0 || std::strncmp(diskName, name, kDiskNameSize) != 0) continue;
        out->sectors = NvGetLe32(entry);
        std::memcpy(out->name, diskName, kDiskNameSize);
        return 1;
    }
    return 0;
}

uint32_t BrovParams::RomFirmwareType(const uint8_t* data) {
    if (data[13] != 'B' || data[14] != '_' || data[15] != '_') return 0;
    switch (data[12]) {
        case '_':
            return 1;
        case 'N':
            return 2;
        case 'W':
            return 3;
        case 'L':
            return 4;
        default:
            return 0;
    }
}

size_t BrovParams::RomSignatureOffset(uint32_t firmwareType) {
    return firmwareType == 3 ? kWinCeSignature : kSignature;
}

uint32_t BrovParams::RomCpuClass(const uint8_t* s) {
    auto is = [s](const char* text) { return std::memcmp(s, text, 4) == 0; };
    if (is("52XX") || is("54XX") || is("55XX")) return 1;
    if (is("52xx") || is("54xx") || is("55xx")) return 2;
    return 0;
}

int BrovParams::Check_ROM_Signature(const uint8_t* data, size_t size) {
    if (size < kRomCheckMinimum) return 0;
    const uint32_t type = RomFirmwareType(data);
    std::lock_guard<std::recursive_mutex> lock(lock_);
    firmwareType_ = type;
    if (type == 0) return 0;
    const size_t signature = RomSignatureOffset(type);
    // A short WinCE ROM does not reach its signature: nothing past the data is read.
    if (signature + 4 > size) {
        firmwareType_ = 0;
        return 0;
    }
    romBaseAddress_ = NvGetLe32(data + signature - 12);
    if (const uint32_t cpu = RomCpuClass(data + signature)) cpuClass_ = cpu;
    return 1;
}

int BrovParams::CheckBootFile() {
    CBROV_FILELIST_ITEM first;
    if (!fileList_.GetAt(0, &first) || first.type != kFileBootRom) return 0;
    int fd = open(first.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st {};
    size_t want = (fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(kRomCheckLarge))
                      ? kRomCheckLarge
                      : kRomCheckMinimum;
    std::vector<uint8_t> buffer(want);
    size_t got = 0;
    while (got < want) {
        ssize_t n = pread(fd, buffer.data() + got, want - got, static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return Check_ROM_Signature(buffer.data(), got) == 1 ? 1 : 0;
}

uint32_t BrovParams::GetBaseAddress() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return useCustomBaseAddress == 1 ? customBaseAddress : romBaseAddress_;
}

uint32_t BrovParams::FirmwareType() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return firmwareType_;
}

uint32_t BrovParams::CpuClass() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return cpuClass_;
}

uint32_t BrovParams::RomBaseAddress() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return romBaseAddress_;
}

const char* GetMemoryName(uint32_t type) {
    static const char* const names[] = {"HDD", "MMC", "UHP", "NAND", "OMNIDISK", "NOR", "SFLASH"};
    return type >= 1 && type <= 7 ? names[type - 1] : "Unknown";
}
