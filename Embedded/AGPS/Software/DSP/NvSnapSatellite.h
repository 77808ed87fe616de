// Per-satellite steps of the snapshot pass: set-up (code spectrum, frequency
// split, Doppler-bin mask, code-step schedule), correlation of the Doppler
// rows into the satellite's grid, and detection of one peak in that grid.
#pragma once

#include <cstdint>

#include "NvSnapProcess.h"

constexpr float kNvL1Float = 1575420032.0f;  // the float nearest to 1575.42 MHz

// The satellite's frequency split (X whole kilohertz, b 1..17) and the
// mask, schedule and (at outer step 0) code spectrum of slot j. 0, or -1
// when the slot's PRN has no C/A code here (1..32).
int NvSnapSatelliteSetup(int32_t slot, int32_t groupsPerStep, int32_t outerStep, int32_t* kiloHertz,
                         int32_t* bin, float driftPpm, const SNvSatPredictionList* list,
                         SNvTrackWork* work, float frequencyOffset, int32_t binWidth, int32_t* mask,
                         int16_t* codeCache, int16_t cacheMode, int32_t totalGroups);
void NvSnapSatelliteCorrelate(int32_t firstBin, int32_t bins, int32_t groupsPerStep,
                              int32_t kiloHertz, int32_t bin, SNvTrackWork* work, int32_t slot,
                              int32_t outerStep, const int32_t* mask);
void NvSnapSatelliteDetect(int32_t slot, int32_t bin, int32_t kiloHertz, SNvTrackWork* work,
                           const SNvSnapRequest* request, uint16_t* resultCount,
                           SNvSnapResult* results, const SNvSnapThresholds* thresholds,
                           const int32_t* mask, float marginDb, int16_t cacheMode);

// Groups per half-sample code step (n; 0 when the code does not move
// measurably) and its direction.
void NvSnapCodeStepRate(float l1, float driftPpm, int32_t frequencyHz, int32_t blockMs, int32_t* n,
                        int32_t* sign);
void NvSnapDopplerBinMask(int32_t centre, int32_t count, int32_t width, int32_t* mask);
// product[m] = data[(m - e) mod n] x code[m] >> shift (complex, 16-bit parts).
void NvSnapRotatedProduct(const int16_t* data, int32_t e, const int16_t* code, int32_t n,
                          int32_t shift, int16_t* product);
// Peak searches over a 16 x 1024 grid; append at most one candidate.
void NvSnapDetectPeak(const int16_t* grid, SNvSnapCandidate* candidates, int32_t* count,
                      int32_t* peakValue, int32_t* peakRow, const SNvSnapThresholds* thresholds,
                      const int32_t* mask, float marginDb, int16_t cacheMode, float* noiseStore,
                      int32_t prnIndex);
void NvSnapDetectPeakKnownNoise(const int16_t* grid, SNvSnapCandidate* candidates, int32_t* count,
                                int32_t* peakValue, int32_t* peakRow,
                                const SNvSnapThresholds* thresholds, const int32_t* mask,
                                float marginDb, float noise);

// The correlation grid of slot j in the running pass.
int16_t* NvSnapGrid(SNvTrackWork* work, int32_t slot);
