// TLM aiding: the last telemetry word decoded per satellite, its callbacks
// for the aiding data manager and its "TLM_" container.
#pragma once

#include <cstdint>

#include "NvAidingCallbacks.h"
#include "NvBinaryDataFile.h"
#include "NvStatus.h"
#include "NvTime.h"

constexpr uint32_t NV_TLM_ENTRY_COUNT = 33;              // satellites 1..33
constexpr uint32_t NV_TLM_RECORD_SIZE = 16;              // one entry in the container
constexpr uint32_t NV_TLM_FILE_SIZE = 16 + 1 + 33 * 16;  // 545

struct SNvTlmEntry {
    uint8_t svId;   // 0 = empty
    uint8_t state;  // 1 = valid
    uint32_t tlmWord;
    SNvGpsTime time;  // time of the word
};

struct SNvTlmCollection {
    uint8_t count;   // valid entries
    uint32_t valid;  // set to 1 by a set that leaves more than one valid entry
    SNvTlmEntry entries[NV_TLM_ENTRY_COUNT];  // entry n-1 for satellite n
};

// Callbacks (record: SNvTlmCollection).
NvStatus NvAidingTlmGetTime(void* collection, SNvGpsTime* out);
NvStatus NvAidingTlmSet(void* collection, uint32_t mode, void* newData,
                        const SNvGpsTime* updateTime, int32_t period, uint32_t* updated);
NvStatus NvAidingTlmClear(void* collection, uint32_t satMask);
NvStatus NvAidingTlmIsRequired(void* collection, const SNvGpsTime* time, int32_t age,
                               uint32_t satMask, uint32_t* out);
NvStatus NvAidingTlmIsExpired(void* collection, const SNvGpsTime* time, int32_t limit,
                              uint32_t satMask, uint32_t* out);

NvStatus NvAidingTlmSetOne(SNvTlmCollection* collection, const SNvTlmEntry* entry);
NvStatus NvAidingTlmCount(SNvTlmCollection* collection);

NvStatus NvAidingTlmLoad(SNvTlmCollection* collection, const char* path, uint32_t format);
NvStatus NvAidingTlmSave(const SNvTlmCollection* collection, const char* path, uint32_t format);
NvStatus NvAidingTlmLoadNvBinary(SNvTlmCollection* collection, const char* path);
NvStatus NvAidingTlmSaveNvBinary(const SNvTlmCollection* collection, const char* path);
