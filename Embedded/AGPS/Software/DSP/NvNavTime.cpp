/*
 * Refuses null pointers, then leaves the subtraction itself to NvTimeDiffSecondsDouble.
 */
#include "NvNavTime.h"

NvStatus NvGpsTimeDiff(const SNvGpsTime* a, const SNvGpsTime* b, double* out) {
    if (a == nullptr || b == nullptr || out == nullptr) return ENvInvalidArgument;
    return NvTimeDiffSecondsDouble(a, b, out);
}
