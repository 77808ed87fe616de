// The virtual serial port's driver side.
#include "NvGpsVirtualCom.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "NvLog.h"
#include "NvOsClock.h"
#include "NvOsSystemServices.h"
#include "NvOsThreadServices.h"

namespace {

constexpr char kIdleOff[] = "$PNVDC,IDLEOFF,1,*1\r\n";  // sent with its NUL: 22 bytes
constexpr char kIdleOn[] = "$PNVDC,IDLEON,1,*1\r\n";    // 21 bytes
constexpr uint32_t kAppReadWaitUs = 1000000;
constexpr uint32_t kDefaultWaitMask = 0x81;
// In lockstep an engine write waits this long (real time) for a slow
// application to make room before it drops, as otherwise: what a reader gets
// then does not depend on how much processor it had.
constexpr auto kLockstepRoomWait = std::chrono::seconds(5);

struct Ring {
    uint8_t bytes[kNvVcomRingSize];
    uint32_t read;
    uint32_t write;
    uint32_t fill;

    void Reset() { read = write = fill = 0; }
    // Up to length bytes in one or two pieces; returns how many.
    uint32_t Put(const uint8_t* data, uint32_t length) {
        const uint32_t n = length < kNvVcomRingSize - fill ? length : kNvVcomRingSize - fill;
        const uint32_t first = n < kNvVcomRingSize - write ? n : kNvVcomRingSize - write;
        std::memcpy(bytes + write, data, first);
        std::memcpy(bytes, data + first, n - first);
        write = (write + n) % kNvVcomRingSize;
        fill += n;
        return n;
    }
    // One piece: up to the maximum, never across the end.
    uint32_t TakePiece(uint8_t* out, uint32_t maximum) {
        uint32_t n = fill < maximum ? fill : maximum;
        if (n > kNvVcomRingSize - read) n = kNvVcomRingSize - read;
        std::memcpy(out, bytes + read, n);
        read = (read + n) % kNvVcomRingSize;
        fill -= n;
        return n;
    }
};

struct State {
    uint32_t magic;
    std::atomic<uint32_t> openCount;
    Ring input;   // applications to engine
    Ring output;  // engine to applications
    uint32_t dcb[7];
    uint32_t errorWord;
    uint32_t statusWord;
    NvOsHandle events[kNvVcomEventCount];
    NvOsHandle exitEvent;
    NvOsHandle waitList[kNvVcomEventCount];
    uint32_t waitBits[kNvVcomEventCount];  // the serial event bit of each list entry
    uint32_t waitListCount;
    uint32_t waitMask;
    uint32_t timeouts[5];
    std::mutex ringLock;           // both rings, the wait list and the stored settings
    std::condition_variable room;  // the output ring was read or emptied
    uint64_t outputTaken;
    uint32_t droppedBytes;
    uint32_t droppedWrites;
    bool dropping;  // the last engine write was dropped
};

// Process-wide: -1 after init; the engine's own open makes it 0.
std::atomic<int32_t> gOpeners{-1};

std::mutex gExitMutex;
NvOsHandle gExitEvent = 0;
uint32_t gExitUsers = 0;

State* Valid(void* handle) {
    auto* s = static_cast<State*>(handle);
    return s && s->magic == kNvVcomMagic ? s : nullptr;
}

// Call with the ring lock held.
void BuildWaitList(State* s, uint32_t mask) {
    s->waitMask = mask;
    s->waitListCount = 0;
    for (uint32_t bit = 0; bit < kNvVcomEventCount; ++bit) {
        if (mask & (1u << bit)) {
            s->waitList[s->waitListCount] = s->events[bit];
            s->waitBits[s->waitListCount] = bit;
            ++s->waitListCount;
        }
    }
}

// Rings emptied and a command put where the engine reads; the event is set
// after the lock is released.
void Inject(State* s, const char* command, uint32_t length) {
    uint32_t written;
    {
        std::lock_guard<std::mutex> guard(s->ringLock);
        s->input.Reset();
        s->output.Reset();
        written = s->input.Put(reinterpret_cast<const uint8_t*>(command), length);
        s->room.notify_all();
    }
    if (written) NvOsEventSet(s->events[kNvVcomDataEvent]);
}

void EngineWrite(State* s, const SNvVirtualComTransfer* t) {
    NvOsHandle wake = 0;
    bool firstDrop = false;
    uint32_t dropped = 0;
    {
        std::unique_lock<std::mutex> guard(s->ringLock);
        if (kNvVcomRingSize - s->output.fill < t->length && gOpeners.load() > 0 &&
            NvOsClockCurrent().Lockstep()) {
            s->room.wait_for(guard, kLockstepRoomWait, [&] {
                return kNvVcomRingSize - s->output.fill >= t->length || gOpeners.load() <= 0;
            });
        }
        if (kNvVcomRingSize - s->output.fill < t->length) {
            // Nobody reads fast enough: the sentence goes whole, never in part.
            s->droppedBytes += t->length;
            ++s->droppedWrites;
            firstDrop = !s->dropping;
            s->dropping = true;
            dropped = s->droppedBytes;
        } else {
            s->output.Put(static_cast<const uint8_t*>(t->data), t->length);
            s->dropping = false;
            if (s->waitListCount) wake = s->waitList[0];
        }
    }
    if (firstDrop) {
        NvLogPrint(NVLOG_WARNING, NVLOG_MODULE_COMM, __func__,
                   "virtual port: output ring full, %u bytes dropped (%u in all)", t->length,
                   dropped);
    }
    if (wake) NvOsEventSet(wake);
}

int32_t EngineRead(State* s, SNvVirtualComTransfer* t) {
    t->count = 0;
    const NvOsHandle events[2] = {s->events[kNvVcomDataEvent], s->exitEvent};
    uint32_t index = 0;
    if (NvOsEventWaitAny(events, 2, kNvOsInfinite, &index) != ENvOk || index != 0) return 0;
    bool more;
    {
        std::lock_guard<std::mutex> guard(s->ringLock);
        auto* out = static_cast<uint8_t*>(t->data);
        uint32_t n = s->input.TakePiece(out, t->length);
        n += s->input.TakePiece(out + n, t->length - n);  // the rest after the ring's end
        t->count = n;
        more = s->input.fill > 0;
    }
    // What did not fit this read is fetched by the next one without waiting
    // for another application write.
    if (more) NvOsEventSet(s->events[kNvVcomDataEvent]);
    return 1;
}

bool PutWords(void* out, uint32_t outSize, uint32_t* returned, const uint32_t* words,
              uint32_t count) {
    if (!out || outSize < count * 4) return false;
    std::memcpy(out, words, count * 4);
    if (returned) *returned = count * 4;
    return true;
}

bool GetWords(const void* in, uint32_t inSize, uint32_t* words, uint32_t count) {
    if (!in || inSize < count * 4) return false;
    std::memcpy(words, in, count * 4);
    return true;
}

int32_t WaitOnMask(State* s, void* out, uint32_t outSize, uint32_t* returned) {
    NvOsHandle list[kNvVcomEventCount];
    uint32_t bits[kNvVcomEventCount];
    uint32_t count;
    bool ready;
    {
        std::lock_guard<std::mutex> guard(s->ringLock);
        count = s->waitListCount;
        std::memcpy(list, s->waitList, sizeof list);
        std::memcpy(bits, s->waitBits, sizeof bits);
        ready = s->output.fill > 0 && (s->waitMask & 1u);
    }
    uint32_t answer;
    if (ready) {
        answer = 1;
        if (count) NvOsEventWait(list[0], 0);  // consume the pending receive event
    } else {
        uint32_t index = 0;
        if (count == 0 || NvOsEventWaitAny(list, count, kNvOsInfinite, &index) != ENvOk) return 0;
        answer = 1u << bits[index];
    }
    return PutWords(out, outSize, returned, &answer, 1) ? 1 : 0;
}

}  // namespace

NvStatus NvVirtualComExitEventOpen(NvOsHandle* event) {
    if (!event) return ENvInvalidArgument;
    std::lock_guard<std::mutex> guard(gExitMutex);
    if (gExitUsers == 0) {
        const NvStatus status = NvOsEventCreate(&gExitEvent, "NV_VCOM_EXIT");
        if (status < 0) return status;
    }
    ++gExitUsers;
    *event = gExitEvent;
    return ENvOk;
}

NvStatus NvVirtualComExitEventClose(NvOsHandle* event) {
    if (!event) return ENvInvalidArgument;
    if (*event == 0) return ENvNullPointer;
    std::lock_guard<std::mutex> guard(gExitMutex);
    *event = 0;
    if (gExitUsers == 0) return ENvNullPointer;
    if (--gExitUsers == 0) return NvOsEventClose(&gExitEvent);
    return ENvOk;
}

NvStatus NvGpsVirtualComInit(void* /*context*/, void** state) {
    if (!state) return ENvInvalidArgument;
    *state = nullptr;
    void* block = nullptr;
    if (NvOsMemAlloc(&block, sizeof(State)) < 0) return ENvOk;  // no state, as the platform would
    std::memset(block, 0, sizeof(State));
    State* s = new (block) State{};
    s->magic = kNvVcomMagic;
    for (NvOsHandle& e : s->events) NvOsEventCreate(&e, nullptr);
    if (NvVirtualComExitEventOpen(&s->exitEvent) < 0) {
        for (NvOsHandle& e : s->events) NvOsEventClose(&e);
        s->~State();
        NvOsMemFree(block);
        return ENvGeneralFailure;
    }
    *state = s;
    gOpeners = -1;
    return ENvOk;
}

NvStatus NvGpsVirtualComDeinit(void* state) {
    State* s = Valid(state);
    if (!s) return ENvOk;
    for (NvOsHandle& e : s->events) NvOsEventClose(&e);
    NvVirtualComExitEventClose(&s->exitEvent);
    s->magic = 0;
    s->~State();
    NvOsMemFree(s);
    return ENvOk;
}

NvStatus NvGpsVirtualComOpen(void* state, uint32_t /*access*/, uint32_t /*share*/) {
    State* s = Valid(state);
    if (!s) return ENvGeneralFailure;
    s->openCount.fetch_add(1);
    if (gOpeners.fetch_add(1) + 1 == 1) Inject(s, kIdleOff, sizeof kIdleOff);
    return ENvOk;
}

NvStatus NvGpsVirtualComClose(void* state) {
    if (!state) return ENvNullPointer;
    State* s = Valid(state);
    if (!s) return ENvInvalidData;
    // Each close undoes one open, so that the last of several applications
    // to leave always puts the engine back to idle.
    uint32_t count = s->openCount.load();
    while (count > 0 && !s->openCount.compare_exchange_weak(count, count - 1)) {
    }
    if (count == 0) return ENvOk;
    if (gOpeners.fetch_sub(1) - 1 < 1) {
        gOpeners = 0;
        Inject(s, kIdleOn, sizeof kIdleOn);
    }
    return ENvOk;
}

NvStatus NvGpsVirtualComDataRead(void* state, void* buffer, uint32_t size, uint32_t* count) {
    if (!buffer || !count) return ENvNullPointer;
    if (size == 0) return ENvOk;
    auto* s = static_cast<State*>(state);
    NvOsHandle list[kNvVcomEventCount];
    uint32_t listCount;
    {
        std::lock_guard<std::mutex> guard(s->ringLock);
        *count = s->output.TakePiece(static_cast<uint8_t*>(buffer), size);
        if (*count) {
            s->outputTaken += *count;
            s->room.notify_all();
            return ENvOk;
        }
        if (s->waitListCount == 0) BuildWaitList(s, kDefaultWaitMask);
        listCount = s->waitListCount;
        std::memcpy(list, s->waitList, sizeof list);
    }
    // The data itself comes with the next call.
    uint32_t index = 0;
    if (listCount) NvOsEventWaitAny(list, listCount, kAppReadWaitUs, &index);
    return ENvOk;
}

NvStatus NvGpsVirtualComDataWrite(void* state, const void* data, uint32_t length,
                                  uint32_t* written) {
    if (!data || !written) return ENvNullPointer;
    if (length == 0) return ENvOk;
    auto* s = static_cast<State*>(state);
    {
        std::lock_guard<std::mutex> guard(s->ringLock);
        *written = s->input.Put(static_cast<const uint8_t*>(data), length);
    }
    if (*written) NvOsEventSet(s->events[kNvVcomDataEvent]);
    return ENvOk;
}

int32_t NvGpsVirtualComDispatch(void* state, uint32_t code, const void* in, uint32_t inSize,
                                void* out, uint32_t outSize, uint32_t* returned) {
    auto* s = static_cast<State*>(state);
    if (!s) return 0;
    switch (code) {
        case ENvVcomEngineWrite: {
            if (!in || inSize < sizeof(SNvVirtualComTransfer)) return 0;
            const auto* t = static_cast<const SNvVirtualComTransfer*>(in);
            if (t->length && !t->data) return 0;
            EngineWrite(s, t);
            return 1;
        }
        case ENvVcomEngineRead: {
            if (!in || inSize < sizeof(SNvVirtualComTransfer)) return 0;
            auto* t = static_cast<SNvVirtualComTransfer*>(const_cast<void*>(in));
            if (!t->data) return 0;
            return EngineRead(s, t);
        }
        case ENvVcomWakeEngineRead:
            NvOsEventSet(s->events[kNvVcomDataEvent]);
            return 1;
        case ENvVcomInvalidParameter:
            NvOsSetLastError(ENvOsErrorInvalidParameter);
            return 1;
        case ENvVcomGetWaitMask: {
            std::lock_guard<std::mutex> guard(s->ringLock);
            return PutWords(out, outSize, returned, &s->waitMask, 1) ? 1 : 0;
        }
        case ENvVcomSetWaitMask: {
            uint32_t mask;
            if (!GetWords(in, inSize, &mask, 1)) return 0;
            if (mask == 0xFFFFFFFFu) {
                NvOsEventSet(s->events[7]);  // wakes a pending wait with the error bit
                std::lock_guard<std::mutex> guard(s->ringLock);
                return s->waitListCount ? 1 : 0;
            }
            std::lock_guard<std::mutex> guard(s->ringLock);
            BuildWaitList(s, mask);
            return s->waitListCount ? 1 : 0;
        }
        case ENvVcomWaitOnMask:
            return WaitOnMask(s, out, outSize, returned);
        case ENvVcomGetCommStatus: {
            std::lock_guard<std::mutex> guard(s->ringLock);
            const uint32_t words[4] = {s->errorWord, s->statusWord, s->output.fill, s->input.fill};
            return PutWords(out, outSize, returned, words, 4) ? 1 : 0;
        }
        case ENvVcomSetTimeouts: {
            std::lock_guard<std::mutex> guard(s->ringLock);
            return GetWords(in, inSize, s->timeouts, 5) ? 1 : 0;
        }
        case ENvVcomGetTimeouts: {
            std::lock_guard<std::mutex> guard(s->ringLock);
            return PutWords(out, outSize, returned, s->timeouts, 5) ? 1 : 0;
        }
        case ENvVcomPurge: {
            uint32_t flags;
            if (!GetWords(in, inSize, &flags, 1)) return 0;
            std::lock_guard<std::mutex> guard(s->ringLock);
            if (flags & 0x5) s->input.Reset();
            if (flags & 0xA) s->output.Reset();
            s->room.notify_all();
            return 1;
        }
        case ENvVcomSetQueueSize:
            return 1;
        case ENvVcomGetDcb: {
            std::lock_guard<std::mutex> guard(s->ringLock);
            return PutWords(out, outSize, returned, s->dcb, 7) ? 1 : 0;
        }
        case ENvVcomSetDcb: {
            std::lock_guard<std::mutex> guard(s->ringLock);
            return GetWords(in, inSize, s->dcb, 7) ? 1 : 0;
        }
        default:
            return 0;
    }
}

NvStatus NvVirtualComCounters(void* state, SNvVirtualComCounters* counters) {
    State* s = Valid(state);
    if (!s || !counters) return ENvInvalidArgument;
    std::lock_guard<std::mutex> guard(s->ringLock);
    counters->outputFill = s->output.fill;
    counters->outputTaken = s->outputTaken;
    counters->inputFill = s->input.fill;
    counters->droppedBytes = s->droppedBytes;
    counters->droppedWrites = s->droppedWrites;
    counters->openers = gOpeners.load();
    return ENvOk;
}
