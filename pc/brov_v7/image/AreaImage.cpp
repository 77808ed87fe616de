#include "AreaImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "NvByteOrder.h"
#include "romcrc32.h"

namespace areaimage {
namespace {

bool ReadFully(int fd, uint64_t offset, uint8_t* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = pread(fd, buffer + done, length - done, off_t(offset + done));
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

void PutText(uint8_t* field, size_t width, std::string_view text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

std::string GetText(const uint8_t* field, size_t width) {
    size_t n = 0;
    while (n < width && field[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

std::array<uint8_t, kFileSystemHeaderSize> BuildFileSystemHeader(std::string_view diskName,
                                                                 uint64_t diskBytes,
                                                                 uint32_t partitionCount) {
    std::array<uint8_t, kFileSystemHeaderSize> h{};
    std::memcpy(&h[0], kMagic, 8);
    NvPutLe32(&h[8], kFileSystemHeaderSize);
    NvPutLe32(&h[12], 0);
    PutText(&h[16], 16, kFileSystemType);
    PutText(&h[32], 16, kFileSystemVersion);
    PutText(&h[48], 16, diskName);
    std::memcpy(&h[64], "DISKSIZE", 8);
    NvPutLe64(&h[72], diskBytes);
    std::memcpy(&h[80], "PART_CNT", 8);
    NvPutLe32(&h[88], partitionCount);
    NvPutLe32(&h[92], 0);
    return h;
}

std::array<uint8_t, kRawHeaderSize> BuildRawHeader(ImageKind kind, std::string_view diskName) {
    std::array<uint8_t, kRawHeaderSize> h{};
    std::memcpy(&h[0], kMagic, 8);
    NvPutLe32(&h[8], kRawHeaderSize);
    PutText(&h[16], 16, kind == ImageKind::Kernel ? kKernelType : kRawType);
    PutText(&h[32], 16, diskName);
    return h;
}

std::array<uint8_t, kPartRecordSize> BuildPartRecord(uint64_t destination, uint64_t size) {
    std::array<uint8_t, kPartRecordSize> r{};
    NvPutLe64(&r[0], destination);
    NvPutLe64(&r[8], size);
    return r;
}

bool ParseHeader(const uint8_t* data, size_t length, Header* header) {
    if (length < 48 || std::memcmp(data, kMagic, 8) != 0) return false;
    Header h;
    h.headerSize = NvGetLe32(data + 8);
    h.crc = NvGetLe32(data + kCrcOffset);
    const std::string type = GetText(data + 16, 16);
    if (type == kFileSystemType) {
        if (length < kFileSystemHeaderSize) return false;
        h.kind = ImageKind::FileSystem;
        h.diskName = GetText(data + 48, 16);
        h.sizeTag = std::string(reinterpret_cast<const char*>(data + 64), 8);
        h.diskSize = NvGetLe64(data + 72);
        h.partitionCount = NvGetLe32(data + 88);
    } else if (type == kRawType || type == kKernelType) {
        h.kind = type == kRawType ? ImageKind::Raw : ImageKind::Kernel;
        h.diskName = GetText(data + 32, 16);
    } else {
        return false;
    }
    *header = h;
    return true;
}

const char* VerifyStatusText(VerifyStatus status) {
    switch (status) {
        case VerifyStatus::Ok:
            return "ok";
        case VerifyStatus::OpenFailed:
            return "the file cannot be read";
        case VerifyStatus::BadMagic:
            return "the magic is not [HEADER]";
        case VerifyStatus::ShortFile:
            return "the file is shorter than its header";
        case VerifyStatus::BadType:
            return "unknown image type";
        case VerifyStatus::DiskNameMismatch:
            return "the disk name differs";
        case VerifyStatus::BadSizeTag:
            return "the size tag is not DISKSIZE";
        case VerifyStatus::DiskSizeMismatch:
            return "the disk size differs";
        case VerifyStatus::PartCut:
            return "a part record is cut short";
        case VerifyStatus::PartBadSize:
            return "a part size is wrong";
        case VerifyStatus::CrcMismatch:
            return "the CRC differs";
    }
    return "?";
}

VerifyStatus VerifyContainer(const std::string& path, std::string_view diskName,
                             uint64_t diskSectors, Header* header, std::vector<Part>* parts) {
    // O_NONBLOCK: a FIFO is never waited on; it has no end to seek to.
    Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return VerifyStatus::OpenFailed;
    const off_t end = lseek(fd.get(), 0, SEEK_END);
    if (end < 0) return VerifyStatus::OpenFailed;
    const uint64_t length = uint64_t(end);
    uint8_t head[kFileSystemHeaderSize] = {};
    const size_t got = size_t(std::min<uint64_t>(length, sizeof head));
    if (!ReadFully(fd.get(), 0, head, got)) return VerifyStatus::OpenFailed;
    if (got < 8 || std::memcmp(head, kMagic, 8) != 0) return VerifyStatus::BadMagic;
    if (got < 16 || length < NvGetLe32(head + 8)) return VerifyStatus::ShortFile;
    Header h;
    if (!ParseHeader(head, got, &h)) return VerifyStatus::BadType;
    if (h.diskName.compare(0, 16, std::string(diskName.substr(0, 16))) != 0)
        return VerifyStatus::DiskNameMismatch;
    if (h.kind == ImageKind::FileSystem) {
        if (h.sizeTag != "DISKSIZE") return VerifyStatus::BadSizeTag;
        if (h.diskSize / 512 != diskSectors) return VerifyStatus::DiskSizeMismatch;
    }
    if (header) *header = h;

    // The running CRC: the header with its CRC word as zero, then each part.
    std::vector<uint8_t> buffer(std::max<size_t>(h.headerSize, kCrcPiece));
    if (!ReadFully(fd.get(), 0, buffer.data(), h.headerSize)) return VerifyStatus::OpenFailed;
    if (h.headerSize >= kCrcOffset + 4) std::memset(&buffer[kCrcOffset], 0, 4);
    uint32_t crc = UpdateCrc32(buffer.data(), h.headerSize, 0);
    uint64_t at = h.headerSize;
    std::vector<Part> list;
    while (at < length) {
        uint8_t record[kPartRecordSize];
        if (length - at < kPartRecordSize || !ReadFully(fd.get(), at, record, kPartRecordSize))
            return VerifyStatus::PartCut;
        Part p{NvGetLe64(record), NvGetLe64(record + 8), at + kPartRecordSize};
        if (p.size % 512 != 0 || p.size > length - p.dataOffset) return VerifyStatus::PartBadSize;
        crc = UpdateCrc32(record, kPartRecordSize, crc);
        for (uint64_t done = 0; done < p.size;) {
            const size_t n = size_t(std::min<uint64_t>(kCrcPiece, p.size - done));
            if (!ReadFully(fd.get(), p.dataOffset + done, buffer.data(), n))
                return VerifyStatus::OpenFailed;
            crc = UpdateCrc32(buffer.data(), n, crc);
            done += n;
        }
        list.push_back(p);
        at = p.dataOffset + p.size;
    }
    if (h.crc != 0 && crc != h.crc) return VerifyStatus::CrcMismatch;
    if (parts) *parts = std::move(list);
    return VerifyStatus::Ok;
}

bool MakeCrc(int fd, uint64_t length, uint32_t* crc, const std::function<void(int)>& progress) {
    std::vector<uint8_t> buffer(kCrcPiece);
    uint32_t value = 0;
    for (uint64_t done = 0; done < length;) {
        const size_t n = size_t(std::min<uint64_t>(kCrcPiece, length - done));
        if (!ReadFully(fd, done, buffer.data(), n)) return false;
        value = UpdateCrc32(buffer.data(), n, value);
        done += n;
        if (progress) progress(int(done * 100 / length));
    }
    if (progress) progress(100);
    *crc = value;
    return true;
}

namespace {

// The CRC has no initial value and no final inversion, so it is linear:
// zeros after a value multiply it by x^(8n) modulo the polynomial. Values are
// in the reflected form, bit 31 the coefficient of x^0.
uint32_t MultiplyModP(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m) product ^= b;
        b = (b & 1) ? (b >> 1) ^ kCrc32Polynomial : b >> 1;
    }
    return product;
}

// x^(2^k) modulo the polynomial, k = 0..66: enough for any 64-bit byte count.
const std::array<uint32_t, 67>& PowerTable() {
    static const std::array<uint32_t, 67> table = [] {
        std::array<uint32_t, 67> t{};
        t[0] = 1u << 30;  // x^1
        for (size_t k = 1; k < t.size(); ++k) t[k] = MultiplyModP(t[k - 1], t[k - 1]);
        return t;
    }();
    return table;
}

}  // namespace

uint32_t CrcAfterZeros(uint32_t crc, uint64_t zeroBytes) {
    const auto& powers = PowerTable();
    // x^(8n): the bits of n from the power 2^3 up.
    for (size_t k = 3; zeroBytes != 0 && crc != 0; ++k, zeroBytes >>= 1)
        if (zeroBytes & 1) crc = MultiplyModP(powers[k], crc);
    return crc;
}

uint32_t CombineCrc(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
    return CrcAfterZeros(crcA, lengthB) ^ crcB;
}

}  // namespace areaimage
