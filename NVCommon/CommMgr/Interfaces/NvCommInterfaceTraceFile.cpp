/*
 * Records output in a memory ring and can feed the bytes of a file to the protocols as if they
 * were received. Properties choose the file, the access mode, the idle time and the ring size;
 * open turns them into an open file and an allocated ring, and in read mode starts the receiver
 * thread. Writes touch only the ring, under ringLock, while Read and the reader callback touch
 * only the file. File and ring outlive a close, and destroy must stop the reader before it
 * releases them.
 */
#include "NvCommInterfaceTraceFile.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "NvCommMgrInternal.h"
#include "NvContext.h"
#include "NvMemory.h"

namespace {

constexpr uint32_t kReadChunk = 100;
constexpr uint32_t kReaderStack = 0x4000;
constexpr const char* kUnit = "NVCommon/CommMgr/Interfaces/NvCommInterfaceTraceFile";

SNvCommTraceInterface* Trace(void* owner) {
    return static_cast<SNvCommTraceInterface*>(owner);
}

NvStatus GetName(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                 uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    out->type = ENvVariantText;
    // Points at the field itself, so the text changes with the next SetName.
    out->value.text = Trace(owner)->fileName;
    return ENvOk;
}

NvStatus SetName(void* owner, const char*, const SNvVariant* in, const SNvProperty*, uint32_t,
                 uint32_t) {
    if (owner == nullptr || in == nullptr) return ENvNullPointer;
    // A name longer than kNvOsMaxPath is cut, and null text gives an empty name.
    std::snprintf(Trace(owner)->fileName, sizeof Trace(owner)->fileName, "%s",
                  in->value.text ? in->value.text : "");
    return ENvOk;
}

// parameter1 of the word properties: 0 SLEEPTIME, 1 BUFFER-SIZE.
uint32_t* WordField(void* owner, uint32_t field) {
    // Both fields are plain 32-bit words, which lets one getter and one setter serve two rows; any
    // number but 0 means bufferSize.
    return field == 0 ? &Trace(owner)->sleepTime : &Trace(owner)->bufferSize;
}

NvStatus GetU32(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t field,
                uint32_t) {
    if (owner == nullptr || out == nullptr) return ENvNullPointer;
    out->type = ENvVariantU32;
    out->value.u32 = *WordField(owner, field);
    return ENvOk;
}

NvStatus SetU32(void* owner, const char*, const SNvVariant* in, const SNvProperty*, uint32_t field,
                uint32_t) {
    if (owner == nullptr || in == nullptr) return ENvNullPointer;
    *WordField(owner, field) = in->value.u32;
    return ENvOk;
}

NvStatus GetAccess(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                   uint32_t) {
    if (owner == nullptr) return ENvNullPointer;
    return NvCommFileAccessName(Trace(owner)->fileAccess, out);
}

// An unknown name keeps the code and gives the lookup's -9.
NvStatus SetAccess(void* owner, const char*, const SNvVariant* in, const SNvProperty*, uint32_t,
                   uint32_t) {
    if (owner == nullptr || in == nullptr) return ENvNullPointer;
    uint32_t code = 0;
    // The lookup writes to a local, so fileAccess changes only after a name was found.
    const NvStatus st = NvLookupGet(NvCommFileAccessTable, in->value.text, nullptr, &code, nullptr);
    if (st < 0) return st;
    Trace(owner)->fileAccess = code;
    return ENvOk;
}

const SNvProperty kProperties[] = {
    {ENvPropertyReadWrite, "FILE-NAME", ENvVariantText, GetName, SetName, nullptr, 0, 0, nullptr,
     nullptr, nullptr},
    {ENvPropertyReadWrite, "SLEEPTIME", ENvVariantU32, GetU32, SetU32, nullptr, 0, 0, nullptr,
     nullptr, nullptr},
    {ENvPropertyReadWrite, "FILEACCESS", ENvVariantText, GetAccess, SetAccess, nullptr, 0, 0,
     nullptr, nullptr, nullptr},
    {ENvPropertyReadWrite, "BUFFER-SIZE", ENvVariantU32, GetU32, SetU32, nullptr, 1, 0, nullptr,
     nullptr, nullptr},
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

// FILE-NAME as given when it starts with a separator, else below PATH.
NvStatus OpenReplayFile(SNvCommTraceInterface* t) {
    char path[kNvOsMaxPath + 1];
    const char* name = t->fileName;
    if (name[0] != '\\' && name[0] != '/') {
        void* folder = nullptr;
        const NvStatus st = NvContextGet("PATH", &folder);
        if (st < 0) {
            COMM_LOG(NVLOG_ERROR, "Trace \"%s\": no PATH folder for \"%s\"", t->name, name);
            return st;
        }
        // The two parts are joined without a separator, so PATH must end with one: "data/" and
        // "NMEA" give "data/NMEA", but "data" would give "dataNMEA".
        const int n =
            std::snprintf(path, sizeof path, "%s%s", static_cast<const char*>(folder), name);
        // snprintf returns the length the full text needs, so a larger value means it was cut.
        // Exactly kNvOsMaxPath still fits, as path has one byte more for the terminator.
        if (n < 0 || static_cast<uint32_t>(n) > kNvOsMaxPath) return ENvInvalidArgument;
        name = path;
    }
    const NvStatus st = NvFileOpen(name, &t->file, NV_FILE_BINARY, NV_FILE_READ);
    if (st < 0) COMM_LOG(NVLOG_ERROR, "Trace \"%s\": cannot open \"%s\"", t->name, name);
    return st;
}

}  // namespace

NvStatus NvCommTraceFileInit(SNvCommInterface* iface, void*) {
    if (iface == nullptr) return ENvNullPointer;
    SNvCommTraceInterface* t = Trace(iface);
    std::snprintf(t->fileName, sizeof t->fileName, "%s", "NMEA");
    t->bufferSize = 0x3000;
    t->sleepTime = 1000;
    // With append access, open starts no replay until FILEACCESS is set to read.
    t->fileAccess = NV_FILE_APPEND;
    t->file = 0;
    // Null makes the first open allocate the ring, whatever ringSize holds.
    t->buffer = nullptr;
    t->receiver = nullptr;
    return NvLockCreate(&t->ringLock, "TraceRing");
}

NvStatus NvCommTraceFileOpen(SNvCommInterface* iface) {
    if (iface == nullptr) return ENvNullPointer;
    SNvCommTraceInterface* t = Trace(iface);
    if (!NvCommObjectIsOpen(iface)) {
        // The file stays open over a close, so a reopened interface reads on from where it
        // stopped.
        if (t->fileAccess == NV_FILE_READ && t->file == 0) {
            const NvStatus st = OpenReplayFile(t);
            // Returns before the ring or the open state is touched.
            if (st < 0) return st;
        }
        NvLockAcquire(t->ringLock);
        // The only place where a new BUFFER-SIZE takes effect. The old contents are lost then;
        // with an unchanged size the ring and its position carry over from the previous open.
        if (t->buffer != nullptr && t->ringSize != t->bufferSize) {
            void* old = t->buffer;
            NvMemoryFree(&old, kUnit, __LINE__);
            t->buffer = nullptr;
        }
        // A size of 0 means no ring, and NvCommTraceFileWrite then accepts bytes without keeping
        // them.
        if (t->buffer == nullptr && t->bufferSize > 0) {
            void* block = nullptr;
            const NvStatus st =
                NvMemoryAllocate(&block, t->bufferSize, t->name, "incoming", kUnit, __LINE__);
            if (st < 0) {
                NvLockRelease(t->ringLock);
                return st;
            }
            t->buffer = static_cast<uint8_t*>(block);
            t->ringSize = t->bufferSize;
            t->writePosition = 0;
        }
        NvLockRelease(t->ringLock);
        NvCommObjectOpen(iface);
    }
    // Reached for an interface that is already open as well. It comes after the file is opened
    // because the reader takes its bytes from t->file.
    if (t->fileAccess == NV_FILE_READ)
        return NvCommReceiverStart(iface, "TRFR", NvCommTraceFileReader, kReaderStack, 0,
                                   ENvThreadPriorityHigh);
    return ENvOk;
}

NvStatus NvCommTraceFileClose(SNvCommInterface* iface) {
    // Nothing here stops the reader or frees the ring; that is left to destroy.
    return NvCommObjectClose(iface);
}

NvStatus NvCommTraceFileDestroy(SNvCommInterface** iface) {
    if (iface == nullptr || *iface == nullptr) return ENvNullPointer;
    SNvCommTraceInterface* t = Trace(*iface);
    // Stopping comes before destroying the receiver, and both before any release. If either fails,
    // the function returns with file, ring and lock untouched.
    NvStatus st = NvCommReceiverStop(*iface);
    if (st >= 0) st = NvCommReceiverDestroy(*iface);
    if (st < 0) return st;  // a hung reader still uses the file and the ring
    NvCommObjectClose(*iface);
    if (t->buffer != nullptr) {
        void* block = t->buffer;
        NvMemoryFree(&block, kUnit, __LINE__);
        t->buffer = nullptr;
    }
    if (t->file != 0) st = NvFileClose(&t->file);
    if (t->ringLock != 0) {
        const NvStatus destroyed = NvLockDestroy(&t->ringLock);
        // The first failure wins: a file close error is not replaced by the result for the lock.
        if (st >= 0) st = destroyed;
    }
    return st;
}

NvStatus NvCommTraceFileWrite(SNvCommInterface* iface, const uint8_t* bytes, uint32_t length) {
    if (iface == nullptr) return ENvNullPointer;
    SNvCommTraceInterface* t = Trace(iface);
    // Tested before the pointer, so null bytes with length 0 succeed. A closed interface drops the
    // output and still reports success.
    if (!NvCommObjectIsOpen(iface) || length == 0) return ENvOk;
    if (bytes == nullptr) return ENvInvalidArgument;
    NvLockAcquire(t->ringLock);
    if (t->buffer != nullptr) {
        // Larger than the ring: the latest ring-size bytes are what it can keep.
        if (length > t->ringSize) {
            // With a ring of 100 and a write of 130, the first 30 bytes are skipped and the last
            // 100 fill the ring.
            bytes += length - t->ringSize;
            length = t->ringSize;
        }
        // A block is never split. In a ring of 100 at position 90, a write of 20 goes to 0 to 19
        // and bytes 90 to 99 keep older data. At position 80 the same write just fits and leaves
        // the position at 100, so the next one starts at 0.
        if (t->writePosition + length > t->ringSize) t->writePosition = 0;
        std::memcpy(t->buffer + t->writePosition, bytes, length);
        t->writePosition += length;
    }
    NvLockRelease(t->ringLock);
    return ENvOk;
}

NvStatus NvCommTraceFileRead(SNvCommInterface* iface, uint8_t* buffer, uint32_t size,
                             uint32_t* count) {
    if (iface == nullptr) return ENvNullPointer;
    SNvCommTraceInterface* t = Trace(iface);
    if (t->file == 0) {
        COMM_TRACE(NVLOG_ERROR, "ab");
        return ENvFileOpen;
    }
    const uint32_t n = NvFileRead(buffer, 1, size, t->file);
    if (count != nullptr) *count = n;
    // The count is set to 0 before this failure, which also covers the end of the file.
    return n == 0 ? ENvGeneralFailure : ENvOk;
}

NvStatus NvCommTraceFileReader(SNvCommInterface* iface) {
    SNvCommTraceInterface* t = Trace(iface);
    uint32_t delivered = 0;
    if (t->file != 0) {
        // Lives on the reader's stack, so the bytes are valid only during the delivery call.
        uint8_t chunk[kReadChunk];
        delivered = NvFileRead(chunk, 1, sizeof chunk, t->file);
        if (delivered > 0) NvCommReceiverDeliver(iface, chunk, delivered);
    } else {
        COMM_TRACE(NVLOG_ERROR, "ab");
    }
    // Runs both at the end of the file and without a file, so the receiver thread does not spin.
    // After a successful read there is no pause, and the file is replayed as fast as the protocols
    // take it.
    if (delivered == 0) NvCommReceiverIdle(t->sleepTime);
    // An ended or missing file is not an error for the receiver.
    return ENvOk;
}

const SNvCommInterfaceType NvCommTraceFileType = {
    sizeof(SNvCommTraceInterface),
    ENvCommKindInterface,
    kProperties,
    NvCommTraceFileInit,
    NvCommTraceFileOpen,
    NvCommTraceFileClose,
    NvCommTraceFileDestroy,
    NvCommTraceFileWrite,
    NvCommTraceFileRead,
    NvNop,
    NvNop,
};
