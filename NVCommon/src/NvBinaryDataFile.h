// The NV container: a 16-byte header naming byte order, kind and version,
// followed by a body whose layout belongs to the kind. Also the byte-order
// primitives with which every aiding file is read and written, on open files
// and on memory buffers.
#pragma once

#include <cstdint>

#include "NvFile.h"
#include "NvStatus.h"
#include "NvTime.h"

constexpr uint32_t NV_BINARY_HEADER_SIZE = 16;

// File format argument of every aiding kind's load and save.
enum ENvAidingFileFormat : uint32_t {
    ENvAidingFileFormatNv = 0,   // NV container
    ENvAidingFileFormatRaw = 1,  // the kind's raw body without header
    ENvAidingFileFormatText = 2,
    ENvAidingFileFormatSem = 3,   // only named by the FILE protocol; no kind reads it
    ENvAidingFileFormatYuma = 4,  // likewise
};

// Open modes of NvBinaryDataFileOpen.
enum : uint32_t { NV_BINARY_MODE_READ = 0, NV_BINARY_MODE_WRITE = 1 };

// One open container; the caller owns it for one load or save.
struct SNvBinaryDataFile {
    int32_t littleEndian;  // 1 "LE" body, 0 "BE" body; the primitives swap when 0
    char kind[4];          // "TLM_", "BITS", ... (no terminator)
    uint16_t version;
    NvFile file;    // 0 when no file is open (always 0 for a memory container)
    uint32_t open;  // 1 while the record describes a valid open container
};

// Container files.
NvStatus NvBinaryDataFileOpen(SNvBinaryDataFile* record, const char* path, const char* kind,
                              uint32_t mode);
NvStatus NvBinaryDataFileClose(SNvBinaryDataFile* record);
NvStatus NvBinaryDataFileReadByte(SNvBinaryDataFile* record, uint8_t* out);
NvStatus NvBinaryDataFileWriteByte(SNvBinaryDataFile* record, const uint8_t* value);
// Header step of open: the number of header bytes written or parsed (16), 0 on failure.
int32_t NvBinaryDataFileWriteHeader(NvFile file, SNvBinaryDataFile* record);
int32_t NvBinaryDataFileReadHeader(NvFile file, SNvBinaryDataFile* record);
int32_t NvBinaryHeaderBuild(uint8_t* header, const SNvBinaryDataFile* record);
int32_t NvBinaryHeaderParse(const uint8_t* header, SNvBinaryDataFile* record);
// Parses a container in memory; *headerLength gets 16 (0 when invalid).
NvStatus NvBinaryDataBufOpen(SNvBinaryDataFile* record, const uint8_t* buffer,
                             int32_t* headerLength);

// Whole blocks of an open container: the number of bytes moved.
uint32_t NvBinaryDataFileReadBlock(SNvBinaryDataFile* record, uint8_t* buffer, uint32_t size);
uint32_t NvBinaryDataFileWriteBlock(SNvBinaryDataFile* record, const uint8_t* buffer,
                                    uint32_t size);

// The 10-byte GPS time of a container body, in the container's byte order;
// the number of bytes read (0 for a null argument).
int32_t NvTimeReadBinary(SNvBinaryDataFile* record, SNvGpsTime* out, void* context);

// Primitives on open files: bytes read or written; 0 for a null handle,
// target or flag pointer. "littleEndian" points at the record's flag.
int32_t NvBinaryFileReadU8(NvFile file, uint8_t* out);
int32_t NvBinaryFileReadU16LE(NvFile file, uint16_t* out);
int32_t NvBinaryFileReadU32LE(NvFile file, uint32_t* out);
int32_t NvBinaryFileReadU16(NvFile file, uint16_t* out, const int32_t* littleEndian);
int32_t NvBinaryFileReadU32(NvFile file, uint32_t* out, const int32_t* littleEndian);
int32_t NvBinaryFileReadU16BE(NvFile file, uint16_t* out);
int32_t NvBinaryFileReadU32BE(NvFile file, uint32_t* out);
int32_t NvBinaryFileWriteU8(NvFile file, const uint8_t* value);
int32_t NvBinaryFileWriteU16(NvFile file, const uint16_t* value, const int32_t* littleEndian);
int32_t NvBinaryFileWriteU32(NvFile file, const uint32_t* value, const int32_t* littleEndian);
int32_t NvBinaryFileWriteU16BE(NvFile file, const uint16_t* value);
int32_t NvBinaryFileWriteU32BE(NvFile file, const uint32_t* value);

// Primitives on memory buffers; each advances *cursor by its width. The
// callers check the buffer's length before they read or write a record.
uint8_t NvBinaryBufGetU8(const uint8_t* buffer, int32_t* cursor);
uint16_t NvBinaryBufGetU16(const uint8_t* buffer, int32_t* cursor, const int32_t* littleEndian);
uint32_t NvBinaryBufGetU32(const uint8_t* buffer, int32_t* cursor, const int32_t* littleEndian);
uint16_t NvBinaryBufGetU16BE(const uint8_t* buffer, int32_t* cursor);
uint32_t NvBinaryBufGetU32BE(const uint8_t* buffer, int32_t* cursor);
int32_t NvBinaryBufPutU8(uint8_t* buffer, int32_t* cursor, uint8_t value);
int32_t NvBinaryBufPutU16LE(uint8_t* buffer, int32_t* cursor, uint16_t value);
int32_t NvBinaryBufPutU32LE(uint8_t* buffer, int32_t* cursor, uint32_t value);
int32_t NvBinaryBufPutU16(uint8_t* buffer, int32_t* cursor, uint16_t value,
                          const int32_t* littleEndian);
int32_t NvBinaryBufPutU32(uint8_t* buffer, int32_t* cursor, uint32_t value,
                          const int32_t* littleEndian);
int32_t NvBinaryBufPutU16BE(uint8_t* buffer, int32_t* cursor, uint16_t value);
int32_t NvBinaryBufPutU32BE(uint8_t* buffer, int32_t* cursor, uint32_t value);
int32_t NvBinaryBufPutGpsTime(uint8_t* buffer, int32_t* cursor, const SNvGpsTime* time);
// The GPS time of a body in the container's order (10 bytes).
void NvBinaryBufGetGpsTime(const uint8_t* buffer, int32_t* cursor, const int32_t* littleEndian,
                           SNvGpsTime* out);

uint16_t NvBinaryGetU16BE(const uint8_t* bytes);
uint32_t NvBinaryGetU32BE(const uint8_t* bytes);
