// What the log core reads from the platform and the engine clock.
#pragma once

#include <cstdint>

#include "NvStatus.h"
#include "NvTime.h"

NvStatus NvLogPlatformTimeNow(SNvGpsTime* now);
NvStatus NvLogPlatformTimeFormat(const SNvGpsTime* time, uint32_t flags, char* buffer, uint32_t size);
uint32_t NvLogPlatformTick(void);
uint32_t NvLogPlatformThreadId(void);
NvStatus NvLogPlatformModuleName(char* buffer, uint32_t size);
