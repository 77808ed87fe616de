// Frequency-domain correlator: one satellite searched over a Doppler window
// and the whole code period of a 64- to 512-ms snapshot held in the search
// context, and the routines of the snapshot's Doppler rows it shares with
// the search.
#pragma once

#include <atomic>
#include <cstdint>

#include "NvSatPrediction.h"
#include "NvSearchContext.h"

enum ENvSearchStatus : int32_t {
    ENvSearchCancelled = -22,
    ENvSearchBadArgument = -2148,
    ENvSearchLoopBadArgument = -2149,
    ENvSearchBadLength = -2151,
    ENvSearchBadSpan = -2152,
    ENvSearchBadBits = -2153,
};

// Transform size of a snapshot length: 64..512 points (512 for 440 ms).
int NvSearchTransformLog2(int lengthMs);

// The kilohertz K and fraction of a hypothesis F in Hz (0 <= frac < 1 for
// F > 0, 0 < frac <= 1 otherwise).
void NvSearchSplitKiloHertz(float hypothesisHz, int* kiloHertz, float* fraction);

// Doppler window of span bins around a hypothesis: bins start..end-1 taken
// modulo the transform size (end may pass it).
void NvFreqDomainWindowBounds(float fraction, int bins, int span, int* start, int* end);

// The eight sub-steps of a hypothesis: the kilohertz reference c(l) of each
// and its notch position.
struct SNvFreqDomainSubSteps {
    int16_t reference[8];
    int16_t notch[8];
};
void NvFreqDomainSubSteps(int kiloHertz, float fraction, SNvFreqDomainSubSteps* out);

// Argument check: 0, -2151, -2152 or -2153 (traced).
int32_t NvFreqDomainCheckArguments(int lengthMs, int span, const int8_t* bits);

// Fills the PRN's result entry; 0, -22 when cancelled, or the argument
// check's code (entry untouched).
int32_t NvFreqDomainCorrelate(SNvSearchContext* context, int satellite,
                              const SNvSatPredictionList* list, float clockBiasHz,
                              const int8_t* bits, int lengthMs, int span, int16_t learnedHz,
                              SNvSearchResult* results, float smearAboveNoise, float smearBelowPeak,
                              const std::atomic<int32_t>* cancel);

// Adds every sample's two-bit symbol into the (zeroed) transposed store.
void NvSearchTransposeSamples(const uint8_t* stream, uint8_t* transposed, int lengthMs,
                              int wordsPerMs);
// The 8 gather rows (len pairs each) of block i.
void NvSearchGatherRows(const uint8_t* transposed, int16_t* gather, int block, int lengthMs);
// Packing shift 0..12 of an N-point spectrum.
int NvSearchRowShift(const int16_t* spectrum, int bins);
void NvSearchPackWindowBins(const int16_t* spectrum, uint8_t* accumulator, int bins, int shift,
                            int start, int end, int row);
void NvSearchCopyWindowBins(const uint8_t* accumulator, uint8_t* rows, int block, int start,
                            int end, int bins);
void NvSearchUnpackDopplerRow(const uint8_t* rows, int16_t* output, int row, int shift);
// Code array c: 1025 values (0, the 1023 chips, 0); c[1024] is never read.
void NvSearchReplicaResample(const int16_t* code, int16_t* output);
// 1024-point spectrum of the PRN's resampled, time-reversed code (scratch:
// 1024 pairs).
void NvSearchCodeSpectrum(int prn, int16_t* scratch, int16_t* spectrum);
// Interpolates a peak from its 32 values (the 15 before it, it, the 16
// after): the index K in half samples and the powers around it.
void NvSearchRefinePeak(const int16_t* values, float noise, SNvFreqDomainCandidate* peak);
// Offset in samples of an interpolated peak from its first value.
float NvSearchPeakOffset(const SNvFreqDomainCandidate& peak);
// Code phase in chips of a position in samples, moved to the middle of the
// snapshot's taper by the code Doppler.
double NvSearchCodePhaseChips(float position, double dopplerHz, int lengthMs);
void NvSearchCountAbove(const int16_t* pairs, uint16_t* count, int n, int32_t threshold);
