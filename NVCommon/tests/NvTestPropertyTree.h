// A small property tree over one settings record, with a leaf of every value
// type, for the tests of the property store and the XML reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "NvProperties.h"

namespace nvtest {

// The tables below reach these members by offsetof, so they may be reordered, but each member must
// be as wide as the copy that GetField and SetField make for its leaf's type code.
struct Settings {
    uint32_t level;
    uint32_t u32;
    uint16_t u16;
    uint8_t u8;
    int32_t i32;
    int16_t i16;
    int8_t i8;
    float f;
    double d;
    // Four bytes and not a C++ bool, because the boolean type code is copied through value.u32.
    uint32_t b;
    SNvGpsTime t;
    uint64_t i64;
    void* context;
    uint32_t mode;
    uint32_t fileFlag;
    char pattern[64];
    char text[256];
    uint32_t readOnly;
    uint32_t writeOnly;
    // Declared unsigned but reached through a leaf of type ENvVariantI32. Both are four bytes
    // wide, and the leaf's range of 0 to 1 reads the same either way.
    uint32_t dimension;
    int setCalls;  // setter calls of any leaf
};

// parameter1 is the field's offset, parameter2 its type code.
inline NvStatus GetField(void* owner, const char*, SNvVariant* out, const SNvProperty*,
                         uint32_t offset, uint32_t type) {
    char* field = static_cast<char*>(owner) + offset;
    // Set before the switch, so a type code that is not supported returns ENvNotSupported with
    // out->type already changed and the value untouched.
    out->type = type;
    switch (type) {
        case ENvVariantText:
            // The text is lent, not copied: the variant points into the record, so it lasts no
            // longer than the record and changes with the next write to that field.
            out->value.text = field;
            break;
        case ENvVariantU32:
        case ENvVariantBool:
            std::memcpy(&out->value.u32, field, 4);
            break;
        case ENvVariantI32:
            std::memcpy(&out->value.i32, field, 4);
            break;
        case ENvVariantU16:
        case ENvVariantI16:
            // Signed and unsigned share one copy because only the bits move: -100 travels as
            // 0xFF9C, and the type code tells the reader which sign to give it. Nothing beyond
            // these two bytes of the value is written.
            std::memcpy(&out->value.u16, field, 2);
            break;
        case ENvVariantU8:
        case ENvVariantI8:
            std::memcpy(&out->value.u8, field, 1);
            break;
        case ENvVariantFloat:
            std::memcpy(&out->value.f, field, 4);
            break;
        case ENvVariantDouble:
            std::memcpy(&out->value.d, field, 8);
            break;
        case ENvVariantTime:
            std::memcpy(&out->value.time, field, sizeof(SNvGpsTime));
            break;
        case ENvVariantI64:
            std::memcpy(&out->value.u64, field, 8);
            break;
        case ENvVariantContext:
            // Copies the pointer itself, so the record and the variant then refer to the same
            // object and neither owns it.
            std::memcpy(&out->value.context, field, sizeof(void*));
            break;
        default:
            return ENvNotSupported;
    }
    return ENvOk;
}

// The mirror of GetField. The copy is chosen by the table's type code and not by in->type, and the
// limits and value names of the property are not consulted, so a direct call stores whatever bits
// it is given.
inline NvStatus SetField(void* owner, const char*, const SNvVariant* in, const SNvProperty*,
                         uint32_t offset, uint32_t type) {
    Settings* s = static_cast<Settings*>(owner);
    // Counted before the type is looked at, so a call refused with ENvNotSupported counts too,
    // while a value turned down before the setter is reached leaves the count as it was.
    ++s->setCalls;
    char* field = static_cast<char*>(owner) + offset;
    switch (type) {
        case ENvVariantText:
            std::memset(field, 0, sizeof s->text);
            if (in->value.text != nullptr) std::strncpy(field, in->value.text, sizeof s->text - 1);
            break;
        case ENvVariantU32:
        case ENvVariantBool:
            std::memcpy(field, &in->value.u32, 4);
            break;
        case ENvVariantI32:
            std::memcpy(field, &in->value.i32, 4);
            break;
        case ENvVariantU16:
        case ENvVariantI16:
            std::memcpy(field, &in->value.u16, 2);
            break;
        case ENvVariantU8:
        case ENvVariantI8:
            std::memcpy(field, &in->value.u8, 1);
            break;
        case ENvVariantFloat:
            std::memcpy(field, &in->value.f, 4);
            break;
        case ENvVariantDouble:
            std::memcpy(field, &in->value.d, 8);
            break;
        case ENvVariantTime:
            std::memcpy(field, &in->value.time, sizeof(SNvGpsTime));
            break;
        case ENvVariantI64:
            std::memcpy(field, &in->value.u64, 8);
            break;
        case ENvVariantContext:
            std::memcpy(field, &in->value.context, sizeof(void*));
            break;
        default:
            return ENvNotSupported;
    }
    return ENvOk;
}

// A getter that leaves the out record as it was given.
inline NvStatus GetNothing(void*, const char*, SNvVariant*, const SNvProperty*, uint32_t,
                           uint32_t) {
    // Success with nothing written: the caller can tell this answer only by what it put into the
    // record beforehand, not by the status.
    return ENvOk;
}

// Passes the type twice, as the entry's own type and as parameter2, so the table and the accessors
// cannot disagree. It fills in both a getter and a setter, which is why the read-only and
// write-only leaves are written out by hand.
#define NVTEST_LEAF(flags, name, type, field, lo, hi, names)                      \
    SNvProperty {                                                                 \
        flags, name, type, GetField, SetField, nullptr,                           \
            static_cast<uint32_t>(offsetof(Settings, field)), type, lo, hi, names \
    }

// Ten names for the ten values of the range "0" to "9", from NVLOG_NONE at index 0 to NVLOG_DEBUG5
// at index 9, closed by nullptr. The list and the limits have to change together.
inline const char* const kLevelNames[] = {
    "NVLOG_NONE",   "NVLOG_FATAL",  "NVLOG_ERROR",  "NVLOG_WARNING", "NVLOG_INFO", "NVLOG_DEBUG1",
    "NVLOG_DEBUG2", "NVLOG_DEBUG3", "NVLOG_DEBUG4", "NVLOG_DEBUG5",  nullptr};
// Four spellings for two values, so here a name's index cannot itself be the value, as it can in
// the level list.
inline const char* const kBoolNames[] = {"TRUE", "FALSE", "ON", "OFF", nullptr};
inline const char* const kDimensionNames[] = {"2D", "3D", "", nullptr};

// A node refers to its child table by a bare pointer without a length, so the entry with the null
// name marks the end and must stay last in each table. Child tables are defined before the tables
// that refer to them.
inline const SNvProperty kLogTable[] = {
    NVTEST_LEAF(ENvPropertyRange | ENvPropertyValueNames, "LEVEL", ENvVariantU32, level, "0", "9",
                kLevelNames),
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

inline const SNvProperty kFileTable[] = {
    NVTEST_LEAF(0, "PATTERN", ENvVariantText, pattern, nullptr, nullptr, nullptr),
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

// Limits are written as text, so one pair of fields serves integers and "-10.5" alike. The
// read-only leaf has no setter and the write-only leaf no getter, so the flags must be looked at
// before either pointer is called.
inline const SNvProperty kConfigTable[] = {
    {0, "LOG", ENvVariantNode, nullptr, nullptr, kLogTable, 0, 0, nullptr, nullptr, nullptr},
    NVTEST_LEAF(ENvPropertyRange, "U32", ENvVariantU32, u32, "10", "100000", nullptr),
    NVTEST_LEAF(0, "U16", ENvVariantU16, u16, nullptr, nullptr, nullptr),
    NVTEST_LEAF(0, "U8", ENvVariantU8, u8, nullptr, nullptr, nullptr),
    NVTEST_LEAF(ENvPropertyRange, "I32", ENvVariantI32, i32, "-31449600", "31449600", nullptr),
    NVTEST_LEAF(ENvPropertyRange, "I16", ENvVariantI16, i16, "-100", "100", nullptr),
    NVTEST_LEAF(0, "I8", ENvVariantI8, i8, nullptr, nullptr, nullptr),
    NVTEST_LEAF(ENvPropertyRange, "FLOAT", ENvVariantFloat, f, "-10.5", "10.5", nullptr),
    NVTEST_LEAF(0, "DOUBLE", ENvVariantDouble, d, nullptr, nullptr, nullptr),
    NVTEST_LEAF(ENvPropertyValueNames, "BOOL", ENvVariantBool, b, nullptr, nullptr, kBoolNames),
    NVTEST_LEAF(0, "TIME", ENvVariantTime, t, nullptr, nullptr, nullptr),
    NVTEST_LEAF(0, "TEXT", ENvVariantText, text, nullptr, nullptr, nullptr),
    NVTEST_LEAF(ENvPropertyRange | ENvPropertyValueNames, "DIMENSION", ENvVariantI32, dimension,
                "0", "1", kDimensionNames),
    NVTEST_LEAF(0, "MODE", ENvVariantU32, mode, nullptr, nullptr, nullptr),
    // A boolean and a node of the same name: lookups take the first.
    NVTEST_LEAF(0, "FILE", ENvVariantBool, fileFlag, nullptr, nullptr, nullptr),
    {0, "FILE", ENvVariantNode, nullptr, nullptr, kFileTable, 0, 0, nullptr, nullptr, nullptr},
    {ENvPropertyReadOnly, "READ-ONLY", ENvVariantU32, GetField, nullptr, nullptr,
     offsetof(Settings, readOnly), ENvVariantU32, nullptr, nullptr, nullptr},
    {ENvPropertyWriteOnly, "WRITE-ONLY", ENvVariantU32, nullptr, SetField, nullptr,
     offsetof(Settings, writeOnly), ENvVariantU32, nullptr, nullptr, nullptr},
    {ENvPropertyReadOnly, "EMPTY", ENvVariantText, GetNothing, nullptr, nullptr, 0, 0, nullptr,
     nullptr, nullptr},
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

// Holds the two value types that have no leaf under CONFIG.
inline const SNvProperty kSystemTable[] = {
    NVTEST_LEAF(0, "I64", ENvVariantI64, i64, nullptr, nullptr, nullptr),
    NVTEST_LEAF(0, "CONTEXT", ENvVariantContext, context, nullptr, nullptr, nullptr),
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

// The root has no name of its own; a walk starts with CONFIG or SYSTEM, and CONFIG, LOG, LEVEL
// ends at Settings::level. Nodes carry no offset because leaves at any depth count theirs from the
// start of the same record.
inline const SNvProperty kRootTable[] = {
    {0, "CONFIG", ENvVariantNode, nullptr, nullptr, kConfigTable, 0, 0, nullptr, nullptr, nullptr},
    {0, "SYSTEM", ENvVariantNode, nullptr, nullptr, kSystemTable, 0, 0, nullptr, nullptr, nullptr},
    {0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

#undef NVTEST_LEAF

// Borrows the pointer, so the text must outlive the variant; a string literal does.
inline SNvVariant Text(const char* text) {
    SNvVariant v{};
    v.type = ENvVariantText;
    v.value.text = text;
    return v;
}

}  // namespace nvtest
