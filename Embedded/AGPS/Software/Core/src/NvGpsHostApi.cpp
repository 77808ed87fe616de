#include "NvGpsHostApi.h"

#include "NvEngineTypes.h"
#include "NvFmAiding.h"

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

int32_t NvGpsHostTimeAid(void* engine, uint32_t week, uint32_t seconds, uint32_t nanoseconds, double uncertaintyS) {
    if (engine == nullptr || week > 0xFFFF || seconds >= 604800 || nanoseconds >= 1000000000 ||
        !(uncertaintyS >= 0.0)) {
        return ENvInvalidArgument;
    }
    const SNvTimeAidingValue value{SNvGpsTime{static_cast<uint16_t>(week), seconds, nanoseconds}, 0, uncertaintyS};
    SNvTimeAiding aiding{NV_TIME_AIDING_NETWORK, &value};
    return NvFmOnTimeData(engine, 0, 0, &aiding);
}
