// Integer kernels over whole sample blocks shared by the correlators,
// detectors and estimators: unpacking and packing of one-, two- and four-bit
// samples, complex products with a shift, powers, magnitudes, gathers and
// transposes. Complex 16-bit vectors are interleaved (re, im) int16 pairs;
// 32-bit vectors (re, im) int32 pairs. Packed (x, y) arguments hold x in bits
// 0-15 and y in bits 16-31. Results stored into 16-bit places keep the low
// 16 bits. Group sizes (multiples of 2, 4 or 8) are the callers' duty.
#pragma once

#include <cstdint>

// Code drift in chips per millisecond for a Doppler in hertz; -1 for a null output.
int NvDopplerToCodeDrift(float* codeDrift, float dopplerHz);
// Copies data[a..length-1] to output[0..] and zeroes the last a bytes; -1 for a
// null or shared buffer or a shift outside 0..length.
int NvBufferShiftDown(uint8_t* output, const uint8_t* data, int length, int a);
// Copies data[0..length-a-1] to output[a..] and zeroes the first a bytes.
int NvBufferShiftUp(uint8_t* output, const uint8_t* data, int length, int a);

// Gathers n byte pairs (second byte first, times 64) from base + stride x
// (k0 + k), zero-fills pairs n..o-1; returns how many pairs hold a byte
// whose magnitude exceeds the threshold. packedBytes: n bits 0-7, o bits
// 8-15, threshold bits 16-23; packedIndex: (k0 signed, stride in bytes).
int NvDspGatherTaps(const int8_t* base, int16_t* output, uint32_t packedBytes,
                    uint32_t packedIndex);
// output[k] = |v[n + k]|^2 >> (2a - 32); output may overlay v's first half.
void NvDspPowerShift(const int16_t* v, int32_t* output, int n, int a);
// area[(r + 2) n + i] += area[i], i < n.
void NvDspAddPowersToRow(int32_t* area, int n, int r);
void NvDspShiftLeftPairs32(const int32_t* input, int32_t* output, int n, int shift);
// Largest of m and every part, negative parts taken as their complement.
void NvDspMaxAbsPairs32(const int32_t* v, int32_t* output, int n, int32_t m);
// 2n pairs of 32-bit parts shifted right into 16 bits; output may be input.
void NvDspPackShiftedPairs(int16_t* output, const int32_t* input, int n, int shift);
// Pair k: zeroed for bit 0, complemented for bit -1, kept otherwise.
void NvDspApplyBitSigns(const int8_t* bits, int32_t* v, int n);
// acc[i] += magnitude(src[base + i]) << shift for i in [start, end); 32000
// marks an overflow. packedShiftBase: (shift, base signed); packedEndStart: (end, start).
void NvDspMagnitudeAccumulate(int16_t* acc, const int16_t* src, uint32_t packedShiftBase,
                              uint32_t packedEndStart);
// acc[i] += magnitude(src[(i - s) mod 1024]), s in -1023..1023; the last
// argument is always 0 (other shifts or offsets are not supported).
void NvDspMagnitudeAccumulateCircular(int16_t* acc, const int16_t* src, int s, uint32_t zero);
// Row r of four-bit rows (1024 bytes each) to 1024 (or 1025) pairs << shift.
void NvDspUnpackNibbleRow(const uint8_t* rows, int16_t* output, int r, int shift);
void NvDspUnpackNibbleRow1025(const uint8_t* rows, int16_t* output, int r, int shift);
// Packs src[f..e) (count rounded up to 4) with rounding c and shift into
// four-bit bytes added into grid byte column + 8k.
void NvDspPackNibbles(const int16_t* src, uint8_t* grid, int c, int shift, int f, int e,
                      int column);
// 8-byte record i of src to dst bytes 1024 i .. 1024 i + 7, i in [f, e).
void NvDspCopyRecords(const uint8_t* src, uint8_t* dst, int16_t f, int16_t e);
// n little-endian one-bit I/Q words from word a x n; sample k of a word in
// bits 2k (re) and 2k + 1 (im) becomes +-16384.
void NvDspUnpackOneBitIq16(const uint8_t* words, int16_t* output, int a, int n);
// Transposes two-bit fields across groups of eight little-endian words;
// b is one half of the output in bytes; output cleared by the caller.
void NvDspCornerTurn2Bit(const uint8_t* words, uint16_t* output, int b, int stride);
// Transposes the leading n x n block of a matrix with rows of 2^q values in
// place, every element of the block shifted left.
void NvDspTransposeSquare(int32_t* matrix, int n, int shift, int q);
// p[k] = p[k] x u[k] >> shift: count in the low 16 bits, shift in the low byte of *shiftWord.
void NvDspComplexMulIndirect(int16_t* p, const int16_t* u, uint32_t count,
                             const uint32_t* shiftWord);
// w[k] = p[k] x u[k] >> shift; packed: shift bits 0-7, count bits 8-31.
void NvDspComplexMulPacked(const int16_t* p, const int16_t* u, int16_t* w, uint32_t packed);
// p[k] = p[k] x u[k] >> shift; count even.
void NvDspComplexMulPairs(int16_t* p, const int16_t* u, int count, int shift);
