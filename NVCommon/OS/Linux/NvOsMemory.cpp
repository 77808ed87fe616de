// Heap and contiguous-memory stand-in.
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "NvBaseLog.h"
#include "NvOsSystemServices.h"

namespace {

std::atomic<uint32_t> gInjectedFailures{0};

bool TakeInjectedFailure() {
    uint32_t n = gInjectedFailures.load();
    while (n > 0) {
        if (gInjectedFailures.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

// Contiguous blocks get bus addresses from a 32-bit space of their own, so
// that driver records can carry them in 32-bit fields.
constexpr uint32_t kBusBase = 0x10000000u;
constexpr uint32_t kPage = 4096;

struct ContiguousBlock {
    void* block;
    uint32_t size;
};

struct ContiguousTable {
    std::mutex mutex;
    std::map<uint32_t, ContiguousBlock> blocks;  // by bus address
    uint32_t next = kBusBase;
};

ContiguousTable& Contiguous() {
    static ContiguousTable* table = new ContiguousTable;
    return *table;
}

// A size that, read as a signed 32-bit value, is negative: what a faulting
// caller would pass.
bool IsNegativeSize(uint32_t count) {
    return count > 0x7FFFFFFFu;
}

}  // namespace

void NvOsMemInjectFailures(uint32_t count) {
    gInjectedFailures.store(count);
}

NvStatus NvOsMemAlloc(void** block, uint32_t size) {
    if (!block) return ENvInvalidArgument;
    *block = nullptr;
    void* p = TakeInjectedFailure() ? nullptr : malloc(size ? size : 1);
    if (!p) {
        NvOsSetLastError(ENvOsErrorNotEnoughMemory);
        return NvOsLastError(nullptr);
    }
    *block = p;
    return ENvOk;
}

NvStatus NvOsMemFree(void* block) {
    free(block);
    return ENvOk;
}

uint32_t NvOsCurrentProcessId(void) {
    return static_cast<uint32_t>(getpid());
}

NvStatus NvOsPhysicalAlloc(void** block, uint32_t size, uint32_t* physical_address) {
    if (!block || !physical_address) return ENvInvalidArgument;
    *block = nullptr;
    *physical_address = 0;
    const uint64_t rounded = (static_cast<uint64_t>(size ? size : 1) + kPage - 1) / kPage * kPage;
    ContiguousTable& t = Contiguous();
    std::lock_guard<std::mutex> guard(t.mutex);
    // Bus addresses are handed out upwards and never reused; a space that is
    // used up refuses like a full memory.
    if (TakeInjectedFailure() || t.next + rounded > 0xFFFFF000ull) {
        NvOsSetLastError(ENvOsErrorNotEnoughMemory);
        return NvOsLastError(nullptr);
    }
    void* p = aligned_alloc(kPage, rounded);
    if (!p) {
        NvOsSetLastError(ENvOsErrorNotEnoughMemory);
        return NvOsLastError(nullptr);
    }
    const uint32_t bus = t.next;
    t.next += static_cast<uint32_t>(rounded) + kPage;  // a gap between blocks
    t.blocks.emplace(bus, ContiguousBlock{p, size});
    *block = p;
    *physical_address = bus;
    return ENvOk;
}

NvStatus NvOsPhysicalFree(void* block, uint32_t physical_address) {
    ContiguousTable& t = Contiguous();
    std::lock_guard<std::mutex> guard(t.mutex);
    auto it = t.blocks.find(physical_address);
    if (it == t.blocks.end() || it->second.block != block) {
        NvOsSetLastError(ENvOsErrorInvalidParameter);
        return NvOsLastError(nullptr);
    }
    free(it->second.block);
    t.blocks.erase(it);
    return ENvOk;
}

void* NvOsPhysicalResolve(uint32_t physical_address, uint32_t length) {
    ContiguousTable& t = Contiguous();
    std::lock_guard<std::mutex> guard(t.mutex);
    auto it = t.blocks.upper_bound(physical_address);
    if (it == t.blocks.begin()) return nullptr;
    --it;
    const uint64_t offset = physical_address - it->first;
    if (offset + length > it->second.size) return nullptr;
    return static_cast<uint8_t*>(it->second.block) + offset;
}

NvStatus NvOsMemSet(void* block, uint8_t value, uint32_t count) {
    if (count == 0) return ENvOk;
    if (!block || IsNegativeSize(count)) return ENvNoMemory;
    memset(block, value, count);
    return ENvOk;
}

NvStatus NvOsMemCopy(void* target, const void* source, uint32_t count) {
    if (count == 0) return ENvOk;
    if (!target || !source || IsNegativeSize(count)) {
        NvBaseLogTrace(NVBASE_LEVEL_ERROR, 0, "NvOsMemCopy", "aci,%08X,%08X,%d,%d",
                       static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target)),
                       static_cast<uint32_t>(reinterpret_cast<uintptr_t>(source)),
                       static_cast<int32_t>(count), ENvOsErrorInvalidParameter);
        return ENvNoMemory;
    }
    memmove(target, source, count);
    return ENvOk;
}
