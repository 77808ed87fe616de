// The tracking flow: a short snapshot every cycle around the predicted
// satellites, a solution, and the checks that widen the search or give up.
#pragma once

#include <cstdint>

#include "NvFmFlowRecords.h"
#include "NvFmSnapRequest.h"
#include "NvStatus.h"

struct SNvEngineContext;

// Score that widens the code search per channel a satellite holds.
constexpr uint32_t kNvTrackChannelWeights[3] = {300, 600, 200};
constexpr uint16_t kNvTrackMaxChannelsPerSat = 3;

// One criteria step after a solution with satsUsed satellites at the
// capture's second: 0 to go on, -19 to give up tracking.
NvStatus NvFmCriteriaStep(SNvEngineContext* context, uint32_t satsUsed, uint32_t captureSecond);

// How data bits are predicted for the snapshot: 0 none, 1 TLM/HOW word, 2
// TLM/HOW from the stored TLM, 4 stored ephemeris subframe bits.
uint32_t NvFmBitsModeDecide(const SNvSnapRequest& request, uint32_t ultraHighSensitivity);
// Milliseconds for the code to drift half a chip at the Doppler in a
// snapshot longer than 512 ms; 32767 otherwise and when it does not fit.
int16_t NvFmHalfChipDriftMs(float doppler, uint32_t snapLengthMs);
// Channel count the filler channels bring a plan of channelsPerSat up to.
uint32_t NvFmFillerTarget(uint32_t channels, uint32_t channelsPerSat);

// Takes the measurements of satellites predicted at or below limitRad out of
// the set, lowest first, never below 6 measurements; they go to dropped.
NvStatus NvFmElevationFilter(SNvMeasurementSet* set, const SNvSatPredictionList* predicted, double limitRad,
                             SNvDroppedSats* dropped);
// The cycle's filter state: the set against the request's prediction and
// CONFIG/ELEVATION-LIMIT; passes the previous result on.
NvStatus FilterByElevation(uintptr_t, void* context, NvStatus previousResult, uintptr_t);
