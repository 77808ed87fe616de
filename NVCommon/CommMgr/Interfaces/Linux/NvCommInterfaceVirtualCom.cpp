/*
 * Carries the communication manager's bytes over a virtual COM port, whose driver it looks for in
 * a list of folders and loads at the first open. Open then starts a receiver that runs the reader,
 * which hands on the bytes that the driver returns; writes go to the same device through I/O
 * controls. Close only marks the interface closed and sets the exit event, so the driver stays
 * loaded for the next open. Destroy ends the receiver before it unloads the driver. The type table
 * at the end gives the manager these functions.
 */
#include "NvCommInterfaceVirtualCom.h"

#include <cstring>

#include "NvCommMgrInternal.h"
#include "NvGpsVirtualCom.h"
#include "NvOsSystemServices.h"
#include "NvOsThreadServices.h"

namespace {

constexpr const char* kDriverName = "VirtualComDriver";
constexpr uint32_t kReceiverStack = 0x8000;
constexpr uint32_t kReceiverPriority = 7;

// Where the driver may live, in the order tried; the engine's own folder is
// tried after the first (empty) entry.
const char* const kDriverFolders[] = {
    "",
    "\\NandFlash\\Norvelant\\",
    "\\Mounted Volume\\AGPS\\",
    "\\Mounted Volume\\",
    "CF Disk\\Norvelant\\",
    "CF Disk\\",
    "NAND Disk\\Norvelant\\",
    "NAND Disk\\",
    "\\StorageCard\\Norvelant\\",
    "\\Storage Card\\Norvelant\\",
    "\\Storage Card\\",
    "\\SDMMC\\Norvelant\\",
    "\\SDMMC\\Norvelant\\",
    "\\SDMMC\\",
    "\\Stashdisk1\\Norvelant\\",
    "\\Stashdisk\\Norvelant\\",
};

// The cast is unchecked: owner must be a record created with the size that the type table below
// gives.
SNvCommVirtualComInterface* Vcom(void* owner) {
    return static_cast<SNvCommVirtualComInterface*>(owner);
}

NvStatus GetPort(void* owner, const char*, SNvVariant* out, const SNvProperty*, uint32_t,
                 uint32_t) {
    if (!owner || !out) return ENvNullPointer;
    out->type = ENvVariantU32;
    out->value.u32 = Vcom(owner)->portNumber;
    return ENvOk;
}

NvStatus SetPort(void* owner, const char*, const SNvVariant* in, const SNvProperty*, uint32_t,
                 uint32_t) {
    if (!owner || !in) return ENvNullPointer;
    // Only stores the number. The driver gets it when it is loaded, and an open that finds a
    // device already loaded does not load again.
    Vcom(owner)->portNumber = in->value.u32;
    return ENvOk;
}

// The entry without a name ends the table.
const SNvProperty kProperties[] = {
    {ENvPropertyReadWrite, "PortNumber", ENvVariantU32, GetPort, SetPort, nullptr, 0, 0, nullptr,
     nullptr, nullptr},
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

NvStatus TryLoad(SNvCommVirtualComInterface* v, const char* folder) {
    return NvOsDriverLoad(kDriverName, "COM", v->portNumber, folder, &v->driver, &v->device);
}

// Tries the empty folder, then the folder of the engine's module, then the rest of the list from
// index 1. The first load that succeeds ends the search, and a failure of whatever kind just moves
// on to the next folder.
NvStatus LoadDriver(SNvCommVirtualComInterface* v) {
    if (TryLoad(v, kDriverFolders[0]) == ENvOk) return ENvOk;
    char own[kNvOsMaxPath + 1];
    if (NvOsModuleFolder(own, sizeof own) == ENvOk && TryLoad(v, own) == ENvOk) return ENvOk;
    for (size_t i = 1; i < sizeof kDriverFolders / sizeof kDriverFolders[0]; ++i) {
        const NvStatus status = TryLoad(v, kDriverFolders[i]);
        if (status == ENvOk) return ENvOk;
        uint32_t platformError = 0;
        // Read straight after the failed load, before another system call can replace the error.
        NvOsLastError(&platformError);
        COMM_TRACE(NVLOG_DEBUG1, "a3o,%s,%d,%d", kDriverFolders[i], static_cast<int>(status),
                   static_cast<int>(platformError));
    }
    return ENvInvalidData;
}

}  // namespace

NvStatus NvCommVirtualComInit(SNvCommInterface* iface, void*) {
    if (!iface) return ENvNullPointer;
    SNvCommVirtualComInterface* v = Vcom(iface);
    v->portNumber = 6;
    // Zero means not created yet: open and destroy test these handles to decide what there is to
    // create or release.
    v->exitEvent = 0;
    v->device = 0;
    v->driver = 0;
    return ENvOk;
}

NvStatus NvCommVirtualComOpen(SNvCommInterface* iface) {
    if (!iface) return ENvNullPointer;
    if (NvCommObjectIsOpen(iface)) return ENvOk;
    SNvCommVirtualComInterface* v = Vcom(iface);
    if (v->exitEvent == 0) {
        const NvStatus status = NvVirtualComExitEventOpen(&v->exitEvent);
        if (status < 0) return status;
    } else {
        // A close's wake-up that no read consumed must not end the next read.
        NvOsEventReset(v->exitEvent);
    }
    // A device left from an earlier open is used again.
    if (v->device == 0) {
        if (LoadDriver(v) != ENvOk) {
            COMM_TRACE(NVLOG_ERROR, "a3n");
            COMM_LOG(NVLOG_ERROR, "Interface \"%s\": driver %s not found for COM%u:", v->name,
                     kDriverName, v->portNumber);
            // The interface is not marked open at this point, but the exit event stays, so a later
            // open resets it and searches for the driver again.
            return ENvInvalidData;
        }
        COMM_TRACE(NVLOG_DEBUG1, "a3m");
    }
    // Marked open before the receiver starts, because the reader takes a failed read on a closed
    // interface for a normal end and traces no error.
    NvCommObjectOpen(iface);
    return NvCommReceiverStart(iface, "VCOM", NvCommVirtualComReader, kReceiverStack, 0,
                               kReceiverPriority);
}

NvStatus NvCommVirtualComClose(SNvCommInterface* iface) {
    if (!iface) return ENvNullPointer;
    // Marked closed before the event is set, so that a read which the event ends already finds the
    // interface closed.
    NvCommObjectClose(iface);
    SNvCommVirtualComInterface* v = Vcom(iface);
    return v->exitEvent ? NvOsEventSet(v->exitEvent) : ENvOk;
}

NvStatus NvCommVirtualComDestroy(SNvCommInterface** iface) {
    if (!iface || !*iface) return ENvNullPointer;
    SNvCommVirtualComInterface* v = Vcom(*iface);
    NvCommObjectClose(*iface);
    // The order matters: stop the receiver, wake the read that may be waiting in the driver,
    // destroy the receiver, and only then unload. Unloading earlier could take the device away
    // under a running read. Each step runs only when the ones before it succeeded.
    NvStatus status = NvCommReceiverStop(*iface);
    if (status == ENvOk && v->device) {
        status =
            NvOsDeviceIoControl(v->device, ENvVcomWakeEngineRead, nullptr, 0, nullptr, 0, nullptr);
    }
    if (status == ENvOk) status = NvCommReceiverDestroy(*iface);
    if (status == ENvOk && v->device) {
        status = NvOsDriverUnload(kDriverName, "COM", v->portNumber, v->driver, &v->device);
        v->driver = 0;
    }
    if (status == ENvOk && v->exitEvent) NvVirtualComExitEventClose(&v->exitEvent);
    return ENvOk;
}

NvStatus NvCommVirtualComWrite(SNvCommInterface* iface, const uint8_t* bytes, uint32_t length) {
    if (!iface) return ENvNullPointer;
    if (!NvCommObjectIsOpen(iface)) return ENvInitError;
    // The limit keeps the copy inside the fixed buffer below. A null pointer is accepted only with
    // length 0, which still goes to the driver as an empty transfer.
    if (length > kNvVcomMaxWrite || (!bytes && length)) return ENvInvalidArgument;
    SNvCommVirtualComInterface* v = Vcom(iface);
    uint8_t buffer[kNvVcomMaxWrite];
    if (length) std::memcpy(buffer, bytes, length);
    // The transfer holds a pointer to the local buffer, not the bytes themselves, so the buffer
    // has to last until the I/O control returns.
    SNvVirtualComTransfer transfer{length, buffer, 0};
    uint8_t out[36];
    const NvStatus status = NvOsDeviceIoControl(v->device, ENvVcomEngineWrite, &transfer,
                                                sizeof transfer, out, sizeof out, nullptr);
    if (status < 0) COMM_TRACE(NVLOG_ERROR, "a3l");
    return status;
}

// Does one read per call and returns its status to the receiver.
NvStatus NvCommVirtualComReader(SNvCommInterface* iface) {
    SNvCommVirtualComInterface* v = Vcom(iface);
    uint8_t buffer[kNvVcomReadPiece];
    // The count goes in as the room in the buffer and is read back below as the number of bytes
    // received.
    SNvVirtualComTransfer transfer{kNvVcomReadPiece, buffer, 0};
    uint8_t out[36];
    const NvStatus status = NvOsDeviceIoControl(v->device, ENvVcomEngineRead, &transfer,
                                                sizeof transfer, out, sizeof out, nullptr);
    if (status < 0) {
        // The interface's close ends a pending read this way too.
        if (NvCommObjectIsOpen(iface)) COMM_TRACE(NVLOG_ERROR, "a3k");
        return status;
    }
    // A read that ends well but without bytes delivers nothing.
    if (transfer.count) NvCommReceiverDeliver(iface, buffer, transfer.count);
    return status;
}

// The entries are matched by position, so their order must follow the type's fields; NvNop fills
// the operations that need no work here.
const SNvCommInterfaceType NvCommVirtualComType = {
    sizeof(SNvCommVirtualComInterface),
    ENvCommKindInterface,
    kProperties,
    NvCommVirtualComInit,
    NvCommVirtualComOpen,
    NvCommVirtualComClose,
    NvCommVirtualComDestroy,
    NvCommVirtualComWrite,
    NvNop,
    NvNop,
    NvNop,
};
