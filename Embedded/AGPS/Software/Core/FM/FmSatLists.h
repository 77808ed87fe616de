// Satellite lists of the flows: the predicted satellites, their masks,
// counts and order, and how many of them a result holds.
#pragma once

#include <cstdint>

#include "NvFmFlowRecords.h"
#include "NvStatus.h"

struct SNvEngineContext;
struct SNvAlmanacCollection;

// Orbit sources the flows ask the navigation's predictions for: almanac 1,
// ephemeris 2, long-term ephemeris 8.
constexpr uint32_t kNvFlowSourceAlmanac = 1;
constexpr uint32_t kNvFlowSourcesAll = 11;
uint32_t NvFmPredictedMask(const SNvSatPredictionList* list);
bool NvFmIsPredicted(const SNvSatPrediction& entry);

// Predicted entries first (list order), then the others by descending
// elevation, at most limit in all.
NvStatus NvFmPredictedListSort(SNvSatPredictionList* list, uint32_t limit);
NvStatus NvFmCountByFlags(const SNvSatPredictionList* list, uint32_t* ephemeris, uint32_t* other,
                          uint32_t* ltEphemeris);

// Bit of a satellite in a 32-bit mask; 0 outside PRN 1..32.
inline uint32_t NvFmPrnBit(uint8_t prn) {
    return prn >= 1 && prn <= 32 ? 1u << (prn - 1) : 0u;
}

// Predicted satellites (ephemeris or long-term ephemeris) held in the table:
// counted, their bits ORed into mask.
NvStatus NvFmPredictedFoundCount(SNvExtraSats* table, const SNvSatPredictionList* list,
                                 uint32_t* count, uint32_t* mask);

// Satellites whose orbit (almanac, ephemeris or long-term ephemeris) and the
// known position put below the horizon at time, by more than the position's
// uncertainty and refraction can lift them: nothing of theirs is received
// there. 0 without a usable position.
uint32_t NvFmBelowHorizonMask(SNvEngineContext* context, const SNvGpsTime& time);

// -3 when value exceeds limit.
NvStatus NvFmLimitCheck(uint32_t, uint32_t limit, uint32_t value);

// -2050 when fewer than minimum entries have ephemeris or long-term ephemeris.
NvStatus NvFmPredictedCountCheck(const SNvSatPredictionList* list, uint32_t minimum);

// Predicted satellites with an orbit and how many of them the results hold;
// with markCandidates, the candidates' exclusion marks become "tracked".
NvStatus NvFmTrackResultsCompare(SNvEngineContext* context, const SNvMeasurementSet* results,
                                 const SNvSatPredictionList* list, SNvCandidateList* candidates,
                                 uint32_t markCandidates, uint32_t seconds, uint32_t lengthMs,
                                 uint32_t* predicted, uint32_t* found);

// Entries of the list and how many of them were measured; in mode 1 marks[prn
// - 1] becomes 1 for a measured satellite of the list and 0 for the others.
NvStatus NvFmCountRequestedFound(const SNvMeasurementSet* set, const SNvSatPredictionList* list,
                                 uint8_t* marks, uint32_t mode, uint32_t* requested,
                                 uint32_t* found);

// Predicted entries (ephemeris or long-term ephemeris) whose almanac slot is
// in use: counted, their bits ORed into mask.
NvStatus NvFmCountWithAlmanac(const SNvAlmanacCollection* almanac, const SNvSatPredictionList* list,
                              uint32_t* count, uint32_t* mask);
