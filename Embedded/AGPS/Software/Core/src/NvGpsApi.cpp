// Each export forwards its arguments to the engine function behind it.
#include "NvGpsApi.h"

#include <cstdio>
#include <cstring>

#include "NvAgpsProperties.h"
#include "NvBuildRecord.h"
#include "NvContext.h"
#include "NvFm.h"
#include "NvFmAiding.h"
#include "NvLogPort.h"

namespace {

SNvEngineContext* Engine(void* engine) {
    return static_cast<SNvEngineContext*>(engine);
}

// The library's load entry point: writes the version texts.
__attribute__((constructor)) void NvGpsLibraryAttach() {
    if (std::strcmp(kNvCoreBuild.number, kNvBuildNumberPlaceholder) != 0) {
        std::snprintf(GpsVersion, sizeof GpsVersion, "V%s@%s (%s)", kNvCoreBuild.version,
                      kNvCoreBuild.user, kNvCoreBuild.number);
        std::snprintf(GpsBuildTime, sizeof GpsBuildTime, "%s %s", kNvCoreBuild.date,
                      kNvCoreBuild.time);
    } else {
        std::snprintf(GpsVersion, sizeof GpsVersion, "LOCAL BUILD !!! : %s@%s (%s)",
                      kNvCoreBuild.version, kNvCoreBuild.user, kNvCoreBuild.number);
        std::snprintf(GpsBuildTime, sizeof GpsBuildTime, "NOT BE USED OUTSIDE NORVELANT");
    }
}

}  // namespace

char GpsVersion[128];
char GpsBuildTime[128];

int32_t NvGpsLogPortSet(int8_t port) {
    NvLogSerialPortSet(port);
    return ENvOk;
}

int32_t NvGpsContextRegister(const char* key, const void* pointer) {
    return NvContextRegister(key, const_cast<void*>(pointer));
}

int32_t NvGpsCreate(void** engine) {
    return NvFmCreate(engine);
}

int32_t NvGpsRootSet(void* engine, const char* folder) {
    return NvFmRootSet(Engine(engine), folder);
}

int32_t NvGpsConfig(void* engine, const char* xml) {
    return NvFmConfig(Engine(engine), xml);
}

int32_t NvGpsPropertySet(void* engine, const char* path, const SNvVariant* value) {
    if (engine == nullptr) return ENvInvalidArgument;
    return NvAgpsPropertySet(Engine(engine), path, value);
}

int32_t NvGpsPropertyGet(void* engine, const char* path, SNvVariant* value) {
    if (engine == nullptr) return ENvInvalidArgument;
    return NvAgpsPropertyGet(Engine(engine), path, value);
}

int32_t NvGpsPropertySetXML(void* engine, const char* xml, uint32_t length) {
    return NvAgpsPropertySetXml(Engine(engine), xml, length);
}

int32_t NvGpsSetHandle(void* engine, void* user) {
    return NvFmUserHandleSet(Engine(engine), user);
}

int32_t NvGpsStart(void* engine, void* user) {
    return NvFmStart(Engine(engine), user);
}

int32_t NvGpsAidingUpdate(void* engine, const char* data, uint32_t length, uint32_t type) {
    return NvFmAidingUpdate(Engine(engine), data, length, type);
}

int32_t NvGpsAidingUpdateComplete(void* engine) {
    return NvFmAidingUpdateComplete(Engine(engine));
}

int32_t NvGpsSuspend(void** engine) {
    return NvFmSuspend(engine);
}

int32_t NvGpsResume(void* engine, void* user) {
    return NvFmResume(Engine(engine), user);
}

int32_t NvGpsWaitTerminate(void* engine, uint32_t timeoutUs) {
    return NvFmWaitTerminate(Engine(engine), timeoutUs);
}

int32_t NvGpsStop(void** engine) {
    return NvFmStop(engine);
}
