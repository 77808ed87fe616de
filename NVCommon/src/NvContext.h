// The process-wide table of named pointers through which modules find one
// another ("AGPS", "ROOT", "COMMMGR", "PATH", communication objects).
#pragma once

#include "NvStatus.h"

constexpr int kNvContextEntries = 10;
constexpr int kNvContextKeyMax = 16;  // characters, without the terminator

struct SNvContextEntry {
    char key[20];  // empty: free entry
    void* pointer;
};

// 0; -1 null argument or a key longer than 16 characters; -9 table full.
// An existing key gets the new pointer.
NvStatus NvContextRegister(const char* key, void* pointer);
// 0 with the pointer; -9 key not registered (output untouched); -1 null argument.
NvStatus NvContextGet(const char* key, void** pointer);
// Frees the entry of key while it still holds pointer (a later registration
// of the same key is left alone). 0; -9 when it does not; -1 null argument.
NvStatus NvContextUnregister(const char* key, const void* pointer);
// Tests only: empties the table.
void NvContextTestReset();
