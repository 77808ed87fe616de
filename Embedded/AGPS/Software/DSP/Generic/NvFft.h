// Fixed-point complex FFT on interleaved 16-bit I/Q vectors (real part first),
// scaled by 1/N, natural order in and out. Input and output are separate
// buffers; the input is never written.
#pragma once

#include <cstdint>

constexpr uint32_t NvFftSizeLimit = 4096;
constexpr int16_t NvFftInvSqrt2Q14 = 11585;

// Twiddle triples (W^2k, W^k, W^3k) in Q14, stage after stage in running
// order; each entry is a (cos, sin) pair of int16. Built once on first use.
constexpr int NvFftTwiddlesEvenCount = 4092;  // sizes 4^n: Q = 4, 16, 64, 256, 1024
constexpr int NvFftTwiddlesOddCount = 2040;   // sizes 2 x 4^n: Q = 8, 32, 128, 512
const int16_t* NvFftTwiddlesEven();
const int16_t* NvFftTwiddlesOdd();

// out[k] = (1/N) sum in[n] exp(-j 2 pi n k / N), N = 2^log2Size (2..12).
// Returns 0, or 1 when N > 4096 (output untouched). Parts that overflow
// wrap to 16 bits.
int NvFftForward(const int16_t* input, int16_t* output, uint32_t log2Size);
// Same with exp(+j 2 pi n k / N).
int NvFftInverse(const int16_t* input, int16_t* output, uint32_t log2Size);

// Adds element 1024 + k, rotated by the Q8 phasor (re, im), onto element k
// for k = 0..1023; elements 1024..2047 stay as they are.
void NvDspFoldHalves1024(int16_t* buffer, const int32_t phasor[2]);
