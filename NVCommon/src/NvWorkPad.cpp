/*
 * Hands out the bytes at the cursor and rounds their end up to a 4-byte address, checking the room
 * before it changes anything.
 */
#include "NvWorkPad.h"

#include "NvBaseLog.h"

NvStatus NvWorkPadAllocate(void** block, uint32_t size, uint8_t** cursor, int32_t* remaining) {
    if (!block || !cursor || !remaining || !*cursor) return ENvInvalidArgument;
    const uintptr_t start = reinterpret_cast<uintptr_t>(*cursor);
    // With the cursor at 0x1001 and size 5, end is 0x1008: 7 bytes are taken and the next carve
    // starts aligned.
    const uintptr_t end = (start + size + 3) & ~static_cast<uintptr_t>(3);
    const uint64_t needed = end - start;
    // The range test comes first because the cast below would turn a larger count negative.
    if (needed > 0x7FFFFFFFu || *remaining < static_cast<int32_t>(needed)) {
        const int32_t needed_text = needed > 0x7FFFFFFFu ? -1 : static_cast<int32_t>(needed);
        NvBaseLogPrint(NVBASE_LEVEL_ERROR, 0, "NvWorkPadAllocate",
                       "Insufficient workpad size %d [ Memory Required %d]", *remaining,
                       needed_text);
        NvBaseLogTrace(NVBASE_LEVEL_ERROR, 0, "NvWorkPadAllocate", "amG,%d,%d", *remaining,
                       needed_text);
        return EnvInSufficientWorkPadSize;
    }
    *block = *cursor;
    *cursor += needed;
    *remaining -= static_cast<int32_t>(needed);
    return ENvOk;
}
