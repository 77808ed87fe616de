// The download marks: which satellites' ephemeris subframes 1..3 and TLM
// words are still to be collected from the sky. The download checks set them
// from what the aiding lacks; the tracking flows and the autonomous download
// collect by them and clear them.
#pragma once

#include <cstdint>

#include "NvStatus.h"

struct SNvEngineContext;
struct SNvFlowInputs;

// The needed masks of ephemeris subframes 1..3 (index 0..2): the words the
// aiding-while-tracking flow downloads by (its sfNeed[].required), also the
// autonomous download's needed masks.
NvStatus NvFmSubframeDownloadMark(SNvFlowInputs* inputs, uint8_t prn, uint32_t index, bool set);
bool NvFmSubframeDownloadIsMarked(const SNvFlowInputs* inputs, uint8_t prn, uint32_t index);

// A PRN outside 1..32 has no mark: marking it changes nothing.
NvStatus NvFmTlmDownloadMark(SNvEngineContext* context, uint8_t prn, uint32_t set);
uint32_t NvFmTlmDownloadIsMarked(SNvEngineContext* context, uint8_t prn);
