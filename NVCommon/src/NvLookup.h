// {name, value} tables that turn words into numbers and back (log levels,
// priorities, message keys, types, command words). A table ends with a null name.
#pragma once

#include <cstdint>

#include "NvStatus.h"

struct SNvLookupEntry {
    const char* name;
    uint32_t value;
};

// 0 with the first entry whose name equals name exactly; any out pointer may be
// null. -1 null table; -9 null name or a name not in the table (the latter logged).
NvStatus NvLookupGet(const SNvLookupEntry* table, const char* name, const char** outName,
                     uint32_t* outValue, uint32_t* outIndex);

// First entry with that value; -9 when none, -1 null table.
NvStatus NvLookupGetName(const SNvLookupEntry* table, uint32_t value, const char** outName);

// Entry at index; -9 when the table is shorter, -1 null table.
NvStatus NvLookupGetByIndex(const SNvLookupEntry* table, uint32_t index, uint32_t* outValue,
                            const char** outName);

// Number of entries before the end marker; -1 for null arguments.
NvStatus NvLookupCount(const SNvLookupEntry* table, uint32_t* outCount);

// Named values that text may use for integer properties.
extern const SNvLookupEntry NvVariantConstants[];
// Unit suffixes of signed integer texts ("3D" is 259200).
extern const SNvLookupEntry NvVariantUnits[];
