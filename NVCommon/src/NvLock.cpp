/*
 * Wraps the platform mutex as a lock handle and turns its outcomes into status codes. Handle 0
 * means no lock, and failures that have no more exact status are logged with the platform's error
 * number.
 */
#include "NvLock.h"

#include "NvBaseLog.h"
#include "NvOsSystemServices.h"
#include "NvOsThreadServices.h"

namespace {

constexpr uint32_t kDestroyWaitMs = 4000;

}  // namespace

NvStatus NvLockCreate(NvLock* lock, const char* /*name*/) {
    if (!lock) return ENvInvalidArgument;
    *lock = 0;
    const NvStatus status = NvOsMutexCreate(lock);
    if (status != ENvOk) *lock = 0;
    return status;
}

NvStatus NvLockDestroy(NvLock* lock) {
    if (!lock) return ENvInvalidArgument;
    if (*lock == 0) return ENvNullPointer;
    // Releasing needs ownership, so the mutex is taken first. The wait is bounded so that a holder
    // who never lets go can't block the caller forever.
    NvOsMutexWait(*lock, kDestroyWaitMs);  // whatever the outcome
    const NvStatus released = NvOsMutexRelease(*lock);
    if (released != ENvOk) return released;
    return NvOsMutexClose(lock);  // clears the handle even when closing fails
}

NvStatus NvLockAcquire(NvLock lock) {
    const ENvOsWaitResult result = NvOsMutexWait(lock, kNvOsInfinite);
    switch (result) {
        case ENvOsWaitSignalled:
            return ENvOk;
        // The caller owns the mutex despite the error status, so a release is still due.
        case ENvOsWaitAbandoned:
            NvBaseLogTrace(NVBASE_LEVEL_ERROR, 0, "NvLockAcquire", "ach,%X", lock);
            return ENvGeneralError;
        case ENvOsWaitFailed: {
            uint32_t platform_error = 0;
            // Read right after the failed wait, before another platform call can replace the
            // error.
            const NvStatus status = NvOsLastError(&platform_error);
            if (status == ENvGeneralFailure) {
                NvBaseLogTrace(NVBASE_LEVEL_ERROR, 0, "NvLockAcquire", "acf,%ld",
                               static_cast<long>(platform_error));
            }
            return status;
        }
        default:
            NvBaseLogTrace(NVBASE_LEVEL_ERROR, 0, "NvLockAcquire", "abP,%d",
                           static_cast<int>(result));
            return ENvGeneralError;
    }
}

NvStatus NvLockRelease(NvLock lock) {
    const NvStatus status = NvOsMutexRelease(lock);
    // Only the general failure is logged; other statuses go to the caller as they are.
    if (status == ENvGeneralFailure) {
        uint32_t platform_error = 0;
        NvOsLastError(&platform_error);
        NvBaseLogTrace(NVBASE_LEVEL_ERROR, 0, "NvLockRelease", "ace,%ld",
                       static_cast<long>(platform_error));
    }
    return status;
}
