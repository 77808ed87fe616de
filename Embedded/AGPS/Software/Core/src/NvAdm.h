// The aiding data manager as the flow manager's life cycle uses it: its
// record, the registration of the aiding kinds, the enabled kinds, publishing
// what is pending and taking the kinds down.
#pragma once

#include <cstdint>

#include "NvStatus.h"

struct SNvAdmKindSpec {
    const char* name;
    uint32_t id;
    uint32_t recordSize;     // bytes
    uint32_t expiration;     // s
    uint32_t update;         // s
    uint32_t pendingExpiry;  // s
    uint32_t refresh;        // s
    uint32_t requestKey;       // regular request
    uint32_t firstRequestKey;  // first request
};

uint32_t NvAdmGetRecordSize(void);
NvStatus NvAdmInit(void* admRecord, void* engineContext);
NvStatus NvAdmRegisterKind(void* admRecord, const SNvAdmKindSpec* kind);
NvStatus NvAdmSetEnabledKinds(void* admRecord, uint32_t mask);
NvStatus NvAdmPublishPending(void* admRecord, uint32_t mask);
NvStatus NvAdmDestroyKinds(void* admRecord);

// What the manager holds now (tests and diagnostics).
uint32_t NvAdmKindCount(void* admRecord);
const char* NvAdmKindName(void* admRecord, uint32_t index);
uint32_t NvAdmEnabledKinds(void* admRecord);
