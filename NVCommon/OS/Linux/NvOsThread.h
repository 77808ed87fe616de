// Platform threads of the OS layer. A thread is created suspended behind a
// start gate, gets its priority, and only then runs NvOsThreadEntry on its
// record. Priorities are recorded (the platform value the priority map gives),
// not applied to Linux scheduling.
#pragma once

#include <cstdint>

#include "NvOsTypes.h"
#include "NvStatus.h"

struct SNvThread;

// Creates the thread suspended with the stack size, stores its handle and id
// in the record, applies the record's priority and resumes it. -1 for a stack
// size below 1 or a null record; the mapped error otherwise (handle left 0).
NvStatus NvOsThreadCreate(SNvThread* thread, uint32_t stackSize);
// Body of every engine thread: NvThreadMainBegin; the main function when that
// succeeded; NvThreadMainEnd.
NvStatus NvOsThreadEntry(SNvThread* thread);
// Waits for the thread's very end and closes its handle (clears it).
NvStatus NvOsThreadClose(NvOsHandle* handle);
// Platform priority 0 (first) .. 255 (last) for a priority, base and cap.
uint32_t NvOsThreadGetOsPriority(uint32_t priority, uint32_t base, uint32_t cap);
// Sets the platform priority that priority, base and cap give.
NvStatus NvOsThreadSetPriority(NvOsHandle handle, uint32_t priority, uint32_t base, uint32_t cap);
// The platform priority last set (tests and diagnostics).
NvStatus NvOsThreadGetPriority(NvOsHandle handle, uint32_t* osPriority);
NvStatus NvOsThreadSetSlice(NvOsHandle handle, uint32_t milliseconds);
// Kernel plus user time of the thread in milliseconds.
NvStatus NvOsThreadGetCpuTime(NvOsHandle handle, uint32_t* milliseconds);
// Replaces the processor-time read for the whole process, as the clock can be
// replaced (tests give threads the use they need); null goes back to Linux.
typedef NvStatus (*PFNvOsCpuTimeSource)(NvOsHandle handle, uint32_t* milliseconds);
void NvOsThreadCpuTimeInstall(PFNvOsCpuTimeSource source);
uint32_t NvOsThreadGetCurrentId(void);
