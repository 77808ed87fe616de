// Named, re-entrant locks. The name documents the lock only.
#pragma once

#include "NvOsTypes.h"
#include "NvStatus.h"

typedef NvOsHandle NvLock;  // 0 = no lock

// -1 null out; the mapped platform error (out 0) when the platform refuses.
NvStatus NvLockCreate(NvLock* lock, const char* name);
// Takes the lock (up to 4 s), releases it, closes it and clears the handle.
// -1 null, -11 handle 0; a failed release is returned and leaves the handle as it was.
NvStatus NvLockDestroy(NvLock* lock);
// Waits without limit. 0; -6 when the lock was abandoned by a thread that
// ended holding it (the caller holds it now) or on another unexpected outcome;
// the mapped platform error when the wait fails.
NvStatus NvLockAcquire(NvLock lock);
// 0, or the mapped platform error (-53 when the caller does not hold it).
NvStatus NvLockRelease(NvLock lock);
