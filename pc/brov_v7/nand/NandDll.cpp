#include "NandDll.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "NvByteOrder.h"
#include "DesktopSystem.h"
#include "DesktopText.h"
#include "InputFile.h"

using namespace nandimage;

namespace {

constexpr uint32_t kPieceSize = 0x80000;

struct Chip {
    const char* name;
    uint16_t ids[6];
};
constexpr Chip kChips[kNandChipCount] = {
    {"K9GAG08U0M", {0xEC, 0xD5, 0x14, 0xB6, 0x74, 0x00}},
    {"TH58NYG2S8E", {0x98, 0xBC, 0x91, 0xD5, 0x49, 0x00}},
    {"K524G2GACB", {0xEC, 0xBC, 0x00, 0x55, 0x54, 0x00}},
};

using nvdesktop::Sprintf;
using nvdesktop::UniqueFd;

std::string OpenFailure(const std::string& path) {
    return "File Open Failure - \"" + path + "\"";
}

// An image the user named, opened as a regular file: a FIFO is never waited
// on. -1 with failure otherwise, which says what the path is when it is there.
int OpenImage(const std::string& path, std::string* failure) {
    toolfiles::InputRefusal refusal;
    const int fd = toolfiles::OpenInput(path, &refusal, false);
    if (fd < 0) *failure = OpenFailure(path) + (refusal.missing ? "" : " (" + refusal.reason + ")");
    return fd;
}

// Reads up to length bytes; the count read, or -1.
ssize_t ReadFull(int fd, void* buffer, size_t length) {
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
        ssize_t n = read(fd, p + done, length - done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return ssize_t(done);
}

void PutName(uint8_t* field, const std::string& name) {
    if (!name.empty()) std::memcpy(field, name.data(), std::min<size_t>(name.size(), 16));
}

}  // namespace

NandDll::~NandDll() {
    if (handle_) dlclose(handle_);
    if (work_ >= 0) {
        close(work_);
        unlink(workPath_.c_str());
    }
}

int NandDll::Fail(const std::string& text) {
    error_ = text;
    return 0;
}

void* NandDll::Entry(const char* name, const char* missingText) {
    void* entry = handle_ ? dlsym(handle_, name) : nullptr;
    if (!entry) Fail(missingText);
    return entry;
}

int NandDll::Load(const std::string& folder) {
    path_ = folder + "/" + kNandLibraryName;
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return Fail("There is no " + path_);
    std::string text;
    uint16_t numbers[4] = {};
    if (!GetVersion(&text, numbers, 4)) return Fail("NAND DLL no version information error!");
    if (numbers[0] != 7 || numbers[1] != 0)
        return Fail("NAND DLL version (" + text + ") mismatch error! - 7.0.X.X required");
    return 1;
}

int NandDll::GetVersion(std::string* text, uint16_t* numbers, int count) {
    std::array<uint16_t, 4> version{};
    if (!nvdesktop::ReadLibraryFileVersion(path_, &version)) {
        *text = "<unknown>";
        return 0;
    }
    *text = Sprintf("%d.%d.%d.%d", version[0], version[1], version[2], version[3]);
    for (int i = 0; i < std::min(count, 4); ++i) numbers[i] = version[i];
    return 1;
}

void NandDll::SetConfig(NandDllRequest& request) {
    config_.fill(0);
    if (request.chipIndex >= kNandChipCount) request.chipIndex = 0;
    for (int i = 0; i < 6; ++i) NvPutLe16(&config_[2 * i], kChips[request.chipIndex].ids[i]);
    NvPutLe16(&config_[12], 1);
    NvPutLe32(&config_[16], request.bootSizeBytes);
    NvPutLe32(&config_[20], request.hiddenCount);
    uint32_t count = std::min<uint32_t>(request.hiddenCount, kNandRequestDisks);
    for (uint32_t i = 0; i < count; ++i) {
        NvPutLe32(&config_[24 + 4 * i], request.hiddenSizes[i]);
        NvPutLe32(&config_[72 + 4 * i], request.hiddenCacheNumbers[i]);
        PutName(&config_[140 + 16 * i], request.hiddenNames[i]);
    }
    PutName(&config_[124], request.normalDiskName);
}

int NandDll::SimpleInit(uint32_t* normalDiskSectors) {
    auto init = reinterpret_cast<SimpleInitFn>(
        Entry("KVN_NAND_DLL_SimpleInit", "There is no KVN_NAND_DLL_SimpleInit Function"));
    if (!init) return 0;
    if (init(config_.data()) != 0) return Fail("KVN_NAND_DLL_SimpleInit Fail");
    auto size = reinterpret_cast<GetPriPartitionSizeFn>(
        Entry("KVN_NAND_DLL_Get_PriPartitionSize", "There is no lpGetDiskSizeFunc Function"));
    if (!size) return 0;
    *normalDiskSectors = size();
    return 1;
}

int NandDll::Init(const std::string& workPath) {
    if (work_ < 0) {
        work_ = open(workPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (work_ < 0) return Fail(Sprintf("Failed to open handle (%s)", workPath.c_str()));
        workPath_ = workPath;
    }
    auto init = reinterpret_cast<InitFn>(
        Entry("KVN_NAND_DLL_Init", "There is no KvnNandDll_Init Function"));
    if (!init) return 0;
    errno = 0;
    if (init(work_, config_.data()) != 0) {
        const int cause = errno;
        if (cause == ENOSPC)
            return Fail(
                "KvnNandDll_Init Fail: the boot area and the hidden disks of nand.cfg do "
                "not fit the NAND chip (\"select nand\")");
        return Fail(std::string("KvnNandDll_Init Fail") +
                    (cause ? std::string(": ") + std::strerror(cause) : std::string()));
    }
    return 1;
}

int NandDll::WriteFirmware(const std::string& path) {
    std::string failure;
    UniqueFd fd(OpenImage(path, &failure));
    struct stat st {};
    if (fd.get() < 0) return Fail(failure);
    if (fstat(fd.get(), &st) != 0) return Fail(OpenFailure(path));
    std::vector<uint8_t> data(size_t(st.st_size));
    if (ReadFull(fd.get(), data.data(), data.size()) != ssize_t(data.size()))
        return Fail("Image Data Read Error!");
    auto write = reinterpret_cast<WriteFirmwareFn>(
        Entry("KVN_NAND_DLL_WriteFirmware", "There is no KVN_NAND_WriteFirmware Function"));
    if (!write) return 0;
    // A firmware that the library could not place must not end in an image.
    errno = 0;
    if (write(uint32_t(data.size()), data.data()) != 0) {
        const int cause = errno;
        if (cause == EFBIG)
            return Fail(
                Sprintf("KVN_NAND_WriteFirmware Fail: \"%s\" (%zu bytes) does not fit the "
                        "boot area of %u MB (\"size\" in nand.cfg)",
                        path.c_str(), data.size(), NvGetLe32(&config_[16]) / 1048576u));
        return Fail(std::string("KVN_NAND_WriteFirmware Fail") +
                    (cause ? std::string(": ") + std::strerror(cause) : std::string()));
    }
    return 1;
}

int NandDll::WriteSectors(int disk, uint64_t startSector, uint32_t count, const uint8_t* data) {
    auto write = reinterpret_cast<WriteSectorFn>(
        Entry("KVN_NAND_DLL_WriteSector", "There is no KVN_NAND_DLL_WriteSector Function"));
    if (!write) return 0;
    if (startSector > UINT32_MAX || write(disk, 0, uint32_t(startSector), count, data) != 0)
        return Fail("Write Fail!");
    return 1;
}

int NandDll::WriteRawFile(int disk, const std::string& path) {
    std::string failure;
    UniqueFd fd(OpenImage(path, &failure));
    struct stat st {};
    if (fd.get() < 0) return Fail(failure);
    if (fstat(fd.get(), &st) != 0) return Fail(OpenFailure(path));
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(kPieceSize);
    } catch (const std::bad_alloc&) {
        return Fail("Memeory Allocation Failure!");
    }
    uint64_t length = uint64_t(st.st_size);
    for (uint64_t offset = 0; offset < length;) {
        uint32_t piece = uint32_t(std::min<uint64_t>(kPieceSize, length - offset));
        if (piece % kSectorSize != 0) std::fill(buffer.begin(), buffer.end(), 0xFF);
        if (ReadFull(fd.get(), buffer.data(), piece) != ssize_t(piece))
            return Fail("Image Data Read Error!");
        if (!WriteSectors(disk, offset / kSectorSize, (piece + kSectorSize - 1) / kSectorSize,
                          buffer.data()))
            return 0;
        offset += piece;
    }
    return 1;
}

int NandDll::WriteDiskImage(int disk, const std::string& path, uint32_t sectors) {
    std::string failure;
    UniqueFd fd(OpenImage(path, &failure));
    struct stat st {};
    if (fd.get() < 0) return Fail(failure);
    if (fstat(fd.get(), &st) != 0) return Fail(OpenFailure(path));
    const uint64_t length = uint64_t(st.st_size);
    uint8_t head[12];
    if (pread(fd.get(), head, 8, 0) != 8) return Fail("HEADER Read Error!");
    if (pread(fd.get(), head + 8, 4, 8) != 4) return Fail("headerSize Read Error!");
    uint8_t sizeField[8];
    uint64_t diskSize = pread(fd.get(), sizeField, 8, 72) == 8 ? NvGetLe64(sizeField) : 0;
    if (diskSize / kSectorSize != sectors)
        return Fail(Sprintf("Disk Size is mismatched! (Target=%d/Image=%d)", int(sectors),
                            int(diskSize / kSectorSize)));
    std::vector<uint8_t> buffer(kPieceSize);
    for (uint64_t position = NvGetLe32(head + 8); position < length;) {
        uint8_t record[16];
        if (pread(fd.get(), record, 8, off_t(position)) != 8)
            return Fail("destAddress Read Error!");
        if (pread(fd.get(), record + 8, 8, off_t(position + 8)) != 8)
            return Fail("partSize Read Error!");
        uint64_t destination = NvGetLe64(record), size = NvGetLe64(record + 8);
        position += 16;
        // Parts are whole sectors; a cut one would be written short.
        if (size > length - position || size % kSectorSize != 0) return Fail("partSize is wrong!");
        for (uint64_t done = 0; done < size;) {
            uint32_t piece = uint32_t(std::min<uint64_t>(kPieceSize, size - done));
            if (pread(fd.get(), buffer.data(), piece, off_t(position + done)) != ssize_t(piece))
                return Fail("Image Data Read Error!");
            if (!WriteSectors(disk, (destination + done) / kSectorSize, piece / kSectorSize,
                              buffer.data()))
                return 0;
            done += piece;
        }
        position += size;
    }
    return 1;
}

int NandDll::MakeTotalImage(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return Fail(OpenFailure(path));
    auto make = reinterpret_cast<MakeTotalImageFn>(
        Entry("KVN_NAND_DLL_Make_TotalImage", "There is no KVN_NAND_MakeTotalImage Function"));
    if (!make) return 0;
    errno = 0;
    if (make(fd.get(), 2) != 0) {
        const int cause = errno;
        return Fail(std::string("KVN_NAND_MakeTotalImage Fail") +
                    (cause ? std::string(": ") + std::strerror(cause) : std::string()));
    }
    return 1;
}

int NandDll::RomSizeOf(int fd, uint32_t* size) {
    auto get = reinterpret_cast<GetRomSizeFn>(Entry(
        "KVN_NAND_DLL_GetRomSize", "There is no KVN_NAND_DLL_BootRomParserGetRomSize Function"));
    if (!get) return 0;
    *size = get(fd);
    return 1;
}

int NandDll::GetRomSize(const std::string& path, uint32_t* size) {
    std::string failure;
    UniqueFd fd(OpenImage(path, &failure));
    if (fd.get() < 0) return Fail(failure);
    return RomSizeOf(fd.get(), size);
}

int NandDll::ReadBootRom(const std::string& path, uint8_t* buffer, uint32_t size) {
    std::string failure;
    UniqueFd fd(OpenImage(path, &failure));
    if (fd.get() < 0) return Fail(failure);
    uint32_t romSize = 0;
    if (!RomSizeOf(fd.get(), &romSize)) return 0;
    if (romSize != size)
        return Fail(Sprintf("Rom Size is not matched. buffer_size=%d/rom_size=%d", int(size),
                            int(romSize)));
    auto parse = reinterpret_cast<BootRomParserFn>(
        Entry("KVN_NAND_DLL_BootRomParser", "There is no KVN_NAND_DLL_BootRomParser Function"));
    if (!parse) return 0;
    if (parse(fd.get(), buffer) != 0) return Fail("KVN_NAND_DLL_BootRomParser Fail");
    return 1;
}

int NandDll::GetChipIds(int index, uint16_t words[6]) {
    if (index < 0 || index >= kNandChipCount) return 0;
    std::copy(std::begin(kChips[index].ids), std::end(kChips[index].ids), words);
    return 1;
}

int NandDll::GetChipName(int index, std::string* name) {
    if (index < 0 || index >= kNandChipCount) return 0;
    *name = kChips[index].name;
    return 1;
}
