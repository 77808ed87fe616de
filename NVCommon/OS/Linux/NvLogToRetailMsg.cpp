// RETAIL: lines to the platform's retail debug output (standard error), one
// writer at a time.
#include <cstdio>
#include <cstring>
#include <new>

#include "NvLogSinks.h"
#include "NvMemory.h"

namespace {

// Writes log lines to standard error through a sink whose lock keeps two writers on the same sink
// from running at once. One block holds the header and the lock, and the caller receives only the
// header's address. Write and close cast that address back to the whole block, so the header must
// stay the first member. Close frees the block, so no write may overlap or follow it.
struct SNvLogToRetail {
    SNvLogSink header;
    NvLock lock;  // "log2retail"
};

}  // namespace

NvStatus NvLogToRetailCreate(SNvLogSink** sink) {
    if (!sink) return ENvInvalidArgument;
    void* block = nullptr;
    NvStatus status =
        NvMemoryAllocate(&block, sizeof(SNvLogToRetail), "LogToRetail", "sink", __FILE__, __LINE__);
    if (status < 0) return status;
    auto* s = new (block) SNvLogToRetail{};
    status = NvLockCreate(&s->lock, "log2retail");
    if (status < 0) {
        // The caller's sink pointer has not been set yet, so the block still belongs to this
        // function and must be given back here.
        NvMemoryFree(&block, __FILE__, __LINE__);
        return status;
    }
    s->header.write = NvLogToRetailWrite;
    s->header.close = NvLogToRetailClose;
    std::strcpy(s->header.name, "RETAIL");
    *sink = &s->header;
    return ENvOk;
}

NvStatus NvLogToRetailWrite(SNvLogSink* sink, const char* line, uint32_t) {
    if (!sink) return ENvInvalidArgument;
    if (!line) return ENvNullPointer;
    auto* s = reinterpret_cast<SNvLogToRetail*>(sink);
    NvLockAcquire(s->lock);
    std::fputs(line, stderr);
    NvLockRelease(s->lock);
    return ENvOk;
}

NvStatus NvLogToRetailClose(SNvLogSink* sink) {
    if (!sink) return ENvInvalidArgument;
    auto* s = reinterpret_cast<SNvLogToRetail*>(sink);
    std::fflush(stderr);
    NvLockDestroy(&s->lock);
    s->~SNvLogToRetail();
    void* block = s;
    return NvMemoryFree(&block, __FILE__, __LINE__);
}
