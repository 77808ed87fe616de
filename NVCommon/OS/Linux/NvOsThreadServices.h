// The engine's OS layer for threads, mutexes and events. Waits take their
// time from the layer's clock (NvOsClock.h), so tests can run them in
// virtual time.
#pragma once

#include <cstdint>

#include "NvOsTypes.h"
#include "NvStatus.h"

// Outcomes of a wait on a mutex (the platform's wait results).
enum ENvOsWaitResult : uint32_t {
    ENvOsWaitSignalled = 0,
    ENvOsWaitAbandoned = 0x80,  // the owner ended while holding the mutex; the caller now holds it
    ENvOsWaitTimeout = 258,
    ENvOsWaitFailed = 0xFFFFFFFFu,  // see NvOsLastError
};

constexpr uint32_t kNvOsInfinite = 0xFFFFFFFFu;  // no time limit (milliseconds or microseconds)

// ---- Mutexes -----------------------------------------------------------------
// Re-entrant for the owning thread; a thread that ends while holding one
// leaves it abandoned, and the next owner learns so once.
// Creates an unnamed mutex, not owned; the mapped error on failure (handle 0).
NvStatus NvOsMutexCreate(NvOsHandle* mutex);
// Closes the handle and clears it; -1 null, -11 handle 0, -35 unknown handle.
NvStatus NvOsMutexClose(NvOsHandle* mutex);
// Waits up to timeout_ms milliseconds (kNvOsInfinite = no limit) to own the mutex.
ENvOsWaitResult NvOsMutexWait(NvOsHandle mutex, uint32_t timeout_ms);
// Releases one level of ownership; the mapped error when the caller is not
// the owner (-53) or the handle is unknown.
NvStatus NvOsMutexRelease(NvOsHandle mutex);

// ---- Events --------------------------------------------------------------------
// Auto-reset: one set releases one wait (the one that consumes it); manual-reset:
// stays set until reset and releases every wait. The name documents the event only.
// Auto-reset, initially not set; -1 null out.
NvStatus NvOsEventCreate(NvOsHandle* event, const char* name);
NvStatus NvOsEventCreateEx(NvOsHandle* event, const char* name, bool manual_reset,
                           bool initially_set);
// Closes and clears the handle; -1 null, -11 handle 0, -35 unknown handle.
NvStatus NvOsEventClose(NvOsHandle* event);
// Waits up to timeout_us microseconds, taken as whole milliseconds (so below
// 1000 it only looks); kNvOsInfinite = no limit. 0 signalled, -15 time-out,
// the mapped error for an unknown handle.
NvStatus NvOsEventWait(NvOsHandle event, uint32_t timeout_us);
// Waits until any of the events is set; *index tells which one fired (the
// first set one in array order when several are). Results as NvOsEventWait;
// -1 for a null array or index or a count of 0.
NvStatus NvOsEventWaitAny(const NvOsHandle* events, uint32_t count, uint32_t timeout_us,
                          uint32_t* index);
NvStatus NvOsEventSet(NvOsHandle event);
NvStatus NvOsEventReset(NvOsHandle event);

// Threads: NvOsThread.h.
