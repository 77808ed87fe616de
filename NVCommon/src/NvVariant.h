// The tagged value record that properties travel in, and its conversion.
// The layout crosses the exported interface: keep it at 24 bytes with the
// value from byte 8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "NvStatus.h"
#include "NvTime.h"

enum ENvVariantType : uint32_t {
    ENvVariantText = 0,  // pointer to a zero-terminated text, not owned; may be null
    ENvVariantU32 = 1,
    ENvVariantU16 = 2,
    ENvVariantU8 = 3,
    ENvVariantI32 = 4,
    ENvVariantI16 = 5,
    ENvVariantI8 = 6,
    ENvVariantFloat = 7,
    ENvVariantDouble = 8,
    ENvVariantBool = 9,   // 32-bit word, 0 false, non-zero true
    ENvVariantNode = 10,  // no value: a table entry with children
    ENvVariantTime = 11,
    ENvVariantContext = 12,  // pointer from the context table; only produced from text
    ENvVariantI64 = 13,      // only produced from text
};

struct SNvVariant {
    uint32_t type;  // ENvVariantType
    uint32_t reserved;
    union {
        const char* text;
        uint32_t u32;
        uint16_t u16;
        uint8_t u8;
        int32_t i32;
        int16_t i16;
        int8_t i8;
        float f;
        double d;
        uint32_t b;
        SNvGpsTime time;  // week at +8, seconds at +12, nanoseconds at +16
        void* context;
        uint64_t u64;  // low word first in the little-endian layout
    } value;
};

static_assert(sizeof(SNvVariant) == 24, "SNvVariant crosses the exported interface");
static_assert(offsetof(SNvVariant, value) == 8);
static_assert(offsetof(SNvGpsTime, seconds) == 4 && offsetof(SNvGpsTime, nanoseconds) == 8);

// Converts *from into the type that to->type names. 0; -1 for null arguments;
// -2 for an unsupported pair or an unreadable text; or a number parser's status.
NvStatus NvVariantConvert(const SNvVariant* from, SNvVariant* to);

// The value as the XML text of a PROPERTY line, into buffer (size bytes, always
// terminated). Texts are copied verbatim (a null text gives ""). 0; -3 for a
// type without a text form (node gives "" and 0).
NvStatus NvVariantToText(const SNvVariant* value, char* buffer, uint32_t size);
