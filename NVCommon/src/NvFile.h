// The engine's files and folders: buffered streams, folder creation along a
// path, copy, existence and size, folder searches, the host program's folder
// and name, and a token reader. Paths are device paths ('\' separated, at
// most 260 characters) that the OS layer maps below the device root.
#pragma once

#include <cstdint>

#include "NvOsTypes.h"
#include "NvStatus.h"

typedef NvOsHandle NvFile;    // 0 = none
typedef NvOsHandle NvSearch;  // 0 = none

constexpr uint32_t NV_MAX_PATH = 260;

enum ENvFileKind : uint32_t { NV_FILE_BINARY = 0, NV_FILE_TEXT = 1 };
enum ENvFileAccess : uint32_t {
    NV_FILE_READ = 0,
    NV_FILE_WRITE = 1,  // create or truncate, a stream
    NV_FILE_APPEND = 2,
    NV_FILE_UPDATE = 3,  // read and update; the file must exist
    // A saved file: its whole content replaces the file at the close, at
    // once, or the old file stays (NvOsFileCreateWhole).
    NV_FILE_SAVE = 4,
};

NvStatus NvFileSetPath(char* buffer, const char* path);
NvStatus NvFileCreateFolder(const char* root, const char* name);
// Creates every folder of the path that is followed by a '\'.
NvStatus NvFileMkDir(const char* path);
NvStatus NvFileOpen(const char* path, NvFile* file, uint32_t kind, uint32_t access);
NvStatus NvFileClose(NvFile* file);
NvStatus NvFileFlush(NvFile file);
uint32_t NvFileRead(void* buffer, uint32_t itemSize, uint32_t itemCount, NvFile file);
uint32_t NvFileWrite(const void* buffer, uint32_t itemSize, uint32_t itemCount, NvFile file);
NvStatus NvFileSkip(NvFile file, uint32_t count, uint32_t origin);
NvStatus NvFileCopy(const char* source, const char* target);
bool NvFileExists(const char* path);
NvStatus NvFileGetSize(const char* path, uint32_t* size);
NvStatus NvFileFindCreate(NvSearch* search, const char* folder, const char* pattern, char* name,
                          uint32_t size);
NvStatus NvFileFindNext(NvSearch search, char* name, uint32_t size);
NvStatus NvFileFindClose(NvSearch* search);
NvStatus NvFileGetModuleFolder(char* buffer, uint32_t size);
NvStatus NvFileGetModuleName(char* buffer, uint32_t size);
// Reads the next token: skips delimiter bytes, then stores bytes up to the
// next delimiter (consumed) or the end of the file. The token is not
// terminated here: pass a cleared buffer. -9 when no byte was stored; -8 when
// the token does not fit in size - 1 bytes (the token is consumed and the
// buffer cleared).
NvStatus NvFileReadToken(NvFile file, char* buffer, uint32_t size, const char* delimiters);

// The system id file.
NvStatus NvSystemIdSetPath(const char* path);
NvStatus NvSystemIdGet(char* buffer, uint32_t size);
