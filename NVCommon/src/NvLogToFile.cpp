// FILE: lines collected in memory and written to numbered files below PATH.
#include <cstdio>
#include <cstring>
#include <new>

#include "NvContext.h"
#include "NvFile.h"
#include "NvLogSinks.h"
#include "NvMemory.h"

namespace {

// Set while this thread flushes: a line that the flush itself logs (on its
// way back into this sink) is only buffered, or the flush would recurse.
thread_local bool tFlushing = false;

}  // namespace

// The record comes zeroed from NvLogFileSinkMake, so the header flags start at 0 and the line
// buffer is taken only by the first line written.
NvStatus NvLogToFileCreate(SNvLogSink** sink) {
    const NvStatus status = NvLogFileSinkMake<SNvLogToFile>(
        sink, "LogToFile", "FILE", NvLogToFileWrite, NvLogToFileClose, NvLogToFileFlush);
    if (status < 0) return status;
    auto* s = reinterpret_cast<SNvLogToFile*>(*sink);
    s->fileIndex = 1;
    s->fileSizeLimit = kNvLogFileSizeLimit;
    s->fileIndexMax = kNvLogFileIndexMax;
    return ENvOk;
}

// Buffers one line, flushing first when it would reach the mark. The lock is held across
// NvLogToFileFlush, which takes it again, so the lock must allow re-entry by its owner.
NvStatus NvLogToFileWrite(SNvLogSink* sink, const char* line, uint32_t flags) {
    if (!sink) return ENvInvalidArgument;
    if (!line) return ENvNullPointer;
    const uint32_t length = static_cast<uint32_t>(std::strlen(line));
    if (length == 0) return ENvGeneralFailure;
    auto* s = reinterpret_cast<SNvLogToFile*>(sink);
    NvLockAcquire(s->lock);
    NvStatus status = ENvOk;
    if (!s->buffer) {
        void* block = nullptr;
        status =
            NvMemoryAllocate(&block, kNvLogBufferSize, "LogToFile", "buffer", __FILE__, __LINE__);
        s->buffer = static_cast<uint8_t*>(block);
    }
    if (status >= 0) {
        // With 399,950 bytes used, a 60-byte line reaches 400,010, which is over the mark: the old
        // bytes are written and the line then starts the emptied buffer. Under NVLOG_FORMAT_HOLD
        // the buffer may instead grow to 500,000 bytes.
        if (s->used + length >= kNvLogFullMark && !(flags & NVLOG_FORMAT_HOLD)) {
            s->full = 1;
        } else if (s->used + length > kNvLogBufferLimit) {
            status = ENvGeneralFailure;
        }
    }
    // The result is ignored on purpose of the check below: if the flush left the lines buffered,
    // full stays set, the next line tries again, and this one is kept as long as it fits.
    if (status >= 0 && s->full && !tFlushing) NvLogToFileFlush(sink);
    if (status >= 0) {
        if (s->used + length <= kNvLogBufferLimit) {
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

NvStatus NvLogToFileFlush(SNvLogSink* sink) {
    if (!sink) return ENvInvalidArgument;
    auto* s = reinterpret_cast<SNvLogToFile*>(sink);
    NvLockAcquire(s->lock);
    if (!s->buffer || s->used == 0) {
        NvLockRelease(s->lock);
        return ENvOk;
    }
    void* folder = nullptr;
    if (NvContextGet("PATH", &folder) < 0 || !folder || !*static_cast<const char*>(folder)) {
        NvLockRelease(s->lock);
        return ENvBadConfiguration;  // the lines stay buffered
    }
    const char* path = static_cast<const char*>(folder);
    tFlushing = true;
    NvStatus status = NvFileMkDir(path);
    if (status < 0 && status != -36) {  // -36: the folder is there
        tFlushing = false;
        NvLockRelease(s->lock);
        return status;
    }
    // The size is checked only before a flush, so files can pass the limit: 399,950 bytes are
    // below 500,000, the next flush goes to the same file, and only the one after moves to a new
    // number.
    if (s->fileBytes >= s->fileSizeLimit) {
        s->fileBytes = 0;
        ++s->fileIndex;
    }
    NvFile file = 0;
    // A number that can't be opened is skipped for the next one. Append mode keeps what a file of
    // that name already holds, but fileBytes counts only what this sink wrote.
    for (; s->fileIndex <= s->fileIndexMax; ++s->fileIndex, s->fileBytes = 0) {
        char name[512];
        // No separator is added, so PATH must end with one; index 1 gives "log00001.txt" after it.
        std::snprintf(name, sizeof name, "%s%s%05u.txt", path, "log", s->fileIndex);
        if (NvFileOpen(name, &file, NV_FILE_BINARY, NV_FILE_APPEND) >= 0) break;
        file = 0;
    }
    status = ENvOk;
    if (file) {
        // 12,000 bytes go out as pieces of 5,000, 5,000 and 2,000. The condition rereads used, so
        // lines this thread logs during the writes are included.
        for (uint32_t done = 0; done < s->used;) {
            const uint32_t piece =
                s->used - done < kNvLogFilePiece ? s->used - done : kNvLogFilePiece;
            const uint32_t written = NvFileWrite(s->buffer + done, 1, piece, file);
            s->fileBytes += written;
            if (written < piece) break;
            done += piece;
        }
        status = NvFileClose(&file);
    } else {
        s->fileIndex = s->fileIndexMax;  // no file would open: the lines are dropped
    }
    s->used = 0;
    s->buffer[0] = 0;
    s->full = 0;
    tFlushing = false;
    NvLockRelease(s->lock);
    return status;
}

// Lines still buffered are written before the sink goes.
NvStatus NvLogToFileClose(SNvLogSink* sink) {
    if (!sink) return ENvInvalidArgument;
    auto* s = reinterpret_cast<SNvLogToFile*>(sink);
    // The result is not checked: the sink is released even if its lines could not be written, for
    // example without PATH.
    NvLogToFileFlush(sink);
    return NvLogFileSinkRelease(s);
}
