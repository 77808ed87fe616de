// Stand-in for the satellite state service until the aiding data manager
// holds data: no source is ever available. Replace with the service.
#include "NvPredict.h"

NvStatus NvPredictSatellite(void*, uint8_t, SNvSatState*, const double*, const double*, const SNvGpsTime*, uint32_t,
                            uint32_t* sourceUsed, int32_t, int32_t) {
    if (sourceUsed != nullptr) *sourceUsed = 0;
    return kNvPredictNoSource;
}
