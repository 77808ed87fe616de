#include "NvGpsHostApi.h"

#include "NvOsSystemServices.h"

int32_t NvGpsHostDeviceRootSet(const char* linuxFolder) { return NvOsDeviceRootSet(linuxFolder); }

int32_t NvGpsHostModulePathSet(const char* devicePath) { return NvOsModulePathSet(devicePath); }
