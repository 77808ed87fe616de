// Window tables, strongest-bin search, frequency split, full-scale code
// replica, complex multiply with shift, table expansion of packed samples,
// bit-modulated taper and the frequency-domain notch. Complex vectors are
// interleaved int16 (re, im) pairs; Q15 windows (32767 = 1.0).
#pragma once

#include <cstdint>

extern const int16_t NvDspWindow32[32];
extern const int32_t NvDspWindow16[16];

void NvDspWindow32Fill(int16_t* output);
// Writes the 16-value tent; returns its step, 2925.
int NvDspWindow16Fill(int32_t* output);
// output[k] = input[k] x w[k] >> 15; output may be input.
void NvDspApplyWindowQ15(const int16_t* input, const int16_t* window, int16_t* output,
                         int16_t count);
// Largest re^2 + im^2 and its index (ties go to the later bin).
void NvDspMaxPower(const int16_t* v, int32_t* power, int16_t* index, int count);
// Splits carrier x drift + Doppler into a kilohertz bin x and a sixteenth
// sub-bin B (0..16); writes x and B + 1, returns B.
int NvDspFrequencySplit(float carrierHz, float driftPpm, int32_t dopplerHz, int32_t* kiloHertzBin,
                        int32_t* subBinPlusOne);
// Code replica of amplitude 16386 at a floating offset in samples; stops
// with a trace when a chip index leaves the period.
void NvCaReplicaFullScale(const int16_t* code, int count, int16_t* output, float offsetSamples);
// p[k] = q[k] x p[k] >> shift.
void NvDspComplexMulShift(int16_t* p, const int16_t* q, int count, int shift);
// For word i (first + i x step) of the little-endian 16-bit sample words:
// table entries of its low and high byte give two complex values each,
// written to planes 0, 1 (low byte) and 2, 3 (high byte) of count pairs.
void NvDspExpandByTable(const uint8_t* words, int16_t* output, int first, int count, int16_t step,
                        const int16_t* table);
// Tapered template of 512 values modulated by one bit per 20 values; returns
// 0, or -1 (all zeros written) for a length below 2.
int NvDspBitTaper512(int16_t length, int16_t bitOffset, const int8_t* bits, int16_t* output);
// Removes nine bins from the 1024-point block p (through the work vector s);
// returns 0, or -1 with nothing changed for a position above 1022.
int NvDspNotch1024(int16_t* p, const int16_t* q, const int16_t* r, int count, int16_t position,
                   int16_t* s);
