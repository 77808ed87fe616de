// Test hooks of the navigation stand-in (NvNavStandIn.cpp): the solution the
// next tracking runs give. Goes with that unit.
#pragma once

#include <cstdint>

#include "NvEngineTypes.h"

struct SNvNavStandInScript {
    SNvNavResult result;    // copied into the caller's result (time included)
    float accuracy;         // the accuracy estimate
    uint32_t statusBits;    // ORed into the caller's status word
    int32_t returnValue;    // of the run
};

void NvNavStandInScriptSet(const SNvNavStandInScript& script);
uint32_t NvNavStandInRuns(void);
