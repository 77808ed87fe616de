// The log sinks: five line sinks (debug output, retail output, trace memory,
// serial port, log files) and the XLOG sink that packs trace records into
// XLOG messages. Each record starts with the SNvLogSink header; the log
// core's creation tables name the create functions.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "NvLock.h"
#include "NvLog.h"
#include "NvMemory.h"
#include "NvSerialPort.h"
#include "NvTime.h"

constexpr uint32_t kNvLogBufferSize = 500001;  // 500,000 bytes and a terminator
constexpr uint32_t kNvLogFullMark = 400001;    // buffered bytes that make a file sink write
constexpr uint32_t kNvLogBufferLimit = 500000;
constexpr uint32_t kNvLogFileSizeLimit = 500000;
constexpr uint32_t kNvLogFileIndexMax = 999;
constexpr uint32_t kNvLogFilePiece = 5000;

// FILE: lines buffered, written to "<PATH>log%05d.txt" every 400,000 bytes
// (and when the sink closes).
struct SNvLogToFile {
    SNvLogSink header;
    uint8_t* buffer;
    uint32_t used;
    uint32_t full;
    NvLock lock;  // "LogToFile"
    uint32_t fileIndex;
    uint32_t fileBytes;  // written to the current file
    uint32_t fileSizeLimit;
    uint32_t fileIndexMax;
};

// FILE-TRACE: keeps the first 400,000 bytes of the log in memory.
struct SNvLogToFileTrace {
    SNvLogSink header;
    uint8_t* buffer;
    uint32_t used;
    uint32_t stopped;
    NvLock lock;  // "LogToTrace"
};

// SERIAL: lines written straight to the log port.
struct SNvLogToSerial {
    SNvLogSink header;
    SNvSerialPort* port;              // null without a log port
    std::atomic<uint32_t> connected;  // set by the first thread whose line connects the port
};

// XLOG: trace records packed as "VER,..;" headers and "dd,THRD,record;" items.
constexpr uint32_t kNvXlogBufferChars = 1136;
constexpr uint32_t kNvXlogFlushAt = 1008;
constexpr uint32_t kNvXlogPiece = 71;
constexpr uint32_t kNvXlogHeaderDue = 0x10;  // header flag bit: the next record starts a header
struct SNvXLogToNmea {
    SNvLogSink header;
    char buffer[kNvXlogBufferChars + 1];
    uint32_t used;
    SNvGpsTime headerTime;
    NvLock lock;                  // "XLOG"
    uint32_t threshold;           // 568 after creation, 284 after a flush
    std::deque<std::string> due;  // packed buffers taken for sending, oldest first (under the lock)
    bool sending;                 // one thread sends `due` at a time (under the lock)
};

// The two file sinks (FILE and FILE-TRACE) are made and released alike: a
// record of type T under the memory tag `tag`, with its lock of the same name,
// a line buffer taken on the first line and these entry points.
template <typename T>
NvStatus NvLogFileSinkMake(SNvLogSink** sink, const char* tag, const char* name,
                           NvStatus (*write)(SNvLogSink*, const char*, uint32_t),
                           NvStatus (*close)(SNvLogSink*), NvStatus (*flush)(SNvLogSink*)) {
    if (!sink) return ENvInvalidArgument;
    void* block = nullptr;
    NvStatus status = NvMemoryAllocate(&block, sizeof(T), tag, "sink", __FILE__, __LINE__);
    if (status < 0) return status;
    auto* s = new (block) T{};
    status = NvLockCreate(&s->lock, tag);
    if (status < 0) {
        s->~T();
        NvMemoryFree(&block, __FILE__, __LINE__);
        return status;
    }
    s->header.write = write;
    s->header.close = close;
    s->header.flush = flush;
    std::strncpy(s->header.name, name, sizeof s->header.name - 1);
    *sink = &s->header;
    return ENvOk;
}

template <typename T>
NvStatus NvLogFileSinkRelease(T* s) {
    void* buffer = s->buffer;
    if (buffer) NvMemoryFree(&buffer, __FILE__, __LINE__);
    NvLockDestroy(&s->lock);
    s->~T();
    void* block = s;
    return NvMemoryFree(&block, __FILE__, __LINE__);
}

NvStatus NvLogToDebugTraceCreate(SNvLogSink** sink);
NvStatus NvLogToDebugTraceWrite(SNvLogSink* sink, const char* line, uint32_t flags);
NvStatus NvLogToDebugTraceClose(SNvLogSink* sink);

NvStatus NvLogToRetailCreate(SNvLogSink** sink);
NvStatus NvLogToRetailWrite(SNvLogSink* sink, const char* line, uint32_t flags);
NvStatus NvLogToRetailClose(SNvLogSink* sink);

NvStatus NvLogToFileCreate(SNvLogSink** sink);
NvStatus NvLogToFileWrite(SNvLogSink* sink, const char* line, uint32_t flags);
// Writes the buffer to the current log file; -20 without a PATH folder (the
// lines stay buffered).
NvStatus NvLogToFileFlush(SNvLogSink* sink);
NvStatus NvLogToFileClose(SNvLogSink* sink);

NvStatus NvLogToFileTraceCreate(SNvLogSink** sink);
NvStatus NvLogToFileTraceWrite(SNvLogSink* sink, const char* line, uint32_t flags);
NvStatus NvLogToFileTraceFlush(SNvLogSink* sink);
NvStatus NvLogToFileTraceClose(SNvLogSink* sink);

NvStatus NvLogToSerialCreate(SNvLogSink** sink);
NvStatus NvLogToSerialWrite(SNvLogSink* sink, const char* line, uint32_t flags);
NvStatus NvLogToSerialFlush(SNvLogSink* sink);
NvStatus NvLogToSerialClose(SNvLogSink* sink);

NvStatus NvXLogToNmeaCreate(SNvLogSink** sink);
NvStatus NvXLogToNmeaWrite(SNvLogSink* sink, const char* record, const SNvGpsTime* time,
                           uint32_t tick, const char* threadName, uint32_t flags);
NvStatus NvXLogToNmeaClose(SNvLogSink* sink);
// Sends the packed buffer as XLOG messages of at most 71 characters.
NvStatus NvXLogToNmeaFlush(SNvLogSink* sink);
