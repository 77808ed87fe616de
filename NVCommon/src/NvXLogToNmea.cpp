// XLOG: trace records packed into short text items and sent as XLOG messages
// through the engine's communication manager.
//
// Lock order: the NMEA protocol traces while it holds its send lock, so this
// sink never sends while it holds its own lock; what is due is queued under
// the lock and sent after it is released, by one thread at a time and in
// order, so that the pieces of one buffer follow each other on the line.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "NvCommMgr.h"
#include "NvContext.h"
#include "NvLogSinks.h"
#include "NvMemory.h"
#include "NvOsSystemServices.h"

namespace {

constexpr const char* kVersion = "1.8.3";
constexpr const char* kBuild = "3685";
constexpr uint32_t kFirstThreshold = 568;
constexpr uint32_t kLaterThreshold = 284;

// Set while this thread sends: records traced on the way are only buffered.
thread_local bool tSending = false;

bool HeaderDue(SNvXLogToNmea* s) {
    return (s->header.flags.load() & kNvXlogHeaderDue) != 0;
}

// Queues the buffer for sending (with the lock held).
void TakeBuffer(SNvXLogToNmea* s) {
    if (s->used) s->due.emplace_back(s->buffer, s->used);
    s->used = 0;
    s->buffer[0] = '\0';
    s->header.flags.fetch_or(kNvXlogHeaderDue);
    s->threshold = kLaterThreshold;
}

void StartHeader(SNvXLogToNmea* s, const SNvGpsTime* time) {
    s->headerTime = *time;
    const uint32_t packed = (static_cast<uint32_t>(time->week) << 20) | (time->seconds & 0xFFFFFu);
    const int n =
        std::snprintf(s->buffer, sizeof s->buffer, "VER,%s,%s,%x;", kVersion, kBuild, packed);
    s->used = n > 0 ? static_cast<uint32_t>(n) : 0;
    s->header.flags.fetch_and(~kNvXlogHeaderDue);
}

// Pieces of at most 71 characters, each one XLOG message of its own.
void SendBlock(const std::string& block) {
    void* manager = nullptr;
    if (NvContextGet("COMMMGR", &manager) < 0 || !manager) return;
    tSending = true;
    for (size_t at = 0; at < block.size(); at += kNvXlogPiece) {
        char piece[kNvXlogPiece + 1];
        const size_t n = block.size() - at < kNvXlogPiece ? block.size() - at : kNvXlogPiece;
        std::memcpy(piece, block.data() + at, n);
        piece[n] = '\0';
        SNvCommMessageList list{};
        list.count = 1;
        list.messages[0].key = ENvCommKeyXlog;
        list.messages[0].payload = piece;
        NvCommMgrSend(static_cast<SNvCommManager*>(manager), &list);  // failures are not looked at
    }
    tSending = false;
}

// Sends the queued buffers unless another thread is at it: that one sends
// them too, in their order (waiting for it could deadlock on the protocol's
// send lock that this thread may hold).
void Send(SNvXLogToNmea* s) {
    NvLockAcquire(s->lock);
    if (s->sending) {
        NvLockRelease(s->lock);
        return;
    }
    s->sending = true;
    while (!s->due.empty()) {
        const std::string block = std::move(s->due.front());
        s->due.pop_front();
        NvLockRelease(s->lock);
        SendBlock(block);
        NvLockAcquire(s->lock);
    }
    s->sending = false;
    NvLockRelease(s->lock);
}

}  // namespace

NvStatus NvXLogToNmeaCreate(SNvLogSink** sink) {
    if (!sink) return ENvInvalidArgument;
    void* block = nullptr;
    NvStatus status = NvMemoryAllocate(&block, sizeof(SNvXLogToNmea), "XLogToNmea", "gloabal",
                                       __FILE__, __LINE__);
    if (status < 0) return status;
    auto* s = new (block) SNvXLogToNmea{};
    status = NvLockCreate(&s->lock, "XLOG");
    if (status < 0) {
        NvMemoryFree(&block, __FILE__, __LINE__);
        return status;
    }
    s->header.writeRecord = NvXLogToNmeaWrite;
    s->header.close = NvXLogToNmeaClose;
    s->header.flush = nullptr;
    std::strcpy(s->header.name, "NMEA");
    s->header.flags = NVLOG_SINK_ENABLED;
    s->threshold = kFirstThreshold;
    *sink = &s->header;
    return ENvOk;
}

NvStatus NvXLogToNmeaWrite(SNvLogSink* sink, const char* record, const SNvGpsTime* time, uint32_t,
                           const char* threadName, uint32_t) {
    if (!sink) return ENvInvalidArgument;
    if (!record || !time) return ENvNullPointer;
    auto* s = reinterpret_cast<SNvXLogToNmea*>(sink);
    NvLockAcquire(s->lock);
    const bool mayFlush = !tSending;
    if (s->used >= kNvXlogFlushAt && mayFlush) TakeBuffer(s);
    int32_t d = 0;
    NvTimeDiffWholeSeconds(time, &s->headerTime, &d);
    if (!HeaderDue(s) && d > 255 && mayFlush) TakeBuffer(s);
    if (HeaderDue(s)) {
        StartHeader(s, time);
        d = 0;
    }
    char thread[5] = "NONE";
    if (threadName) {
        std::strncpy(thread, threadName, 4);
        thread[4] = '\0';
    }
    char item[NVLOG_LINE_SIZE + 16];
    const int n = std::snprintf(item, sizeof item, "%02x,%s,%s;",
                                static_cast<unsigned>(d < 0     ? 0
                                                      : d > 255 ? 255
                                                                : d),
                                thread, record);
    if (n > 0 && s->used + static_cast<uint32_t>(n) > kNvXlogBufferChars && mayFlush) TakeBuffer(s);
    if (n > 0 && s->used + static_cast<uint32_t>(n) <= kNvXlogBufferChars) {
        std::memcpy(s->buffer + s->used, item, static_cast<size_t>(n) + 1);
        s->used += static_cast<uint32_t>(n);
    }
    if (s->used >= s->threshold && mayFlush) TakeBuffer(s);
    const bool due = !s->due.empty();
    NvLockRelease(s->lock);
    if (due) Send(s);
    return ENvOk;
}

NvStatus NvXLogToNmeaFlush(SNvLogSink* sink) {
    if (!sink) return ENvInvalidArgument;
    auto* s = reinterpret_cast<SNvXLogToNmea*>(sink);
    NvLockAcquire(s->lock);
    TakeBuffer(s);
    NvLockRelease(s->lock);
    Send(s);
    return ENvOk;
}

// What is still packed goes out before the sink goes.
NvStatus NvXLogToNmeaClose(SNvLogSink* sink) {
    if (!sink) return ENvInvalidArgument;
    auto* s = reinterpret_cast<SNvXLogToNmea*>(sink);
    NvXLogToNmeaFlush(sink);
    // A thread still sending finishes (and sends what this flush queued).
    for (;;) {
        NvLockAcquire(s->lock);
        const bool done = !s->sending && s->due.empty();
        NvLockRelease(s->lock);
        if (done) break;
        NvOsSleep(1000);
        Send(s);
    }
    NvLockDestroy(&s->lock);
    s->~SNvXLogToNmea();
    void* block = s;
    return NvMemoryFree(&block, __FILE__, __LINE__);
}
