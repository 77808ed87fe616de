// Hand-over-word correlation: finds where 22 predicted navigation bits lie in
// a satellite's 2-ms correlator outputs (time and frequency offset), confirms
// the match by its coherence, and merges several satellites' time estimates.
#pragma once

#include <cstdint>

#include "NvSpStatus.h"

constexpr int kNvHowBits = 22;
constexpr int kNvHowBlock = 1024;  // samples of one tap per block (2048 ms)
constexpr int kNvHowBlockStep = 512;
constexpr int kNvHowBitSamples = 10;                              // 2-ms samples a 20-ms bit
constexpr int kNvHowKeptSamples = kNvHowBits * kNvHowBitSamples;  // 220
constexpr int kNvHowHypotheses = 32;                              // m = 0, 2, .., 62
constexpr float kNvHowConsensusTolerance = 1.5f;
constexpr int kNvMedianMaxCount = 150;

// The caller's work area of one correlation.
struct SNvHowWork {
    int16_t reference[2 * kNvHowBlock];  // conjugated spectrum of the predicted bits
    int16_t block[2 * kNvHowBlock];      // one block's samples, then their spectrum
    int16_t product[2 * kNvHowBlock];    // scratch of the circular correlation
    int16_t inverse[2 * kNvHowBlock];
    int32_t correlation[2 * kNvHowBlock];
    int64_t bestPower[kNvHowHypotheses];
    int32_t bestLag[kNvHowHypotheses];
    int32_t
        kept[2 * kNvHowKeptSamples];  // samples of the refined block from the lag on, parts >> 2
    int32_t coherence[2 * kNvHowKeptSamples];
    int16_t coherent[2 * 256];
    int16_t spectrum[2 * 256];
};

uint32_t NvHowGetWorkSize(void);

// Circular correlation of the data spectrum X, rotated by r bins, with the
// reference spectrum R, back in the time domain as 32-bit pairs. count: 1024.
void NvCircularCorrelate1024(const int16_t* x, const int16_t* r, int32_t* output, int rotation,
                             int count, int16_t* product, int16_t* inverse);

// Stream element n of tap k at index k + n x step (two signed bytes: the
// second the real part, the first the imaginary). Returns 0 with the match's
// time (ms), frequency (Hz), margin (dB) and tap offset, -2453 without one,
// -2452 for fewer than 1024 samples a tap, -2456 for samples other than 2 ms.
// peak: set to the caller's level on return.
int32_t NvHowCorrelate(void* work, uint32_t workSize, const int8_t* stream, int32_t tapA,
                       int32_t tapCount, int32_t step, int32_t samplesPerTap, int32_t msPerSample,
                       const int8_t* bits, int32_t frequencyBins, float rangeM, float level,
                       float* peak, float* timeMs, float* frequencyHz, float* margin,
                       int8_t* tapOffset);

// Coherence of 220 samples against the bits around frequencyHz: the ratio
// in dB (truncated) when it passes the threshold of the level, 1 for a level
// below 3 dB, else 0. scratch: SNvHowWork's coherence, coherent and spectrum.
int32_t NvHowCoherenceCheck(const int32_t* samples, const int8_t* bits, float frequencyHz,
                            float level, float* margin, SNvHowWork* scratch);

// Peak index i of n circular complex values refined by three points.
float NvRefineCircularPeak(const int16_t* values, int i, int n);

// Size of the largest cluster of estimates (0: none); pair: whole part and
// millionths of the weighted mean; indices: the members' indices in
// ascending order of value.
int32_t NvHowCheckConsensus(void* unused, const float* estimates, const float* weights,
                            int32_t count, int32_t* clusterSize, int32_t* indices, int32_t pair[2]);

// Median of count values (at most 150; more gives 0 and a trace), also
// written to *output when it is not null.
float NvMedianFloat(const float* values, int32_t count, float* output);
