/*
 * Shared steps for the aiding units: closing a container with its failure logged, all-or-nothing
 * block transfers, a check of the container kind, and GPS time comparison. IsLaterThan and
 * AbsDiffNanoseconds both go through one signed difference, which is clamped in seconds before it
 * is scaled to nanoseconds, so that weeks lying far apart do not overflow the product.
 */
#include "NvAidingFileInternal.h"

#include <cstdint>
#include <cstring>

#include "NvLog.h"

namespace nv_aiding {

NvStatus CloseLogged(SNvBinaryDataFile* file, const char* function) {
    const NvStatus status = NvBinaryDataFileClose(file);
    if (status < 0) NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, function, "%s", NvErrorName(status));
    return status;
}

bool ReadExact(SNvBinaryDataFile* file, uint8_t* buffer, uint32_t size) {
    return NvBinaryDataFileReadBlock(file, buffer, size) == size;
}

bool WriteExact(SNvBinaryDataFile* file, const uint8_t* buffer, uint32_t size) {
    return NvBinaryDataFileWriteBlock(file, buffer, size) == size;
}

bool KindIs(const SNvBinaryDataFile* file, const char* kind) {
    return std::memcmp(file->kind, kind, 4) == 0;
}

namespace {
// Weeks from a file can lie tens of thousands apart, past what nanoseconds
// hold in 64 bits; such a gap is held far beyond any 32-bit age or limit.
int64_t DiffNanoseconds(const SNvGpsTime& time, uint16_t baseWeek, uint32_t baseSeconds) {
    // One second below the largest whole count, giving 9223372035, so that adding a nanoseconds
    // part of less than one second still fits; a gap of about 15,250 weeks reaches it.
    constexpr int64_t kMaxSeconds = INT64_MAX / 1000000000 - 1;
    int64_t seconds = (static_cast<int64_t>(time.week) - baseWeek) * 604800 +
                      (static_cast<int64_t>(time.seconds) - baseSeconds);
    if (seconds > kMaxSeconds) seconds = kMaxSeconds;
    if (seconds < -kMaxSeconds) seconds = -kMaxSeconds;
    return seconds * 1000000000 + time.nanoseconds;
}
}  // namespace

bool IsLaterThan(const SNvGpsTime& time, uint16_t baseWeek, uint32_t baseSeconds, int64_t seconds) {
    // Strict comparison: a time exactly at the limit is not later.
    return DiffNanoseconds(time, baseWeek, baseSeconds) > seconds * 1000000000;
}

int64_t AbsDiffNanoseconds(const SNvGpsTime& time, uint16_t baseWeek, uint32_t baseSeconds) {
    const int64_t d = DiffNanoseconds(time, baseWeek, baseSeconds);
    return d < 0 ? -d : d;
}

bool IsEarlier(uint16_t weekA, uint32_t secondsA, uint16_t weekB, uint32_t secondsB) {
    return weekA != weekB ? weekA < weekB : secondsA < secondsB;
}

}  // namespace nv_aiding
