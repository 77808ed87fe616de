// Shapes of the callbacks that every aiding kind registers with the aiding
// data manager. The record is the kind's own record; ages and limits are
// seconds; satellite masks carry bit n-1 for satellite n.
#pragma once

#include <cstdint>

#include "NvEngineTypes.h"
#include "NvStatus.h"
#include "NvTime.h"

// Set modes: a whole collection or record, or one entry.
enum : uint32_t { NV_AIDING_SET_WHOLE = 1, NV_AIDING_SET_ONE = 2 };

constexpr uint32_t NV_AIDING_MAX_SV = 32;  // satellites 1..32 have mask bits
constexpr uint32_t NV_AIDING_SLOT_COUNT = 33;

typedef NvStatus (*NvAidingGetTimeFn)(void* record, SNvGpsTime* out);
typedef NvStatus (*NvAidingSetFn)(void* record, uint32_t mode, void* data,
                                  const SNvGpsTime* updateTime, int32_t period, uint32_t* updated);
typedef NvStatus (*NvAidingClearFn)(void* record, uint32_t satMask);
// Is-required and is-expired: out gets the mask (or flag) of what is due.
typedef NvStatus (*NvAidingCheckFn)(void* record, const SNvGpsTime* time, int32_t seconds,
                                    uint32_t satMask, uint32_t* out);
