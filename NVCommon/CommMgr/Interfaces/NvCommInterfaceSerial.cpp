/*
 * Connects a serial port record to the protocols of an interface. Properties fill in the line
 * settings, open hands them to the port record and registers NvCommSerialReceive, and from then on
 * the port's reader thread delivers incoming bytes to the protocols and copies them to an optional
 * SaveFile. Writes go straight to the port, or through one shared buffer when they must be padded
 * to a minimum length. padLock guards that buffer and its length, saveLock the file handle. Close
 * keeps the port record; destroy lets go of it.
 */
#include "NvCommInterfaceSerial.h"

#include <cstdio>
#include <cstring>

#include "NvCommMgrInternal.h"
#include "NvCommProtocolBinary.h"
#include "NvMemory.h"
#include "NvNmea.h"
#include "NvThread.h"

namespace {

constexpr uint32_t kInputSize = 4096;
// In microseconds, so 100000 is a tenth of a second.
constexpr uint32_t kReceivePauseUs = 100000;  // after each chunk when no SaveFile takes the time

// The index of a name is the code kept in stopBits, so the order must match the codes that
// NvSerialPortOpen takes; the same holds for the parity names.
const char* const kStopBitNames[] = {"1", "1.5", "2", nullptr};
const char* const kParityNames[] = {"NONE", "ODD", "EVEN", "MARK", "SPACE", nullptr};

SNvCommSerialInterface* Serial(void* owner) {
    return static_cast<SNvCommSerialInterface*>(owner);
}

static_assert(kNvSerialMaxOutMinLength >= kNvNmeaBufferSize &&
                  kNvSerialMaxOutMinLength >= kNvBinaryRecordSize,
              "a protocol's record must fit the padded buffer");

// Passed as the first parameter of the property rows, so that GetU32 and SetU32 can serve several
// fields.
enum EField : uint32_t { kBaud, kPort, kDataBits, kMinLength };

// The code of a name in a null-ended list; 0 for anything else.
uint8_t CodeOf(const char* const* names, const char* text) {
    // Null text skips the loop. Since 0 is also the code of the first name, an unknown stop bit
    // text selects "1" and an unknown parity "NONE".
    for (uint8_t i = 0; text && names[i]; ++i)
        if (std::strcmp(names[i], text) == 0) return i;
    return 0;
}

NvStatus GetU32(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t field,
                uint32_t) {
    if (!owner || !out) return ENvNullPointer;
    SNvCommSerialInterface* s = Serial(owner);
    out->type = ENvVariantU32;
    // Everything but baud rate and port falls through to the data bits; this suffices because the
    // OUT-MIN-LEN row has no getter.
    out->value.u32 = field == kBaud ? s->baudRate : field == kPort ? s->portNumber : s->dataBits;
    return ENvOk;
}

// A port change while open prepares the new port's record; the next open connects it.
NvStatus SetPortNumber(SNvCommSerialInterface* s, uint32_t number) {
    s->portNumber = static_cast<uint8_t>(number);
    // While closed only the number is kept, and it is used when a port record is next opened.
    if (!NvCommObjectIsOpen(s)) return ENvOk;
    SNvSerialPort* port = nullptr;
    const NvStatus status =
        NvSerialPortOpen(&port, s->portNumber, s->baudRate, s->dataBits, s->stopBits, s->parity);
    // On failure the old record stays attached and the interface stays open.
    if (status < 0) return status;
    NvSerialPortSetInputSize(port, kInputSize);
    // Port records are shared, so the same record may come back; it must then not be detached.
    // Otherwise the old port has to lose its callback, or it would go on delivering to this
    // interface.
    if (s->port && s->port != port) {
        NvSerialPortRemoveReceiver(s->port, NvCommSerialReceive, s);
        NvSerialPortDisconnect(s->port, s);
    }
    s->port = port;
    // Marking the object closed lets the next NvCommSerialOpen get past its already-open check. As
    // s->port is set by then, that open skips opening a record and only adds the receiver and
    // connects.
    NvCommObjectClose(s);
    return ENvOk;
}

NvStatus SetU32(void* owner, const char*, const SNvVariant* in, const SNvProperty*, uint32_t field,
                uint32_t) {
    if (!owner || !in) return ENvNullPointer;
    SNvCommSerialInterface* s = Serial(owner);
    switch (field) {
        case kBaud:
            // Only stored: the line settings reach the port as arguments of NvSerialPortOpen.
            s->baudRate = in->value.u32;
            return ENvOk;
        case kPort:
            return SetPortNumber(s, in->value.u32);
        case kDataBits:
            s->dataBits = static_cast<uint8_t>(in->value.u32);
            return ENvOk;
        default:
            break;
    }
    // OUT-MIN-LEN: the padded buffer follows the length (none for 0). A length
    // beyond any record only pads with filler; near 2^32 it wrapped the size.
    if (in->value.u32 > kNvSerialMaxOutMinLength) return ENvOutOfBounds;
    // Held from the free to the new allocation, so a writer on another thread cannot see a freed
    // buffer or a length that belongs to a different one.
    NvLockAcquire(s->padLock);
    void* block = s->paddedOutput;
    if (block) NvMemoryFree(&block, __FILE__, __LINE__);
    s->paddedOutput = nullptr;
    // Cleared before the allocation, so that a failure leaves padding off and writes go out at
    // their own length.
    s->outMinLength = 0;
    NvStatus status = ENvOk;
    if (in->value.u32 != 0) {
        status =
            NvMemoryAllocate(&block, in->value.u32 + 1, "serial", "tempout", __FILE__, __LINE__);
        if (status >= 0) {
            s->paddedOutput = static_cast<uint8_t*>(block);
            s->outMinLength = in->value.u32;
        }
    }
    NvLockRelease(s->padLock);
    return status < 0 ? status : ENvOk;
}

NvStatus GetStopBit(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                    uint32_t) {
    if (!owner || !out) return ENvNullPointer;
    out->type = ENvVariantText;
    // A code outside the table reads as "1" instead of indexing past the names.
    out->value.text = kStopBitNames[Serial(owner)->stopBits < 3 ? Serial(owner)->stopBits : 0];
    return ENvOk;
}

NvStatus SetStopBit(void* owner, const char*, const SNvVariant* in, const SNvProperty*, uint32_t,
                    uint32_t) {
    if (!owner || !in) return ENvNullPointer;
    Serial(owner)->stopBits = CodeOf(kStopBitNames, in->value.text);
    return ENvOk;
}

NvStatus GetParity(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                   uint32_t) {
    if (!owner || !out) return ENvNullPointer;
    out->type = ENvVariantText;
    out->value.text = kParityNames[Serial(owner)->parity < 5 ? Serial(owner)->parity : 0];
    return ENvOk;
}

NvStatus SetParity(void* owner, const char*, const SNvVariant* in, const SNvProperty*, uint32_t,
                   uint32_t) {
    if (!owner || !in) return ENvNullPointer;
    Serial(owner)->parity = CodeOf(kParityNames, in->value.text);
    return ENvOk;
}

NvStatus GetSaveFile(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                     uint32_t) {
    if (!owner || !out) return ENvNullPointer;
    out->type = ENvVariantText;
    // Hands out the field itself, not a copy: the text changes with the next SetSaveFile and ends
    // with the interface.
    out->value.text = Serial(owner)->saveFileName;
    return ENvOk;
}

// A name that does not fit the field is refused rather than cut to another file's name.
NvStatus SetSaveFile(void* owner, const char*, const SNvVariant* in, const SNvProperty*, uint32_t,
                     uint32_t) {
    if (!owner || !in) return ENvNullPointer;
    const char* text = in->value.text ? in->value.text : "";
    // A name of exactly the field's size is refused too, because the terminator needs the last
    // byte.
    if (std::strlen(text) >= sizeof Serial(owner)->saveFileName) {
        COMM_LOG(NVLOG_ERROR, "Interface \"%s\": SaveFile name longer than %u characters",
                 Serial(owner)->name,
                 static_cast<unsigned>(sizeof Serial(owner)->saveFileName - 1));
        return ENvOutOfBounds;
    }
    // A file that is already open stays in use; the new name counts when open next finds no file.
    std::strcpy(Serial(owner)->saveFileName, text);
    return ENvOk;
}

NvStatus SetPadChar(void* owner, const char*, const SNvVariant* in, const SNvProperty*, uint32_t,
                    uint32_t) {
    if (!owner || !in) return ENvNullPointer;
    // Only the first character counts: "xy" pads with x, and null or empty text restores the
    // space.
    Serial(owner)->outPadChar = in->value.text && in->value.text[0] ? in->value.text[0] : ' ';
    return ENvOk;
}

const SNvProperty kProperties[] = {
    {ENvPropertyReadWrite, "BaudRate", ENvVariantU32, GetU32, SetU32, nullptr, kBaud, 0, nullptr,
     nullptr, nullptr},
    {ENvPropertyReadWrite, "PortNumber", ENvVariantU32, GetU32, SetU32, nullptr, kPort, 0, nullptr,
     nullptr, nullptr},
    {ENvPropertyReadWrite, "DataBits", ENvVariantU32, GetU32, SetU32, nullptr, kDataBits, 0,
     nullptr, nullptr, nullptr},
    {ENvPropertyReadWrite, "StopBit", ENvVariantText, GetStopBit, SetStopBit, nullptr, 0, 0,
     nullptr, nullptr, nullptr},
    {ENvPropertyReadWrite, "ParityBit", ENvVariantText, GetParity, SetParity, nullptr, 0, 0,
     nullptr, nullptr, nullptr},
    {ENvPropertyReadWrite, "SaveFile", ENvVariantText, GetSaveFile, SetSaveFile, nullptr, 0, 0,
     nullptr, nullptr, nullptr},
    {ENvPropertyWriteOnly, "OUT-MIN-LEN", ENvVariantU32, nullptr, SetU32, nullptr, kMinLength, 0,
     nullptr, nullptr, nullptr},
    {ENvPropertyWriteOnly, "OUT-PAD-CHAR", ENvVariantText, nullptr, SetPadChar, nullptr, 0, 0,
     nullptr, nullptr, nullptr},
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

// Takes saveLock so that the reader thread is not in the middle of a write to the file. Without an
// open file it does nothing, so failed opens, close and destroy can all call it.
void CloseSaveFile(SNvCommSerialInterface* s) {
    NvLockAcquire(s->saveLock);
    if (s->saveFile) {
        NvFileFlush(s->saveFile);
        NvFileClose(&s->saveFile);
    }
    NvLockRelease(s->saveLock);
}

}  // namespace

NvStatus NvCommSerialInit(SNvCommInterface* iface, void*) {
    if (!iface) return ENvNullPointer;
    SNvCommSerialInterface* s = Serial(iface);
    s->port = nullptr;
    s->portNumber = 1;
    s->baudRate = 115200;
    s->dataBits = 8;
    s->stopBits = ENvStopBitsOne;
    s->parity = ENvParityNone;
    s->outMinLength = 0;
    s->outPadChar = ' ';
    s->paddedOutput = nullptr;
    s->saveFileName[0] = '\0';
    s->saveFile = 0;
    // Both locks are needed before any property, write or receive call: SetU32 and
    // NvCommSerialWrite take padLock, the SaveFile code takes saveLock.
    const NvStatus status = NvLockCreate(&s->padLock, "serial");
    return status < 0 ? status : NvLockCreate(&s->saveLock, "SerialSaveFile");
}

NvStatus NvCommSerialOpen(SNvCommInterface* iface) {
    if (!iface) return ENvNullPointer;
    if (NvCommObjectIsOpen(iface)) return ENvOk;
    SNvCommSerialInterface* s = Serial(iface);
    NvCommObjectOpen(iface);
    NvStatus status = ENvOk;
    // A record is already there after an earlier close or a port change while open; it is used
    // again as it is.
    if (!s->port) {
        status = NvSerialPortOpen(&s->port, s->portNumber, s->baudRate, s->dataBits, s->stopBits,
                                  s->parity);
        if (status >= 0) status = NvSerialPortSetInputSize(s->port, kInputSize);
    }
    // The callback is registered before the connection is made, so that the first bytes find a
    // receiver. Each step runs only if the ones before it succeeded.
    if (status >= 0) status = NvSerialPortAddReceiver(s->port, NvCommSerialReceive, s);
    if (status >= 0) status = NvSerialPortConnect(s->port, s);
    if (status >= 0 && s->saveFileName[0]) {
        NvLockAcquire(s->saveLock);
        // Append mode keeps what earlier sessions saved.
        if (!s->saveFile &&
            NvFileOpen(s->saveFileName, &s->saveFile, NV_FILE_BINARY, NV_FILE_APPEND) < 0) {
            s->saveFile = 0;  // the port works without its copy
        }
        NvLockRelease(s->saveLock);
    }
    if (status < 0) {
        // Undoes both the receiver and the connection, whichever step failed. The record itself
        // stays in s->port for the next attempt.
        if (s->port) {
            NvSerialPortRemoveReceiver(s->port, NvCommSerialReceive, s);
            NvSerialPortDisconnect(s->port, s);
        }
        NvCommObjectClose(iface);
        CloseSaveFile(s);
        COMM_LOG(NVLOG_ERROR, "Interface \"%s\": COM%u: does not open (%ld)", s->name,
                 s->portNumber, static_cast<long>(status));
    }
    return status;
}

// Ends the open state and the SaveFile only. The port record with its receiver and connection
// stays until destroy.
NvStatus NvCommSerialClose(SNvCommInterface* iface) {
    if (!iface) return ENvNullPointer;
    NvCommObjectClose(iface);
    CloseSaveFile(Serial(iface));
    return ENvOk;
}

NvStatus NvCommSerialDestroy(SNvCommInterface** iface) {
    if (!iface || !*iface) return ENvNullPointer;
    SNvCommSerialInterface* s = Serial(*iface);
    NvStatus status = ENvOk;
    if (s->port) {
        // The receiver goes first because NvCommSerialReceive uses the SaveFile and its lock,
        // which are both released further down.
        NvSerialPortRemoveReceiver(s->port, NvCommSerialReceive, s);
        status = NvSerialPortDisconnect(s->port, s);
        s->port = nullptr;
    }
    CloseSaveFile(s);
    void* block = s->paddedOutput;
    if (block) NvMemoryFree(&block, __FILE__, __LINE__);
    s->paddedOutput = nullptr;
    if (s->padLock) NvLockDestroy(&s->padLock);
    NvLockDestroy(&s->saveLock);
    // Reports the result of the disconnect; the remaining cleanup runs even if that failed.
    return status;
}

NvStatus NvCommSerialWrite(SNvCommInterface* iface, const uint8_t* bytes, uint32_t length) {
    if (!iface) return ENvNullPointer;
    if (!bytes) return ENvInvalidArgument;
    SNvCommSerialInterface* s = Serial(iface);
    // There is no port record before the first successful open.
    if (!s->port) return ENvGeneralFailure;
    // One padded buffer: the protocols that share the line take turns.
    NvLockAcquire(s->padLock);
    // With OUT-MIN-LEN 10 and a write of 4 bytes, the 4 bytes are copied, 6 pad characters follow
    // and 10 bytes are sent. A write of 10 or more goes out unchanged.
    if (s->outMinLength && length < s->outMinLength && s->paddedOutput) {
        std::memcpy(s->paddedOutput, bytes, length);
        std::memset(s->paddedOutput + length, static_cast<uint8_t>(s->outPadChar),
                    s->outMinLength - length);
        // Sent with the lock still held, since another writer would otherwise overwrite the buffer
        // during the call.
        const NvStatus status = NvSerialPortWrite(s->port, s->paddedOutput, s->outMinLength);
        NvLockRelease(s->padLock);
        return status;
    }
    NvLockRelease(s->padLock);
    // Comes from the caller's own buffer, so padLock is not needed.
    return NvSerialPortWrite(s->port, bytes, length);
}

NvStatus NvCommSerialReceive(void* user, const uint8_t* bytes, uint32_t length) {
    SNvCommSerialInterface* s = Serial(user);
    const NvStatus status = NvCommReceiverDeliver(s, bytes, length);
    // A failed delivery skips both the copy and the pause.
    if (status < 0) return status;
    NvLockAcquire(s->saveLock);
    const bool saved = s->saveFile != 0;
    // The result is ignored: a failing copy must not stop reception.
    if (saved) NvFileWrite(bytes, 1, length, s->saveFile);
    NvLockRelease(s->saveLock);
    // Sleeps after releasing saveLock, so that open and close need not wait out the pause.
    if (!saved) NvOsSleep(kReceivePauseUs);
    return ENvOk;
}

// Reading on demand is refused through NvCommNoRead, as input arrives by the callback.
const SNvCommInterfaceType NvCommSerialType = {
    sizeof(SNvCommSerialInterface),
    ENvCommKindInterface,
    kProperties,
    NvCommSerialInit,
    NvCommSerialOpen,
    NvCommSerialClose,
    NvCommSerialDestroy,
    NvCommSerialWrite,
    NvCommNoRead,
    NvNop,
    NvNop,
};
