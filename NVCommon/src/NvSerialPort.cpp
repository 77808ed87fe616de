// Serial port objects shared by their users.
#include "NvSerialPort.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "NvLog.h"
#include "NvMemory.h"
#include "NvOsSerialPort.h"

namespace {

constexpr uint32_t kThreadStack = 0x4000;
constexpr uint32_t kThreadPriority = 3;
constexpr uint32_t kThreadCap = 8;
constexpr uint32_t kReconnectUs = 1000000;
constexpr uint32_t kReadTimeoutMs = 2000;

// Guards gPortsInUse and the handing out of slots; the fields of a port in use are guarded by its
// own lock.
std::mutex gTableMutex;
// Slots below gPortsInUse are taken. The array is static, so a pointer handed out by
// NvSerialPortOpen keeps its address.
SNvSerialPort gPorts[kNvSerialPortCount];
uint32_t gPortsInUse = 0;

bool HasUsers(const SNvSerialPort* port) {
    for (void* u : port->users)
        if (u) return true;
    return false;
}

// The reader thread's reconnect: opens the device again while someone still
// wants the port.
void Reconnect(SNvSerialPort* port) {
    // Users are checked under the same lock that NvSerialPortDisconnect holds while it clears
    // them, so a reader that is being ended cannot open the device again for nobody.
    NvLockAcquire(port->lock);
    if (!port->connected.load() && HasUsers(port) && NvOsSerialOpen(port) == ENvOk) {
        port->connected = 1;
    }
    NvLockRelease(port->lock);
}

// Reads the device and passes each block to the registered receivers, until shutdown is requested
// or the request can no longer be queried. The buffer size is taken once at the start, so a later
// NvSerialPortSetInputSize has no effect on a running reader.
NvStatus ReaderMain(SNvThread* thread) {
    auto* port = static_cast<SNvSerialPort*>(thread->owner);
    NvLockAcquire(port->lock);
    const uint32_t size = port->inputBufferSize;
    NvLockRelease(port->lock);
    void* buffer = nullptr;
    NvStatus status =
        NvMemoryAllocate(&buffer, size, "SerialPort", "inputbuffer", __FILE__, __LINE__);
    if (status < 0) return status;
    port->inputBuffer = static_cast<uint8_t*>(buffer);
    port->inputCapacity = size;
    NvOsSerialSetReadTimeout(port, kReadTimeoutMs);
    bool stop = false;
    while (NvThreadIsShutdownRequested(thread, &stop) == ENvOk && !stop) {
        if (!port->connected.load()) {
            NvThreadEventWait(thread, kReconnectUs);
            // Shutdown may have been requested during the wait, so it is checked again before the
            // device is reopened.
            NvThreadIsShutdownRequested(thread, &stop);
            if (!stop) Reconnect(port);
            continue;
        }
        if (NvOsSerialRead(port) < 0) continue;
        const uint32_t count = port->lastReadLength.load();
        // A read can succeed without data; receivers are not called with an empty block.
        if (count == 0) continue;
        PFNvSerialReceive receivers[kNvSerialReceivers];
        void* users[kNvSerialReceivers];
        // receiveLock stays held through the callbacks so that NvSerialPortRemoveReceiver can wait
        // for them. The order is receiveLock first, then lock; taking them the other way round
        // elsewhere could deadlock.
        NvLockAcquire(port->receiveLock);
        NvLockAcquire(port->lock);
        // The callbacks run from this copy with port->lock released, so other threads can use the
        // port meanwhile. The bytes they receive lie in the shared input buffer, which the next
        // read reuses, so a receiver must copy what it wants to keep.
        std::memcpy(receivers, port->receivers, sizeof receivers);
        std::memcpy(users, port->userData, sizeof users);
        NvLockRelease(port->lock);
        for (uint32_t i = 0; i < kNvSerialReceivers; ++i) {
            if (receivers[i]) receivers[i](users[i], port->inputBuffer, count);
        }
        NvLockRelease(port->receiveLock);
    }
    port->inputBuffer = nullptr;
    port->inputCapacity = 0;
    NvMemoryFree(&buffer, __FILE__, __LINE__);
    return ENvOk;
}

// Sleeps until NvSerialPortWrite signals it, then empties the transmit ring to the device chunk by
// chunk.
NvStatus WriterMain(SNvThread* thread) {
    auto* port = static_cast<SNvSerialPort*>(thread->owner);
    uint8_t chunk[kNvSerialWriteChunk];
    bool stop = false;
    while (NvThreadIsShutdownRequested(thread, &stop) == ENvOk && !stop) {
        NvThreadEventWait(thread, kNvWaitForever);
        // Several writes may have queued bytes before the thread wakes, so it drains until the
        // ring yields nothing instead of taking one chunk per signal.
        for (;;) {
            uint32_t count = 0;
            if (NvCyclicBufferRead(port->transmitRing, chunk, sizeof chunk, &count) < 0 ||
                count == 0)
                break;
            // Without a connection the chunk is discarded and draining goes on, so old bytes do
            // not pile up in the ring. A failed device write ends this drain, and what is left in
            // the ring waits for the next signal.
            if (port->connected.load() && NvOsSerialWrite(port, chunk, count) < 0) break;
        }
    }
    return ENvOk;
}

// One line per run of overflows, not one per dropped write.
void ReportDrop(SNvSerialPort* port, uint32_t length, bool firstOfRun) {
    // Logging may itself lead to a write on this port. The per-thread flag keeps a drop during the
    // log call from logging again and recursing.
    static thread_local bool reporting = false;
    // fetch_add returns the old count, so length is added once more for the new total: 100 dropped
    // before and 20 now gives 120. The count grows even when no line is printed.
    const uint32_t total = port->droppedBytes.fetch_add(length) + length;
    if (!firstOfRun || reporting) return;
    reporting = true;
    NvLogPrint(NVLOG_WARNING, NVLOG_MODULE_COMM, __func__,
               "%s: transmit ring full, %u bytes dropped (%u in all)", port->name, length, total);
    reporting = false;
}

}  // namespace

// Returns the shared object for a port number. If the number is already in use, the existing
// object comes back with the settings of its first open, and the baud rate and framing passed now
// are ignored. The device itself is opened by NvSerialPortConnect. Gives -34 when all slots are
// taken.
NvStatus NvSerialPortOpen(SNvSerialPort** port, uint8_t portNumber, uint32_t baudRate,
                          uint8_t dataBits, uint8_t stopBits, uint8_t parity) {
    if (!port) return ENvInvalidArgument;
    std::lock_guard<std::mutex> guard(gTableMutex);
    for (uint32_t i = 0; i < gPortsInUse; ++i) {
        if (gPorts[i].portNumber == portNumber) {
            *port = &gPorts[i];
            return ENvOk;
        }
    }
    if (gPortsInUse >= kNvSerialPortCount) return -34;
    SNvSerialPort* p = &gPorts[gPortsInUse];
    // Port number 3 gives the name "COM3:", which also names the locks and both threads.
    std::snprintf(p->name, sizeof p->name, "COM%d:", portNumber);
    p->device = 0;
    p->connected = 0;
    p->portNumber = portNumber;
    p->baudRate = baudRate;
    p->dataBits = dataBits;
    p->stopBits = stopBits;
    p->parity = parity;
    std::memset(p->userData, 0, sizeof p->userData);
    std::memset(p->receivers, 0, sizeof p->receivers);
    std::memset(p->users, 0, sizeof p->users);
    p->writerThread = nullptr;
    p->transmitRing = nullptr;
    p->transmitRingSize = 0;
    p->inputBuffer = nullptr;
    p->inputBufferSize = 0;
    p->inputCapacity = 0;
    p->lastReadLength = 0;
    p->readerThread = nullptr;
    p->readTimeoutMs = 0;
    p->droppedBytes = 0;
    p->dropping = false;
    // A slot reused after NvSerialPortTestReset still has its locks, so they are created only
    // once.
    if (p->lock == 0) {
        const NvStatus status = NvLockCreate(&p->lock, p->name);
        if (status < 0) return status;
    }
    if (p->receiveLock == 0) {
        const NvStatus status = NvLockCreate(&p->receiveLock, p->name);
        if (status < 0) return status;
    }
    // Counted last: if a lock cannot be created, the slot stays free and the next open starts over
    // on it.
    ++gPortsInUse;
    *port = p;
    return ENvOk;
}

// Call this before the connect that starts the reader; with size 0 no reader thread is started.
NvStatus NvSerialPortSetInputSize(SNvSerialPort* port, uint32_t size) {
    if (!port) return ENvInvalidArgument;
    NvLockAcquire(port->lock);
    port->inputBufferSize = size;
    NvLockRelease(port->lock);
    return ENvOk;
}

NvStatus NvSerialPortSetOutputSize(SNvSerialPort* port, uint32_t size) {
    if (!port) return ENvInvalidArgument;
    // Zero leaves the earlier size in place. A new size applies when the ring is next created, not
    // to an existing ring.
    if (size == 0) return ENvOk;
    NvLockAcquire(port->lock);
    port->transmitRingSize = size;
    NvLockRelease(port->lock);
    return ENvOk;
}

NvStatus NvSerialPortAddReceiver(SNvSerialPort* port, PFNvSerialReceive callback, void* userData) {
    if (!port) return ENvInvalidArgument;
    NvStatus status = -34;
    NvLockAcquire(port->lock);
    // A pair that is already registered counts as success and takes no second slot, so it is not
    // called twice per block. The same callback with other userData is a separate receiver.
    for (uint32_t i = 0; i < kNvSerialReceivers; ++i) {
        if (port->receivers[i] == callback && port->userData[i] == userData) {
            status = ENvOk;
            break;
        }
    }
    // The status test in the loop condition ends the search after the first free slot; with none
    // free, -34 remains.
    for (uint32_t i = 0; status != ENvOk && i < kNvSerialReceivers; ++i) {
        if (!port->receivers[i]) {
            port->receivers[i] = callback;
            port->userData[i] = userData;
            status = ENvOk;
        }
    }
    NvLockRelease(port->lock);
    return status;
}

NvStatus NvSerialPortRemoveReceiver(SNvSerialPort* port, PFNvSerialReceive callback,
                                    void* userData) {
    if (!port) return ENvInvalidArgument;
    NvStatus status = ENvDataNotFound;
    NvLockAcquire(port->lock);
    for (uint32_t i = 0; i < kNvSerialReceivers; ++i) {
        if (port->receivers[i] == callback && port->userData[i] == userData) {
            port->receivers[i] = nullptr;
            port->userData[i] = nullptr;
            status = ENvOk;
        }
    }
    NvLockRelease(port->lock);
    // A reader that took the pair before it was cleared finishes its call
    // first (a receiver removing itself on the reader holds the lock already).
    NvLockAcquire(port->receiveLock);
    NvLockRelease(port->receiveLock);
    return status;
}

// Opens the device if needed, starts the threads whose buffer sizes are set and records user as a
// holder of the port. Connecting the same user again adds no second entry, so a single disconnect
// releases it. Gives -34 when the user table is full.
NvStatus NvSerialPortConnect(SNvSerialPort* port, void* user) {
    if (!port || port->portNumber == 0xFF) return ENvInvalidArgument;
    NvLockAcquire(port->lock);
    NvStatus status = ENvOk;
    if (!port->connected.load()) {
        status = NvOsSerialOpen(port);
        if (status < 0) {
            port->connected = 0;
            NvLockRelease(port->lock);
            return status;
        }
        port->connected = 1;
    }
    if (port->inputBufferSize && !port->readerThread) {
        status = NvThreadStart(&port->readerThread, port->name, ReaderMain, kThreadStack, port, 0,
                               kThreadPriority, kThreadCap);
    }
    // The ring must exist before the writer starts, since WriterMain reads from it without a
    // check.
    if (status >= 0 && port->transmitRingSize && !port->writerThread) {
        if (!port->transmitRing)
            status = NvCyclicBufferCreate(&port->transmitRing, port->transmitRingSize);
        if (status >= 0) {
            status = NvThreadStart(&port->writerThread, port->name, WriterMain, kThreadStack, port,
                                   0, kThreadPriority, kThreadCap);
        }
    }
    if (status >= 0) {
        bool known = false;
        for (void* u : port->users) known = known || u == user;
        if (!known) {
            status = -34;
            for (void*& u : port->users) {
                if (!u) {
                    u = user;
                    status = ENvOk;
                    break;
                }
            }
        }
    }
    if (status < 0) {
        // Only a port that nobody else uses is closed again.
        if (!HasUsers(port)) NvOsSerialClose(port);
        port->connected = HasUsers(port) ? 1 : 0;
    }
    NvLockRelease(port->lock);
    return status;
}

// Removes user and shuts the port down once nobody is left. It waits for the reader to end, so it
// must not be called from a receiver, which runs on that thread.
NvStatus NvSerialPortDisconnect(SNvSerialPort* port, void* user) {
    if (!port) return ENvInvalidArgument;
    NvLockAcquire(port->lock);
    for (void*& u : port->users) {
        if (u == user) u = nullptr;
    }
    if (HasUsers(port)) {
        // Another user still has the port: its device, threads and lock stay.
        NvLockRelease(port->lock);
        return ENvOk;
    }
    SNvThread* writer = port->writerThread;
    SNvThread* reader = port->readerThread;
    // Cleared under the lock, so a connect that arrives during the shutdown starts threads of its
    // own and a write no longer finds the old writer.
    port->writerThread = nullptr;
    port->readerThread = nullptr;
    NvLockRelease(port->lock);

    // The threads are ended outside the lock: the reader takes it to reconnect.
    NvStatus status = ENvOk;
    if (writer) status = NvThreadDestroy(&writer);
    if (reader) {
        // Shutdown is requested before the wait is cancelled, so that the reader finds the request
        // when it comes out of its read instead of starting another.
        NvThreadSignalShutdown(reader);
        NvOsSerialCancelWait(port);
        const NvStatus st = NvThreadDestroy(&reader);
        if (status >= 0) status = st;
    }
    NvLockAcquire(port->lock);
    // Someone may have connected while the lock was free; the device and the ring then stay for
    // the new user.
    if (!HasUsers(port)) {
        NvOsSerialClose(port);
        if (port->transmitRing) NvCyclicBufferDestroy(&port->transmitRing);
    }
    NvLockRelease(port->lock);
    return status;
}

// With a writer thread the bytes are queued and success does not mean they were sent; without one
// they go to the device on the caller's thread.
NvStatus NvSerialPortWrite(SNvSerialPort* port, const void* bytes, uint32_t length) {
    if (!port) return ENvInvalidArgument;
    if (!port->connected.load()) return ENvGeneralFailure;
    NvLockAcquire(port->lock);
    SNvThread* writer = port->writerThread;
    SNvCyclicBuffer* ring = port->transmitRing;
    NvLockRelease(port->lock);
    if (!writer || !ring) return NvOsSerialWrite(port, bytes, length);
    if (NvCyclicBufferWrite(ring, bytes, length) == ENvDataOverrun) {
        // exchange returns the previous flag, so only the first overflow of a run sees false and
        // is logged. The next write that does not overflow ends the run.
        ReportDrop(port, length, !port->dropping.exchange(true));
    } else {
        port->dropping = false;
    }
    return NvThreadEventSignal(writer);
}

// Takes at most one chunk from the ring and sends it on the caller's thread. ENvNotEnoughData
// means that the ring held nothing; while disconnected the chunk is dropped and the call still
// succeeds.
NvStatus NvSerialPortFlush(SNvSerialPort* port) {
    if (!port) return ENvInvalidArgument;
    NvLockAcquire(port->lock);
    SNvCyclicBuffer* ring = port->writerThread ? port->transmitRing : nullptr;
    NvLockRelease(port->lock);
    if (!ring) return ENvOk;
    uint8_t chunk[kNvSerialWriteChunk];
    uint32_t count = 0;
    NvCyclicBufferRead(ring, chunk, sizeof chunk, &count);
    if (count == 0) return ENvNotEnoughData;
    if (port->connected.load()) return NvOsSerialWrite(port, chunk, count);
    return ENvOk;
}

void NvSerialPortTestReset() {
    std::lock_guard<std::mutex> guard(gTableMutex);
    for (uint32_t i = 0; i < gPortsInUse; ++i) {
        SNvSerialPort* p = &gPorts[i];
        NvLockAcquire(p->lock);
        std::memset(p->users, 0, sizeof p->users);
        // Makes the port its own sole user, so the disconnect below finds nobody else and runs the
        // full shutdown.
        p->users[0] = p;
        NvLockRelease(p->lock);
        NvSerialPortDisconnect(p, p);
        p->portNumber = 0;
    }
    gPortsInUse = 0;
}
