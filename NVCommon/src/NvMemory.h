// Named allocation and release of heap and contiguous blocks, fill and copy.
// The owner, block name, unit and line arguments document the call site only.
#pragma once

#include <cstdint>

#include "NvStatus.h"

// Zero-filled heap block; -1 null out, -5 when the heap refuses (out stays null).
NvStatus NvMemoryAllocate(void** block, uint32_t size, const char* owner, const char* name,
                          const char* unit, int line);
// Frees and clears the caller's pointer; -1 null argument, -11 already null.
NvStatus NvMemoryFree(void** block, const char* unit, int line);
// Zero-filled contiguous block and its bus address; -1 null, -5 on any failure.
NvStatus NvMemoryAllocatePhysical(void** block, uint32_t size, uint32_t* physical_address,
                                  const char* owner, const char* name, const char* unit, int line);
NvStatus NvMemoryFreePhysical(void** block, uint32_t physical_address, const char* unit, int line);
// -1 null block (whatever the count); count 0 does nothing.
NvStatus NvMemorySet(void* block, uint8_t value, uint32_t count);
// -1 null; nothing when count is 0 or target equals source.
NvStatus NvMemoryCopy(void* target, const void* source, uint32_t count);
NvStatus NvMemoryZero(void* block, uint32_t count);
