/*
 * Wraps the system layer's heap and physical-memory calls with argument checks and zero filling. A
 * new block comes back through the caller's pointer, and a successful free clears that pointer, so
 * a second free through it returns ENvNullPointer without reaching the system. Blocks from
 * NvMemoryAllocatePhysical go back through NvMemoryFreePhysical together with their bus address.
 */
#include "NvMemory.h"

#include "NvOsSystemServices.h"

NvStatus NvMemoryAllocate(void** block, uint32_t size, const char* /*owner*/, const char* /*name*/,
                          const char* /*unit*/, int /*line*/) {
    if (!block) return ENvInvalidArgument;
    *block = nullptr;
    void* p = nullptr;
    // The test of p also turns a reported success without a block into ENvNoMemory.
    if (NvOsMemAlloc(&p, size) != ENvOk || !p) return ENvNoMemory;
    // The block is filled before the caller's pointer is set, so the caller sees it already
    // zeroed.
    NvOsMemSet(p, 0, size);
    *block = p;
    return ENvOk;
}

NvStatus NvMemoryFree(void** block, const char* /*unit*/, int /*line*/) {
    if (!block) return ENvInvalidArgument;
    if (!*block) return ENvNullPointer;
    NvOsMemFree(*block);
    *block = nullptr;
    return ENvOk;
}

NvStatus NvMemoryAllocatePhysical(void** block, uint32_t size, uint32_t* physical_address,
                                  const char* /*owner*/, const char* /*name*/, const char* /*unit*/,
                                  int /*line*/) {
    if (!block || !physical_address) return ENvInvalidArgument;
    *block = nullptr;
    void* p = nullptr;
    if (NvOsPhysicalAlloc(&p, size, physical_address) != ENvOk || !p) return ENvNoMemory;
    NvOsMemSet(p, 0, size);
    *block = p;
    return ENvOk;
}

NvStatus NvMemoryFreePhysical(void** block, uint32_t physical_address, const char* /*unit*/,
                              int /*line*/) {
    if (!block) return ENvInvalidArgument;
    if (!*block) return ENvNullPointer;
    const NvStatus status = NvOsPhysicalFree(*block, physical_address);
    if (status != ENvOk) return status;  // not a block of ours: keep the pointer
    *block = nullptr;
    return ENvOk;
}

NvStatus NvMemorySet(void* block, uint8_t value, uint32_t count) {
    if (!block) return ENvInvalidArgument;
    return NvOsMemSet(block, value, count);
}

NvStatus NvMemoryCopy(void* target, const void* source, uint32_t count) {
    if (!target || !source) return ENvInvalidArgument;
    // Null pointers are refused above even when count is 0.
    if (count == 0 || target == source) return ENvOk;
    return NvOsMemCopy(target, source, count);
}

NvStatus NvMemoryZero(void* block, uint32_t count) {
    if (!block) return ENvInvalidArgument;
    return NvOsMemSet(block, 0, count);
}
