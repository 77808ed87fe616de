// Differences of GPS times for the navigation and the satellite state service.
#pragma once

#include "NvStatus.h"
#include "NvTime.h"

// out := a - b in seconds; the week difference is taken as a signed 16-bit
// value. ENvInvalidArgument (nothing written) on a null pointer.
NvStatus NvGpsTimeDiff(const SNvGpsTime* a, const SNvGpsTime* b, double* out);
