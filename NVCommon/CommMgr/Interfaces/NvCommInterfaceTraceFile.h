// TRACE: keeps the latest output in a memory ring; opened with FILEACCESS
// Read it also replays a trace file (FILE-NAME) into its protocols on the
// receiver thread "TRFR".
#pragma once

#include "NvCommInterfaceFile.h"
#include "NvCommMgr.h"
#include "NvLock.h"

struct SNvCommTraceInterface : SNvCommInterface {
    char fileName[kNvOsMaxPath + 1];  // FILE-NAME: relative names lie below PATH
    NvFile file;                      // the replayed file
    uint32_t sleepTime;               // SLEEPTIME, ms the reader idles when nothing was read
    uint32_t fileAccess;              // FILEACCESS, NV_FILE_READ .. NV_FILE_UPDATE
    uint8_t* buffer;                  // the ring, from the first open to destroy
    uint32_t bufferSize;              // BUFFER-SIZE, taken at the next open
    uint32_t writePosition;           // next byte of the ring
    uint32_t ringSize;                // size of buffer as allocated
    // Guards the ring (buffer, ringSize, writePosition): protocols sharing the
    // interface write from their own threads, each under its own lock.
    NvLock ringLock;
};

extern const SNvCommInterfaceType NvCommTraceFileType;

NvStatus NvCommTraceFileInit(SNvCommInterface* iface, void* context);
NvStatus NvCommTraceFileOpen(SNvCommInterface* iface);
NvStatus NvCommTraceFileClose(SNvCommInterface* iface);
NvStatus NvCommTraceFileDestroy(SNvCommInterface** iface);
// A write that does not fit behind the position starts again at the ring's
// beginning; one larger than the ring keeps its last ring-size bytes.
NvStatus NvCommTraceFileWrite(SNvCommInterface* iface, const uint8_t* bytes, uint32_t length);
NvStatus NvCommTraceFileRead(SNvCommInterface* iface, uint8_t* buffer, uint32_t size,
                             uint32_t* count);
// Receiver callback: up to 100 bytes of the file to the protocols.
NvStatus NvCommTraceFileReader(SNvCommInterface* iface);
