// The tracking flow: a short snapshot every cycle around the predicted
// satellites, a solution, and the checks that widen the search or give up.
#pragma once

#include <cstdint>

#include "NvFmFlowRecords.h"
#include "NvStatus.h"

struct SNvEngineContext;

// Score that widens the code search per channel a satellite holds.
constexpr uint32_t kNvTrackChannelWeights[3] = {300, 600, 200};
constexpr uint16_t kNvTrackMaxChannelsPerSat = 3;

// One criteria step after a solution with satsUsed satellites at the
// capture's second: 0 to go on, -19 to give up tracking.
NvStatus NvFmCriteriaStep(SNvEngineContext* context, uint32_t satsUsed, uint32_t captureSecond);
