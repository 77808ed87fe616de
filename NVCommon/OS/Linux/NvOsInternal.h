// Internal links between the OS layer's units.
#pragma once

#include "NvTime.h"

// Passes a request to set the platform clock to the host and logs it; true
// when the host accepted.
bool NvOsHostSetSystemTime(const SNvCalendarTime* utc);
