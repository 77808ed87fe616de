// A locked ring of equal-sized entries that keeps the newest ones and hands
// out pointers to them by age (0 newest, -1 the one before, ...).
#pragma once

#include <cstdint>

#include "NvLock.h"
#include "NvStatus.h"

// One block: this header, then capacity x entrySize bytes of entries.
struct SNvHistory {
    int32_t count;      // entries held
    int32_t entrySize;  // bytes
    int32_t capacity;   // entries
    int32_t newest;     // index of the newest entry, -1 when empty
    uint8_t* entries;
    NvLock lock;  // "LockToHistory"
};

NvStatus NvHistoryCreate(SNvHistory** out, int32_t entrySize, int32_t capacity);
NvStatus NvHistoryDestroy(SNvHistory** history);
// Copies length bytes into a new newest entry (the rest keeps its bytes);
// -8 when length exceeds the entry size.
NvStatus NvHistoryAdd(SNvHistory* history, const void* data, uint32_t length);
NvStatus NvHistoryRemoveNewest(SNvHistory* history);
NvStatus NvHistoryGetCount(SNvHistory* history, int32_t* count);
// The entry at index (0 or negative); -1 above 0 or at or beyond the
// capacity, -9 when that entry is not held. The pointer stays valid until the
// slot is overwritten by later additions.
NvStatus NvHistoryGet(SNvHistory* history, int32_t index, void** entry);
NvStatus NvHistoryClear(SNvHistory* history);
