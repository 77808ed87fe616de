/*
 * Serves the control requests of a NAND disk from ordinary files in a store folder. IoControl
 * either spends a planted failure or hands the request to Serve, then logs the result, all under
 * one mutex. Page and hidden-sector records carry a bus address that is resolved to memory, and
 * what is written to the store is read back and compared before success is reported. OpenStore has
 * to succeed before the disk is opened; activation then enters the disk in the driver table, whose
 * callbacks pass requests on to it.
 */
#include "NandDisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "InputFile.h"
#include "NvByteOrder.h"
#include "NvOsSystemServices.h"
#include "NvUtf.h"
#include "romcrc32.h"

namespace {

constexpr uint32_t kErrorInvalidParameter = 87;

// The index counts 4-byte words, so index 2 reads bytes 8 to 11. There is no length check here:
// callers test the record size first.
uint32_t Le32(const void* record, uint32_t index) {
    return NvGetLe32(static_cast<const uint8_t*>(record) + 4 * index);
}

bool MakeFolders(const std::string& path, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // The error code decides, not the return value, because create_directories also returns false
    // when the folder already exists.
    if (ec) *error = path + ": " + ec.message();
    return !ec;
}

// Grows a file to length (sparse); an existing longer file is kept.
bool Grow(const std::string& path, uint64_t length, std::string* error) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct stat st {};
    // The tests stop at the first failure, so errno in the message belongs to the step that
    // failed.
    if (fd < 0 || fstat(fd, &st) != 0 ||
        (uint64_t(st.st_size) < length && ftruncate(fd, off_t(length)) != 0)) {
        *error = path + ": " + std::strerror(errno);
        // Closed after the message is built, since close may change errno.
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

bool PWriteAll(int fd, const uint8_t* data, size_t size, uint64_t offset) {
    for (size_t done = 0; done < size;) {
        // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped. A
        // result of 0 counts as failure, or the loop could spin forever.
        const ssize_t n = pwrite(fd, data + done, size - done, off_t(offset + done));
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Unwritten bytes past the end of the file read as zero.
bool PReadAll(int fd, uint8_t* data, size_t size, uint64_t offset) {
    if (size == 0) return true;  // a request of no sectors may carry no buffer
    std::memset(data, 0, size);
    for (size_t done = 0; done < size;) {
        const ssize_t n = pread(fd, data + done, size - done, off_t(offset + done));
        if (n < 0) return false;
        // End of file: the rest of the buffer keeps the zeros set above, so a file of 3 bytes read
        // for 8 gives 3 bytes and 5 zeros.
        if (n == 0) break;
        done += size_t(n);
    }
    return true;
}

// A zero-terminated UTF-16LE text at a bus address, as UTF-8; false when it
// runs out of its block or past the longest path.
bool ReadWidePath(uint32_t address, std::string* text) {
    std::u16string wide;
    for (uint32_t i = 0;; ++i) {
        // Allows kNvOsMaxPath units plus the terminator, and ends the loop on a text that has
        // none.
        if (i > kNvOsMaxPath) return false;
        // Resolved one unit at a time, so a text that ends right at the end of its block is
        // accepted without asking for memory beyond it.
        const auto* unit = static_cast<const uint8_t*>(NvOsPhysicalResolve(address + 2 * i, 2));
        if (!unit) return false;
        // Built from single bytes, so neither the host's byte order nor the alignment of the
        // address matters: 0x44 0x00 becomes 0x0044.
        const char16_t c = char16_t(unit[0] | unit[1] << 8);
        if (c == 0) break;
        wide.push_back(c);
    }
    // A lone surrogate names no file.
    std::optional<std::string> utf8 = NvUtf16ToUtf8Exact(wide);
    if (!utf8) return false;
    *text = std::move(*utf8);
    return true;
}

// The file's kind and size tell a page its error; the bytes come through
// the tools' one whole-file reader, which never waits on a FIFO.
std::vector<uint8_t> ReadWholeFile(const std::string& path, uint64_t limit, uint32_t* error) {
    struct stat st {};
    const bool found = stat(path.c_str(), &st) == 0;
    // A path that does not exist gives 2; a directory, a FIFO or any other stat failure gives 5.
    if (!found || !S_ISREG(st.st_mode)) {
        *error = !found && errno == ENOENT ? 2 : 5;
        return {};
    }
    // Tested before reading, so an oversized file gets the parameter error instead of the reader's
    // general one. A file of exactly limit bytes passes.
    if (uint64_t(st.st_size) > limit) {
        *error = kErrorInvalidParameter;
        return {};
    }
    std::string bytes, why;
    if (!toolfiles::ReadWholeFile(path, size_t(limit), &bytes, &why, false)) {
        *error = access(path.c_str(), R_OK) != 0 ? 5 : kNandErrorGeneral;
        return {};
    }
    // Success leaves *error untouched, so callers set it to 0 beforehand.
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

std::string NandDisk::DefaultStoreFolder() {
    char buffer[4096];
    // When the drive has no mapping, the store falls back to a folder relative to the working
    // directory.
    if (NvOsDevicePathMap("DSK1:", buffer, sizeof buffer) != ENvOk) return "DSK1.store";
    return std::string(buffer) + ".store";
}

bool NandDisk::OpenStore(const std::string& folder, std::string* error) {
    if (!MakeFolders(folder, error)) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    folder_ = folder;
    // The files are made at full length here because later page and hidden-sector requests open
    // them without O_CREAT. Opening an existing store again keeps its contents.
    if (!Grow(KernelPath(), uint64_t(kNandKernelSectors) * kNandSectorSize, error)) return false;
    for (uint32_t area = 0; area < kNandHiddenAreas; ++area) {
        if (!Grow(HiddenPath(area), uint64_t(kNandHiddenSectors) * kNandSectorSize, error))
            return false;
    }
    return true;
}

bool NandDisk::Open() {
    std::lock_guard<std::mutex> guard(mutex_);
    // One opener at a time: a second open is refused until Close, and so is an open before
    // OpenStore has set the folder.
    if (open_ || folder_.empty()) return false;
    open_ = true;
    return true;
}

void NandDisk::Close() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = false;
}

void NandDisk::FailRequest(uint32_t n) {
    std::lock_guard<std::mutex> guard(mutex_);
    // 1 fails the next request; 0 cancels a pending failure.
    failCountdown_ = n;
}

void NandDisk::CorruptSector(NandArea area, uint32_t sector) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Stays pending until a verified write covers the sector, and is then used up.
    corruptions_.push_back({area, sector});
}

std::vector<NandDiskRequest> NandDisk::Requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
}

void NandDisk::ClearRequests() {
    std::lock_guard<std::mutex> guard(mutex_);
    requests_.clear();
}

uint32_t NandDisk::IoControl(uint32_t code, const void* in, uint32_t in_size, void* out,
                             uint32_t out_size, uint32_t* returned) {
    std::lock_guard<std::mutex> guard(mutex_);
    NandDiskRequest request;
    request.code = code;
    // Zero means no failure is planned, and testing it before the decrement keeps it from
    // wrapping. With 2, the first request is served and the second fails without reaching the
    // store.
    if (failCountdown_ && --failCountdown_ == 0) {
        request.error = kNandErrorGeneral;
    } else {
        request.error = Serve(code, in, in_size, out, out_size, returned, &request);
    }
    // Refused requests are logged too. Serve fills in the sector and count before checking them,
    // so the log shows the values that were turned down.
    requests_.push_back(request);
    return request.error;
}

uint32_t NandDisk::Serve(uint32_t code, const void* in, uint32_t in_size, void* out,
                         uint32_t out_size, uint32_t* returned, NandDiskRequest* request) {
    switch (code) {
        case IOCTL_NAND_HD_WRITE_PAGE: {
            if (!in || in_size < kNandPageRecordSize) return kErrorInvalidParameter;
            request->sector = Le32(in, 0);
            request->count = Le32(in, 1);
            // The sum is taken in 64 bits, because a sector near 0xFFFFFFFF would wrap to a small
            // number in 32 and pass the limit.
            if (request->count != kNandPageSectors ||
                uint64_t(request->sector) + kNandPageSectors > kNandKernelSectors)
                return kErrorInvalidParameter;
            const auto* page =
                static_cast<const uint8_t*>(NvOsPhysicalResolve(Le32(in, 2), kNandPageSize));
            if (!page) return kErrorInvalidParameter;
            return WriteVerified(KernelPath(), NandArea::Kernel, request->sector, page,
                                 kNandPageSize);
        }
        case IOCTL_NAND_BOOTLOADER_UPDATE:
            // Set before the checks, so that a refused update is still logged under the boot
            // loader's area.
            request->area = NandArea::Bootloader;
            if (!in || in_size < kNandBootloaderRecordSize) return kErrorInvalidParameter;
            return UpdateBootloader(Le32(in, 0), request);
        case IOCTL_NAND_GET_SERIAL: {
            if (!out || out_size < kNandSerialSize) return kErrorInvalidParameter;
            // A device that never got a serial number reads as erased: zeros.
            uint8_t serial[kNandSerialSize] = {};
            const int fd = open(SerialPath().c_str(), O_RDONLY | O_CLOEXEC);
            // Just a missing file counts as a serial number never set; any other failure to open
            // is reported.
            if (fd < 0 && errno != ENOENT) return kNandErrorGeneral;
            if (fd >= 0) {
                const bool read = PReadAll(fd, serial, sizeof serial, 0);
                close(fd);
                if (!read) return kNandErrorGeneral;
            }
            // Copied after the whole read has succeeded, so a failure leaves the caller's buffer
            // as it was.
            std::memcpy(out, serial, sizeof serial);
            *returned = kNandSerialSize;
            return 0;
        }
        case IOCTL_NAND_HIDDEN_WRITE:
        case IOCTL_NAND_HIDDEN_READ: {
            // A read passes its record as the output buffer.
            const bool write = code == IOCTL_NAND_HIDDEN_WRITE;
            const void* record = write ? in : out;
            const uint32_t size = write ? in_size : out_size;
            if (!record || size < kNandHiddenRecordSize) return kErrorInvalidParameter;
            const uint32_t area = Le32(record, 0);
            request->sector = Le32(record, 1);
            request->count = Le32(record, 2);
            if (area >= kNandHiddenAreas || request->count != 1 ||
                request->sector >= kNandHiddenSectors)
                return kErrorInvalidParameter;
            // Converted after the range check, so an area number out of range never becomes a
            // NandArea. Area 1 gives the value one above Hidden0.
            request->area = NandArea(uint32_t(NandArea::Hidden0) + area);
            auto* buffer =
                static_cast<uint8_t*>(NvOsPhysicalResolve(Le32(record, 3), kNandSectorSize));
            // The same memory is the source of a write and the destination of a read.
            if (!buffer) return kErrorInvalidParameter;
            if (write)
                return WriteVerified(HiddenPath(area), request->area, request->sector, buffer,
                                     kNandSectorSize);
            const int fd = open(HiddenPath(area).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return kNandErrorGeneral;
            const bool ok =
                PReadAll(fd, buffer, kNandSectorSize, uint64_t(request->sector) * kNandSectorSize);
            close(fd);
            if (!ok) return kNandErrorGeneral;
            *returned = kNandSectorSize;
            return 0;
        }
        default:
            return kNandErrorInvalidFunction;
    }
}

uint32_t NandDisk::WriteVerified(const std::string& path, NandArea area, uint32_t sector,
                                 const uint8_t* data, uint32_t size) {
    // Planted corruption goes into this copy, so the caller's data stays intact and can serve as
    // the reference for the comparison.
    std::vector<uint8_t> stored(data, data + size);
    const uint32_t sectors = size / kNandSectorSize;
    for (auto it = corruptions_.begin(); it != corruptions_.end();) {
        // A write of four sectors from sector 8 covers 8 to 11, so a corruption at 10 flips the
        // first byte of the third sector written.
        if (it->area == area && it->sector >= sector && it->sector < sector + sectors) {
            stored[(it->sector - sector) * kNandSectorSize] ^= 0xFF;
            // Used once, so repeating the same write succeeds; erase returns the next element,
            // hence no increment here.
            it = corruptions_.erase(it);
        } else {
            ++it;
        }
    }
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return kNandErrorGeneral;
    const uint64_t offset = uint64_t(sector) * kNandSectorSize;
    std::vector<uint8_t> back(size);
    // The read is skipped when the write fails.
    const bool ok =
        PWriteAll(fd, stored.data(), size, offset) && PReadAll(fd, back.data(), size, offset);
    close(fd);
    if (!ok) return kNandErrorGeneral;
    // Compared with the caller's data, not with stored: the corrupted copy would match itself and
    // the planted fault would go unnoticed.
    return std::memcmp(back.data(), data, size) == 0 ? 0 : kNandErrorCrc;
}

uint32_t NandDisk::UpdateBootloader(uint32_t pathAddress, NandDiskRequest* request) {
    // The path goes straight into the request, so the log names the file even when a later step
    // fails.
    if (!ReadWidePath(pathAddress, &request->path)) return kErrorInvalidParameter;
    char mapped[4096];
    if (NvOsDevicePathMap(request->path.c_str(), mapped, sizeof mapped) != ENvOk)
        return kErrorInvalidParameter;
    uint32_t error = 0;
    const std::vector<uint8_t> image = ReadWholeFile(mapped, kNandBootloaderMaxBytes, &error);
    if (error) return error;
    // Every stamped word, so that a boot loader cut short is never written.
    if (RomCheckStamp(image) != RomStampFault::kNone) return kNandErrorInvalidData;
    // Rounded up: an image one byte longer than three sectors counts as four.
    request->count = uint32_t((image.size() + kNandSectorSize - 1) / kNandSectorSize);
    // A failed write leaves the boot loader that was there.
    const std::string temporary = BootloaderPath() + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return kNandErrorGeneral;
    // Flushed before the rename, so that a crash cannot leave the final name on contents that
    // never reached the disk.
    const bool written = PWriteAll(fd, image.data(), image.size(), 0) && fsync(fd) == 0;
    // close comes first in the condition so that it runs whatever happened before, and the rename
    // is reached only after a complete write and a clean close.
    if (close(fd) != 0 || !written || rename(temporary.c_str(), BootloaderPath().c_str()) != 0) {
        unlink(temporary.c_str());
        return kNandErrorGeneral;
    }
    uint32_t backError = 0;
    const std::vector<uint8_t> back =
        ReadWholeFile(BootloaderPath(), kNandBootloaderMaxBytes, &backError);
    // Comparing the vectors covers length as well as content, and a failed read-back is reported
    // as a mismatch too.
    return backError == 0 && back == image ? 0 : kNandErrorCrc;
}

namespace {

// Returns the disk itself as the open context, so the close and control callbacks receive the same
// pointer; null refuses the open.
void* DriverOpen(void* device, uint32_t) {
    return static_cast<NandDisk*>(device)->Open() ? device : nullptr;
}

void DriverClose(void* open) {
    static_cast<NandDisk*>(open)->Close();
}

uint32_t DriverIoControl(void* open, uint32_t code, const void* in, uint32_t in_size, void* out,
                         uint32_t out_size, uint32_t* returned) {
    return static_cast<NandDisk*>(open)->IoControl(code, in, in_size, out, out_size, returned);
}

// No init entry: the device context is the disk the table entry carries.
const SNvOsStreamDriver* NandDiskDriver() {
    // Built once and kept for the life of the program, so the pointer given to the driver table
    // stays valid. Entries not set here are null.
    static const SNvOsStreamDriver driver = [] {
        SNvOsStreamDriver d{};
        d.name = "NandDisk";
        d.open = DriverOpen;
        d.close = DriverClose;
        d.io_control = DriverIoControl;
        return d;
    }();
    return &driver;
}

}  // namespace

// The driver table keeps the pointer to the disk, so the disk has to outlive the activation.
bool NandDiskActivate(NandDisk* disk, NvOsHandle* activation) {
    *activation = 0;
    if (NvOsDriverTableAdd(NandDiskDriver(), disk) != ENvOk) return false;
    *activation = NvOsDriverRegister("NandDisk", "DSK", 1, "\\Windows\\");
    if (*activation == 0) {
        // Takes the table entry back out, so a failed activation leaves nothing behind and can be
        // tried again.
        NvOsDriverTableRemove("NandDisk");
        return false;
    }
    return true;
}

// Undoes activation in reverse order. A zero handle skips the close, but the table entry is
// removed either way.
void NandDiskDeactivate(NvOsHandle activation) {
    if (activation) NvOsDriverClose("NandDisk", "DSK", 1, activation, nullptr);
    NvOsDriverTableRemove("NandDisk");
}
