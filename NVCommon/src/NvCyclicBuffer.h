// A byte ring for one writer thread and one reader thread: the copies run
// outside the lock, only the totals change under it.
#pragma once

#include <atomic>
#include <cstdint>

#include "NvLock.h"
#include "NvStatus.h"

struct SNvCyclicBuffer {
    uint8_t* data;                       // `size` bytes right after the record
    std::atomic<uint32_t> totalRead;     // bytes taken so far (kept below 2 * size)
    std::atomic<uint32_t> totalWritten;  // bytes appended so far
    uint32_t size;
    NvLock lock;  // "Cyclic": the two totals
};

// -1 null out, -3 size 0, the allocation or lock failure otherwise.
NvStatus NvCyclicBufferCreate(SNvCyclicBuffer** ring, uint32_t size);
// Frees the ring and clears the pointer; -1 null, -11 already null.
NvStatus NvCyclicBufferDestroy(SNvCyclicBuffer** ring);
// All bytes or none: -48 when the free space is smaller than length.
NvStatus NvCyclicBufferWrite(SNvCyclicBuffer* ring, const void* bytes, uint32_t length);
// One piece per call: up to maximum bytes, never across the ring's end.
NvStatus NvCyclicBufferRead(SNvCyclicBuffer* ring, void* buffer, uint32_t maximum, uint32_t* count);
// Bytes waiting to be read.
uint32_t NvCyclicBufferWaiting(SNvCyclicBuffer* ring);
