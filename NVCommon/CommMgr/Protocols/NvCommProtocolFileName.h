// File names and file types of the FILE protocol: a template with date
// tokens written as an asterisk and the token name in brackets ("*[YYYY]"),
// and the FILE-TYPE names with the aiding file format each one selects.
#pragma once

#include <cstdint>

#include "NvLookup.h"
#include "NvStatus.h"
#include "NvTime.h"

constexpr uint32_t NV_COMM_FILE_TEMPLATE_SIZE = 260;

// FILE-TYPE codes.
enum ENvCommFileType : uint32_t {
    ENvCommFileTypeBinary = 0,
    ENvCommFileTypeText = 1,
    ENvCommFileTypeNv = 2,
    ENvCommFileTypeBinZ = 3,
    ENvCommFileTypeTxtZ = 4,
    ENvCommFileTypeNvZ = 5,
    ENvCommFileTypeSem = 6,
    ENvCommFileTypeYuma = 7,
};

// {name, code} of every FILE-TYPE, in the configuration's order.
extern const SNvLookupEntry NvCommFileTypeTable[];

// The aiding file format of a FILE-TYPE code; -2 for a code above 7.
NvStatus NvCommFileTypeFormat(uint32_t fileType, uint32_t* format);

// Expands the template with the engine's current time (UTC calendar);
// returns the number of characters written (NUL-terminated when room remains).
int32_t NvCommFileNameExpand(const char* nameTemplate, char* out, uint32_t size);
// The same against a given GPS time.
int32_t NvCommFileNameExpandAt(const char* nameTemplate, const SNvGpsTime* time, char* out,
                               uint32_t size);
