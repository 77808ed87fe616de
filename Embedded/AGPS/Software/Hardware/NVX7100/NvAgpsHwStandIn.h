// Test hook of the front end's capture stand-in.
#pragma once

#include "NvAgpsHw.h"

// Drift last programmed into the channel registers (by any context).
float NvAgpsHwStandInChannelDrift(SNvAgpsHwContext* hw);
