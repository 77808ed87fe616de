#include "NvSearch.h"

int32_t NvSearchFft(SNvSearchContext*, uint32_t, const uint8_t*, const SNvSnapRequest*, int, SNvMeasurementSet*,
                    const SNvSpThresholds*, int16_t*, float, uint32_t, const SNvSearchWindows*,
                    const std::atomic<int32_t>*) {
    return ENvSearchBadArgument;
}
