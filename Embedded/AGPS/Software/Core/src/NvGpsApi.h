// The engine's exported interface: what a host process calls after loading
// satengine. Every function returns the engine status code (0 or more on
// success). Calling order: NvGpsLogPortSet and NvGpsContextRegister (for
// example "PATH") before create; NvGpsCreate; NvGpsRootSet and NvGpsConfig;
// NvGpsStart (or NvGpsSetHandle and NvGpsResume); property access and aiding
// while running; NvGpsStop, or NvGpsSuspend and later NvGpsResume.
// NvGpsWaitTerminate may be called from another thread after start.
#pragma once

#include <cstdint>

#include "NvVariant.h"

#define NV_GPS_EXPORT extern "C" __attribute__((visibility("default")))

NV_GPS_EXPORT int32_t NvGpsLogPortSet(int8_t port);
// -1 for a null key or pointer or a key longer than 16 characters; -9 table full.
NV_GPS_EXPORT int32_t NvGpsContextRegister(const char* key, const void* pointer);
NV_GPS_EXPORT int32_t NvGpsCreate(void** engine);
NV_GPS_EXPORT int32_t NvGpsRootSet(void* engine, const char* folder);
NV_GPS_EXPORT int32_t NvGpsConfig(void* engine, const char* xml);
NV_GPS_EXPORT int32_t NvGpsPropertySet(void* engine, const char* path, const SNvVariant* value);
NV_GPS_EXPORT int32_t NvGpsPropertyGet(void* engine, const char* path, SNvVariant* value);
NV_GPS_EXPORT int32_t NvGpsPropertySetXML(void* engine, const char* xml, uint32_t length);
NV_GPS_EXPORT int32_t NvGpsSetHandle(void* engine, void* user);
NV_GPS_EXPORT int32_t NvGpsStart(void* engine, void* user);
// Type 1: one 192-byte engineering ephemeris record; type 2: an ephemeris
// collection in the NV container.
NV_GPS_EXPORT int32_t NvGpsAidingUpdate(void* engine, const char* data, uint32_t length,
                                        uint32_t type);
NV_GPS_EXPORT int32_t NvGpsAidingUpdateComplete(void* engine);
NV_GPS_EXPORT int32_t NvGpsSuspend(void** engine);
NV_GPS_EXPORT int32_t NvGpsResume(void* engine, void* user);
// Microseconds, 0 = no limit: 0 once the engine is terminated, -15 on time-out.
NV_GPS_EXPORT int32_t NvGpsWaitTerminate(void* engine, uint32_t timeoutUs);
NV_GPS_EXPORT int32_t NvGpsStop(void** engine);

// Version texts, written when the library is loaded.
NV_GPS_EXPORT char GpsVersion[128];
NV_GPS_EXPORT char GpsBuildTime[128];
