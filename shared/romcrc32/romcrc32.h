// ROM CRC-32 and the boot ROM header words.
//
// The CRC is the reflected CRC of polynomial 0xD8018001 with initial value 0
// and no final inversion. It is not the IEEE 802.3 / zlib CRC-32: never swap a
// library CRC in for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr uint32_t kCrc32Polynomial = 0xD8018001u;

namespace romcrc32_detail {
constexpr std::array<uint32_t, 256> MakeCrc32Table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int round = 0; round < 8; ++round)
            value = (value & 1u) ? (value >> 1) ^ kCrc32Polynomial : value >> 1;
        table[i] = value;
    }
    return table;
}
}  // namespace romcrc32_detail

// Built at compile time, so every program that links this holds the same
// constant 256 values.
inline constexpr std::array<uint32_t, 256> Crc32Table = romcrc32_detail::MakeCrc32Table();

// Continues crc over length bytes of data; a fresh CRC starts from 0 and a CRC
// over several pieces passes each result into the next call. Uses carry-less
// multiplication where the processor has it (long inputs), else slicing by
// eight bytes; always gives the same value as UpdateCrc32Reference.
uint32_t UpdateCrc32(const void* data, std::size_t length, uint32_t crc);

// One table lookup per byte: the reference form of UpdateCrc32.
uint32_t UpdateCrc32Reference(const void* data, std::size_t length, uint32_t crc);

// CRC from 0 over wordCount 32-bit words of buffer (bytes in file order),
// skipping words 4 and 5, the two words that hold the first CRC and zero.
uint32_t RomCrc32(const void* buffer, std::size_t wordCount);

// Word-by-word reference form of RomCrc32.
uint32_t RomCrc32Reference(const void* buffer, std::size_t wordCount);

// Boot ROM header: little-endian 32-bit words at the start of the file.
inline constexpr std::size_t kRomHeaderSize = 32;
// Files up to this size count as small: word 4 covers the whole file.
inline constexpr std::size_t kRomSmallSize = 131072;
inline constexpr std::size_t kRomSmallWords = kRomSmallSize / 4;
// Version word stamped when no version is given.
inline constexpr uint32_t kRomDefaultVersion = 1234;

enum RomHeaderWord : std::size_t {
    kRomWordVersion = 3,   // four characters, c0 in the top byte
    kRomWordCrc128K = 4,   // CRC of the first 128 KiB (or the whole small file)
    kRomWordZero = 5,      // always zero
    kRomWordCrcWhole = 6,  // CRC of the whole large file, computed with itself zero
    kRomWordSize = 7,      // file size in bytes
};

uint32_t ReadRomWord(std::span<const uint8_t> image, std::size_t index);
void WriteRomWord(std::span<uint8_t> image, std::size_t index, uint32_t value);

// Packs the first four characters of text as (c0 << 24) | (c1 << 16) |
// (c2 << 8) | c3, so that byte 12 of the file holds c3. text must hold at
// least four characters; a shorter one gives 0 (no version).
uint32_t RomVersionWord(std::string_view text);

struct RomStampResult {
    uint32_t crc128k = 0;   // the new word 4
    uint32_t crcWhole = 0;  // the new word 6, or 0 for a small file (word 6 untouched)
};

// Fills words 3 to 7 of image in place. A zero versionWord leaves word 3 as
// it was. Returns false, changing nothing, when the image is shorter than the
// header or too large for the 32-bit size word.
bool StampRomHeader(std::span<uint8_t> image, uint32_t versionWord, RomStampResult* result);

// Whole-file CRC as a reader checks word 6 of a large image: size / 4 words
// with word 6 taken as zero. The image is not changed.
uint32_t RomWholeFileCrc(std::span<const uint8_t> image);

// The check a reader runs before it writes an image: RomCrc32 over the first
// min(size, 128 KiB) / 4 words equals word 4, as the stamping computed it.
// head holds at least those bytes of the image and size is the image's
// length; an image shorter than the header fails. The computed CRC goes to
// *crc when that is not null.
bool RomCheckWord4(std::span<const uint8_t> head, std::size_t size, uint32_t* crc = nullptr);

// What a whole-image check found wrong.
enum class RomStampFault {
    kNone,
    kTooShort,  // shorter than the header
    kSizeWord,  // word 7 differs from the image's length: cut short or grown
    kCrc128K,   // word 4 differs from the CRC of the first 128 KiB (or the small image)
    kCrcWhole,  // word 6 of a large image differs from the whole-image CRC
};

// Checks a stamped image against every word the stamping wrote (7, 4 and,
// for a large image, 6) before a reader writes it anywhere, so that an image
// cut short or changed anywhere is refused. Fed in file order in pieces of
// any size; the first 32 bytes may arrive split.
class RomStampCheck {
public:
    explicit RomStampCheck(uint64_t size) : size_(size) {}
    void Update(const uint8_t* data, std::size_t length);
    // After size bytes were fed (fewer: kTooShort or a CRC fault).
    RomStampFault Finish();
    uint64_t Size() const { return size_; }
    uint64_t Fed() const { return offset_; }
    // After Finish: the words stored and the values computed.
    uint32_t SizeWord() const { return sizeWord_; }
    uint32_t StoredCrc128K() const { return storedCrc128k_; }
    uint32_t Crc128K() const { return crc128k_; }
    uint32_t StoredCrcWhole() const { return storedCrcWhole_; }
    uint32_t CrcWhole() const { return crcWhole_; }

private:
    uint64_t size_;
    uint64_t offset_ = 0;
    uint8_t header_[kRomHeaderSize] = {};
    uint32_t crc128k_ = 0;
    uint32_t crcWhole_ = 0;
    uint32_t sizeWord_ = 0;
    uint32_t storedCrc128k_ = 0;
    uint32_t storedCrcWhole_ = 0;
};

// RomStampCheck over an image held whole.
RomStampFault RomCheckStamp(std::span<const uint8_t> image);

// One line for a user: what the stamp says and what the image holds.
std::string RomStampFaultText(const RomStampCheck& check, RomStampFault fault);
