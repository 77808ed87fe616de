// The kernels of the correlation loops written for the processor's 256-bit
// integer units (AVX2), and the choice between them and their plain forms
// (NvDspReference.h, the reference arithmetic): the same steps on sixteen
// 16-bit or eight 32-bit lanes at a time, so the same bits. Callers go
// through the public kernels, which choose; tests call both.
#pragma once

#include <cstdint>

namespace nvdsp {

// True where the processor has AVX2 and no test asked for the plain kernels.
bool VectorUnits();

namespace avx2 {

// NvFftForward / NvFftInverse for N = 64, 256, 1024 or 4096 (log2Size 6, 8,
// 10, 12); other sizes are not taken.
void Fft(const int16_t* input, int16_t* output, uint32_t log2Size, bool inverse);

// NvDspMagnitudeAccumulate for i in [start, end).
void MagnitudeAccumulate(int16_t* acc, const int16_t* src, int shift, int base, int start, int end);
// The s = 0 form of NvDspMagnitudeAccumulateCircular: 1024 entries, two a
// 32-bit word.
void MagnitudeAccumulatePairs(int16_t* acc, const int16_t* src);

// NvDspUnpackNibbleRow into a scratch row, then NvSnapRotatedProduct of it
// with code, as one pass: row holds n nibble pairs (n a multiple of 8),
// unpackShift is at most 11 and productShift at most 16.
void NibbleRowProduct(const uint8_t* row, int unpackShift, int32_t e, const int16_t* code,
                      int32_t n, int32_t productShift, int16_t* product);

}  // namespace avx2
}  // namespace nvdsp
