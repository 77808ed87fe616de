// Helpers shared by the aiding file units (not exported).
#pragma once

#include <cstdint>

#include "NvBinaryDataFile.h"
#include "NvTime.h"

namespace nv_aiding {

// Closes a container, logging a failure with its text; a saved container
// takes its place at the close, so the close's status is the save's.
NvStatus CloseLogged(SNvBinaryDataFile* file, const char* function);

// Reads exactly size bytes of a record; false when the file holds fewer.
bool ReadExact(SNvBinaryDataFile* file, uint8_t* buffer, uint32_t size);
bool WriteExact(SNvBinaryDataFile* file, const uint8_t* buffer, uint32_t size);

// True when the container's kind is the four characters expected.
bool KindIs(const SNvBinaryDataFile* file, const char* kind);

// Whether time is later than base (week, seconds, 0 ns) plus seconds.
bool IsLaterThan(const SNvGpsTime& time, uint16_t baseWeek, uint32_t baseSeconds, int64_t seconds);
// |time - base| in nanoseconds, base at 0 ns.
int64_t AbsDiffNanoseconds(const SNvGpsTime& time, uint16_t baseWeek, uint32_t baseSeconds);
// Week first, then seconds.
bool IsEarlier(uint16_t weekA, uint32_t secondsA, uint16_t weekB, uint32_t secondsB);

// One aiding kind's load (or save) functions, one per file format.
template <typename Record>
struct FileFormats {
    NvStatus (*nv)(Record*, const char*);
    NvStatus (*raw)(Record*, const char*);
    NvStatus (*text)(Record*, const char*);
};

// Runs the function of the format asked for; an unknown format is refused.
template <typename Record>
NvStatus ByFormat(const FileFormats<Record>& formats, uint32_t format, Record* record,
                  const char* path) {
    switch (format) {
        case ENvAidingFileFormatNv:
            return formats.nv(record, path);
        case ENvAidingFileFormatRaw:
            return formats.raw(record, path);
        case ENvAidingFileFormatText:
            return formats.text(record, path);
        default:
            return ENvInvalidArgument;
    }
}

constexpr uint32_t SvBit(uint32_t sv) {
    return 1u << (sv - 1);
}  // sv 1..32 only

}  // namespace nv_aiding
