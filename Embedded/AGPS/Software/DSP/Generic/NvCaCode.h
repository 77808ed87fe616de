// C/A codes of the GPS satellites, the filtered code replica at 1.024 MHz and
// the small kernels of the single-satellite compression.
//
// One-bit I/Q stream: two bits a complex sample, sixteen samples a 32-bit
// little-endian word whose 16-bit halves are read high byte first (bytes 1,
// 0, 3, 2); within a byte the samples come from bit pairs 0-1, 2-3, 4-5, 6-7,
// the even bit the I sign and the odd bit the Q sign, a set bit negative.
#pragma once

#include <cstdint>

constexpr int NvCaChipsPerCode = 1023;
constexpr int NvCaSamplesPerCode = 1024;
constexpr int NvCaPrnCount = 32;

// G2 stages (1..10) whose XOR gives each PRN's delayed G2, indexed by PRN - 1.
extern const uint16_t NvCaG2TapTable[2][NvCaPrnCount];
// Weights at one-sixteenth-chip spacing, 7 sixteenths either side (sum 16386).
extern const int32_t NvCaInterpolationKernel[15];

// Writes the 1023 chips of the PRN (1..32; not checked), logic 1 as +1 and
// logic 0 as -1; returns 1.
int NvCaCodeGenerate(uint16_t prn, int16_t* chips);

// Replica of amplitude about 16 (runs of +1 give 16, of -1 give -17), delayed
// by quarterOffset / 4 samples. Returns 1, or 0 when a code index leaves the
// period (the samples written so far stay).
int NvCaCodeResample(const int16_t* chips, int count, int quarterOffset, int16_t* output);

// Q6 phasors of angle (k + 2) x step from the Q14 cosine and sine of the step.
void NvDspPhasorTable(int32_t cosQ14, int32_t sinQ14, int count, int8_t* output);

// acc[k] *= factor[k] (complex, 32-bit, no scaling).
void NvDspComplexMulInt8(int32_t* acc, const int8_t* factors, int count);

// Scales the 32-bit pairs by one common right shift into bytes (saturating);
// returns the shift.
int NvDspScaleToInt8(const int32_t* input, int8_t* output, int count);

// One pair of +-2^shift a sample; sampleCount a multiple of 16.
void NvDspUnpackOneBitIq(const uint8_t* stream, int16_t* output, int sampleCount, int shift);

// samples[k] *= phasor[k], low 16 bits kept; count a multiple of 4.
void NvDspCarrierWipe(int16_t* samples, const int8_t* phasors, int count);

// sums[0] = sum I[k] x replica[k], sums[1] = sum Q[k] x replica[k] over 1024.
void NvDspCorrelate1024(const int16_t* samples, const int16_t* replica, int32_t sums[2]);

// Both parts of 1024 pairs shifted right arithmetically by 10.
void NvDspShiftRight10(int16_t* samples);
