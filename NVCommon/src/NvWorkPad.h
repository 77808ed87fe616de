// Work pads: a caller-owned cursor and remaining byte count over one block,
// from which code carves buffers without allocating. Nothing is ever freed;
// the owner resets the pair before each use.
#pragma once

#include <cstdint>

#include "NvStatus.h"

// Carves size bytes at the cursor and moves the cursor to the next 4-byte
// boundary after them. 0; -1 null pointer; -58 when remaining is smaller than
// what the carve takes (nothing changes). The block is not cleared.
NvStatus NvWorkPadAllocate(void** block, uint32_t size, uint8_t** cursor, int32_t* remaining);
