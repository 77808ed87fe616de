/*
 * Turns a property tree, or the part under subpath, into XML in a temporary heap buffer and hands
 * the finished text to a whole-file write. A failed allocation and a failed serialisation share
 * one exit, so the target file is touched only once the complete text exists. The buffer belongs
 * to this call and is freed on each path out.
 */
#include "NvLog.h"
#include "NvMemory.h"
#include "NvOsSystemServices.h"
#include "NvProperties.h"

namespace {

constexpr const char* kUnit = "NVCommon/src/NvProperties";
constexpr int kLineSaveBuffer = 686;  // the line its failure lines have always carried

}  // namespace

// Both subpath and path must be non-null, even when serialiseOnly is set and path goes unused. The
// result is the status of the last step that ran.
NvStatus NvPropertySave(const SNvProperty* table, const char* subpath, uint32_t serialiseOnly,
                        const char* path, uint32_t bufferSize, void* owner) {
    if (table == nullptr || subpath == nullptr || path == nullptr || owner == nullptr) {
        return ENvInvalidArgument;
    }
    char* buffer = nullptr;
    uint32_t length = 0;
    NvStatus status = NvMemoryAllocate(reinterpret_cast<void**>(&buffer), bufferSize,
                                       "PropertySave", "temp", kUnit, __LINE__);
    if (status < 0) {
        NvLogPrint(2, 0, "NvPropertySave", "%s (%ld) [%s:%d]", NvErrorName(status),
                   static_cast<long>(status), kUnit, kLineSaveBuffer);
    } else {
        status = NvPropertySerialize(table, subpath, 0, buffer, bufferSize, &length, owner);
    }
    if (status < 0) {
        NvLogPrint(2, 0, "NvPropertySave", "failed to NvPropertySerialize");
        NvLogTrace(2, 0, "NvPropertySave", "alc");
        // After a failed allocation the buffer may still be null, hence the test.
        if (buffer != nullptr) NvMemoryFree(reinterpret_cast<void**>(&buffer), kUnit, __LINE__);
        return status;
    }
    // Success here shows that the text fits in bufferSize.
    if (serialiseOnly != 0) {
        NvMemoryFree(reinterpret_cast<void**>(&buffer), kUnit, __LINE__);
        return status;
    }
    // Whole or not at all: a save cut short (a lost process, a lost
    // supply) leaves the file as it was.
    status = NvOsFileWriteWhole(path, buffer, length);
    NvMemoryFree(reinterpret_cast<void**>(&buffer), kUnit, __LINE__);
    if (status == ENvFileOpen) {
        NvLogPrint(2, 0, "NvPropertySave", "Could not open file \"%s\"", path);
        NvLogTrace(2, 0, "NvPropertySave", "alb,%s", path);
    } else if (status < 0) {
        NvLogPrint(2, 0, "NvPropertySave", "Could not write in to file \"%s\"", path);
        NvLogTrace(2, 0, "NvPropertySave", "ala,%s", path);
    }
    return status;
}
