// Plain, sample-by-sample forms of the kernels that have faster versions.
// They are the reference arithmetic: each faster kernel must give the same
// bits (tests and benchmarks run both).
#pragma once

#include <cstdint>

namespace nvdsp::ref {

void UnpackOneBitIq(const uint8_t* stream, int16_t* output, int sampleCount, int shift);
void UnpackOneBitIq16(const uint8_t* words, int16_t* output, int a, int n);

}  // namespace nvdsp::ref
