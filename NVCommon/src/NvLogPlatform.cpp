#include "NvLogPlatform.h"

#include <cstring>

#include "NvOsThread.h"

// Until the OS layer's clocks and module name are in, the log core runs as on
// a platform whose clock cannot be read: no time prefix, tick 0, no
// executable name.
NvStatus NvLogPlatformTimeNow(SNvGpsTime* /*now*/) { return ENvGeneralFailure; }

NvStatus NvLogPlatformTimeFormat(const SNvGpsTime* /*time*/, uint32_t /*flags*/, char* buffer, uint32_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return ENvGeneralFailure;
}

uint32_t NvLogPlatformTick(void) { return 0; }

uint32_t NvLogPlatformThreadId(void) { return NvOsThreadGetCurrentId(); }

NvStatus NvLogPlatformModuleName(char* buffer, uint32_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return ENvGeneralFailure;
}
