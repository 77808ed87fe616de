/*
 * Runs block arithmetic on interleaved complex samples: expanding and packing few-bit samples,
 * multiplying with a shift, summing magnitudes and powers, and rearranging data between layouts.
 * The kernels work only on the caller's buffers and keep no mutable state here, so the caller sets
 * their order. The magnitude accumulators pick the AVX2 or the plain form on each call; the other
 * kernels have a single path. Several kernels add into their output or work in place, so what a
 * buffer holds beforehand matters.
 */
#include "NvDspVector.h"

#include <algorithm>
#include <cstddef>
#include <array>
#include <cstring>

#include "NvDspAvx2.h"
#include "NvDspReference.h"
#include "NvDspWrap.h"

using nvdsp::Add32;
using nvdsp::Low16;
using nvdsp::Mul32;
using nvdsp::Shl32;
using nvdsp::Sub32;

namespace {

// Some kernels write one element type over another in the same buffer;
// byte copies keep that well defined.
template <typename T>
inline T LoadAt(const void* base, size_t index) {
    T v;
    std::memcpy(&v, static_cast<const char*>(base) + index * sizeof(T), sizeof(T));
    return v;
}
template <typename T>
inline void StoreAt(void* base, size_t index, T v) {
    std::memcpy(static_cast<char*>(base) + index * sizeof(T), &v, sizeof(T));
}

inline int16_t Signed16(uint32_t packed) {
    return static_cast<int16_t>(packed >> 16);
}

// Sign-extends the low four bits and ignores the high ones, so a whole byte may be passed: 0x3E
// gives 14 - 16 = -2.
inline int32_t Nibble(uint8_t v) {
    return (v & 8) ? static_cast<int32_t>(v & 15) - 16 : v & 15;
}

// Product of two complex 16-bit values shifted right; low 16 bits kept.
inline void MulShift(int32_t pr, int32_t pi, int32_t ur, int32_t ui, int shift, int16_t* out) {
    // The operands arrive by value, so out may overlay them: storing the real part cannot disturb
    // the imaginary part computed next.
    out[0] = Low16(Sub32(Mul32(pr, ur), Mul32(pi, ui)) >> shift);
    out[1] = Low16(Add32(Mul32(pr, ui), Mul32(pi, ur)) >> shift);
}

}  // namespace

int NvDopplerToCodeDrift(float* codeDrift, float dopplerHz) {
    if (codeDrift == nullptr) return -1;
    // A positive Doppler gives a negative drift: 1000 Hz becomes about -190.29 here and about
    // -6.49e-4 in the result.
    const float metresPerSecond = -(dopplerHz * 0.19029367f);
    *codeDrift = metresPerSecond * 3.41e-6f;
    return 0;
}

namespace {
// Only identical pointers are refused; partly overlapping buffers pass, which is why the callers
// use memmove. A shift equal to length is valid and leaves the output all zero.
bool ShiftArgumentsValid(const uint8_t* output, const uint8_t* data, int length, int a) {
    return output != nullptr && data != nullptr && output != data && a >= 0 && length >= a;
}
}  // namespace

int NvBufferShiftDown(uint8_t* output, const uint8_t* data, int length, int a) {
    if (!ShiftArgumentsValid(output, data, length, a)) return -1;
    // The move must come before the clearing, which could otherwise wipe source bytes in an
    // overlapping buffer. With length 8 and a = 3, bytes 3..7 land in 0..4, then 5..7 are cleared.
    std::memmove(output, data + a, static_cast<size_t>(length - a));
    std::memset(output + (length - a), 0, static_cast<size_t>(a));
    return 0;
}

int NvBufferShiftUp(uint8_t* output, const uint8_t* data, int length, int a) {
    if (!ShiftArgumentsValid(output, data, length, a)) return -1;
    std::memmove(output + a, data, static_cast<size_t>(length - a));
    std::memset(output, 0, static_cast<size_t>(a));
    return 0;
}

int NvDspGatherTaps(const int8_t* base, int16_t* output, uint32_t packedBytes,
                    uint32_t packedIndex) {
    const int n = packedBytes & 0xff;
    const int o = (packedBytes >> 8) & 0xff;
    const int threshold = (packedBytes >> 16) & 0xff;
    const int k0 = static_cast<int16_t>(packedIndex & 0xffff);
    const int stride = static_cast<int>(packedIndex >> 16);
    int loud = 0;
    for (int k = 0; k < n; ++k) {
        const int8_t* pair = base + static_cast<std::ptrdiff_t>(stride) * (k0 + k);
        const int first = pair[0], second = pair[1];
        // The index mask makes output a ring of 256 values, so pair 128 would land on pair 0
        // again.
        output[(2 * k) & 255] = static_cast<int16_t>(second * 64);
        output[(2 * k + 1) & 255] = static_cast<int16_t>(first * 64);
        // A pair counts once even if both bytes exceed the threshold, and a byte equal to it does
        // not count.
        if (std::abs(first) > threshold || std::abs(second) > threshold) ++loud;
    }
    for (int k = n; k < o; ++k) {
        output[(2 * k) & 255] = 0;
        output[(2 * k + 1) & 255] = 0;
    }
    return loud;
}

void NvDspPowerShift(const int16_t* v, int32_t* output, int n, int a) {
    // a = 16 gives no shift and a = 20 gives 8; a must stay within 16..31 to keep the shift count
    // valid for 32 bits.
    const int shift = 2 * a - 32;
    for (int k = 0; k < n; ++k) {
        // Input pair n + k lies n places beyond output k, so with output laid over v a store never
        // reaches a pair still to be read.
        const int32_t re = LoadAt<int16_t>(v, 2 * (n + k)),
                      im = LoadAt<int16_t>(v, 2 * (n + k) + 1);
        StoreAt<int32_t>(output, k, Add32(Mul32(re, re), Mul32(im, im)) >> shift);
    }
}

void NvDspAddPowersToRow(int32_t* area, int n, int r) {
    // Row 0 is the source and r counts from row 2: with n = 4 and r = 1 the sums go to elements
    // 12..15.
    int32_t* row = area + static_cast<std::ptrdiff_t>(r + 2) * n;
    for (int i = 0; i < n; ++i) row[i] = Add32(row[i], area[i]);
}

void NvDspShiftLeftPairs32(const int32_t* input, int32_t* output, int n, int shift) {
    for (int k = 0; k < 2 * n; ++k) output[k] = Shl32(input[k], shift);
}

void NvDspMaxAbsPairs32(const int32_t* v, int32_t* output, int n, int32_t m) {
    int32_t best = m;
    // The complement of a negative value is its magnitude less one, so -5 counts as 4. Unlike
    // negation it also holds for the lowest 32-bit value. With n = 0 the result is m.
    for (int k = 0; k < 2 * n; ++k) best = std::max(best, v[k] >= 0 ? v[k] : ~v[k]);
    *output = best;
}

void NvDspPackShiftedPairs(int16_t* output, const int32_t* input, int n, int shift) {
    // Going upward is what permits packing in place: the 2-byte store at 2k never passes the
    // 4-byte load at 4k.
    for (int k = 0; k < 4 * n; ++k)
        StoreAt<int16_t>(output, k, Low16(LoadAt<int32_t>(input, k) >> shift));
}

void NvDspApplyBitSigns(const int8_t* bits, int32_t* v, int n) {
    for (int k = 0; k < n; ++k) {
        if (bits[k] == 0) {
            v[2 * k] = v[2 * k + 1] = 0;
        } else if (bits[k] == -1) {
            // Complementing gives -v - 1, not -v, so a zero part becomes -1.
            v[2 * k] = ~v[2 * k];
            v[2 * k + 1] = ~v[2 * k + 1];
        }
    }
}

// Estimates each magnitude as the larger part plus 3/8 of the smaller, avoiding a square root:
// parts 100 and -40 give 100 + (120 >> 3) = 115.
void nvdsp::ref::MagnitudeAccumulate(int16_t* acc, const int16_t* src, int shift, int base,
                                     int start, int end) {
    for (int i = start; i < end; ++i) {
        // |-32768| stays -32768 in 16 bits, which marks the entry below.
        const int16_t a = static_cast<int16_t>(std::abs(static_cast<int>(src[2 * (base + i)])));
        const int16_t b = static_cast<int16_t>(std::abs(static_cast<int>(src[2 * (base + i) + 1])));
        const int32_t magnitude = std::max(a, b) + ((3 * std::min<int32_t>(a, b)) >> 3);
        const int16_t entry = Low16(Add32(acc[i], Shl32(magnitude, shift)));
        // With shift 0, an entry of 32700 plus 115 is 32815, negative in 16 bits, so 32000 is
        // stored. The mark does not latch: later magnitudes are added to it like to any other
        // entry.
        acc[i] = (entry < 0 || a < 0 || b < 0) ? int16_t{32000} : entry;
    }
}

void NvDspMagnitudeAccumulate(int16_t* acc, const int16_t* src, uint32_t packedShiftBase,
                              uint32_t packedEndStart) {
    const int shift = packedShiftBase & 0xffff;
    // A negative base lets the window lag the source: with base -16, entry 20 reads source pair 4.
    const int base = Signed16(packedShiftBase);
    const int end = packedEndStart & 0xffff;
    const int start = packedEndStart >> 16;
#if defined(__x86_64__)
    if (nvdsp::VectorUnits()) {
        nvdsp::avx2::MagnitudeAccumulate(acc, src, shift, base, start, end);
        return;
    }
#endif
    nvdsp::ref::MagnitudeAccumulate(acc, src, shift, base, start, end);
}

namespace {

// Working unsigned keeps |-32768| as 32768. The cap of 32000 applies to the magnitude alone,
// before it is added, and guarantees that it fits the 16-bit half the caller gives it.
uint32_t UnsignedMagnitude(const int16_t* pair) {
    const uint32_t a = static_cast<uint32_t>(std::abs(static_cast<int>(pair[0])));
    const uint32_t b = static_cast<uint32_t>(std::abs(static_cast<int>(pair[1])));
    const uint32_t m = std::max(a, b) + (3 * std::min(a, b)) / 8;
    return m >= 32768 ? 32000 : m;
}

// The shifted sum as two ranges that do not wrap; s = 0 as pairs.
template <class Range, class Pairs>
void Circular(int s, Range range, Pairs pairs) {
    // An s outside the supported range returns here and leaves the accumulator untouched.
    if (s < -1023 || s > 1023) return;
    if (s > 0) {
        // For s = 100, entries 0..99 read source pairs 924..1023 and entries 100..1023 read pairs
        // 0..923.
        range(0, s, 1024 - s);
        range(s, 1024, -s);
    } else if (s < 0) {
        // For s = -100, entries 0..923 read source pairs 100..1023 and entries 924..1023 read
        // pairs 0..99.
        range(0, 1024 + s, -s);
        range(1024 + s, 1024, -1024 - s);
    } else {
        pairs();
    }
}

}  // namespace

void nvdsp::ref::MagnitudeAccumulateCircular(int16_t* acc, const int16_t* src, int s) {
    Circular(
        s,
        [&](int start, int end, int base) { MagnitudeAccumulate(acc, src, 0, base, start, end); },
        [&] {
            // Two entries a step as one 32-bit word: an even entry's carry
            // runs into the odd entry after it.
            for (int j = 0; j < 512; ++j) {
                // Going through uint16_t stops a negative even entry from spreading its sign bits
                // over the odd half.
                const uint32_t word = static_cast<uint16_t>(acc[2 * j]) |
                                      (uint32_t{static_cast<uint16_t>(acc[2 * j + 1])} << 16);
                const uint32_t add =
                    UnsignedMagnitude(src + 4 * j) | (UnsignedMagnitude(src + 4 * j + 2) << 16);
                // Sums are not replaced by 32000 here as they are in the ranged form: 32700 plus
                // 115 is stored as -32721. An even entry of -1 plus a magnitude of 1 becomes 0 and
                // raises the odd entry by one.
                const uint32_t sum = word + add;
                acc[2 * j] = static_cast<int16_t>(sum & 0xffff);
                acc[2 * j + 1] = static_cast<int16_t>(sum >> 16);
            }
        });
}

void NvDspMagnitudeAccumulateCircular(int16_t* acc, const int16_t* src, int s, uint32_t zero) {
    (void)zero;
#if defined(__x86_64__)
    if (nvdsp::VectorUnits()) {
        Circular(
            s,
            [&](int start, int end, int base) {
                nvdsp::avx2::MagnitudeAccumulate(acc, src, 0, base, start, end);
            },
            [&] { nvdsp::avx2::MagnitudeAccumulatePairs(acc, src); });
        return;
    }
#endif
    nvdsp::ref::MagnitudeAccumulateCircular(acc, src, s);
}

namespace {
// The low nibble is the real part and the high nibble the imaginary part: byte 0x3E with shift 4
// gives -32 and 48.
void UnpackNibbles(const uint8_t* row, int16_t* output, int count, int shift) {
    for (int k = 0; k < count; ++k) {
        output[2 * k] = Low16(Shl32(Nibble(row[k]), shift));
        output[2 * k + 1] = Low16(Shl32(Nibble(static_cast<uint8_t>(row[k] >> 4)), shift));
    }
}
}  // namespace

void NvDspUnpackNibbleRow(const uint8_t* rows, int16_t* output, int r, int shift) {
    UnpackNibbles(rows + 1024 * static_cast<std::ptrdiff_t>(r), output, 1024, shift);
}

// The extra pair comes from the byte just after the row, so that byte must be readable even for
// the last row, and output needs room for 2050 values.
void NvDspUnpackNibbleRow1025(const uint8_t* rows, int16_t* output, int r, int shift) {
    UnpackNibbles(rows + 1024 * static_cast<std::ptrdiff_t>(r), output, 1025, shift);
}

void NvDspPackNibbles(const int16_t* src, uint8_t* grid, int c, int shift, int f, int e,
                      int column) {
    // Rounding up means up to three pairs past e are read and packed: a range of five handles
    // eight.
    const int count = ((e - f) + 3) & ~3;
    for (int k = f; k < f + count; ++k) {
        // c is added before the arithmetic shift, so half a step rounds to nearest: 100 with c = 8
        // and shift 4 gives 108 >> 4 = 6.
        const int32_t re = std::clamp<int32_t>((src[2 * k] + c) >> shift, -8, 7);
        const int32_t im = std::clamp<int32_t>((src[2 * k + 1] + c) >> shift, -8, 7);
        // The layout matches what UnpackNibbles reads: re = -2 and im = 3 give 14 + 48 = 0x3E.
        const uint8_t byte = static_cast<uint8_t>((re & 15) + 16 * im);
        uint8_t& cell = grid[column + 8 * static_cast<std::ptrdiff_t>(k)];
        // The byte is added, not stored, so the cell must be zero beforehand for it to end up
        // holding the packed pair.
        cell = static_cast<uint8_t>(cell + byte);
    }
}

// Spreads packed 8-byte records out to one per 1024-byte row, leaving the other 1016 bytes of each
// row alone. An empty or reversed range copies nothing.
void NvDspCopyRecords(const uint8_t* src, uint8_t* dst, int16_t f, int16_t e) {
    for (int i = f; i < e; ++i)
        std::memcpy(dst + 1024 * static_cast<std::ptrdiff_t>(i),
                    src + 8 * static_cast<std::ptrdiff_t>(i), 8);
}

namespace {
// Sign masks (0 or -1) of the eight parts that a byte of one-bit I/Q words
// holds, lowest bit first.
constexpr auto kBitMasks = [] {
    std::array<std::array<int16_t, 8>, 256> t{};
    for (int b = 0; b < 256; ++b) {
        for (int bit = 0; bit < 8; ++bit) t[b][bit] = ((b >> bit) & 1) ? -1 : 0;
    }
    return t;
}();
}  // namespace

void NvDspUnpackOneBitIq16(const uint8_t* words, int16_t* output, int a, int n) {
    // Taking the bytes in address order reads each little-endian word low byte first, so eight
    // table masks per byte come out in sample order.
    const uint8_t* in = words + 2 * static_cast<std::ptrdiff_t>(a) * n;
    constexpr int16_t kOne = 16384;
    for (int byte = 0; byte < 2 * n; ++byte) {
        const auto& masks = kBitMasks[in[byte]];
        int16_t* out = output + 8 * byte;
        // XOR with -1 and then subtracting -1 negates without a branch: 16384 becomes -16385, then
        // -16384. A zero mask leaves the value as it is.
        for (int i = 0; i < 8; ++i) out[i] = static_cast<int16_t>((kOne ^ masks[i]) - masks[i]);
    }
}

// Each group of eight input words yields one word in each of eight planes, word t supplying bits
// 2t and 2t + 1. With b = 64, word 13 is j = 1, t = 5; its field 2 goes to plane 6, output word 6
// * 8 + 1 = 49, bits 10 and 11.
void NvDspCornerTurn2Bit(const uint8_t* words, uint16_t* output, int b, int stride) {
    const int planeWords = b / 8;  // a plane of b / 4 bytes
    for (int j = 0; j < b / 8; ++j) {
        for (int t = 0; t < 8; ++t) {
            const std::ptrdiff_t w = static_cast<std::ptrdiff_t>(8 * j + t) * stride;
            const uint32_t word = words[2 * w] | (words[2 * w + 1] << 8);
            for (int m = 0; m < 8; ++m) {
                // The plane halves are swapped: fields 4..7 fill planes 0..3 and fields 0..3 fill
                // planes 4..7.
                const int plane = m >= 4 ? m - 4 : m + 4;
                const uint32_t field = (word >> (2 * m)) & 3;
                uint16_t& out = output[plane * planeWords + j];
                // Every field has its own bit position, so on cleared output the addition never
                // carries.
                out = static_cast<uint16_t>(out + (field << (2 * t)));
            }
        }
    }
}

void NvDspTransposeSquare(int32_t* matrix, int n, int shift, int q) {
    // Rows are 2^q apart whatever n is, so n must not exceed 2^q or the block would run into the
    // next row.
    const std::ptrdiff_t row = std::ptrdiff_t{1} << q;
    for (int i = 0; i < n; ++i) {
        matrix[i * row + i] = Shl32(matrix[i * row + i], shift);
        // Starting past the diagonal visits each mirrored pair once; covering the full square
        // would swap and shift everything twice.
        for (int j = i + 1; j < n; ++j) {
            const int32_t upper = matrix[i * row + j];
            matrix[i * row + j] = Shl32(matrix[j * row + i], shift);
            matrix[j * row + i] = Shl32(upper, shift);
        }
    }
}

void NvDspComplexMulIndirect(int16_t* p, const int16_t* u, uint32_t count,
                             const uint32_t* shiftWord) {
    // The count is taken as signed, so 0x8000 and above become negative and nothing is multiplied.
    const int n = static_cast<int16_t>(count & 0xffff);
    const int shift = *shiftWord & 0xff;
    for (int k = 0; k < n; ++k)
        MulShift(p[2 * k], p[2 * k + 1], u[2 * k], u[2 * k + 1], shift, p + 2 * k);
}

void NvDspComplexMulPacked(const int16_t* p, const int16_t* u, int16_t* w, uint32_t packed) {
    // A packed value of 0x40F means shift 15 and four pairs. The shift field is a full byte, but
    // it must stay below 32.
    const int shift = packed & 0xff;
    const uint32_t n = packed >> 8;
    for (uint32_t k = 0; k < n; ++k)
        MulShift(p[2 * k], p[2 * k + 1], u[2 * k], u[2 * k + 1], shift, w + 2 * k);
}

void NvDspComplexMulPairs(int16_t* p, const int16_t* u, int count, int shift) {
    for (int k = 0; k < count; ++k)
        MulShift(p[2 * k], p[2 * k + 1], u[2 * k], u[2 * k + 1], shift, p + 2 * k);
}
