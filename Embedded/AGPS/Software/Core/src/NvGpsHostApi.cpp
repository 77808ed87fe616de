#include "NvGpsHostApi.h"

#include <chrono>
#include <thread>

#include "NvAidingCallbacks.h"
#include "NvEngineTypes.h"
#include "NvFmAiding.h"
#include "NvFmContext.h"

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

int32_t NvGpsHostAidingComplete(void* engine, uint32_t kinds) {
    using Handler = NvStatus (*)(void*, uint32_t, uint32_t, void*);
    static constexpr struct {
        uint32_t kind;
        Handler handler;
    } kHandlers[] = {
        {0x1, NvFmOnAlmanacData}, {0x2, NvFmOnEphemerisData}, {0x4, NvFmOnIonosphereData},
        {0x8, NvFmOnLtEphemerisData}, {0x200, NvFmOnBitsData}, {0x400, NvFmOnTlmData},
    };
    if (engine == nullptr) return ENvInvalidArgument;
    uint32_t known = 0;
    for (const auto& h : kHandlers) known |= h.kind;
    if ((kinds & ~known) != 0) return ENvNotSupported;
    NvStatus result = ENvOk;
    for (const auto& h : kHandlers) {
        if ((kinds & h.kind) == 0) continue;
        // A null data pointer ends the kind's transfer.
        SNvAidingPayload end{NV_AIDING_SET_WHOLE, 0, nullptr};
        const NvStatus st = h.handler(engine, 0, 0, &end);
        if (st < 0) result = st;
    }
    return result;
}

namespace {

// Polls done() every 10 ms of real time for at most timeoutMs.
template <typename Done>
int32_t WaitFor(uint32_t timeoutMs, Done done) {
    for (uint32_t waited = 0;; waited += 10) {
        if (done()) return ENvOk;
        if (waited >= timeoutMs) return ENvTimeout;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

int32_t NvGpsHostWaitStarted(void* engine, uint32_t timeoutMs) {
    if (engine == nullptr) return ENvInvalidArgument;
    auto* c = static_cast<SNvEngineContext*>(engine);
    return WaitFor(timeoutMs, [c] { return (c->engineState.load() & ENvEngineStarted) != 0; });
}

int32_t NvGpsHostStateSave(void* engine, uint32_t timeoutMs) {
    if (engine == nullptr) return ENvInvalidArgument;
    auto* c = static_cast<SNvEngineContext*>(engine);
    const uint32_t files = c->positionSource == ENvPositionLast ? 0x3u : 0x2u;
    c->mantSaveRequest.fetch_or(files);
    NvFmWakeMaintenance(c);
    return WaitFor(timeoutMs, [c, files] { return (c->mantSaveRequest.load() & files) == 0; });
}
