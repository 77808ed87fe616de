/*
 * Stores named pointers in a fixed array that is searched linearly under one mutex. An entry is
 * free when its key starts with a zero byte, and the searches rely on that test alone. Registering
 * replaces the pointer of a known key or takes the first free entry; unregistering clears the
 * entry for reuse. Just the pointer is kept, so an object must stay alive for as long as it is
 * registered.
 */
#include "NvContext.h"

#include <cstring>
#include <mutex>

#include "NvBaseLog.h"

namespace {

// Registrations happen while the engine is created and configured, but the
// host may register "PATH" from its own thread: the table takes a lock.
std::mutex gMutex;
// Static storage starts zeroed, so all entries begin free.
SNvContextEntry gTable[kNvContextEntries];

}  // namespace

NvStatus NvContextRegister(const char* key, void* pointer) {
    if (!key || !pointer) return ENvInvalidArgument;
    // Keeps the strcpy below in bounds: 16 characters and the terminator take 17 of the 20 bytes.
    if (strlen(key) > static_cast<size_t>(kNvContextKeyMax)) {
        NvBaseLogPrint(NVBASE_LEVEL_ERROR, 0, "NvContextRegister",
                       "NvContextRegister end for %s - name is too long", key);
        NvBaseLogTrace(NVBASE_LEVEL_ERROR, 0, "NvContextRegister", "ahC,%s", key);
        return ENvInvalidArgument;
    }
    std::lock_guard<std::mutex> guard(gMutex);
    for (SNvContextEntry& entry : gTable) {
        if (entry.key[0] != '\0' && strcmp(entry.key, key) == 0) {
            NvBaseLogPrint(NVBASE_LEVEL_DEBUG1, 0, "NvContextRegister",
                           "Key '%s' already exists. overwriting data", key);
            NvBaseLogTrace(NVBASE_LEVEL_DEBUG1, 0, "NvContextRegister", "ahB,%s", key);
            entry.pointer = pointer;
            return ENvOk;
        }
    }
    // Runs after the full search for the key, because a free entry may precede the one holding it,
    // and taking that would leave the key in the table twice.
    for (SNvContextEntry& entry : gTable) {
        if (entry.key[0] == '\0') {
            strcpy(entry.key, key);
            entry.pointer = pointer;
            return ENvOk;
        }
    }
    NvBaseLogPrint(NVBASE_LEVEL_ERROR, 0, "NvContextRegister",
                   "Not enough space in Context table \"%s\"", key);
    NvBaseLogTrace(NVBASE_LEVEL_ERROR, 0, "NvContextRegister", "ahA,%s", key);
    return ENvDataNotFound;
}

NvStatus NvContextGet(const char* key, void** pointer) {
    if (!key || !pointer) return ENvInvalidArgument;
    std::lock_guard<std::mutex> guard(gMutex);
    for (const SNvContextEntry& entry : gTable) {
        if (entry.key[0] != '\0' && strcmp(entry.key, key) == 0) {
            *pointer = entry.pointer;
            return ENvOk;
        }
    }
    return ENvDataNotFound;
}

NvStatus NvContextUnregister(const char* key, const void* pointer) {
    if (!key || !pointer) return ENvInvalidArgument;
    std::lock_guard<std::mutex> guard(gMutex);
    for (SNvContextEntry& entry : gTable) {
        if (entry.key[0] != '\0' && strcmp(entry.key, key) == 0 && entry.pointer == pointer) {
            memset(&entry, 0, sizeof entry);
            return ENvOk;
        }
    }
    return ENvDataNotFound;
}

void NvContextTestReset() {
    std::lock_guard<std::mutex> guard(gMutex);
    memset(gTable, 0, sizeof gTable);
}
