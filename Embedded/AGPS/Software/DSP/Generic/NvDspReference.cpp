/*
 * Expands one-bit I/Q samples into signed 16-bit pairs, a set bit giving the negative value. The
 * two kernels are independent and keep no state; they differ in the byte order they read and in
 * amplitude, a chosen power of two against a fixed 16384.
 */
#include "NvDspReference.h"

#include <cstddef>

#include "NvDspWrap.h"

namespace nvdsp::ref {

void UnpackOneBitIq(const uint8_t* stream, int16_t* output, int sampleCount, int shift) {
    // Byte order within a 32-bit word: the high byte of each 16-bit half first.
    static const int kByteOfQuarter[4] = {1, 0, 3, 2};
    const int32_t value = Shl32(1, shift);
    for (int n = 0; n < sampleCount; ++n) {
        const int word = n / 16, j = n % 16;
        // Sample 5 of a word has j = 5, so it sits in byte 0, bits 2 and 3.
        const uint8_t byte = stream[4 * word + kByteOfQuarter[j / 4]];
        const int pair = j % 4;
        const bool iNegative = (byte >> (2 * pair)) & 1;
        const bool qNegative = (byte >> (2 * pair + 1)) & 1;
        output[2 * n] = Low16(iNegative ? Neg32(value) : value);
        output[2 * n + 1] = Low16(qNegative ? Neg32(value) : value);
    }
}

void UnpackOneBitIq16(const uint8_t* words, int16_t* output, int a, int n) {
    for (int w = 0; w < n; ++w) {
        const std::size_t at = 2 * (static_cast<std::size_t>(a) * n + w);
        const uint32_t word = words[at] | (words[at + 1] << 8);
        for (int k = 0; k < 8; ++k) {
            output[16 * w + 2 * k] = ((word >> (2 * k)) & 1) ? -16384 : 16384;
            output[16 * w + 2 * k + 1] = ((word >> (2 * k + 1)) & 1) ? -16384 : 16384;
        }
    }
}

}  // namespace nvdsp::ref
