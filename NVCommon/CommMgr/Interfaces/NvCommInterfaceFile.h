// IFILE: output written to a file, by default below the folder that the host
// registered under PATH.
#pragma once

#include "NvCommMgr.h"
#include "NvOsSystemServices.h"

// FILEACCESS values, shared with TRACE.
enum ENvFileAccessCode : uint32_t {
    ENvFileAccessRead = 0,
    ENvFileAccessWrite = 1,   // create or truncate
    ENvFileAccessAppend = 2,
    ENvFileAccessUpdate = 3,  // read and write an existing file
};
extern const SNvLookupEntry ENvFileAccess[];

struct SNvCommFileInterface : SNvCommInterface {
    char path[kNvOsMaxPath + 1];          // FULL-PATH, or PATH + RELATIVE-PATH once opened
    NvOsHandle file;                      // open from open to destroy (none with FLUSH)
    uint32_t sleepTime;                   // SLEEPTIME, ms
    uint32_t fileAccess;                  // FILEACCESS, ENvFileAccessCode
    uint32_t flush;                       // FLUSH: open, write and close for every write
    char relativePath[kNvOsMaxPath + 1];  // RELATIVE-PATH
};

extern const SNvCommInterfaceType NvCommFileType;

NvStatus NvCommFileInit(SNvCommInterface* iface, void* context);
NvStatus NvCommFileOpen(SNvCommInterface* iface);
NvStatus NvCommFileDestroy(SNvCommInterface** iface);
NvStatus NvCommFileWrite(SNvCommInterface* iface, const uint8_t* bytes, uint32_t length);
NvStatus NvCommFileRead(SNvCommInterface* iface, uint8_t* buffer, uint32_t size, uint32_t* count);

// Shared with TRACE: the stream mode of an access code, and the creation of
// every folder of a path that a separator follows (existing ones are fine).
const char* NvCommFileMode(uint32_t access);
NvStatus NvCommFileMakeFolders(const char* path);
// The FILEACCESS name of a code as a text variant; -9 for an unknown code.
NvStatus NvCommFileAccessName(uint32_t code, SNvVariant* out);
