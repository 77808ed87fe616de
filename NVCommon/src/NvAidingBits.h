// Navigation-bits aiding: raw subframes 1 to 3 per satellite, its callbacks
// for the aiding data manager and its "BITS" container and raw file.
#pragma once

#include <cstdint>

#include "NvAidingCallbacks.h"
#include "NvBinaryDataFile.h"
#include "NvStatus.h"
#include "NvTime.h"

constexpr uint32_t NV_BITS_SUBFRAME_SIZE = 30;  // ten 24-bit words as the producer lays them out
constexpr uint32_t NV_BITS_SUBFRAME_COUNT = 3;  // subframes 1 to 3
constexpr uint32_t NV_BITS_BODY_SIZE = 14 + 33 * 3 * 30;        // 2984
constexpr uint32_t NV_BITS_FILE_SIZE = 16 + NV_BITS_BODY_SIZE;  // 3000

struct SNvBitsRecord {
    SNvGpsTime time;
    uint32_t satMask;  // bit n-1: subframes of satellite n stored
    uint8_t subframes[NV_AIDING_SLOT_COUNT][NV_BITS_SUBFRAME_COUNT]
                     [NV_BITS_SUBFRAME_SIZE];  // slot 0 unused
};

// The new data of a one-subframe set.
struct SNvBitsSubframeUpdate {
    uint8_t svId;      // 1..32
    uint8_t subframe;  // index 0..2 for subframes 1 to 3
    uint8_t reserved[2];
    uint8_t data[NV_BITS_SUBFRAME_SIZE];
};

// Callbacks (record: SNvBitsRecord); is-required also serves as is-expired.
NvStatus NvAidingBitsGetTime(void* record, SNvGpsTime* out);
NvStatus NvAidingBitsSet(void* record, uint32_t mode, void* newData, const SNvGpsTime* updateTime,
                         int32_t period, uint32_t* updated);
NvStatus NvAidingBitsClear(void* record, uint32_t satMask);
NvStatus NvAidingBitsIsRequired(void* record, const SNvGpsTime* time, int32_t age, uint32_t satMask,
                                uint32_t* out);

NvStatus NvAidingBitsSetOne(SNvBitsRecord* record, const SNvBitsSubframeUpdate* update);

// Whether subframe index 0..2 of satellite sv holds received bits: the mask
// bit is the satellite's alone, so a slot never filled since it was set is
// still all zero.
bool NvAidingBitsSubframeStored(const SNvBitsRecord* record, uint32_t sv, uint32_t index);

NvStatus NvAidingBitsLoad(SNvBitsRecord* record, const char* path, uint32_t format);
NvStatus NvAidingBitsSave(const SNvBitsRecord* record, const char* path, uint32_t format);
NvStatus NvAidingBitsLoadNvBinary(SNvBitsRecord* record, const char* path);
NvStatus NvAidingBitsSaveNvBinary(const SNvBitsRecord* record, const char* path);
NvStatus NvAidingBitsLoadRawBinary(SNvBitsRecord* record, const char* path);
NvStatus NvAidingBitsSaveRawBinary(const SNvBitsRecord* record, const char* path);
NvStatus NvAidingBitsLoadText(SNvBitsRecord* record, const char* path);
NvStatus NvAidingBitsSaveText(const SNvBitsRecord* record, const char* path);
