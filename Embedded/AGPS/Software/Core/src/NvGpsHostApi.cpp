#include "NvGpsHostApi.h"

#include "NvOsClock.h"
#include "NvOsSystemServices.h"

int32_t NvGpsHostDeviceRootSet(const char* linuxFolder) { return NvOsDeviceRootSet(linuxFolder); }

int32_t NvGpsHostModulePathSet(const char* devicePath) { return NvOsModulePathSet(devicePath); }

int32_t NvGpsHostClockSet(int64_t utcNanos, double speed) {
    if (!(speed > 0.0)) return ENvInvalidArgument;
    // Lives as long as the process: engine threads may read it to the end.
    static NvOsReplayClock* clock = nullptr;
    if (clock != nullptr) return ENvNotAllowed;
    clock = new NvOsReplayClock(utcNanos, speed);
    NvOsClockInstall(clock);
    return ENvOk;
}
