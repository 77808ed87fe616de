/*
 * Keeps the latest fixed-size entries in a ring that shares one memory block with its header. The
 * index of the newest entry and the count describe the whole state: adding moves the index forward
 * and overwrites the oldest entry once the ring is full, removing moves it back. Functions that
 * use this state after creation hold the lock through a scope guard, so every return path releases
 * it.
 */
#include "NvHistory.h"

#include <cstring>

#include "NvLog.h"
#include "NvMemory.h"

namespace {

constexpr const char* kUnit = "NVCommon/src/NvHistory";

// Holds the history's lock for a scope.
class Locked {
public:
    explicit Locked(NvLock lock) : lock_(lock) { NvLockAcquire(lock_); }
    ~Locked() { NvLockRelease(lock_); }
    // A copy would release the same lock a second time.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    NvLock lock_;
};

// Takes no lock itself; the caller must already hold it. With capacity 4, removing the entry in
// slot 0 makes slot 3 the newest. Emptying the ring resets the index to -1, so the next entry goes
// to slot 0.
void RemoveNewestLocked(SNvHistory* h) {
    if (h->count <= 0) return;
    h->count -= 1;
    if (h->count == 0) {
        h->newest = -1;
    } else {
        h->newest = h->newest == 0 ? h->capacity - 1 : h->newest - 1;
    }
}

}  // namespace

NvStatus NvHistoryCreate(SNvHistory** out, int32_t entrySize, int32_t capacity) {
    if (out == nullptr) return ENvInvalidArgument;
    if (!(entrySize > 0)) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "(aEntrySize > 0)");
        return ENvInvalidArgument;
    }
    if (!(capacity > 0)) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "(aEntryCount > 0)");
        return ENvInvalidArgument;
    }
    // Computed in 64 bits because the product can exceed 32: 65536 entries of 65536 bytes would
    // wrap to 0 and pass as a tiny block.
    const uint64_t size =
        sizeof(SNvHistory) + static_cast<uint64_t>(entrySize) * static_cast<uint64_t>(capacity);
    if (size > 0xFFFFFFFFu) return ENvNoMemory;
    void* block = nullptr;
    NvStatus status =
        NvMemoryAllocate(&block, static_cast<uint32_t>(size), "History", "global", kUnit, __LINE__);
    if (status != ENvOk) return status;
    SNvHistory* h = static_cast<SNvHistory*>(block);
    h->count = 0;
    h->entrySize = entrySize;
    h->capacity = capacity;
    h->newest = -1;
    h->entries = static_cast<uint8_t*>(block) + sizeof(SNvHistory);
    status = NvLockCreate(&h->lock, "LockToHistory");
    if (status != ENvOk) {
        NvMemoryFree(&block, kUnit, __LINE__);
        return status;
    }
    *out = h;
    return ENvOk;
}

// No other thread may still use the history or an entry pointer taken from it, as the entries go
// with the block. The caller's pointer is cleared even when the free reports an error.
NvStatus NvHistoryDestroy(SNvHistory** history) {
    if (history == nullptr) return ENvInvalidArgument;
    if (*history == nullptr) return ENvNullPointer;
    NvLockDestroy(&(*history)->lock);
    void* block = *history;
    const NvStatus status = NvMemoryFree(&block, kUnit, __LINE__);
    *history = nullptr;
    return status;
}

NvStatus NvHistoryAdd(SNvHistory* history, const void* data, uint32_t length) {
    if (history == nullptr || data == nullptr) return ENvInvalidArgument;
    if (length > static_cast<uint32_t>(history->entrySize)) return ENvOutOfBounds;
    Locked guard(history->lock);
    // An empty ring has newest at -1 and so starts at slot 0; with capacity 3, slot 2 is followed
    // by slot 0.
    const int32_t slot = history->newest + 1 >= history->capacity ? 0 : history->newest + 1;
    std::memcpy(history->entries + static_cast<size_t>(slot) * history->entrySize, data, length);
    history->newest = slot;
    if (history->count < history->capacity) history->count += 1;
    return ENvOk;
}

NvStatus NvHistoryRemoveNewest(SNvHistory* history) {
    if (history == nullptr) return ENvInvalidArgument;
    Locked guard(history->lock);
    RemoveNewestLocked(history);
    return ENvOk;
}

NvStatus NvHistoryGetCount(SNvHistory* history, int32_t* count) {
    if (history == nullptr || count == nullptr) return ENvInvalidArgument;
    Locked guard(history->lock);
    *count = history->count;
    return ENvOk;
}

NvStatus NvHistoryGet(SNvHistory* history, int32_t index, void** entry) {
    if (history == nullptr || entry == nullptr) return ENvInvalidArgument;
    if (!(index <= 0)) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "(aIndex <= 0)");
        return ENvInvalidArgument;
    }
    Locked guard(history->lock);
    // Separates an age the ring can never hold from one it merely does not hold yet. An empty ring
    // fails the second check even for index 0, so newest is not used while it is -1.
    if (index <= -history->capacity) return ENvInvalidArgument;
    if (index <= -history->count) return ENvDataNotFound;
    int32_t slot = history->newest + index;
    // One addition is enough, as the age is below the capacity: with capacity 4, newest 1 and
    // index -2, slot -1 becomes 3.
    if (slot < 0) slot += history->capacity;
    *entry = history->entries + static_cast<size_t>(slot) * history->entrySize;
    return ENvOk;
}

// Resets only the count and the index; the entry bytes stay in place until later additions
// overwrite them.
NvStatus NvHistoryClear(SNvHistory* history) {
    if (history == nullptr) return ENvInvalidArgument;
    Locked guard(history->lock);
    while (history->count > 0) RemoveNewestLocked(history);
    return ENvOk;
}
