// DEBUG-TRACE: lines to the platform debug output (standard error).
#include <cstdio>
#include <cstring>
#include <new>

#include "NvLogSinks.h"
#include "NvMemory.h"

NvStatus NvLogToDebugTraceCreate(SNvLogSink** sink) {
    if (!sink) return ENvInvalidArgument;
    void* block = nullptr;
    const NvStatus status =
        NvMemoryAllocate(&block, sizeof(SNvLogSink), "LogToDebugTrace", "sink", __FILE__, __LINE__);
    if (status < 0) return status;
    SNvLogSink* s = new (block) SNvLogSink{};
    s->write = NvLogToDebugTraceWrite;
    s->close = NvLogToDebugTraceClose;
    std::strcpy(s->name, "DEBUG-TRACE");
    *sink = s;
    return ENvOk;
}

// Standard error is unbuffered: nothing is left to flush at close.
NvStatus NvLogToDebugTraceWrite(SNvLogSink* sink, const char* line, uint32_t) {
    if (!sink) return ENvInvalidArgument;
    if (!line) return ENvNullPointer;
    std::fputs(line, stderr);
    return ENvOk;
}

NvStatus NvLogToDebugTraceClose(SNvLogSink* sink) {
    if (!sink) return ENvInvalidArgument;
    sink->~SNvLogSink();
    void* block = sink;
    return NvMemoryFree(&block, __FILE__, __LINE__);
}
