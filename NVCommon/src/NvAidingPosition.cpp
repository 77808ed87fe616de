/*
 * Writes a position to a "GPOS" container as three 32-bit integers. Save checks its arguments and
 * picks a function by format; only the NV binary one writes, by opening the container, handing it
 * to NvAidingPositionWriteBody and closing it. The raw and text functions log and refuse.
 */
#include "NvAidingPosition.h"

#include <cmath>
#include <cstdint>

#include "NvAidingFileInternal.h"
#include "NvLog.h"

using namespace nv_aiding;

namespace {

// Truncation toward zero; values outside 32 bits (and NaN) would make the
// conversion undefined, so they are held at the nearest end (NaN as 0).
int32_t TruncateToInt32(double value) {
    // Tested first because NaN fails both comparisons below and would otherwise reach the cast.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

// Encodes all three values into one buffer and writes it in a single call. The fraction is dropped
// toward zero, so -12.9 is stored as -12, whose bits are 0xFFFFFFF4. The cast to unsigned keeps
// the two's complement pattern. A null argument gives 0 bytes, which a caller expecting 12 sees as
// a failed write.
int32_t NvAidingPositionWriteBody(SNvBinaryDataFile* file, const double* position) {
    if (file == nullptr || position == nullptr) return 0;
    uint8_t body[12];
    int32_t cursor = 0;
    for (int i = 0; i < 3; ++i) {
        NvBinaryBufPutU32(body, &cursor, static_cast<uint32_t>(TruncateToInt32(position[i])),
                          &file->littleEndian);
    }
    return static_cast<int32_t>(NvBinaryDataFileWriteBlock(file, body, sizeof body));
}

NvStatus NvAidingPositionSave(const double* position, const char* path, uint32_t format,
                              uint32_t /*flag*/) {
    if (position == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "pData");
        return ENvInvalidArgument;
    }
    if (path == nullptr) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "aFileName");
        return ENvInvalidArgument;
    }
    // Entries stand in the order NV, raw, text that ByFormat relies on.
    static const nv_aiding::FileFormats<const double> kFormats = {
        NvAidingPositionSaveNvBinary, NvAidingPositionSaveRawBinary, NvAidingPositionSaveText};
    return nv_aiding::ByFormat(kFormats, format, position, path);
}

NvStatus NvAidingPositionSaveRawBinary(const double* /*position*/, const char* /*path*/) {
    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
               "Raw binary format is not supported by this version");
    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "aij");
    return ENvNotSupported;
}

NvStatus NvAidingPositionSaveText(const double* /*position*/, const char* /*path*/) {
    NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__,
               "Text format is not supported by this version");
    NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "ai9");
    return ENvNotSupported;
}

NvStatus NvAidingPositionSaveNvBinary(const double* position, const char* path) {
    if (position == nullptr || path == nullptr) return ENvInvalidArgument;
    SNvBinaryDataFile file{};
    file.littleEndian = 1;
    NvStatus status = NvBinaryDataFileOpen(&file, path, "GPOS", NV_BINARY_MODE_WRITE);
    if (status < 0) {
        NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "Failed opening file \"%s\"", path);
        return status;
    }
    // No early return here: the failure is kept in status so that the close below still runs.
    if (NvAidingPositionWriteBody(&file, position) != 12) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Failed writing to file \"%s\"", path);
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "aic,%s", path);
        status = ENvGeneralFailure;
    }
    const NvStatus closed = NvBinaryDataFileClose(&file);
    if (closed < 0) NvLogPrint(NVLOG_DEBUG3, NVLOG_MODULE_UTIL, __func__, "Failed closing file");
    // A write failure takes precedence over the close result; after a good write, a failed close
    // makes the save fail.
    return status < 0 ? status : closed;
}
