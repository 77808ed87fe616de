// One engine, created once per process on a scratch device root and never
// started, for the harnesses that feed its configuration and property tree.
#pragma once

#include <filesystem>

#include "FuzzSupport.h"
#include "NvGpsApi.h"
#include "NvLog.h"
#include "NvxDriverStandIn.h"

namespace nvfuzz {

inline void* Engine() {
    static void* engine = [] {
        std::filesystem::create_directories(DeviceRoot() / "Engine");
        NvOsModulePathSet("\\Engine\\satengine-host");
        NvxStandInReset();  // the simulated capture board the engine brings up
        void* e = nullptr;
        if (NvGpsCreate(&e) < 0 || NvGpsConfig(e, nullptr) < 0) Fail("engine create");
        NvLogSetLevel(0);
        return e;
    }();
    return engine;
}

}  // namespace nvfuzz
