// Satellite search of the hot start: the listed satellites looked for in one
// snapshot around their predicted Doppler and range, turned into a
// measurement set with a clock-drift estimate. Two forms: the FFT search
// (one set of Doppler rows for all satellites) and the per-satellite search
// (the frequency-domain correlator satellite by satellite).
#pragma once

#include <atomic>
#include <cstdint>

#include "NvDspServices.h"
#include "NvSatTableEntry.h"
#include "NvSpThresholds.h"
#include "NvFmMeasurement.h"
#include "NvFreqDomain.h"
#include "NvSearchContext.h"
#include "NvFmSnapRequest.h"

constexpr int kNvSearchMaxListed = 12;  // the job trims its list to this
constexpr uint32_t kNvSearchAgeMax = 4294967295u;
constexpr float kNvSearchHzPerPpm = 1575.42f;

// Flags of a search call.
enum ENvSearchFlags : uint32_t {
    ENvSearchReportAll = 0x1,  // store every processed satellite, whatever its ratio
};

// Spans (Doppler bins) and code windows (samples) by list position.
struct SNvSearchWindows {
    int16_t span[kNvPredMaxEntries];
    int32_t codeWindow[kNvPredMaxEntries];
    uint32_t referenceAge;  // s
};

// NvSearchGetWorkPadSize and NvSearchGetContextSize (NvDspServices.h): the
// 32-bit figures, or what the context needs when that is more.
int32_t NvSearchCheckContext(const void* context);
int32_t NvSearchInit(SNvSearchContext* context, const SNvSnapRequest* request,
                     SNvMeasurementSet* set);

// Seconds from a satellite's last measurement to the snapshot: whole weeks
// counted, a later week (or a later second) the largest age.
uint32_t NvSearchSatelliteAge(uint16_t week, uint32_t seconds, const SNvGpsTime& last);
// Code window of an age above 180 s: the distance at 100 m/s in chips plus 66.
int32_t NvSearchAgedCodeWindow(uint32_t ageS);
// Fills the windows of the listed satellites; returns 1 when one is wide
// (512 bins with a code window above 64 or below 32), else 0.
int32_t NvSearchSelectWindows(const SNvSatPredictionList* list, const SNvSatTableEntry* table,
                              uint16_t week, uint32_t seconds, SNvSearchWindows* windows);

// Counts and learning after one satellite; true when the search stops.
bool NvSearchUpdateCounts(SNvSearchContext* context, const SNvSearchResult& result, int listIndex,
                          const SNvSpThresholds* thresholds);
// The measurement set of the found satellites above the reporting threshold.
void NvSearchBuildMeasurements(const SNvSearchContext* context, const SNvSnapRequest* request,
                               SNvMeasurementSet* set, int16_t* codeIndices, float reportThreshold,
                               const SNvSpThresholds* thresholds);

// The per-satellite form: 0, -22, -2149 or -2151.
int32_t NvSearchSatellitesLoop(SNvSearchContext* context, const uint8_t* samples,
                               const SNvSnapRequest* request, int lengthMs, SNvMeasurementSet* set,
                               const SNvSpThresholds* thresholds, int16_t* codeIndices,
                               uint32_t flags, const std::atomic<int32_t>* cancel);

// The FFT form: 0, -22, -2148, -2151, -2152 or -2153.
int32_t NvSearchFft(SNvSearchContext* context, uint32_t workPadSize, const uint8_t* samples,
                    const SNvSnapRequest* request, int lengthMs, SNvMeasurementSet* set,
                    const SNvSpThresholds* thresholds, int16_t* codeIndices, float driftPpm,
                    uint32_t flags, const SNvSearchWindows* windows,
                    const std::atomic<int32_t>* cancel);

// The job's entry: 0, -22, or the argument check's code; the strong count
// is written whenever the arguments pass (0 after a refused call).
int32_t NvSearchSatellites(SNvSearchContext* context, uint32_t workPadSize, const uint8_t* samples,
                           const SNvSnapRequest* request, int lengthMs,
                           const SNvSatTableEntry* table, uint16_t week, uint32_t seconds,
                           SNvMeasurementSet* set, const SNvSpThresholds* thresholds,
                           int16_t* codeIndices, float driftPpm, uint32_t flags,
                           int16_t* strongCount, const std::atomic<int32_t>* cancel);
