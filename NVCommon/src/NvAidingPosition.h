// Position aiding file: a position saved as a "GPOS" container (write only).
#pragma once

#include <cstdint>

#include "NvBinaryDataFile.h"
#include "NvStatus.h"

constexpr uint32_t NV_GPOS_FILE_SIZE = 16 + 12;  // 28

// position: three doubles, in the order they are written; only their integer
// parts are kept. flag: not used.
NvStatus NvAidingPositionSave(const double* position, const char* path, uint32_t format,
                              uint32_t flag);
NvStatus NvAidingPositionSaveNvBinary(const double* position, const char* path);
NvStatus NvAidingPositionSaveRawBinary(const double* position, const char* path);
NvStatus NvAidingPositionSaveText(const double* position, const char* path);
// Writes the three coordinates in container order; bytes written.
int32_t NvAidingPositionWriteBody(SNvBinaryDataFile* file, const double* position);
