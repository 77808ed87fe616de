// Tracking of satellites whose Doppler is predicted, over the snapshot pass:
// request check, thresholds by length, Doppler bins by search width, batches
// of long lists, one-kilohertz retries and the Doppler-hypothesis search for
// satellites of unknown Doppler. The engine's threshold record is read once
// at entry and never written: every call works on its own copy. Result
// arrays hold kNvMaxMeasurements entries.
#pragma once

#include <atomic>
#include <cstdint>

#include "NvSnapProcess.h"

uint32_t NvTrackGetMinWorkSize(void);
uint32_t NvTrackJobGetWorkPadSize(void);

// Checks the request and pointers; a list above 10 satellites is cut to 10
// (traced). 0 or -1.
int NvTrackCheckRequest(SNvSnapRequest* request, const void* samples, const void* work,
                        const void* thresholds, const void* resultCount, const void* results,
                        const void* auxiliary, const void* frequencyOffset);

// One batch (at most 10 satellites), plain pass. 0, -22 cancelled, -6 refused.
int NvTrackBatch(SNvSnapRequest* request, const uint8_t* samples, SNvTrackWork* work,
                 const SNvSnapThresholds* thresholds, uint16_t* resultCount, SNvSnapResult* results,
                 uint8_t* auxiliary, float* frequencyOffset, int32_t highTarget,
                 const std::atomic<int32_t>* cancel);

// Streamed form while the capture arrives. mode 0: complete at the result
// limit and set the results event as results arrive; mode 1: complete when
// every listed satellite is found, sort at the end. 0, -22, -6, or -3 for
// another mode.
int NvTrackSnapshot(SNvSnapRequest* request, const uint8_t* samples, SNvTrackWork* work,
                    const SNvSnapThresholds* thresholds, uint16_t* resultCount,
                    SNvSnapResult* results, uint8_t* auxiliary, float* frequencyOffset,
                    int32_t mode, std::atomic<int32_t>* cancel, NvLock lock, NvEvent blocksEvent,
                    std::atomic<uint32_t>* capturedMs, uint8_t resultLimit, NvEvent resultsEvent);

// Any list length: batch tracking when *wantedCount is 0, else the
// Doppler-hypothesis search for that many satellites (drift, candidates,
// override and early-stop switch serve only that search). The request copy
// comes back as given.
int NvTrackInBatches(SNvSnapRequest* request, const uint8_t* samples, SNvTrackWork* work,
                     uint32_t workSize, const SNvSnapThresholds* thresholds, float driftPpm,
                     uint16_t* resultCount, SNvSnapResult* results, uint8_t* auxiliary,
                     float* frequencyOffset, uint8_t* wantedCount,
                     const SNvSatPredictionList* satelliteList, const SNvCandidateList* candidates,
                     const std::atomic<int32_t>* cancel, uint8_t hypothesisOverride,
                     int32_t earlyStopOff);

// Doppler-hypothesis search. 0, -22 cancelled, -2049 refused arguments, -6
// when a list check fails or a list overflows. *wantedCount and
// *resultCount take the number of results delivered.
int NvTrackHypotheses(SNvSnapRequest* request, const uint8_t* samples, SNvTrackWork* work,
                      uint32_t workSize, const SNvSnapThresholds* thresholds, float driftPpm,
                      uint16_t* resultCount, SNvSnapResult* results, uint8_t* auxiliary,
                      float* frequencyOffset, uint8_t* wantedCount, SNvSnapResultList* workLists,
                      SNvCandidateList* candidates, const std::atomic<int32_t>* cancel,
                      uint8_t hypothesisOverride, int32_t earlyStopOff);

// Result-set comparison of the retries: 1 when the second set is better.
int NvTrackBetterResult(uint16_t firstCount, const SNvSnapResult* first, uint16_t secondCount,
                        const SNvSnapResult* second, const SNvSnapThresholds* thresholds);
// 0 first, 1 the +1000 Hz set, 2 the -1000 Hz set.
int NvTrackBestOfThree(const uint16_t counts[3], const SNvSnapResult* const sets[3],
                       const SNvSnapThresholds* thresholds);
// Number of hypotheses for a drift (ppm) and an override (0: from the drift).
int32_t NvTrackHypothesisCount(float driftPpm, uint8_t hypothesisOverride);
// Frequency of hypothesis h (1..): 0, +1000, -1000, +2000, ...
int32_t NvTrackHypothesisFrequency(int32_t h);
// Reconciles the accumulated list with the current hypothesis's list.
void NvTrackClassify(SNvSnapResultList* accumulated, SNvSnapResultList* current,
                     int32_t frequencyHz, int32_t h, float confirmDb);
