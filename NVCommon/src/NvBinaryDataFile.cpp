#include "NvBinaryDataFile.h"

#include <cstdio>
#include <cstring>

#include "NvByteOrder.h"
#include "NvFile.h"
#include "NvLog.h"
#include "NvOsSystemServices.h"

namespace {

uint16_t Swap16(uint16_t v) {
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}
uint32_t Swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
void SetU16BE(uint8_t* b, uint16_t v) {
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
}
void SetU32BE(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
bool BigEndianBody(const int32_t* littleEndian) {
    return littleEndian != nullptr && *littleEndian == 0;
}

}  // namespace

// ---- header ---------------------------------------------------------------

int32_t NvBinaryHeaderBuild(uint8_t* header, const SNvBinaryDataFile* record) {
    if (header == nullptr || record == nullptr) return 0;
    header[0] = 'N';
    header[1] = 'V';
    header[2] = record->littleEndian ? 'L' : 'B';
    header[3] = 'E';
    std::memcpy(header + 4, record->kind, 4);
    // Three digits with leading zeros; the field has no room for more.
    const unsigned version = record->version % 1000u;
    header[8] = static_cast<uint8_t>('0' + version / 100);
    header[9] = static_cast<uint8_t>('0' + version / 10 % 10);
    header[10] = static_cast<uint8_t>('0' + version % 10);
    std::memset(header + 11, 0, 4);
    header[15] = 0x1A;
    return static_cast<int32_t>(NV_BINARY_HEADER_SIZE);
}

int32_t NvBinaryHeaderParse(const uint8_t* header, SNvBinaryDataFile* record) {
    if (header == nullptr || record == nullptr) return 0;
    if (header[0] != 'N' || header[1] != 'V') return 0;
    if (header[2] == 'L' && header[3] == 'E') {
        record->littleEndian = 1;
    } else if (header[2] == 'B' && header[3] == 'E') {
        record->littleEndian = 0;
    } else {
        return 0;
    }
    std::memcpy(record->kind, header + 4, 4);
    // No digit check: whatever the three bytes are, they count as digits.
    const int version = (header[8] - '0') * 100 + (header[9] - '0') * 10 + (header[10] - '0');
    record->version = static_cast<uint16_t>(version);
    return static_cast<int32_t>(NV_BINARY_HEADER_SIZE);
}

int32_t NvBinaryDataFileWriteHeader(NvFile file, SNvBinaryDataFile* record) {
    uint8_t header[NV_BINARY_HEADER_SIZE];
    if (file == 0 || NvBinaryHeaderBuild(header, record) == 0) return 0;
    return NvFileWrite(header, 1, NV_BINARY_HEADER_SIZE, file) == NV_BINARY_HEADER_SIZE
               ? static_cast<int32_t>(NV_BINARY_HEADER_SIZE)
               : 0;
}

int32_t NvBinaryDataFileReadHeader(NvFile file, SNvBinaryDataFile* record) {
    uint8_t header[NV_BINARY_HEADER_SIZE];
    if (file == 0 || record == nullptr) return 0;
    if (NvFileRead(header, 1, NV_BINARY_HEADER_SIZE, file) != NV_BINARY_HEADER_SIZE) return 0;
    return NvBinaryHeaderParse(header, record);
}

// ---- container files ------------------------------------------------------

NvStatus NvBinaryDataFileOpen(SNvBinaryDataFile* record, const char* path, const char* kind,
                              uint32_t mode) {
    if (record == nullptr) return ENvInvalidArgument;
    record->file = 0;
    record->open = 0;
    if (path == nullptr || path[0] == '\0') return ENvInvalidArgument;

    NvStatus status = ENvOk;
    if (mode == NV_BINARY_MODE_READ) {
        // A reader accepts a container of any kind; the kind loaders compare it.
        status = NvFileOpen(path, &record->file, NV_FILE_BINARY, NV_FILE_READ);
        if (record->file == 0) return status < 0 ? NvOsLastError(nullptr) : ENvGeneralFailure;
        if (NvBinaryDataFileReadHeader(record->file, record) !=
            static_cast<int32_t>(NV_BINARY_HEADER_SIZE)) {
            NvBinaryDataFileClose(record);
            return ENvBadConfiguration;
        }
    } else if (mode == NV_BINARY_MODE_WRITE) {
        if (kind == nullptr) return ENvInvalidArgument;
        std::memset(record->kind, ' ', 4);
        std::memcpy(record->kind, kind, strnlen(kind, 4));
        record->version = 1;
        status = NvFileOpen(path, &record->file, NV_FILE_BINARY, NV_FILE_SAVE);
        if (record->file == 0) return status < 0 ? NvOsLastError(nullptr) : ENvGeneralFailure;
        if (NvBinaryDataFileWriteHeader(record->file, record) !=
            static_cast<int32_t>(NV_BINARY_HEADER_SIZE)) {
            NvBinaryDataFileClose(record);
            return ENvBadConfiguration;
        }
    } else {
        NvLogPrint(NVLOG_FATAL, NVLOG_MODULE_UTIL, __func__, "Invalid mode");
        NvLogTrace(NVLOG_FATAL, NVLOG_MODULE_UTIL, __func__, "agr");
        return ENvBadConfiguration;
    }
    record->open = 1;
    return status;
}

NvStatus NvBinaryDataFileClose(SNvBinaryDataFile* record) {
    if (record == nullptr) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Invalid pointer (NULL)");
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "agp");
        return ENvInvalidArgument;
    }
    NvStatus status = ENvOk;
    if (record->file != 0) status = NvFileClose(&record->file);
    record->file = 0;
    record->open = 0;
    return status;
}

NvStatus NvBinaryDataFileReadByte(SNvBinaryDataFile* record, uint8_t* out) {
    if (record == nullptr) return ENvInvalidArgument;
    if (record->open == 0 || record->file == 0 || out == nullptr) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Invalid pointer (NULL)");
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "agj");
        return ENvInvalidArgument;
    }
    return NvFileRead(out, 1, 1, record->file) == 1 ? ENvOk : ENvEndOfFile;
}

NvStatus NvBinaryDataFileWriteByte(SNvBinaryDataFile* record, const uint8_t* value) {
    if (record == nullptr || record->open == 0 || record->file == 0 || value == nullptr) {
        NvLogPrint(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "Invalid pointer (NULL)");
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_UTIL, __func__, "agi");
        return ENvInvalidArgument;
    }
    return NvFileWrite(value, 1, 1, record->file) == 1 ? ENvOk : ENvEndOfFile;
}

uint32_t NvBinaryDataFileReadBlock(SNvBinaryDataFile* record, uint8_t* buffer, uint32_t size) {
    if (record == nullptr || record->open == 0 || record->file == 0 || buffer == nullptr) return 0;
    return NvFileRead(buffer, 1, size, record->file);
}

uint32_t NvBinaryDataFileWriteBlock(SNvBinaryDataFile* record, const uint8_t* buffer,
                                    uint32_t size) {
    if (record == nullptr || record->open == 0 || record->file == 0 || buffer == nullptr) return 0;
    return NvFileWrite(buffer, 1, size, record->file);
}

NvStatus NvBinaryDataBufOpen(SNvBinaryDataFile* record, const uint8_t* buffer,
                             int32_t* headerLength) {
    if (record == nullptr || buffer == nullptr || headerLength == nullptr)
        return ENvInvalidArgument;
    record->file = 0;
    *headerLength = NvBinaryHeaderParse(buffer, record);
    record->open = *headerLength != 0 ? 1 : 0;
    return record->open ? ENvOk : ENvBadConfiguration;
}

int32_t NvTimeReadBinary(SNvBinaryDataFile* record, SNvGpsTime* out, void* /*context*/) {
    if (record == nullptr || out == nullptr || record->file == 0) return 0;
    uint8_t bytes[10];
    const uint32_t n = NvFileRead(bytes, 1, sizeof bytes, record->file);
    if (n != sizeof bytes) return static_cast<int32_t>(n);
    int32_t cursor = 0;
    NvBinaryBufGetGpsTime(bytes, &cursor, &record->littleEndian, out);
    return static_cast<int32_t>(n);
}

// ---- primitives on open files ---------------------------------------------

int32_t NvBinaryFileReadU8(NvFile file, uint8_t* out) {
    if (file == 0 || out == nullptr) return 0;
    return static_cast<int32_t>(NvFileRead(out, 1, 1, file));
}

int32_t NvBinaryFileReadU16LE(NvFile file, uint16_t* out) {
    uint8_t b[2];
    if (file == 0 || out == nullptr) return 0;
    const uint32_t n = NvFileRead(b, 1, 2, file);
    if (n == 2) *out = NvGetLe16(b);
    return static_cast<int32_t>(n);
}

int32_t NvBinaryFileReadU32LE(NvFile file, uint32_t* out) {
    uint8_t b[4];
    if (file == 0 || out == nullptr) return 0;
    const uint32_t n = NvFileRead(b, 1, 4, file);
    if (n == 4) *out = NvGetLe32(b);
    return static_cast<int32_t>(n);
}

int32_t NvBinaryFileReadU16(NvFile file, uint16_t* out, const int32_t* littleEndian) {
    if (out == nullptr || littleEndian == nullptr) return 0;
    uint16_t v = 0;
    const int32_t n = NvBinaryFileReadU16LE(file, &v);
    if (n == 2) *out = *littleEndian ? v : Swap16(v);
    return n;
}

int32_t NvBinaryFileReadU32(NvFile file, uint32_t* out, const int32_t* littleEndian) {
    if (out == nullptr || littleEndian == nullptr) return 0;
    uint32_t v = 0;
    const int32_t n = NvBinaryFileReadU32LE(file, &v);
    if (n == 4) *out = *littleEndian ? v : Swap32(v);
    return n;
}

int32_t NvBinaryFileReadU16BE(NvFile file, uint16_t* out) {
    if (out == nullptr) return 0;
    if (file == 0) {
        *out = 0;
        return 0;
    }
    uint8_t b[2];
    const uint32_t n = NvFileRead(b, 1, 2, file);
    if (n == 2) *out = NvBinaryGetU16BE(b);
    return static_cast<int32_t>(n);
}

int32_t NvBinaryFileReadU32BE(NvFile file, uint32_t* out) {
    if (out == nullptr) return 0;
    if (file == 0) {
        *out = 0;
        return 0;
    }
    uint8_t b[4];
    const uint32_t n = NvFileRead(b, 1, 4, file);
    if (n == 4) *out = NvBinaryGetU32BE(b);
    return static_cast<int32_t>(n);
}

int32_t NvBinaryFileWriteU8(NvFile file, const uint8_t* value) {
    if (file == 0 || value == nullptr) return 0;
    return static_cast<int32_t>(NvFileWrite(value, 1, 1, file));
}

int32_t NvBinaryFileWriteU16(NvFile file, const uint16_t* value, const int32_t* littleEndian) {
    if (file == 0 || value == nullptr || littleEndian == nullptr) return 0;
    uint8_t b[2];
    if (*littleEndian)
        NvPutLe16(b, *value);
    else
        SetU16BE(b, *value);
    return static_cast<int32_t>(NvFileWrite(b, 1, 2, file));
}

int32_t NvBinaryFileWriteU32(NvFile file, const uint32_t* value, const int32_t* littleEndian) {
    if (file == 0 || value == nullptr || littleEndian == nullptr) return 0;
    uint8_t b[4];
    if (*littleEndian)
        NvPutLe32(b, *value);
    else
        SetU32BE(b, *value);
    return static_cast<int32_t>(NvFileWrite(b, 1, 4, file));
}

int32_t NvBinaryFileWriteU16BE(NvFile file, const uint16_t* value) {
    if (file == 0) return 0;
    uint8_t b[2];
    SetU16BE(b, value != nullptr ? *value : 0);
    return static_cast<int32_t>(NvFileWrite(b, 1, 2, file));
}

int32_t NvBinaryFileWriteU32BE(NvFile file, const uint32_t* value) {
    if (file == 0) return 0;
    uint8_t b[4];
    SetU32BE(b, value != nullptr ? *value : 0);
    return static_cast<int32_t>(NvFileWrite(b, 1, 4, file));
}

// ---- primitives on memory buffers -----------------------------------------

uint16_t NvBinaryGetU16BE(const uint8_t* bytes) {
    if (bytes == nullptr) return 0;
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

uint32_t NvBinaryGetU32BE(const uint8_t* bytes) {
    if (bytes == nullptr) return 0;
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

uint8_t NvBinaryBufGetU8(const uint8_t* buffer, int32_t* cursor) {
    if (buffer == nullptr || cursor == nullptr) return 0;
    return buffer[(*cursor)++];
}

uint16_t NvBinaryBufGetU16(const uint8_t* buffer, int32_t* cursor, const int32_t* littleEndian) {
    if (buffer == nullptr || cursor == nullptr) return 0;
    const uint8_t* b = buffer + *cursor;
    *cursor += 2;
    return BigEndianBody(littleEndian) ? NvBinaryGetU16BE(b) : NvGetLe16(b);
}

uint32_t NvBinaryBufGetU32(const uint8_t* buffer, int32_t* cursor, const int32_t* littleEndian) {
    if (buffer == nullptr || cursor == nullptr) return 0;
    const uint8_t* b = buffer + *cursor;
    *cursor += 4;
    return BigEndianBody(littleEndian) ? NvBinaryGetU32BE(b) : NvGetLe32(b);
}

uint16_t NvBinaryBufGetU16BE(const uint8_t* buffer, int32_t* cursor) {
    if (buffer == nullptr || cursor == nullptr) return 0;
    const uint16_t v = NvBinaryGetU16BE(buffer + *cursor);
    *cursor += 2;
    return v;
}

uint32_t NvBinaryBufGetU32BE(const uint8_t* buffer, int32_t* cursor) {
    if (buffer == nullptr || cursor == nullptr) return 0;
    const uint32_t v = NvBinaryGetU32BE(buffer + *cursor);
    *cursor += 4;
    return v;
}

void NvBinaryBufGetGpsTime(const uint8_t* buffer, int32_t* cursor, const int32_t* littleEndian,
                           SNvGpsTime* out) {
    if (out == nullptr) return;
    out->week = NvBinaryBufGetU16(buffer, cursor, littleEndian);
    out->seconds = NvBinaryBufGetU32(buffer, cursor, littleEndian);
    out->nanoseconds = NvBinaryBufGetU32(buffer, cursor, littleEndian);
}

int32_t NvBinaryBufPutU8(uint8_t* buffer, int32_t* cursor, uint8_t value) {
    if (buffer == nullptr || cursor == nullptr) return 0;
    buffer[(*cursor)++] = value;
    return 1;
}

int32_t NvBinaryBufPutU16LE(uint8_t* buffer, int32_t* cursor, uint16_t value) {
    if (buffer == nullptr || cursor == nullptr) return 0;
    NvPutLe16(buffer + *cursor, value);
    *cursor += 2;
    return 2;
}

int32_t NvBinaryBufPutU32LE(uint8_t* buffer, int32_t* cursor, uint32_t value) {
    if (buffer == nullptr || cursor == nullptr) return 0;
    NvPutLe32(buffer + *cursor, value);
    *cursor += 4;
    return 4;
}

int32_t NvBinaryBufPutU16(uint8_t* buffer, int32_t* cursor, uint16_t value,
                          const int32_t* littleEndian) {
    if (littleEndian == nullptr) return 0;
    return *littleEndian ? NvBinaryBufPutU16LE(buffer, cursor, value)
                         : NvBinaryBufPutU16BE(buffer, cursor, value);
}

int32_t NvBinaryBufPutU32(uint8_t* buffer, int32_t* cursor, uint32_t value,
                          const int32_t* littleEndian) {
    if (littleEndian == nullptr) return 0;
    return *littleEndian ? NvBinaryBufPutU32LE(buffer, cursor, value)
                         : NvBinaryBufPutU32BE(buffer, cursor, value);
}

int32_t NvBinaryBufPutU16BE(uint8_t* buffer, int32_t* cursor, uint16_t value) {
    if (buffer == nullptr || cursor == nullptr) return 0;
    SetU16BE(buffer + *cursor, value);
    *cursor += 2;
    return 2;
}

int32_t NvBinaryBufPutU32BE(uint8_t* buffer, int32_t* cursor, uint32_t value) {
    if (buffer == nullptr || cursor == nullptr) return 0;
    SetU32BE(buffer + *cursor, value);
    *cursor += 4;
    return 4;
}

int32_t NvBinaryBufPutGpsTime(uint8_t* buffer, int32_t* cursor, const SNvGpsTime* time) {
    if (buffer == nullptr || cursor == nullptr || time == nullptr) return 0;
    NvBinaryBufPutU16LE(buffer, cursor, time->week);
    NvBinaryBufPutU32LE(buffer, cursor, time->seconds);
    NvBinaryBufPutU32LE(buffer, cursor, time->nanoseconds);
    return 10;
}
