// Auto- and manual-reset events with a wait on several.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "NvOsClock.h"
#include "NvOsHandles.h"
#include "NvOsSystemServices.h"
#include "NvOsThreadServices.h"

namespace {

struct EventObject : NvOsObject {
    bool manual_reset = false;
    bool set = false;  // guarded by the events' mutex
    std::string name;
};

// All events share one mutex and one condition: a wait on several events
// then needs no per-event registration, and taking an auto-reset event's
// set happens under the same lock as its setting, so exactly one wait gets it.
struct EventShared {
    std::mutex mutex;
    std::condition_variable changed;
};

EventShared& Shared() {
    static EventShared* shared = new EventShared;
    return *shared;
}

NvStatus CloseHandle(NvOsHandle* handle) {
    if (!handle) return ENvInvalidArgument;
    if (*handle == 0) return ENvNullPointer;
    std::shared_ptr<NvOsObject> object = NvOsHandleFind(*handle);
    if (!std::dynamic_pointer_cast<EventObject>(object)) {
        *handle = 0;
        NvOsSetLastError(ENvOsErrorInvalidHandle);
        return NvOsLastError(nullptr);
    }
    NvOsHandleRemove(*handle);
    *handle = 0;
    return ENvOk;
}

uint64_t DeadlineFromMicros(NvOsClock& clock, uint32_t timeout_us) {
    if (timeout_us == kNvOsInfinite) return kNvOsNoDeadline;
    return clock.MonotonicNanos() + static_cast<uint64_t>(timeout_us / 1000) * 1000000ull;
}

}  // namespace

NvStatus NvOsEventCreateEx(NvOsHandle* event, const char* name, bool manual_reset,
                           bool initially_set) {
    if (!event) return ENvInvalidArgument;
    auto object = std::make_shared<EventObject>();
    object->manual_reset = manual_reset;
    object->set = initially_set;
    if (name) object->name = name;
    *event = NvOsHandleAdd(object);
    if (*event == 0) {
        NvOsSetLastError(ENvOsErrorNotEnoughMemory);
        return NvOsLastError(nullptr);
    }
    return ENvOk;
}

NvStatus NvOsEventCreate(NvOsHandle* event, const char* name) {
    return NvOsEventCreateEx(event, name, false, false);
}

NvStatus NvOsEventClose(NvOsHandle* event) {
    return CloseHandle(event);
}

NvStatus NvOsEventWaitAny(const NvOsHandle* events, uint32_t count, uint32_t timeout_us,
                          uint32_t* index) {
    if (!events || !index || count == 0) return ENvInvalidArgument;
    std::vector<std::shared_ptr<EventObject>> objects;
    std::vector<const void*> keys;  // a set of another event need not wake this wait
    objects.reserve(count);
    keys.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        objects.push_back(NvOsHandleGet<EventObject>(events[i]));
        if (!objects.back()) {
            NvOsSetLastError(ENvOsErrorInvalidHandle);
            return NvOsLastError(nullptr);
        }
        keys.push_back(objects.back().get());
    }
    NvOsClock& clock = NvOsClockCurrent();
    const uint64_t deadline = DeadlineFromMicros(clock, timeout_us);
    EventShared& shared = Shared();
    std::unique_lock<std::mutex> lock(shared.mutex);
    uint32_t fired = 0;
    // Takes the first set event (consuming an auto-reset one) under the lock.
    auto take = [&] {
        for (uint32_t i = 0; i < count; ++i) {
            if (!objects[i]->set) continue;
            if (!objects[i]->manual_reset) objects[i]->set = false;
            fired = i;
            return true;
        }
        return false;
    };
    if (!clock.WaitUntilAny(lock, shared.changed, deadline, take, keys.data(), count))
        return ENvTimeout;
    *index = fired;
    return ENvOk;
}

NvStatus NvOsEventWait(NvOsHandle event, uint32_t timeout_us) {
    uint32_t index;
    return NvOsEventWaitAny(&event, 1, timeout_us, &index);
}

NvStatus NvOsEventSet(NvOsHandle event) {
    std::shared_ptr<EventObject> e = NvOsHandleGet<EventObject>(event);
    if (!e) {
        NvOsSetLastError(ENvOsErrorInvalidHandle);
        return NvOsLastError(nullptr);
    }
    EventShared& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.mutex);
    e->set = true;
    NvOsClockCurrent().Notify(shared.changed, e.get());
    return ENvOk;
}

NvStatus NvOsEventReset(NvOsHandle event) {
    std::shared_ptr<EventObject> e = NvOsHandleGet<EventObject>(event);
    if (!e) {
        NvOsSetLastError(ENvOsErrorInvalidHandle);
        return NvOsLastError(nullptr);
    }
    std::lock_guard<std::mutex> guard(Shared().mutex);
    e->set = false;
    return ENvOk;
}
