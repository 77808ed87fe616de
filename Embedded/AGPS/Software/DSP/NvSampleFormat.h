// Sample and intermediate formats of the snapshot processing and the small
// routines that convert between them.
//
// - One-bit I/Q stream: 1024 complex samples a millisecond, 256 bytes; a
//   little-endian 16-bit word holds eight samples from bit pairs 8-9, 10-11,
//   12-13, 14-15, 0-1, 2-3, 4-5, 6-7 in that order, the lower bit of a pair
//   the in-phase sign (set = negative).
// - Column block: 8 rows of 16 complex int32 pairs; row r is one sample
//   offset, column c the same offset in millisecond c of a 16-ms group.
// - Four-bit row: 1024 bytes, one complex sample a byte, real part in the low
//   nibble, imaginary in the high nibble (signed -8..7); row n at byte 1024 n.
#pragma once

#include <cstdint>

// 32766 x sin(2 pi i / 1024) truncated towards zero; cos(i) is entry i + 256.
extern const int16_t NvSineTable[769];

// Fills the column block from the eight samples at offset s (a multiple of 8)
// of milliseconds m0..m0+15; a part is +3 << shift (clear bit) or -3 << shift.
void NvSnapUnpackColumns(const uint8_t* stream, int32_t* columns, int s, int m0, int shift);
// Row of four-bit samples to 1024 int32 pairs, each part << shift.
void NvSnapUnpackNibbleRow(const uint8_t* rows, int32_t* output, int row, int shift);
// 1024 int16 pairs to a four-bit row: (x + 2^(shift-1)) >> shift, saturated.
void NvSnapPackNibbleRow(const int16_t* input, uint8_t* rows, int row, int shift);
// Shift estimate from the 128 parts of four consecutive 16-point spectra;
// writes the shift to use (the default when the estimate is out of reach)
// and returns the estimate (0 for a flat block).
int NvSnapRmsShift128(const int16_t* spectra, int defaultShift, int* shift);
// Packs n int32 pairs as int16 pairs into the start of the same buffer,
// shifted down when needed; writes the shift and returns 0.
int NvSnapNormaliseToInt16(void* pairs, int n, int* shift);
// Left shift that brings the values' magnitude to 8192 (or target) or more;
// applied when apply is 32767. Returns the shift.
int NvNormaliseUp8192(int16_t* values, int count, int apply);
int NvNormaliseUp(int16_t* values, int count, int apply, int target);
// Vertex offset of the parabola through three samples, towards the right one.
float NvParabolicOffset(double left, double centre, double right);
// Code position in samples (0..1024) of a peak at index (0..1023) of a
// 1024-sample circular row.
float NvSnapRefineCodePhase(int index, const int16_t* row);
// Carrier replica (amplitude 32766) for frequency value a and reference b;
// returns the final phase accumulator.
int NvCarrierNco(int16_t* output, float a, float b, int count);
// Carrier replica of amplitude 1023; returns the phase step.
int NvCarrierNcoScaled(int16_t* output, float a, int b, int count);
// C/A code of the PRN (1..32) from its G2 tap pair; returns 1.
int NvCaCodeByTaps(int prn, int16_t* chips);
