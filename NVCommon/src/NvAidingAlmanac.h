// Almanac aiding: 33 slots of broadcast almanac indexed by satellite id, the
// callbacks for the aiding data manager (also serving the hard-coded
// almanac), the "ALMN" container and the raw big-endian file.
#pragma once

#include <cstdint>

#include "NvAidingCallbacks.h"
#include "NvBinaryDataFile.h"
#include "NvStatus.h"
#include "NvTime.h"

constexpr uint32_t NV_ALMN_RECORD_SIZE = 37;
constexpr uint32_t NV_ALMN_FILE_SIZE = 16 + 1 + 33 * NV_ALMN_RECORD_SIZE;  // 1238
constexpr uint32_t NV_ALMN_RAW_RECORD_SIZE = 35;
constexpr uint32_t NV_ALMN_RAW_FILE_SIZE = 13 + 33 * NV_ALMN_RAW_RECORD_SIZE;  // 1168
// A status of 25 on input marks the satellite in the collection's mask.
constexpr uint8_t NV_ALMANAC_STATUS_MARKED = 25;

struct SNvAlmanacEntry {
    uint8_t svId;      // 1..32; 0 = empty slot
    uint8_t status;    // 0 = usable
    uint16_t week;     // full GPS week
    uint8_t toa;       // 2^12 s
    uint16_t e;        // 2^-21
    int32_t deltaI;    // 2^-19 sc (inclination = 0.3 sc + delta i)
    int32_t m0;        // 2^-23 sc
    uint32_t sqrtA;    // 2^-11 m^1/2
    int32_t omega0;    // 2^-23 sc
    int32_t omegaDot;  // 2^-38 sc/s
    int32_t omega;     // 2^-23 sc
    int32_t af0;       // 2^-20 s
    int16_t af1;       // 2^-38 s/s
};

struct SNvAlmanacCollection {
    uint8_t count;     // valid slots (id not 0, status 0)
    uint32_t valid;    // 1 after a set that leaves more than one valid entry; 0 after clear
    uint16_t week;     // week of the last entry stored
    uint32_t satMask;  // bit n-1: satellite n was stored with status 25
    SNvAlmanacEntry almanac[NV_AIDING_SLOT_COUNT];  // slot n for satellite n
};

// Callbacks (record: SNvAlmanacCollection).
NvStatus NvAidingAlmanacGetTime(void* collection, SNvGpsTime* out);
NvStatus NvAidingAlmanacSet(void* collection, uint32_t mode, void* newData,
                            const SNvGpsTime* updateTime, int32_t period, uint32_t* updated);
NvStatus NvAidingAlmanacClear(void* collection, uint32_t satMask);
NvStatus NvAidingAlmanacIsRequired(void* collection, const SNvGpsTime* time, int32_t age,
                                   uint32_t satMask, uint32_t* out);
NvStatus NvAidingAlmanacIsExpired(void* collection, const SNvGpsTime* time, int32_t limit,
                                  uint32_t satMask, uint32_t* out);

// Stores one entry; status 25 becomes 0 (in the caller's entry) and marks the satellite.
NvStatus NvAidingAlmanacSetOne(SNvAlmanacCollection* collection, SNvAlmanacEntry* entry,
                               uint32_t* updated);
int32_t CheckAlmanacValidity(const SNvAlmanacEntry* entry);
NvStatus NvAidingAlmanacCount(SNvAlmanacCollection* collection);

NvStatus NvAidingAlmanacLoad(SNvAlmanacCollection* collection, const char* path, uint32_t format);
NvStatus NvAidingAlmanacSave(const SNvAlmanacCollection* collection, const char* path,
                             uint32_t format);
NvStatus NvAidingAlmanacLoadNvBinary(SNvAlmanacCollection* collection, const char* path);
NvStatus NvAidingAlmanacSaveNvBinary(const SNvAlmanacCollection* collection, const char* path);
NvStatus NvAidingAlmanacLoadRawBinary(SNvAlmanacCollection* collection, const char* path);
NvStatus NvAidingAlmanacSaveRawBinary(const SNvAlmanacCollection* collection, const char* path);
NvStatus NvAidingAlmanacLoadText(SNvAlmanacCollection* collection, const char* path);
NvStatus NvAidingAlmanacSaveText(const SNvAlmanacCollection* collection, const char* path);
