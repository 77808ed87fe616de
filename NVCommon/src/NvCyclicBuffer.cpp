/*
 * Passes bytes between two threads through a ring that shares one memory block with its record.
 * The difference of two running totals is the number of bytes waiting, and each total modulo the
 * size is the next position to copy at. Write and read snapshot both totals under the lock, copy
 * without it, then publish their progress under it. Both threads must have stopped before the ring
 * is destroyed.
 */
#include "NvCyclicBuffer.h"

#include <cstring>
#include <new>

#include "NvMemory.h"

NvStatus NvCyclicBufferCreate(SNvCyclicBuffer** ring, uint32_t size) {
    if (!ring) return ENvInvalidArgument;
    if (size == 0) return ENvGeneralFailure;
    void* block = nullptr;
    NvStatus status =
        NvMemoryAllocate(&block, static_cast<uint32_t>(sizeof(SNvCyclicBuffer)) + size,
                         "CyclicBuffer", "global", __FILE__, __LINE__);
    if (status < 0) return status;
    SNvCyclicBuffer* r = new (block) SNvCyclicBuffer{};
    r->data = static_cast<uint8_t*>(block) + sizeof(SNvCyclicBuffer);
    r->size = size;
    status = NvLockCreate(&r->lock, "Cyclic");
    if (status < 0) {
        r->~SNvCyclicBuffer();
        NvMemoryFree(&block, __FILE__, __LINE__);
        return status;
    }
    *ring = r;
    return ENvOk;
}

NvStatus NvCyclicBufferDestroy(SNvCyclicBuffer** ring) {
    if (!ring) return ENvInvalidArgument;
    if (!*ring) return ENvNullPointer;
    SNvCyclicBuffer* r = *ring;
    *ring = nullptr;
    // The lock handle lives inside the block, so it has to go before the block is freed.
    NvLockDestroy(&r->lock);
    r->~SNvCyclicBuffer();
    void* block = r;
    return NvMemoryFree(&block, __FILE__, __LINE__);
}

uint32_t NvCyclicBufferWaiting(SNvCyclicBuffer* ring) {
    if (!ring) return 0;
    NvLockAcquire(ring->lock);
    const uint32_t waiting = ring->totalWritten.load() - ring->totalRead.load();
    NvLockRelease(ring->lock);
    return waiting;
}

NvStatus NvCyclicBufferWrite(SNvCyclicBuffer* ring, const void* bytes, uint32_t length) {
    if (!ring || (!bytes && length)) return ENvInvalidArgument;
    NvLockAcquire(ring->lock);
    const uint32_t read = ring->totalRead.load();
    const uint32_t written = ring->totalWritten.load();
    NvLockRelease(ring->lock);
    // Free space is the size less the bytes waiting: with size 8, read 3 and written 6 it is 5, so
    // a length of 6 is refused before a byte is copied.
    if (read + ring->size - written < length) return ENvDataOverrun;

    const auto* source = static_cast<const uint8_t*>(bytes);
    const uint32_t position = written % ring->size;
    // With those totals and length 4, position is 6: 2 bytes fill the end and 2 go to the start.
    // Each part is published separately, so the reader may see the first before the second.
    const uint32_t first = length < ring->size - position ? length : ring->size - position;
    std::memcpy(ring->data + position, source, first);
    NvLockAcquire(ring->lock);
    ring->totalWritten += first;
    NvLockRelease(ring->lock);
    if (first < length) {
        std::memcpy(ring->data, source + first, length - first);
        NvLockAcquire(ring->lock);
        ring->totalWritten += length - first;
        NvLockRelease(ring->lock);
    }
    return ENvOk;
}

NvStatus NvCyclicBufferRead(SNvCyclicBuffer* ring, void* buffer, uint32_t maximum,
                            uint32_t* count) {
    if (!ring || !buffer || !count) return ENvInvalidArgument;
    *count = 0;
    NvLockAcquire(ring->lock);
    const uint32_t read = ring->totalRead.load();
    const uint32_t written = ring->totalWritten.load();
    NvLockRelease(ring->lock);
    const uint32_t waiting = written - read;
    if (waiting == 0) return ENvOk;

    const uint32_t position = read % ring->size;
    uint32_t n = waiting < maximum ? waiting : maximum;
    if (n > ring->size - position) n = ring->size - position;
    std::memcpy(buffer, ring->data + position, n);
    // The total moves only after the copy, since until then the writer counts these bytes as
    // occupied. Taking the size off both totals keeps waiting count and positions: with size 8,
    // totals 9 and 12 become 1 and 4.
    NvLockAcquire(ring->lock);
    ring->totalRead += n;
    // Keep both totals small; their difference is what counts.
    while (ring->totalRead.load() > ring->size) {
        ring->totalRead -= ring->size;
        ring->totalWritten -= ring->size;
    }
    NvLockRelease(ring->lock);
    *count = n;
    return ENvOk;
}
