// The virtual serial port's driver side: the state of the port (two 4096-byte
// rings, the serial events, the settings applications store) behind the
// exports that the virtual COM stream driver forwards its entry points to.
#pragma once

#include <cstdint>

#include "NvOsTypes.h"
#include "NvStatus.h"

#ifndef NV_GPS_EXPORT
#define NV_GPS_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Private control codes between the engine side and the driver side.
enum ENvVirtualComCode : uint32_t {
    ENvVcomEngineWrite = 0x1000,     // transfer record: engine output for the applications
    ENvVcomEngineRead = 0x1001,      // transfer record: waits for application input
    ENvVcomWakeEngineRead = 0x1002,  // a pending engine read returns with 0 bytes
    ENvVcomInvalidParameter = 0x1004,
};

// Serial control codes that applications use.
enum ENvVirtualComSerialCode : uint32_t {
    ENvVcomGetWaitMask = 0x1B0024,
    ENvVcomSetWaitMask = 0x1B0028,
    ENvVcomWaitOnMask = 0x1B002C,
    ENvVcomGetCommStatus = 0x1B0030,
    ENvVcomSetTimeouts = 0x1B003C,
    ENvVcomGetTimeouts = 0x1B0040,
    ENvVcomPurge = 0x1B0044,
    ENvVcomSetQueueSize = 0x1B0048,
    ENvVcomGetDcb = 0x1B0050,
    ENvVcomSetDcb = 0x1B0054,
};

constexpr uint32_t kNvVcomRingSize = 4096;
constexpr uint32_t kNvVcomEventCount = 15;
constexpr uint32_t kNvVcomDataEvent = 14;  // also the application-data event
constexpr uint32_t kNvVcomMagic = 8432;

// In-buffer of the engine write and read codes. An in-process record, so the
// buffer is a pointer of the machine's size.
struct SNvVirtualComTransfer {
    uint32_t length;  // bytes to write, or the most to read
    void* data;       // bytes or buffer
    uint32_t count;   // read: bytes copied
};

// 0; -3 when the exit event cannot be made; 0 without a state when memory is short.
NV_GPS_EXPORT NvStatus NvGpsVirtualComInit(void* context, void** state);
NV_GPS_EXPORT NvStatus NvGpsVirtualComDeinit(void* state);
// An open of the port (the engine's own first, then applications').
NV_GPS_EXPORT NvStatus NvGpsVirtualComOpen(void* state, uint32_t access, uint32_t share);
NV_GPS_EXPORT NvStatus NvGpsVirtualComClose(void* state);
// Application read: one piece of engine output; waits up to 1 s when there is none.
NV_GPS_EXPORT NvStatus NvGpsVirtualComDataRead(void* state, void* buffer, uint32_t size,
                                               uint32_t* count);
// Application write: as much as the engine's input ring takes.
NV_GPS_EXPORT NvStatus NvGpsVirtualComDataWrite(void* state, const void* data, uint32_t length,
                                                uint32_t* written);
// An I/O control; 1 when handled, 0 when refused.
NV_GPS_EXPORT int32_t NvGpsVirtualComDispatch(void* state, uint32_t code, const void* in,
                                              uint32_t inSize, void* out, uint32_t outSize,
                                              uint32_t* returned);

// The exit event shared by both sides ("NV_VCOM_EXIT"): each opener gets the
// one event; it goes when the last one closes it.
NvStatus NvVirtualComExitEventOpen(NvOsHandle* event);
NvStatus NvVirtualComExitEventClose(NvOsHandle* event);

// Diagnostics and tests: bytes waiting in each ring, engine output dropped
// because the ring was full, and the process-wide opener count.
struct SNvVirtualComCounters {
    uint32_t outputFill;
    uint64_t outputTaken;  // bytes applications took from the output ring in all
    uint32_t inputFill;
    uint32_t droppedBytes;
    uint32_t droppedWrites;
    int32_t openers;
};
NvStatus NvVirtualComCounters(void* state, SNvVirtualComCounters* counters);
