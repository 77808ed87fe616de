// Stand-in for the satellite state service until the aiding data manager
// serves it: no source is ever available and there is no ionosphere record.
#include "NvSatStateService.h"

NvStatus NvPredictSatellite(void*, int32_t, SNvSatState*, const double*, const double*, const SNvGpsTime*, uint32_t,
                            uint32_t* sourceUsed, int32_t, int32_t) {
    if (sourceUsed != nullptr) *sourceUsed = 0;
    return ENvDataNotValid;
}

NvStatus NvPredictSatelliteWithPropagation(void*, int32_t, SNvSatState*, const double*, const double*,
                                           const SNvGpsTime*, uint32_t, uint32_t* sourceUsed, int32_t, int32_t,
                                           int32_t) {
    if (sourceUsed != nullptr) *sourceUsed = 0;
    return ENvDataNotValid;
}

NvStatus NvPredictSatelliteRange(void*, int32_t, SNvSatState*, const double*, const double*, const SNvGpsTime*,
                                 double*, uint32_t, uint32_t* sourceUsed) {
    if (sourceUsed != nullptr) *sourceUsed = 0;
    return ENvDataNotValid;
}

NvStatus NvPredictClearForce(void*) { return ENvOk; }

NvStatus NvPredictGetIonosphere(void*, const SNvIonosphere** record) {
    if (record == nullptr) return ENvInvalidArgument;
    *record = nullptr;
    return ENvDataNotAvailable;
}
