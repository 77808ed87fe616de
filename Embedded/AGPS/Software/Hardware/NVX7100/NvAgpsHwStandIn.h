// Test hooks of the front-end stand-in: make a bring-up step fail and read
// what the engine asked of the front end.
#pragma once

#include <cstdint>

#include "NvAgpsHw.h"

enum ENvAgpsHwStandInStep : uint32_t {
    ENvHwStepNone = 0,
    ENvHwStepPower = 1,
    ENvHwStepSelectBoard = 2,
    ENvHwStepRfInit = 3,
    ENvHwStepStart = 4,
};

// The next bring-ups fail at this step (ENvHwStepNone: none fail).
void NvAgpsHwStandInFailAt(uint32_t step);
// Bring-ups that completed all four steps since the process started.
uint32_t NvAgpsHwStandInBringUps(void);
// Front-end contexts alive now.
int32_t NvAgpsHwStandInLive(void);
// Drift last programmed into the channel registers.
float NvAgpsHwStandInChannelDrift(SNvAgpsHwContext* hw);
