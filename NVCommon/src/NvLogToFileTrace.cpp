// FILE-TRACE: the first 400,000 bytes of the log kept in memory.
#include <cstring>
#include <new>

#include "NvLogSinks.h"
#include "NvMemory.h"

NvStatus NvLogToFileTraceCreate(SNvLogSink** sink) {
    return NvLogFileSinkMake<SNvLogToFileTrace>(sink, "LogToTrace", "FILE-TRACE",
                                                NvLogToFileTraceWrite, NvLogToFileTraceClose,
                                                NvLogToFileTraceFlush);
}

// Appends lines until the mark is reached, then ignores the rest. Nothing clears stopped, so the
// memory keeps the start of the log and not its end.
NvStatus NvLogToFileTraceWrite(SNvLogSink* sink, const char* line, uint32_t flags) {
    if (!sink) return ENvInvalidArgument;
    if (!line) return ENvNullPointer;
    const uint32_t length = static_cast<uint32_t>(std::strlen(line));
    if (length == 0) return ENvGeneralFailure;
    auto* s = reinterpret_cast<SNvLogToFileTrace*>(sink);
    NvLockAcquire(s->lock);
    NvStatus status = ENvOk;
    // Ignored lines return ENvOk, so a full trace does not look like a failing sink to the caller.
    if (s->stopped) {
        NvLockRelease(s->lock);
        return ENvOk;
    }
    if (!s->buffer) {
        void* block = nullptr;
        status =
            NvMemoryAllocate(&block, kNvLogBufferSize, "LogToTrace", "buffer", __FILE__, __LINE__);
        s->buffer = static_cast<uint8_t*>(block);
    }
    if (status >= 0) {
        // With 399,990 bytes used, a 20-byte line reaches 400,010: it sets stopped, is still
        // copied, and is the last one kept. Under NVLOG_FORMAT_HOLD collecting goes on up to
        // 500,000 bytes.
        if (s->used + length >= kNvLogFullMark && !(flags & NVLOG_FORMAT_HOLD)) {
            s->stopped = 1;  // this line is still kept
        } else if (s->used + length > kNvLogBufferLimit) {
            status = ENvGeneralFailure;
        }
    }
    if (status >= 0) {
        // The buffer has 500,001 bytes, so this test leaves room for the terminator.
        if (s->used + length < kNvLogBufferSize) {
            std::memcpy(s->buffer + s->used, line, length);
            s->used += length;
            s->buffer[s->used] = 0;
        } else {
            status = ENvDataOverrun;
        }
    }
    NvLockRelease(s->lock);
    return status;
}

// There is nothing to write out, as the lines live only in memory until close frees them.
NvStatus NvLogToFileTraceFlush(SNvLogSink*) {
    return ENvOk;
}

NvStatus NvLogToFileTraceClose(SNvLogSink* sink) {
    if (!sink) return ENvInvalidArgument;
    return NvLogFileSinkRelease(reinterpret_cast<SNvLogToFileTrace*>(sink));
}
