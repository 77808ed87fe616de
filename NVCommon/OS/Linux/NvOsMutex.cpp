// Re-entrant, abandon-aware mutexes.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "NvOsClock.h"
#include "NvOsHandles.h"
#include "NvOsSystemServices.h"
#include "NvOsThreadServices.h"

namespace {

struct MutexObject : NvOsObject {
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id owner;         // default id: not owned
    bool ownerTakesTurns = false;  // the owner is one of the clock's engine threads
    uint32_t depth = 0;
    bool abandoned = false;
};

// The mutexes the current thread owns; when the thread ends, they are left
// abandoned so that the next waiter takes them over and is told.
struct OwnedMutexes {
    std::vector<std::shared_ptr<MutexObject>> owned;
    ~OwnedMutexes() {
        const std::thread::id self = std::this_thread::get_id();
        for (auto& m : owned) {
            std::lock_guard<std::mutex> guard(m->mutex);
            if (m->owner != self) continue;
            m->owner = std::thread::id();
            m->depth = 0;
            m->abandoned = true;
            NvOsClockCurrent().Notify(m->released);
        }
    }
};

thread_local OwnedMutexes tOwned;

}  // namespace

NvStatus NvOsMutexCreate(NvOsHandle* mutex) {
    if (!mutex) return ENvInvalidArgument;
    *mutex = NvOsHandleAdd(std::make_shared<MutexObject>());
    if (*mutex == 0) {
        NvOsSetLastError(ENvOsErrorNotEnoughMemory);
        return NvOsLastError(nullptr);
    }
    return ENvOk;
}

NvStatus NvOsMutexClose(NvOsHandle* mutex) {
    if (!mutex) return ENvInvalidArgument;
    if (*mutex == 0) return ENvNullPointer;
    std::shared_ptr<NvOsObject> object = NvOsHandleFind(*mutex);
    if (!std::dynamic_pointer_cast<MutexObject>(object)) {
        NvOsSetLastError(ENvOsErrorInvalidHandle);
        *mutex = 0;
        return NvOsLastError(nullptr);
    }
    NvOsHandleRemove(*mutex);
    *mutex = 0;
    return ENvOk;
}

ENvOsWaitResult NvOsMutexWait(NvOsHandle mutex, uint32_t timeout_ms) {
    std::shared_ptr<MutexObject> m = NvOsHandleGet<MutexObject>(mutex);
    if (!m) {
        NvOsSetLastError(ENvOsErrorInvalidHandle);
        return ENvOsWaitFailed;
    }
    const std::thread::id self = std::this_thread::get_id();
    NvOsClock& clock = NvOsClockCurrent();
    std::unique_lock<std::mutex> lock(m->mutex);
    if (m->owner == self) {
        ++m->depth;
        return ENvOsWaitSignalled;
    }
    const uint64_t deadline =
        timeout_ms == kNvOsInfinite
            ? kNvOsNoDeadline
            : clock.MonotonicNanos() + static_cast<uint64_t>(timeout_ms) * 1000000ull;
    const bool turns = clock.Participates();
    for (;;) {
        if (m->owner == std::thread::id()) break;
        if (turns && !m->ownerTakesTurns) {
            // An owner outside the engine needs no turn to release it: waiting
            // with the turn kept lets no engine thread run into this lock's
            // other holders meanwhile.
            m->released.wait(lock,
                             [&] { return m->owner == std::thread::id() || m->ownerTakesTurns; });
            continue;
        }
        if (!clock.WaitUntil(lock, m->released, deadline, [&] {
                return m->owner == std::thread::id() || (turns && !m->ownerTakesTurns);
            })) {
            return ENvOsWaitTimeout;
        }
    }
    m->owner = self;
    m->ownerTakesTurns = turns;
    m->depth = 1;
    const bool abandoned = m->abandoned;
    m->abandoned = false;
    lock.unlock();
    tOwned.owned.push_back(m);
    return abandoned ? ENvOsWaitAbandoned : ENvOsWaitSignalled;
}

NvStatus NvOsMutexRelease(NvOsHandle mutex) {
    std::shared_ptr<MutexObject> m = NvOsHandleGet<MutexObject>(mutex);
    if (!m) {
        NvOsSetLastError(ENvOsErrorInvalidHandle);
        return NvOsLastError(nullptr);
    }
    {
        std::lock_guard<std::mutex> guard(m->mutex);
        if (m->owner != std::this_thread::get_id()) {
            NvOsSetLastError(ENvOsErrorNotOwner);
            return NvOsLastError(nullptr);
        }
        if (--m->depth > 0) return ENvOk;
        m->owner = std::thread::id();
        NvOsClockCurrent().Notify(m->released);
    }
    auto& owned = tOwned.owned;
    auto it = std::find(owned.begin(), owned.end(), m);
    if (it != owned.end()) owned.erase(it);
    return ENvOk;
}
