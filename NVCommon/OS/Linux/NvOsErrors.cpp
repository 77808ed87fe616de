// Platform errors and their engine statuses.
#include <cerrno>

#include "NvOsSystemServices.h"

namespace {

// Keeps one last platform error per thread and translates it to an engine status. Failing calls
// store a platform number directly or from errno, and NvOsLastError reads it back in both forms.
// It must be read on the thread that failed, before another call there replaces it.
thread_local uint32_t tLastError = 0;

}  // namespace

NvStatus NvOsMapPlatformError(uint32_t platform_error) {
    switch (platform_error) {
        case 0:
            return ENvOk;
        case 1:
            return ENvNotSupported;
        // Several errors can share a status: 2 and 3 both give ENvFileNotFound, so only the
        // platform number tells them apart.
        case 2:
        case 3:
            return ENvFileNotFound;
        case 5:
            return ENvPermissionDenied;
        case 6:
        case 123:
            return ENvInvalidData;
        case 8:
            return ENvNoMemory;
        case 18:
            return ENvNoMoreFiles;
        case 55:
            return ENvInvalidPort;
        case 87:
            return ENvInvalidArgument;
        case 183:
            return -36;  // already exists (a code without a name)
        case 288:
            return ENvNotOwner;
        case 12110:
            return ENvBusy;
        default:
            return ENvGeneralFailure;
    }
}

NvStatus NvOsLastError(uint32_t* platform_error) {
    // Reading does not clear the error, and with none stored the result is ENvOk.
    if (platform_error) *platform_error = tLastError;
    return NvOsMapPlatformError(tLastError);
}

void NvOsSetLastError(uint32_t platform_error) {
    tLastError = platform_error;
}

// Takes errno as a parameter, so the caller can save it before cleanup calls change it.
void NvOsSetLastErrno(int errno_value) {
    uint32_t error;
    switch (errno_value) {
        case 0:
            error = ENvOsErrorSuccess;
            break;
        case ENOENT:
            error = ENvOsErrorFileNotFound;
            break;
        case ENOTDIR:
            error = ENvOsErrorPathNotFound;
            break;
        case EACCES:
        case EPERM:
        case EROFS:
            error = ENvOsErrorAccessDenied;
            break;
        case EBADF:
            error = ENvOsErrorInvalidHandle;
            break;
        case ENAMETOOLONG:
        case EILSEQ:
            error = ENvOsErrorInvalidName;
            break;
        case ENOMEM:
            error = ENvOsErrorNotEnoughMemory;
            break;
        case ENODEV:
        case ENXIO:
            error = ENvOsErrorDeviceNotAvailable;
            break;
        case EINVAL:
            error = ENvOsErrorInvalidParameter;
            break;
        case EEXIST:
            error = ENvOsErrorAlreadyExists;
            break;
        case ENOSYS:
            error = ENvOsErrorInvalidFunction;
            break;
        // Any errno not listed, such as EIO, becomes the general error, so a failure is not stored
        // as success.
        default:
            error = ENvOsErrorGeneral;
            break;
    }
    tLastError = error;
}
