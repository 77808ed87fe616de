// GPS time arithmetic of the navigation.
#pragma once

#include "NvStatus.h"
#include "NvTime.h"

// a - b in seconds: signed 16-bit week difference x 604800 + signed 32-bit
// seconds difference + the nanoseconds. -1 (nothing written) for a null pointer.
NvStatus NvGpsTimeDiff(const SNvGpsTime* a, const SNvGpsTime* b, double* out);
