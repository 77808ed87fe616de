// The "[HEADER]" image container: a header that names the kind of image and
// its disk, then parts {destination, size, data} up to the end of the file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace areaimage {

inline constexpr uint32_t kFileSystemHeaderSize = 96;
inline constexpr uint32_t kRawHeaderSize = 48;  // RAW_IMAGE and KERNEL_IMAGE
inline constexpr uint32_t kPartRecordSize = 16;
inline constexpr uint32_t kCrcOffset = 12;
inline constexpr uint32_t kCrcPiece = 65536;
inline constexpr char kMagic[] = "[HEADER]";
inline constexpr char kFileSystemType[] = "FILESYSTEM_IMAGE";
inline constexpr char kRawType[] = "RAW_IMAGE";
inline constexpr char kKernelType[] = "KERNEL_IMAGE";
inline constexpr char kFileSystemVersion[] = "KVN FAT IMG V0.1";

enum class ImageKind { Raw, Kernel, FileSystem };

// Copies text into a fixed field: NUL padded, cut to the width, no terminator
// when it fills the field.
void PutText(uint8_t* field, size_t width, std::string_view text);
// Text of a fixed field, up to its first NUL.
std::string GetText(const uint8_t* field, size_t width);

std::array<uint8_t, kFileSystemHeaderSize> BuildFileSystemHeader(std::string_view diskName,
                                                                 uint64_t diskBytes,
                                                                 uint32_t partitionCount);
std::array<uint8_t, kRawHeaderSize> BuildRawHeader(ImageKind kind, std::string_view diskName);
std::array<uint8_t, kPartRecordSize> BuildPartRecord(uint64_t destination, uint64_t size);

struct Header {
    ImageKind kind = ImageKind::Raw;
    uint32_t headerSize = 0;
    uint32_t crc = 0;
    std::string diskName;
    // FILESYSTEM_IMAGE only
    std::string sizeTag;
    uint64_t diskSize = 0;
    uint32_t partitionCount = 0;
};

// Recognises a container from its first bytes (the file list's view): false
// when they are not a container's header.
bool ParseHeader(const uint8_t* data, size_t length, Header* header);

struct Part {
    uint64_t destination = 0;
    uint64_t size = 0;
    uint64_t dataOffset = 0;  // file offset of the first data byte
};

// The checks a reader makes before writing a container to a disk, in order.
enum class VerifyStatus {
    Ok,
    OpenFailed,
    BadMagic,
    ShortFile,
    BadType,
    DiskNameMismatch,
    BadSizeTag,
    DiskSizeMismatch,
    PartCut,      // a part record is cut short
    PartBadSize,  // size not a multiple of 512, or more bytes than remain
    CrcMismatch,
};
const char* VerifyStatusText(VerifyStatus status);

// Verifies the container at path for the named disk of diskSectors sectors
// (diskSectors is compared for FILESYSTEM_IMAGE only) and lists its parts.
VerifyStatus VerifyContainer(const std::string& path, std::string_view diskName,
                             uint64_t diskSectors, Header* header, std::vector<Part>* parts);

// CRC of the whole open file (the header's CRC word must be 0), read in
// pieces of 64 KiB; progress gets 0..100. False on a read error.
bool MakeCrc(int fd, uint64_t length, uint32_t* crc, const std::function<void(int)>& progress = {});

// The container CRC continued over zeroBytes zero bytes, without reading them.
uint32_t CrcAfterZeros(uint32_t crc, uint64_t zeroBytes);
// CRC of A followed by B from the CRCs of each (both from 0) and B's length.
uint32_t CombineCrc(uint32_t crcA, uint32_t crcB, uint64_t lengthB);

}  // namespace areaimage
