// IFILE: output written to a file, by default below the folder that the host
// registered under PATH.
#pragma once

#include "NvCommMgr.h"
#include "NvFile.h"
#include "NvOsSystemServices.h"

// FILEACCESS names of the file access codes (NV_FILE_READ ...), shared with TRACE.
extern const SNvLookupEntry NvCommFileAccessTable[];

struct SNvCommFileInterface : SNvCommInterface {
    char path[kNvOsMaxPath + 1];          // FULL-PATH, or PATH + RELATIVE-PATH once opened
    NvFile file;                          // open from open to destroy (none with FLUSH)
    uint32_t sleepTime;                   // SLEEPTIME, ms
    uint32_t fileAccess;                  // FILEACCESS, NV_FILE_READ .. NV_FILE_UPDATE
    uint32_t flush;                       // FLUSH: open, write and close for every write
    char relativePath[kNvOsMaxPath + 1];  // RELATIVE-PATH
};

extern const SNvCommInterfaceType NvCommFileType;

NvStatus NvCommFileInit(SNvCommInterface* iface, void* context);
NvStatus NvCommFileOpen(SNvCommInterface* iface);
NvStatus NvCommFileDestroy(SNvCommInterface** iface);
NvStatus NvCommFileWrite(SNvCommInterface* iface, const uint8_t* bytes, uint32_t length);
NvStatus NvCommFileRead(SNvCommInterface* iface, uint8_t* buffer, uint32_t size, uint32_t* count);

// The FILEACCESS name of a code as a text variant; -9 for an unknown code.
NvStatus NvCommFileAccessName(uint32_t code, SNvVariant* out);
