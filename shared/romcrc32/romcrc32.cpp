/*
 * Computes the ROM CRC and uses it to stamp and check image headers. UpdateCrc32 picks between
 * carry-less folding and eight-byte slicing, and the folded form hands its last bytes to the
 * sliced one, so both must agree with the byte-wise Step. The RomCrc32 functions lay the gap at
 * words 4 and 5 over that. Stamping fills the other header words first and word 4 last, because
 * word 4 covers them; RomStampCheck recomputes the same values from pieces, with the image offset
 * as the state that ties one piece to the next.
 */
#include "romcrc32.h"

#include <cstdio>
#include <limits>

#include "NvByteOrder.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

// Table k continues a byte through k further zero bytes, so eight bytes fold
// into the running value with eight independent lookups.
constexpr SliceTables MakeSliceTables() {
    SliceTables t{};
    t[0] = Crc32Table;
    // k must rise, since each table is made from the one before it.
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ Crc32Table[t[k - 1][i] & 0xFFu];
    return t;
}

constexpr SliceTables kSlice = MakeSliceTables();

// The register is reflected, so its low byte leaves first and, XORed with b, picks the table
// entry. From crc 0, byte 1 gives Crc32Table[1].
inline uint32_t Step(uint32_t crc, uint8_t b) {
    return (crc >> 8) ^ Crc32Table[(crc ^ b) & 0xFFu];
}

// x^n mod P as the 32-bit register of the reflected CRC (bit i holds x^(31-i)).
constexpr uint32_t PowerModP(unsigned n) {
    // Each turn multiplies by x, which is a shift to the right; a bit that falls out at x^32 is
    // replaced by the polynomial. So n = 31 gives 0x00000001 and n = 32 gives 0xD8018001.
    uint32_t r = 0x80000000u;  // x^0
    while (n-- > 0) r = (r & 1u) ? (r >> 1) ^ kCrc32Polynomial : r >> 1;
    return r;
}

uint32_t UpdateCrc32Sliced(const uint8_t* p, std::size_t length, uint32_t crc) {
    while (length >= 8) {
        // The running value reaches only the next four bytes, so only lo takes it in. The first
        // byte sits in the low bits of lo and has seven bytes after it, hence table 7; the eighth
        // byte has none and uses table 0. The loop after this one takes the last 0 to 7 bytes.
        const uint32_t lo = crc ^ NvGetLe32(p);
        const uint32_t hi = NvGetLe32(p + 4);
        crc = kSlice[7][lo & 0xFFu] ^ kSlice[6][(lo >> 8) & 0xFFu] ^ kSlice[5][(lo >> 16) & 0xFFu] ^
              kSlice[4][lo >> 24] ^ kSlice[3][hi & 0xFFu] ^ kSlice[2][(hi >> 8) & 0xFFu] ^
              kSlice[1][(hi >> 16) & 0xFFu] ^ kSlice[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    while (length-- > 0) crc = Step(crc, *p++);
    return crc;
}

#if defined(__x86_64__)
// Carry-less folding: four 16-byte accumulators, each congruent modulo P to
// the bytes it has taken in, fold 64 bytes a step; at the end they fold into
// one, whose 16 bytes the table form finishes. A 128-bit register R stands
// for sum(bit k) x^(127-k), so its low quadword is its high-degree half, and
// a carry-less product of two quadwords comes out multiplied by x: the
// constants are x^(d-1) mod P for a move over d bits.
constexpr uint64_t FoldConstant(unsigned bits) {
    // Bit i of the remainder holds x^(31-i), while bit j of a quadword holds x^(63-j). Moving up
    // by 32 lines them up, as 63 - (i + 32) = 31 - i.
    return uint64_t(PowerModP(bits - 1)) << 32;
}

// The result is only congruent to the data modulo P, not reduced; the table form reduces it at the
// end. The target attribute lets these instructions be compiled without a build-wide flag, so
// callers must have asked CanFold first.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i r, __m128i k, __m128i next) {
    const __m128i high = _mm_clmulepi64_si128(r, k, 0x00);  // low quadword: x^(d+64)
    const __m128i low = _mm_clmulepi64_si128(r, k, 0x11);   // high quadword: x^d
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

inline __m128i Load(const uint8_t* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// Needs at least 64 bytes: the four accumulators are loaded before any test of length, and a
// smaller length would wrap at the subtraction.
__attribute__((target("pclmul,sse4.1"))) uint32_t UpdateCrc32Folded(const uint8_t* p,
                                                                    std::size_t length,
                                                                    uint32_t crc) {
    // _mm_set_epi64x takes the high quadword first. The constant for the longer move, 512 + 64
    // bits, thus lands in the low quadword, where Fold pairs it with the high-degree half.
    const __m128i by512 =
        _mm_set_epi64x(int64_t(FoldConstant(512)), int64_t(FoldConstant(512 + 64)));
    const __m128i by128 =
        _mm_set_epi64x(int64_t(FoldConstant(128)), int64_t(FoldConstant(128 + 64)));
    // A running value enters as the first four bytes of the data.
    __m128i r0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(int(crc)));
    __m128i r1 = Load(p + 16), r2 = Load(p + 32), r3 = Load(p + 48);
    p += 64;
    length -= 64;
    while (length >= 64) {
        r0 = Fold(r0, by512, Load(p));
        r1 = Fold(r1, by512, Load(p + 16));
        r2 = Fold(r2, by512, Load(p + 32));
        r3 = Fold(r3, by512, Load(p + 48));
        p += 64;
        length -= 64;
    }
    // The accumulators stand 16 bytes apart with r0 the earliest, so each one moves 128 bits onto
    // its successor. Another order would give a different CRC.
    __m128i r = Fold(Fold(Fold(r0, by128, r1), by128, r2), by128, r3);
    while (length >= 16) {
        r = Fold(r, by128, Load(p));
        p += 16;
        length -= 16;
    }
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), r);
    // The inner call starts from 0 because crc already went in through r0. The outer one adds the
    // 0 to 15 bytes left: a length of 271 loads 64, folds 3 * 64 and leaves 15.
    return UpdateCrc32Sliced(p, length, UpdateCrc32Sliced(last, 16, 0));
}

bool CanFold() {
    // Asked once; later calls reuse the answer.
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return can;
}
#endif

}  // namespace

uint32_t UpdateCrc32Reference(const void* data, std::size_t length, uint32_t crc) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < length; ++i) crc = Step(crc, p[i]);
    return crc;
}

uint32_t UpdateCrc32(const void* data, std::size_t length, uint32_t crc) {
    const auto* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
    // The folded form itself needs only 64 bytes. Shorter inputs and processors without the
    // instructions take the sliced form, with the same result.
    if (length >= 256 && CanFold()) return UpdateCrc32Folded(p, length, crc);
#endif
    return UpdateCrc32Sliced(p, length, crc);
}

uint32_t RomCrc32Reference(const void* buffer, std::size_t wordCount) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    uint32_t crc = 0;
    for (std::size_t i = 0; i < wordCount; ++i) {
        // Skipping is not the same as feeding zeros: zero bytes would still shift a nonzero crc.
        if (i == kRomWordCrc128K || i == kRomWordZero) continue;
        const uint8_t* w = p + 4 * i;
        crc = Step(crc, w[0]);
        crc = Step(crc, w[1]);
        crc = Step(crc, w[2]);
        crc = Step(crc, w[3]);
    }
    return crc;
}

uint32_t RomCrc32(const void* buffer, std::size_t wordCount) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    // A buffer of fewer than four words ends inside the head.
    const std::size_t head = wordCount < kRomWordCrc128K ? wordCount : kRomWordCrc128K;
    uint32_t crc = UpdateCrc32(p, 4 * head, 0);
    // The test also keeps the unsigned subtraction from wrapping. With 200 words the head is 16
    // bytes, and the rest is 4 * 194 bytes from byte 24.
    if (wordCount > kRomWordZero + 1)
        crc = UpdateCrc32(p + 4 * (kRomWordZero + 1), 4 * (wordCount - (kRomWordZero + 1)), crc);
    return crc;
}

// The image must hold 4 * index + 4 bytes, as subspan does not report a range that is too long.
uint32_t ReadRomWord(std::span<const uint8_t> image, std::size_t index) {
    return NvGetLe32(image.subspan(4 * index, 4).data());
}

void WriteRomWord(std::span<uint8_t> image, std::size_t index, uint32_t value) {
    NvPutLe32(image.subspan(4 * index, 4).data(), value);
}

uint32_t RomVersionWord(std::string_view text) {
    if (text.size() < 4) return 0;
    // The step through uint8_t matters where char is signed: 0xE9 would otherwise extend its sign
    // over the other characters.
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
           uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}

bool StampRomHeader(std::span<uint8_t> image, uint32_t versionWord, RomStampResult* result) {
    const std::size_t size = image.size();
    // Tested before the first write, so a refused image stays as it was.
    if (size < kRomHeaderSize || size > std::numeric_limits<uint32_t>::max()) return false;

    WriteRomWord(image, kRomWordCrc128K, 0);
    WriteRomWord(image, kRomWordZero, 0);
    // Words 3 and 7 lie inside the CRC and have to be final before it is computed.
    WriteRomWord(image, kRomWordSize, uint32_t(size));
    if (versionWord != 0) WriteRomWord(image, kRomWordVersion, versionWord);

    RomStampResult r;
    if (size > kRomSmallSize) {
        // The order counts: word 6 is zero while its own CRC runs, then it is filled in, and only
        // then is word 4 computed, since that covers word 6 as stored.
        WriteRomWord(image, kRomWordCrcWhole, 0);
        r.crcWhole = RomCrc32(image.data(), size / 4);
        WriteRomWord(image, kRomWordCrcWhole, r.crcWhole);
        r.crc128k = RomCrc32(image.data(), kRomSmallWords);
    } else {
        // Word 6 is ordinary data here and enters the CRC as it stands. The division drops a
        // partial word: of 35 bytes, the last 3 are in no CRC.
        r.crc128k = RomCrc32(image.data(), size / 4);
    }
    WriteRomWord(image, kRomWordCrc128K, r.crc128k);
    if (result) *result = r;
    return true;
}

uint32_t RomWholeFileCrc(std::span<const uint8_t> image) {
    const std::size_t words = image.size() / 4;
    // With six words or fewer there is no word 6 to replace.
    if (words <= kRomWordCrcWhole) return RomCrc32(image.data(), words);
    static constexpr uint8_t kZero[4] = {};
    // Covers words 0 to 3, as 4 and 5 are skipped; then come four zero bytes for word 6, and the
    // data goes on at byte 28.
    uint32_t crc = RomCrc32(image.data(), kRomWordCrcWhole);
    crc = UpdateCrc32(kZero, 4, crc);
    const std::size_t rest = kRomWordCrcWhole + 1;
    return UpdateCrc32(image.data() + 4 * rest, 4 * (words - rest), crc);
}

bool RomCheckWord4(std::span<const uint8_t> head, std::size_t size, uint32_t* crc) {
    const std::size_t covered = size < kRomSmallSize ? size : kRomSmallSize;
    // For a 200 KiB image head needs 131072 bytes; for a 64-byte image it needs all 64.
    if (size < kRomHeaderSize || head.size() < covered) {
        if (crc) *crc = 0;
        return false;
    }
    const uint32_t computed = RomCrc32(head.data(), covered / 4);
    if (crc) *crc = computed;
    return computed == ReadRomWord(head, kRomWordCrc128K);
}

namespace {

// Runs the CRC over the part of [start, start + length) that lies in [from, to).
uint32_t FeedRange(uint32_t crc, const uint8_t* data, uint64_t start, std::size_t length,
                   uint64_t from, uint64_t to) {
    // Positions count from the start of the image, and data[0] is the byte at start. A piece of 10
    // bytes at 10, clipped to 0 to 16, feeds its first 6; no overlap leaves crc as it was.
    const uint64_t begin = start > from ? start : from;
    const uint64_t end = start + length < to ? start + length : to;
    return begin < end ? UpdateCrc32(data + (begin - start), std::size_t(end - begin), crc) : crc;
}

// The same for zeros in place of the bytes.
uint32_t FeedZeros(uint32_t crc, uint64_t start, std::size_t length, uint64_t from, uint64_t to) {
    // Four zeros suffice only because the caller's range is one word. A piece that ends inside
    // word 6 feeds just its share, and the next piece feeds the rest.
    static constexpr uint8_t kZero[4] = {};
    const uint64_t begin = start > from ? start : from;
    const uint64_t end = start + length < to ? start + length : to;
    return begin < end ? UpdateCrc32(kZero, std::size_t(end - begin), crc) : crc;
}

constexpr uint64_t kWord4At = 4 * kRomWordCrc128K;
constexpr uint64_t kWord6At = 4 * kRomWordCrcWhole;

}  // namespace

void RomStampCheck::Update(const uint8_t* data, std::size_t length) {
    // Bytes past the announced size are ignored, and this test keeps the subtraction below from
    // wrapping.
    if (offset_ >= size_) return;
    if (length > size_ - offset_) length = std::size_t(size_ - offset_);
    for (uint64_t i = offset_; i < kRomHeaderSize && i < offset_ + length; ++i)
        header_[i] = data[i - offset_];
    // Only whole words are covered; words 4 and 5 never.
    const uint64_t head = 4 * ((size_ < kRomSmallSize ? size_ : kRomSmallSize) / 4);
    // One piece may span both ranges, so they are fed in rising order. The 8 bytes between them
    // are words 4 and 5.
    crc128k_ = FeedRange(crc128k_, data, offset_, length, 0, kWord4At);
    crc128k_ = FeedRange(crc128k_, data, offset_, length, kWord4At + 8, head);
    if (size_ > kRomSmallSize) {
        // Word 6 enters the whole-image CRC as zero.
        const uint64_t whole = 4 * (size_ / 4);
        crcWhole_ = FeedRange(crcWhole_, data, offset_, length, 0, kWord4At);
        crcWhole_ = FeedZeros(crcWhole_, offset_, length, kWord6At, kWord6At + 4);
        crcWhole_ = FeedRange(crcWhole_, data, offset_, length, kWord6At + 4, whole);
    }
    // Advanced last, since everything above takes offset_ as the position of data[0].
    offset_ += length;
}

RomStampFault RomStampCheck::Finish() {
    if (size_ < kRomHeaderSize || offset_ < kRomHeaderSize) return RomStampFault::kTooShort;
    const std::span<const uint8_t> header(header_, kRomHeaderSize);
    sizeWord_ = ReadRomWord(header, kRomWordSize);
    storedCrc128k_ = ReadRomWord(header, kRomWordCrc128K);
    storedCrcWhole_ = ReadRomWord(header, kRomWordCrcWhole);
    // Comes after the stored words are read, so they are available even when the feed stopped
    // early.
    if (offset_ < size_) return RomStampFault::kTooShort;
    // The size goes before the CRCs, so a cut image is reported as such and not as a CRC fault.
    // Comparing in 64 bits keeps a length above 4 GiB from matching by wrapping.
    if (uint64_t(sizeWord_) != size_) return RomStampFault::kSizeWord;
    if (crc128k_ != storedCrc128k_) return RomStampFault::kCrc128K;
    // In a small image word 6 is no CRC and must not be judged.
    if (size_ > kRomSmallSize && crcWhole_ != storedCrcWhole_) return RomStampFault::kCrcWhole;
    return RomStampFault::kNone;
}

RomStampFault RomCheckStamp(std::span<const uint8_t> image) {
    RomStampCheck check(image.size());
    check.Update(image.data(), image.size());
    return check.Finish();
}

// Pass the same check object whose Finish gave the fault, as the numbers in the text come from it.
std::string RomStampFaultText(const RomStampCheck& check, RomStampFault fault) {
    char text[160];
    switch (fault) {
        case RomStampFault::kNone:
            return {};
        case RomStampFault::kTooShort:
            // One fault has two causes: an image with no room for a header, or a feed that ended
            // before the announced size.
            if (check.Size() < kRomHeaderSize)
                return "the image is shorter than its 32-byte header";
            std::snprintf(text, sizeof text, "only %llu of the image's %llu bytes could be read",
                          static_cast<unsigned long long>(check.Fed()),
                          static_cast<unsigned long long>(check.Size()));
            return text;
        case RomStampFault::kSizeWord:
            std::snprintf(text, sizeof text,
                          "the stamp's size word says %u bytes, the image holds %llu",
                          check.SizeWord(), static_cast<unsigned long long>(check.Size()));
            return text;
        case RomStampFault::kCrc128K:
            std::snprintf(text, sizeof text, "CRC of %s is 0x%08X, the stamp says 0x%08X",
                          check.Size() > kRomSmallSize ? "the first 128 KiB" : "the image",
                          check.Crc128K(), check.StoredCrc128K());
            return text;
        case RomStampFault::kCrcWhole:
            std::snprintf(text, sizeof text,
                          "CRC of the whole image is 0x%08X, the stamp says 0x%08X",
                          check.CrcWhole(), check.StoredCrcWhole());
            return text;
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}
