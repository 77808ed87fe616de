// Test hook of the front end: what the channel registers were last given.
#pragma once

#include "NvAgpsHw.h"

// Drift last handed to NvAgpsHwSetChannelRegs for this context.
float NvAgpsHwStandInChannelDrift(SNvAgpsHwContext* hw);
