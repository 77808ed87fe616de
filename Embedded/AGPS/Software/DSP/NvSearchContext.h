// The satellite search's context, at the head of the hot-start search job's
// work pad: the per-PRN results, the learning state and the buffers of the
// frequency-domain correlator that the search runs satellite by satellite.
#pragma once

#include <cstdint>

constexpr int kNvSearchResults = 33;  // indexed by PRN
constexpr int kNvSearchMaxLengthMs = 512;
constexpr int kNvSearchTransposedBytes = 262144;
constexpr int kNvSearchRowBytes = 1024;  // one four-bit Doppler row
constexpr int kNvSearchMaxRows = 512;
constexpr int kNvFreqDomainCandidates = 16;
constexpr int kNvFreqDomainCandidateValues = 32;
constexpr int kNvSearchMatrixValues = 65536;  // per-satellite correlation matrix of the FFT search
constexpr int kNvSearchNoiseValues = 4096;

// Who sets it: the correlator (or the FFT search), one entry per PRN.
struct SNvSearchResult {
    int16_t found;           // 1 when the satellite was processed
    float codePhase;         // chips 0..1023
    int16_t codeIndex;       // samples
    float doppler;           // measured, Hz
    float snr;               // dB
    float predictedDoppler;  // Hz
};

struct SNvFreqDomainCandidate {
    int16_t number;                       // 0..15: the candidate's value block
    float firstPower;                     // first-pass peak power
    int16_t lag;                          // 0..1023: sample offset of the first-pass peak
    int16_t bin;                          // Doppler row
    int16_t k;                            // interpolated index 0..62, half samples from lag - 15
    float powerBelow, power, powerAbove;  // at K - 1, K, K + 1
    float ratio;                          // power at K over the noise
};

struct SNvSearchContext {
    SNvSearchResult results[kNvSearchResults];
    // Learning state of the search.
    int16_t strongCount;     // ratio above RELIABLE-LEVEL
    int16_t weakCount;       // ratio above MIN-SNR
    float dopplerSum;        // sum of (measured - predicted) over the strong satellites, Hz
    float learnedOffset;     // whole Hz
    float clockBias;         // Hz: oscillator drift x -1575.42 until a strong satellite is found
    uint16_t span;           // per-satellite span of the per-satellite form, bins
    const uint8_t* samples;  // the snapshot (one-bit I/Q stream)

    // Correlator buffers.
    uint8_t transposed[kNvSearchTransposedBytes];
    int16_t gather[8 * 2 * kNvSearchMaxLengthMs];
    int16_t spectrum[2 * kNvSearchMaxLengthMs];
    int16_t taper[kNvSearchMaxLengthMs];
    uint8_t rows[kNvSearchMaxRows * kNvSearchRowBytes];
    uint8_t blockAccumulator[8 * kNvSearchMaxRows];
    int16_t replicaSpectrum[2 * 1024];
    int16_t carrier[2 * 1024];
    int16_t correlation[2 * 1024];
    int16_t scratch[2 * 1024];
    int16_t candidateValues[kNvFreqDomainCandidates * 2 * kNvFreqDomainCandidateValues];
    // Per run, in the context so that runs on two contexts never meet.
    SNvFreqDomainCandidate candidates[kNvFreqDomainCandidates];

    // FFT search: one satellite's Doppler rows by code offsets, its noise
    // strips (column by column) and its peak table.
    int16_t matrix[2 * kNvSearchMatrixValues];
    int16_t noise[2 * kNvSearchNoiseValues];
    int16_t column[2 * kNvSearchMaxRows];
    int16_t columnSpectrum[2 * kNvSearchMaxRows];
};
