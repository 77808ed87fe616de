/*
 * Checks the arguments of file operations and hands the work to the OS layer, whose results go
 * back to the caller unchanged. Most refusals are logged and return ENvInvalidArgument before the
 * OS layer is reached. Two functions do more than check: one walks a path and creates its folders
 * one level at a time, the other reads a file byte by byte and cuts out a token. No state is kept
 * here between calls; a stream or search lives in the handle the caller holds.
 */
#include "NvFile.h"

#include <cstring>

#include "NvLog.h"
#include "NvOsSystemServices.h"
#include "NvString.h"

namespace {

bool Empty(const char* text) {
    return text == nullptr || text[0] == '\0';
}

// Logs the argument's name under the calling function's name, which is why callers pass __func__.
// Callers also use it for empty strings, zero sizes and zero handles, so the status does not tell
// these from null.
NvStatus NullArgument(const char* function, const char* name) {
    NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, function, "%s", name);
    return ENvInvalidArgument;
}

}  // namespace

NvStatus NvFileSetPath(char* buffer, const char* path) {
    if (buffer == nullptr) return NullArgument(__func__, "aBuffer");
    if (path == nullptr) return NullArgument(__func__, "aPath");
    // The buffer needs room for NV_MAX_PATH bytes however short the path is, because strncpy fills
    // the remainder with zeros.
    std::strncpy(buffer, path, NV_MAX_PATH);
    return ENvOk;
}

// Only name is checked; root goes to the OS layer as it is, and NvFileMkDir can pass an empty one.
NvStatus NvFileCreateFolder(const char* root, const char* name) {
    if (name == nullptr) return NullArgument(__func__, "aPath");
    if (name[0] == '\0') {
        NvLogPrint(NVLOG_WARNING, NVLOG_MODULE_UTIL, __func__,
                   "Bad argument (epmty string as file name)");
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_UTIL, __func__, "acd");
        return ENvInvalidArgument;
    }
    if (std::strlen(name) > NV_MAX_PATH) {
        NvLogPrint(NVLOG_WARNING, NVLOG_MODULE_UTIL, __func__, "Bad argument (file name too long)");
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_UTIL, __func__, "acc");
        return ENvInvalidArgument;
    }
    return NvOsFolderCreate(root, name);
}

NvStatus NvFileMkDir(const char* path) {
    if (path == nullptr) return NullArgument(__func__, "aPath");
    const size_t length = std::strlen(path);
    if (length == 0) {
        NvLogPrint(NVLOG_WARNING, NVLOG_MODULE_UTIL, __func__,
                   "Bad argument (epmty string as file name)");
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_UTIL, __func__, "acb");
        return ENvInvalidArgument;
    }
    if (length > NV_MAX_PATH) {
        NvLogPrint(NVLOG_WARNING, NVLOG_MODULE_UTIL, __func__, "Bad argument (file name too long)");
        NvLogTrace(NVLOG_WARNING, NVLOG_MODULE_UTIL, __func__, "aca");
        return ENvInvalidArgument;
    }
    // Room for the longest accepted path and its terminator. A copy is needed because the walk
    // below writes into the text.
    char copy[NV_MAX_PATH + 1];
    std::memcpy(copy, path, length + 1);
    char* firstSeparator = std::strchr(copy, '\\');
    // Without a separator there is no folder to create, which counts as success.
    if (firstSeparator == nullptr) return ENvOk;
    *firstSeparator = '\0';
    const char* root = copy;  // text before the first '\' (may be empty)
    char* rest = firstSeparator + 1;
    NvStatus status = ENvOk;
    // Each separator is replaced by a terminator for one call, so rest names a longer folder chain
    // every time. For D:\a\b\file the root is D: and the calls get a, then a\b; file is left out
    // because no separator follows it. A leading or doubled separator triggers no call of its own.
    for (char* p = rest; *p != '\0'; ++p) {
        if (*p != '\\' || p == rest || p[-1] == '\\')
            continue;  // a separator that ends a non-empty stretch
        *p = '\0';
        status = NvFileCreateFolder(root, rest);
        *p = '\\';
        // Status -36 does not stop the walk, so deeper folders are still tried. It is returned if
        // the last folder gave it.
        if (status != ENvOk && status != -36) return status;
    }
    return status;
}

NvStatus NvFileOpen(const char* path, NvFile* file, uint32_t kind, uint32_t access) {
    if (Empty(path)) return NullArgument(__func__, "aPath");
    if (file == nullptr) return NullArgument(__func__, "aFile");
    if (kind > NV_FILE_TEXT || access > NV_FILE_SAVE) return ENvInvalidArgument;
    *file = 0;
    // Has to return before the mode is built: kAccess has entries for the values 0 to 3 only. The
    // kind plays no part in this case.
    if (access == NV_FILE_SAVE) return NvOsFileCreateWhole(path, file);
    static constexpr char kAccess[4] = {'r', 'w', 'a', 'r'};
    // Builds an fopen-style mode: binary update gives rb+, text read gives rt. Without the plus
    // sign the third character already ends the string.
    char mode[4] = {kAccess[access], kind == NV_FILE_BINARY ? 'b' : 't',
                    access == NV_FILE_UPDATE ? '+' : '\0', '\0'};
    *file = 0;
    return NvOsFileOpen(path, file, mode);
}

NvStatus NvFileClose(NvFile* file) {
    if (file == nullptr || *file == 0) return NullArgument(__func__, "aFile");
    return NvOsFileClose(file);
}

NvStatus NvFileFlush(NvFile file) {
    if (file == 0) return NullArgument(__func__, "aFile");
    return NvOsFileFlush(file);
}

// The result is an item count, not a status, so a bad argument shows up as 0 and is not logged.
uint32_t NvFileRead(void* buffer, uint32_t itemSize, uint32_t itemCount, NvFile file) {
    if (buffer == nullptr || itemSize == 0 || itemCount == 0 || file == 0) return 0;
    return NvOsFileRead(buffer, itemSize, itemCount, file);
}

uint32_t NvFileWrite(const void* buffer, uint32_t itemSize, uint32_t itemCount, NvFile file) {
    if (buffer == nullptr || itemSize == 0 || itemCount == 0 || file == 0) return 0;
    return NvOsFileWrite(buffer, itemSize, itemCount, file);
}

NvStatus NvFileSkip(NvFile file, uint32_t count, uint32_t origin) {
    if (file == 0) return NullArgument(__func__, "aFile");
    return NvOsFileSkip(file, count, origin);
}

NvStatus NvFileCopy(const char* source, const char* target) {
    if (source == nullptr) return NullArgument(__func__, "aSourcePath");
    if (target == nullptr) return NullArgument(__func__, "aTargetPath");
    if (NvStringLength(source) == 0) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "NvStringLength(aSourcePath) != 0");
        return ENvInvalidArgument;
    }
    if (NvStringLength(target) == 0) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "NvStringLength(aTargetPath) != 0");
        return ENvInvalidArgument;
    }
    // A result of 0 from NvStringEqual refuses the copy; as in the two checks above, the log text
    // is the condition that had to hold.
    if (NvStringEqual(target, source, 0) == 0) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__,
                   "NvStringEqual(aTargetPath, aSourcePath, 0)");
        return ENvInvalidArgument;
    }
    return NvOsFileCopy(source, target);
}

bool NvFileExists(const char* path) {
    if (Empty(path)) return false;
    return NvOsFileExists(path);
}

NvStatus NvFileGetSize(const char* path, uint32_t* size) {
    if (path == nullptr) return NullArgument(__func__, "aPath");
    if (size == nullptr) return NullArgument(__func__, "aSize");
    // An empty path gets a different status from a null one and is not logged.
    if (path[0] == '\0') return ENvGeneralFailure;
    return NvOsFileSize(path, size);
}

NvStatus NvFileFindCreate(NvSearch* search, const char* folder, const char* pattern, char* name,
                          uint32_t size) {
    if (search == nullptr) return NullArgument(__func__, "aSearch");
    if (folder == nullptr) return NullArgument(__func__, "aFolder");
    // The pattern may not be empty, whereas an empty folder is passed on.
    if (Empty(pattern)) return NullArgument(__func__, "aFindPattern");
    if (name == nullptr || size == 0) return NullArgument(__func__, "aFileName");
    return NvOsFindFirst(search, folder, pattern, name, size);
}

NvStatus NvFileFindNext(NvSearch search, char* name, uint32_t size) {
    if (search == 0) return NullArgument(__func__, "aSearch");
    if (name == nullptr || size == 0) return NullArgument(__func__, "aFileName");
    return NvOsFindNext(search, name, size);
}

NvStatus NvFileFindClose(NvSearch* search) {
    if (search == nullptr) return NullArgument(__func__, "aSearch");
    return NvOsFindClose(search);
}

NvStatus NvFileGetModuleFolder(char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return NullArgument(__func__, "aBuffer");
    return NvOsModuleFolder(buffer, size);
}

NvStatus NvFileGetModuleName(char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return NullArgument(__func__, "aBuffer");
    return NvOsModuleName(buffer, size);
}

// Reads one byte per call so that the stream stops right behind the delimiter and the next call
// can carry on from there. A token that ends with the file instead of a delimiter is still
// returned as ENvOk.
NvStatus NvFileReadToken(NvFile file, char* buffer, uint32_t size, const char* delimiters) {
    if (file == 0) return NullArgument(__func__, "aFile");
    if (buffer == nullptr || size == 0) return NullArgument(__func__, "aBuffer");
    if (delimiters == nullptr) return NullArgument(__func__, "aDelimiters");
    uint32_t stored = 0;
    bool tooLong = false;
    char c;
    while (NvOsFileRead(&c, 1, 1, file) == 1) {
        // strchr also finds the terminator of the delimiter list, so without the first test a zero
        // byte in the file would count as a delimiter. As it is, it becomes part of the token.
        const bool isDelimiter = c != '\0' && std::strchr(delimiters, c) != nullptr;
        if (isDelimiter) {
            // tooLong matters when size is 1: nothing can be stored, yet a token has begun and its
            // delimiter must end it.
            if (stored == 0 && !tooLong) continue;  // leading delimiters
            break;
        }
        // The buffer keeps its last byte for the caller's terminator.
        if (stored + 1 < size) {
            buffer[stored++] = c;
        } else {
            // Keep reading so that the rest of the token is consumed. With size 4 and the token
            // abcd, abc is stored, d sets the flag, and the next call starts at the following
            // token.
            tooLong = true;
        }
    }
    if (tooLong) {
        std::memset(buffer, 0, stored);
        return ENvOutOfBounds;
    }
    return stored == 0 ? ENvDataNotFound : ENvOk;
}
