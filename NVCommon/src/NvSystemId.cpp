/*
 * Reads the system id from a text file whose path can be set at run time. The path is shared state
 * behind a lock: setting stores it, and each read works on its own copy. With no path set, or when
 * that file does not open, NVSYS.ID is tried instead.
 */
#include <atomic>
#include <cstring>
#include <mutex>

#include "NvFile.h"
#include "NvLog.h"

namespace {

std::mutex gPathLock;
char gSystemIdPath[NV_MAX_PATH + 1];

}  // namespace

NvStatus NvSystemIdSetPath(const char* path) {
    if (path == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "aPath");
        return ENvInvalidArgument;
    }
    {
        std::lock_guard<std::mutex> guard(gPathLock);
        std::strncpy(gSystemIdPath, path, NV_MAX_PATH);
        // strncpy writes no terminator when the path fills the limit.
        gSystemIdPath[NV_MAX_PATH] = '\0';
    }
    NvLogPrint(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "Set system id file to %s", path);
    NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "alr,%s", path);
    return ENvOk;
}

NvStatus NvSystemIdGet(char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "aBuffer");
        return ENvInvalidArgument;
    }
    // Clearing the whole buffer and reading at most size - 1 characters keeps the text terminated.
    // A read that yields nothing still returns ENvOk, with an empty text.
    std::memset(buffer, 0, size);
    char path[NV_MAX_PATH + 1];
    {
        // Copying under the lock lets the file access run without holding it.
        std::lock_guard<std::mutex> guard(gPathLock);
        std::memcpy(path, gSystemIdPath, sizeof path);
    }
    NvFile file = 0;
    NvStatus status =
        path[0] != '\0' ? NvFileOpen(path, &file, NV_FILE_TEXT, NV_FILE_READ) : ENvFileOpen;
    if (status != ENvOk) {
        status = NvFileOpen("NVSYS.ID", &file, NV_FILE_TEXT, NV_FILE_READ);
        if (status != ENvOk) return status;
    }
    if (NvFileRead(buffer, 1, size - 1, file) > 0) {
        NvLogPrint(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "System id = '%s'", buffer);
        NvLogTrace(NVLOG_DEBUG1, NVLOG_MODULE_UTIL, __func__, "als,%s", buffer);
    }
    NvFileClose(&file);
    return ENvOk;
}
