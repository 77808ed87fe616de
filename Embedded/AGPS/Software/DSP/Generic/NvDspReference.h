// Plain, sample-by-sample forms of the kernels that have faster versions.
// They are the reference arithmetic: each faster kernel must give the same
// bits (tests and benchmarks run both).
#pragma once

#include <cstdint>

namespace nvdsp {

// With plain set, every public kernel that has a plain form runs it, on any
// processor: tests hold whole computations to the same bits both ways.
void SetPlainKernels(bool plain);

namespace ref {

void UnpackOneBitIq(const uint8_t* stream, int16_t* output, int sampleCount, int shift);
void UnpackOneBitIq16(const uint8_t* words, int16_t* output, int a, int n);
// NvFftForward and NvFftInverse, radix 4 (and 8) one butterfly at a time.
int FftForward(const int16_t* input, int16_t* output, uint32_t log2Size);
int FftInverse(const int16_t* input, int16_t* output, uint32_t log2Size);
// NvDspMagnitudeAccumulate with its arguments unpacked.
void MagnitudeAccumulate(int16_t* acc, const int16_t* src, int shift, int base, int start, int end);
void MagnitudeAccumulateCircular(int16_t* acc, const int16_t* src, int s);

}  // namespace ref
}  // namespace nvdsp
