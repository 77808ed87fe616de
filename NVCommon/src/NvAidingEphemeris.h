// Ephemeris aiding: 33 slots of packed broadcast ephemeris indexed by
// satellite id, the callbacks for the aiding data manager, the "EPHE"
// container (in a file or in memory) and the raw big-endian file.
#pragma once

#include <cstdint>

#include "NvAidingCallbacks.h"
#include "NvBinaryDataFile.h"
#include "NvPackedEphemeris.h"
#include "NvStatus.h"
#include "NvTime.h"

constexpr uint32_t NV_EPHE_RECORD_SIZE = 61;
constexpr uint32_t NV_EPHE_FILE_SIZE = 16 + 1 + 33 * NV_EPHE_RECORD_SIZE;  // 2030
constexpr uint32_t NV_EPHE_RAW_RECORD_SIZE = 59;  // the container record without the week
constexpr uint32_t NV_EPHE_RAW_FILE_SIZE = 3 + 33 * NV_EPHE_RAW_RECORD_SIZE;  // 1950

struct SNvEphemerisCollection {
    uint8_t count;                                       // valid slots (id not 0, health 0)
    SNvPackedEphemeris ephemeris[NV_AIDING_SLOT_COUNT];  // slot n for satellite n
};

// Callbacks (record: SNvEphemerisCollection).
NvStatus NvAidingEphemerisGetTime(void* collection, SNvGpsTime* out);
NvStatus NvAidingEphemeirsSet(void* collection, uint32_t mode, void* newData,
                              const SNvGpsTime* updateTime, int32_t period, uint32_t* updated);
NvStatus NvAidingEphemeirsClear(void* collection, uint32_t satMask);
NvStatus NvAidingEphemerisIsRequired(void* collection, const SNvGpsTime* time, int32_t age,
                                     uint32_t satMask, uint32_t* out);
NvStatus NvAidingEphemerisIsExpired(void* collection, const SNvGpsTime* time, int32_t limit,
                                    uint32_t satMask, uint32_t* out);

// Stores one entry; an unhealthy entry first takes the update time's week
// and toe (in the caller's entry).
NvStatus SetOneEphemeirs(SNvEphemerisCollection* collection, SNvPackedEphemeris* entry,
                         const SNvGpsTime* updateTime, uint32_t* updated);
// 1 when the entry may be stored.
int32_t CheckEphemerisValidity(const SNvPackedEphemeris* entry);
NvStatus NvAidingEphemerisInit(SNvEphemerisCollection* collection);
NvStatus NvAidingEphemerisCount(SNvEphemerisCollection* collection);

NvStatus NvAidingEphemerisLoad(SNvEphemerisCollection* collection, const char* path,
                               uint32_t format);
NvStatus NvAidingEphemerisSave(const SNvEphemerisCollection* collection, const char* path,
                               uint32_t format);
NvStatus NvAidingEphemerisLoadNvBinary(SNvEphemerisCollection* collection, const char* path);
NvStatus NvAidingEphemerisSaveNvBinary(const SNvEphemerisCollection* collection, const char* path);
NvStatus NvAidingEphemerisLoadRawBinary(SNvEphemerisCollection* collection, const char* path);
NvStatus NvAidingEphemerisSaveRawBinary(const SNvEphemerisCollection* collection, const char* path);
NvStatus NvAidingEphemerisLoadText(SNvEphemerisCollection* collection, const char* path);
NvStatus NvAidingEphemerisSaveText(const SNvEphemerisCollection* collection, const char* path);
// An "EPHE" container held in memory, length bytes long (the whole 2030 needed).
NvStatus NvAidingEphemerisLoadNvBinaryFromBuf(SNvEphemerisCollection* collection,
                                              const uint8_t* buffer, uint32_t length);
