// The property store: constant tables of named entries addressed by paths such
// as CONFIG/TRACKING/PERIOD. The store holds no values; it finds the entry,
// converts and checks the caller's value and calls the entry's handler.
#pragma once

#include <cstdint>

#include "NvLookup.h"
#include "NvStatus.h"
#include "NvVariant.h"

struct SNvProperty;

// Fills *out (type code and value); a getter that writes nothing leaves it as given.
typedef NvStatus (*NvPropertyGetter)(void* owner, const char* name, SNvVariant* out,
                                     const SNvProperty* children, uint32_t parameter1,
                                     uint32_t parameter2);
// Receives the value in the entry's own type; name is the last path element as written.
typedef NvStatus (*NvPropertySetter)(void* owner, const char* name, const SNvVariant* value,
                                     const SNvProperty* children, uint32_t parameter1,
                                     uint32_t parameter2);

enum ENvPropertyFlag : uint32_t {
    ENvPropertyValueNames = 0x01,  // the value must be one of valueNames
    ENvPropertyRange = 0x02,       // the value must lie within minimum..maximum
    ENvPropertyReadOnly = 0x04,    // documentation: the handlers decide what is allowed
    ENvPropertyWriteOnly = 0x08,
    ENvPropertyReadWrite = 0x10,
};

// One table entry; a table ends with an entry whose name is null.
struct SNvProperty {
    uint32_t flags;               // ENvPropertyFlag bits
    const char* name;             // path element
    uint32_t type;                // ENvVariantType; ENvVariantNode for a node
    NvPropertyGetter getter;      // null: cannot be read (-25)
    NvPropertySetter setter;      // null: cannot be set (-21)
    const SNvProperty* children;  // child table of a node; also passed to the handlers
    uint32_t parameter1;          // passed to the handlers (index, kind or bit mask)
    uint32_t parameter2;
    const char* minimum;  // bound as text in the entry's type, or null
    const char* maximum;
    const char* const* valueNames;  // null-ended list of accepted words, or null
};

// Index of the first entry whose name equals name (length 0) or, with length n,
// whose name is exactly n characters and equals name's first n. -1 null
// arguments; -9 when none matches (logged).
NvStatus FindTableIndex(const SNvProperty* table, const char* name, uint32_t length,
                        uint32_t* outIndex);

// 1 when value (already in the entry's type) passes the entry's range and
// value-name checks, else 0. source is the caller's text when value was
// converted from text, else null.
int NvPropertyCheckValue(const SNvProperty* entry, const SNvVariant* value, const char* source);

// Sets the leaf at path. A value that the checks refuse is not applied, logged
// with path and value, and gives -8 (outside the range) or -1 (not a value name).
NvStatus NvPropertySetByPath(const SNvProperty* table, const char* path, const SNvVariant* value,
                             void* owner);
// depth only counts the recursion; callers pass 0.
NvStatus NvPropertyGetByPath(const SNvProperty* table, const char* path, SNvVariant* out,
                             void* owner, uint32_t depth);
// NvPropertyGetByPath that logs a failure.
NvStatus NVPropertyGet(const SNvProperty* table, const char* path, SNvVariant* out, void* owner);

// Serialises the tree (or the subtree at subpath) as XML under NORVELANT into
// buffer. -5 when it does not fit (the buffer holds a terminated prefix).
NvStatus NvPropertySerialize(const SNvProperty* table, const char* subpath, uint32_t flag,
                             char* buffer, uint32_t size, uint32_t* outLength, void* owner);
NvStatus SerializeTable(const SNvProperty* table, const char* elementName, uint32_t depth,
                        const char* subpath, uint32_t flag, char* buffer, uint32_t* remaining,
                        uint32_t* length, void* owner);
// Serialises subpath through a temporary buffer of bufferSize bytes and writes it
// to path, replacing the file (nothing is written when serialiseOnly is set).
NvStatus NvPropertySave(const SNvProperty* table, const char* subpath, uint32_t serialiseOnly,
                        const char* path, uint32_t bufferSize, void* owner);

// Appenders: each writes at buffer + *length, keeps the text terminated and
// returns -5 when the text and its terminator do not fit. After a -5 every
// further append fails too, so a too-small buffer never reports success.
NvStatus NvPropertyAppendText(char* buffer, uint32_t* remaining, uint32_t* length,
                              const char* text);
NvStatus NvPropertyAppendIndent(char* buffer, uint32_t* remaining, uint32_t* length,
                                uint32_t depth);
NvStatus NvPropertyAppendTag(char* buffer, uint32_t* remaining, uint32_t* length, const char* name,
                             int closing);
// The value as text; texts are escaped (& < > ").
NvStatus NvPropertyAppendValue(char* buffer, uint32_t* remaining, uint32_t* length,
                               const SNvVariant* value);
// One leaf as a PROPERTY line at depth; nothing when its getter fails.
NvStatus NvPropertySerializeItem(char* buffer, uint32_t* remaining, uint32_t* length,
                                 const SNvProperty* entry, uint32_t depth, void* owner);
// A node as a nested table, a leaf with a getter as a PROPERTY line, both at depth.
NvStatus NvPropertySerializeEntry(char* buffer, uint32_t* remaining, uint32_t* length,
                                  const SNvProperty* entry, uint32_t depth, uint32_t flag,
                                  void* owner);
