// Ionosphere aiding: the broadcast Klobuchar coefficients in their integer
// units, the callbacks for the aiding data manager, the "IONO" container and
// the conversion to engineering units.
#pragma once

#include <cstdint>

#include "NvAidingCallbacks.h"
#include "NvBinaryDataFile.h"
#include "NvStatus.h"
#include "NvTime.h"

constexpr uint32_t NV_IONO_BODY_SIZE = 11;
constexpr uint32_t NV_IONO_FILE_SIZE = 16 + NV_IONO_BODY_SIZE;  // 27

struct SNvIonosphere {
    uint16_t week;       // 0 = no data
    uint8_t timeOfData;  // units of 4096 s
    int8_t alpha[4];     // 2^-30 s, 2^-27 s/sc, 2^-24 s/sc^2, 2^-24 s/sc^3
    int8_t beta[4];      // 2^11 s, 2^14 s/sc, 2^16 s/sc^2, 2^16 s/sc^3
};

struct SNvIonosphereCoefficients {
    uint16_t week;
    uint8_t timeOfData;  // as stored (units of 4096 s)
    double alpha[4];     // seconds per semicircle^0..3
    double beta[4];
};

// Callbacks (record: SNvIonosphere); the satellite mask is not used.
NvStatus NvAidingIonosphereGetTime(void* record, SNvGpsTime* out);
NvStatus NvAidingIonosphereSet(void* record, uint32_t mode, void* newData,
                               const SNvGpsTime* updateTime, int32_t period, uint32_t* updated);
NvStatus NvAidingIonosphereClear(void* record, uint32_t satMask);
NvStatus NvAidingIonosphereIsRequired(void* record, const SNvGpsTime* time, int32_t age,
                                      uint32_t satMask, uint32_t* out);
NvStatus NvAidingIonosphereIsExpired(void* record, const SNvGpsTime* time, int32_t limit,
                                     uint32_t satMask, uint32_t* out);

NvStatus NvAidingIonosphereToDouble(const SNvIonosphere* record, SNvIonosphereCoefficients* out);

NvStatus NvAidingIonosphereLoad(SNvIonosphere* record, const char* path, uint32_t format);
NvStatus NvAidingIonosphereSave(const SNvIonosphere* record, const char* path, uint32_t format);
NvStatus NvAidingIonosphereLoadNvBinary(SNvIonosphere* record, const char* path);
NvStatus NvAidingIonosphereSaveNvBinary(const SNvIonosphere* record, const char* path);
NvStatus NvAidingIonosphereLoadRawBinary(SNvIonosphere* record, const char* path);
NvStatus NvAidingIonosphereSaveRawBinary(const SNvIonosphere* record, const char* path);
NvStatus NvAidingIonosphereLoadText(SNvIonosphere* record, const char* path);
NvStatus NvAidingIonosphereSaveText(const SNvIonosphere* record, const char* path);
