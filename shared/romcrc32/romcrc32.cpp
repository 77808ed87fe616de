#include "romcrc32.h"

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
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ Crc32Table[t[k - 1][i] & 0xFFu];
    return t;
}

constexpr SliceTables kSlice = MakeSliceTables();

inline uint32_t Step(uint32_t crc, uint8_t b) {
    return (crc >> 8) ^ Crc32Table[(crc ^ b) & 0xFFu];
}

// x^n mod P as the 32-bit register of the reflected CRC (bit i holds x^(31-i)).
constexpr uint32_t PowerModP(unsigned n) {
    uint32_t r = 0x80000000u;  // x^0
    while (n-- > 0) r = (r & 1u) ? (r >> 1) ^ kCrc32Polynomial : r >> 1;
    return r;
}

uint32_t UpdateCrc32Sliced(const uint8_t* p, std::size_t length, uint32_t crc) {
    while (length >= 8) {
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
    return uint64_t(PowerModP(bits - 1)) << 32;
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i r, __m128i k, __m128i next) {
    const __m128i high = _mm_clmulepi64_si128(r, k, 0x00);  // low quadword: x^(d+64)
    const __m128i low = _mm_clmulepi64_si128(r, k, 0x11);   // high quadword: x^d
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

inline __m128i Load(const uint8_t* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

__attribute__((target("pclmul,sse4.1"))) uint32_t UpdateCrc32Folded(const uint8_t* p,
                                                                    std::size_t length,
                                                                    uint32_t crc) {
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
    __m128i r = Fold(Fold(Fold(r0, by128, r1), by128, r2), by128, r3);
    while (length >= 16) {
        r = Fold(r, by128, Load(p));
        p += 16;
        length -= 16;
    }
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), r);
    return UpdateCrc32Sliced(p, length, UpdateCrc32Sliced(last, 16, 0));
}

bool CanFold() {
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
    if (length >= 256 && CanFold()) return UpdateCrc32Folded(p, length, crc);
#endif
    return UpdateCrc32Sliced(p, length, crc);
}

uint32_t RomCrc32Reference(const void* buffer, std::size_t wordCount) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    uint32_t crc = 0;
    for (std::size_t i = 0; i < wordCount; ++i) {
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
    const std::size_t head = wordCount < kRomWordCrc128K ? wordCount : kRomWordCrc128K;
    uint32_t crc = UpdateCrc32(p, 4 * head, 0);
    if (wordCount > kRomWordZero + 1)
        crc = UpdateCrc32(p + 4 * (kRomWordZero + 1), 4 * (wordCount - (kRomWordZero + 1)), crc);
    return crc;
}

uint32_t ReadRomWord(std::span<const uint8_t> image, std::size_t index) {
    return NvGetLe32(image.subspan(4 * index, 4).data());
}

void WriteRomWord(std::span<uint8_t> image, std::size_t index, uint32_t value) {
    NvPutLe32(image.subspan(4 * index, 4).data(), value);
}

uint32_t RomVersionWord(std::string_view text) {
    if (text.size() < 4) return 0;
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
           uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}

bool StampRomHeader(std::span<uint8_t> image, uint32_t versionWord, RomStampResult* result) {
    const std::size_t size = image.size();
    if (size < kRomHeaderSize || size > std::numeric_limits<uint32_t>::max()) return false;

    WriteRomWord(image, kRomWordCrc128K, 0);
    WriteRomWord(image, kRomWordZero, 0);
    WriteRomWord(image, kRomWordSize, uint32_t(size));
    if (versionWord != 0) WriteRomWord(image, kRomWordVersion, versionWord);

    RomStampResult r;
    if (size > kRomSmallSize) {
        WriteRomWord(image, kRomWordCrcWhole, 0);
        r.crcWhole = RomCrc32(image.data(), size / 4);
        WriteRomWord(image, kRomWordCrcWhole, r.crcWhole);
        r.crc128k = RomCrc32(image.data(), kRomSmallWords);
    } else {
        r.crc128k = RomCrc32(image.data(), size / 4);
    }
    WriteRomWord(image, kRomWordCrc128K, r.crc128k);
    if (result) *result = r;
    return true;
}

uint32_t RomWholeFileCrc(std::span<const uint8_t> image) {
    const std::size_t words = image.size() / 4;
    if (words <= kRomWordCrcWhole) return RomCrc32(image.data(), words);
    static constexpr uint8_t kZero[4] = {};
    uint32_t crc = RomCrc32(image.data(), kRomWordCrcWhole);
    crc = UpdateCrc32(kZero, 4, crc);
    const std::size_t rest = kRomWordCrcWhole + 1;
    return UpdateCrc32(image.data() + 4 * rest, 4 * (words - rest), crc);
}

bool RomCheckWord4(std::span<const uint8_t> head, std::size_t size, uint32_t* crc) {
    const std::size_t covered = size < kRomSmallSize ? size : kRomSmallSize;
    if (size < kRomHeaderSize || head.size() < covered) {
        if (crc) *crc = 0;
        return false;
    }
    const uint32_t computed = RomCrc32(head.data(), covered / 4);
    if (crc) *crc = computed;
    return computed == ReadRomWord(head, kRomWordCrc128K);
}
