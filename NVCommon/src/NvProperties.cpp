/*
 * Reads, writes and serialises properties that are described by nested tables and addressed by
 * paths such as "A/B". Each path element is looked up in the current table, and the entry found
 * supplies the child table for the next one. A set converts the value to the leaf's type, checks
 * it against range and value names, and only then calls the setter; a get goes straight to the
 * getter. Serialisation walks the same tables and appends text to one buffer, with the remaining
 * space and the length passed along by pointer. Property values themselves live behind the owner
 * pointer, which the accessors receive.
 */
#include "NvProperties.h"

#include <cstring>

#include "NvLog.h"
#include "NvMemory.h"
#include "NvString.h"
#include "NvXmlText.h"

namespace {

constexpr const char* kUnit = "NVCommon/src/NvProperties";
// Source lines that the failure lines of this unit have always carried.
constexpr int kLineFindTable = 81;
constexpr int kLineSerializeSubpath = 638;

void LogFailure(const char* function, NvStatus status, int line) {
    NvLogPrint(2, 0, function, "%s (%ld) [%s:%d]", NvErrorName(status), static_cast<long>(status),
               kUnit, line);
}

// Finds the entry for the first element of path; *rest is the text after the
// first '/', or null at the last element.
NvStatus ResolveElement(const SNvProperty* table, const char* path, const SNvProperty** entry,
                        const char** rest) {
    const char* slash = std::strchr(path, '/');
    // A length of 0 tells FindTableIndex to compare the whole string, which is right for the last
    // element. For "A/B" the length is 1 and only "A" is compared.
    const uint32_t length = slash != nullptr ? static_cast<uint32_t>(slash - path) : 0;
    uint32_t index = 0;
    const NvStatus status = FindTableIndex(table, path, length, &index);
    if (status < 0) return status;
    *entry = &table[index];
    *rest = slash != nullptr ? slash + 1 : nullptr;
    return ENvOk;
}

// Walks path down to its leaf; missingLevel is the status for a path that
// continues below a leaf (-20 for set, -24 for get).
NvStatus ResolvePath(const SNvProperty* table, const char* path, NvStatus missingLevel,
                     const SNvProperty** leaf, const char** leafName) {
    const char* element = path;
    for (;;) {
        const SNvProperty* entry = nullptr;
        const char* rest = nullptr;
        const NvStatus status = ResolveElement(table, element, &entry, &rest);
        if (status < 0) return status;
        // A trailing slash does not end the walk here: "A/" leaves a non-null, empty rest, which
        // is then looked up among the children of A.
        if (rest == nullptr) {
            *leaf = entry;
            *leafName = element;
            return ENvOk;
        }
        if (entry->children == nullptr) return missingLevel;
        table = entry->children;
        element = rest;
    }
}

// Both bounds are inclusive, and a bound whose flag is false is not applied. With bounds 1 and 32,
// the values 1 and 32 give 1, while 0 and 33 give 0.
template <typename T>
int CompareRange(T value, bool hasMin, T min, bool hasMax, T max) {
    if (hasMin && value < min) return 0;
    if (!hasMax || !(value > max)) return 1;
    return 0;
}

// 1 in range, 0 out of range, -1 when the type has no range (counts as passed,
// but the value names still decide).
int CheckRange(const SNvProperty* entry, const SNvVariant* value) {
    const char* lo = entry->minimum;
    const char* hi = entry->maximum;
    switch (entry->type) {
        case ENvVariantU32: {
            uint32_t a = 0, b = 0;
            const bool hasMin = lo != nullptr && NvStringToU32(lo, &a) == ENvOk;
            const bool hasMax = hi != nullptr && NvStringToU32(hi, &b) == ENvOk;
            return CompareRange(value->value.u32, hasMin, a, hasMax, b);
        }
        case ENvVariantU16: {
            uint16_t a = 0, b = 0;
            const bool hasMin = lo != nullptr && NvStringToU16(lo, &a) == ENvOk;
            const bool hasMax = hi != nullptr && NvStringToU16(hi, &b) == ENvOk;
            return CompareRange(value->value.u16, hasMin, a, hasMax, b);
        }
        case ENvVariantU8: {
            uint8_t a = 0, b = 0;
            const bool hasMin = lo != nullptr && NvStringToU8(lo, &a) == ENvOk;
            const bool hasMax = hi != nullptr && NvStringToU8(hi, &b) == ENvOk;
            return CompareRange(value->value.u8, hasMin, a, hasMax, b);
        }
        case ENvVariantI32:
        case ENvVariantI16:
        case ENvVariantI8: {
            int32_t a = 0, b = 0;
            const bool hasMin = lo != nullptr && NvStringToI32(lo, &a) == ENvOk;
            const bool hasMax = hi != nullptr && NvStringToI32(hi, &b) == ENvOk;
            int32_t v = 0;
            if (entry->type == ENvVariantI32) {
                v = value->value.i32;
            } else if (entry->type == ENvVariantI16) {
                v = value->value.i16;
                // Bounds of the narrow signed types are parsed as 32 bits and then cut to the
                // width of the value, so a bound in the table must fit that width to keep its
                // meaning.
                a = static_cast<int16_t>(a);
                b = static_cast<int16_t>(b);
            } else {
                v = value->value.i8;
                a = static_cast<int8_t>(a);
                b = static_cast<int8_t>(b);
            }
            return CompareRange(v, hasMin, a, hasMax, b);
        }
        case ENvVariantFloat: {
            float a = 0, b = 0;
            const bool hasMin = lo != nullptr && NvStringParseFloat(lo, &a) == ENvOk;
            const bool hasMax = hi != nullptr && NvStringParseFloat(hi, &b) == ENvOk;
            return CompareRange(value->value.f, hasMin, a, hasMax, b);
        }
        case ENvVariantDouble: {
            double a = 0, b = 0;
            const bool hasMin = lo != nullptr && NvStringParseDouble(lo, &a) == ENvOk;
            const bool hasMax = hi != nullptr && NvStringParseDouble(hi, &b) == ENvOk;
            return CompareRange(value->value.d, hasMin, a, hasMax, b);
        }
        default:
            return -1;
    }
}

// Text of a refused value for the log: the caller's text, or the value formatted.
const char* ValueTextForLog(const SNvVariant* value, const char* source, char* buffer,
                            uint32_t size) {
    // The caller's own text comes first, so the log shows what was passed in and not its converted
    // form. The buffer is written only when a non-text value has to be formatted, and the result
    // may point to it, so it must outlive the log call.
    if (source != nullptr) return source;
    if (value->type == ENvVariantText) return value->value.text != nullptr ? value->value.text : "";
    if (NvVariantToText(value, buffer, size) < 0) return "?";
    return buffer;
}

NvStatus Refuse(const SNvProperty* entry, const char* path, const SNvVariant* value,
                const char* source) {
    char text[100];
    NvLogPrint(3, 0, "NvPropertySetByPath", "Refused value \"%s\" for \"%s\"",
               ValueTextForLog(value, source, text, sizeof text), path);
    // The range is tested again only to pick the status: ENvOutOfBounds when the range failed,
    // ENvInvalidArgument when the value names alone turned the value down.
    const bool outOfRange = (entry->flags & ENvPropertyRange) != 0 && CheckRange(entry, value) == 0;
    return outOfRange ? ENvOutOfBounds : ENvInvalidArgument;
}

}  // namespace

NvStatus FindTableIndex(const SNvProperty* table, const char* name, uint32_t length,
                        uint32_t* outIndex) {
    if (table == nullptr || name == nullptr || outIndex == nullptr) return ENvInvalidArgument;
    // The table ends at the entry with a null name, and the first match wins if a name occurs
    // twice.
    for (uint32_t i = 0; table[i].name != nullptr; ++i) {
        const char* entryName = table[i].name;
        // Comparing the lengths as well keeps a prefix from matching: the element "ab" must not
        // find the entry "abc".
        const bool match = length == 0 ? std::strcmp(entryName, name) == 0
                                       : std::strlen(entryName) == length &&
                                             std::strncmp(entryName, name, length) == 0;
        if (match) {
            *outIndex = i;
            return ENvOk;
        }
    }
    LogFailure("FindTableIndex", ENvDataNotFound, kLineFindTable);
    return ENvDataNotFound;
}

// Range and value names are alternatives when both flags are set: a value in range passes at once,
// and one outside it can still pass by matching a name. An entry with neither flag accepts any
// value. For example, with range 1 to 10 and the name "99", both 5 and 99 are accepted and 50 is
// refused.
int NvPropertyCheckValue(const SNvProperty* entry, const SNvVariant* value, const char* source) {
    if (entry == nullptr || value == nullptr) return 0;
    int accepted = 1;
    if ((entry->flags & ENvPropertyRange) != 0) {
        const int range = CheckRange(entry, value);
        if (range == 1) return 1;
        // A result of -1 leaves accepted at 1, which counts only if the names are not consulted
        // below.
        if (range == 0) accepted = 0;
    }
    if ((entry->flags & ENvPropertyValueNames) == 0) return accepted;
    // A value that came as its own type (a boolean true, say) is compared in
    // its text form: "TRUE", "12".
    char formatted[100];
    const char* text = source;
    if (text == nullptr) {
        if (value->type == ENvVariantText) {
            text = value->value.text;
        } else if (NvVariantToText(value, formatted, sizeof formatted) == ENvOk) {
            text = formatted;
        }
    }
    if (text == nullptr) text = "";
    if (entry->valueNames == nullptr) return 0;
    for (const char* const* name = entry->valueNames; *name != nullptr; ++name) {
        // The match is exact, including case and leading zeros, so the source text "012" does not
        // match the name "12".
        if (std::strcmp(*name, text) == 0) return 1;
    }
    return 0;
}

NvStatus NvPropertySetByPath(const SNvProperty* table, const char* path, const SNvVariant* value,
                             void* owner) {
    if (table == nullptr || path == nullptr || value == nullptr || owner == nullptr) {
        return ENvInvalidArgument;
    }
    const SNvProperty* leaf = nullptr;
    const char* leafName = nullptr;
    NvStatus status = ResolvePath(table, path, ENvBadConfiguration, &leaf, &leafName);
    if (status < 0) return status;
    // The missing setter is reported before any conversion or check, so a bad value for a
    // read-only property still gives ENvReadOnlyProperty.
    if (leaf->setter == nullptr) return ENvReadOnlyProperty;
    if (value->type == leaf->type) {
        if (!NvPropertyCheckValue(leaf, value, nullptr)) return Refuse(leaf, path, value, nullptr);
        return leaf->setter(owner, leafName, value, leaf->children, leaf->parameter1,
                            leaf->parameter2);
    }
    // The target type has to be set before the call, since it tells NvVariantConvert what to
    // produce.
    SNvVariant converted{};
    converted.type = leaf->type;
    status = NvVariantConvert(value, &converted);
    if (status < 0) return status;
    const char* source = value->type == ENvVariantText ? value->value.text : nullptr;
    // A null source would make the check format the converted value instead, so a null text is
    // replaced by a non-null one.
    if (source == nullptr && value->type == ENvVariantText) source = "";
    // The range is tested on the converted value, while the names are compared with the caller's
    // text when there is one.
    if (!NvPropertyCheckValue(leaf, &converted, source)) {
        return Refuse(leaf, path, &converted, source);
    }
    return leaf->setter(owner, leafName, &converted, leaf->children, leaf->parameter1,
                        leaf->parameter2);
}

NvStatus NvPropertyGetByPath(const SNvProperty* table, const char* path, SNvVariant* out,
                             void* owner, uint32_t depth) {
    if (table == nullptr || path == nullptr || out == nullptr || owner == nullptr) {
        return ENvInvalidArgument;
    }
    const SNvProperty* entry = nullptr;
    const char* rest = nullptr;
    const NvStatus status = ResolveElement(table, path, &entry, &rest);
    if (status < 0) return status;
    // Only the last element reaches the getter; earlier ones just lead to a child table. For "A/B"
    // the first call finds A and the second looks up "B" in its children.
    if (rest != nullptr) {
        if (entry->children == nullptr) return ENvMissingLevel;
        return NvPropertyGetByPath(entry->children, rest, out, owner, depth + 1);
    }
    if (entry->getter == nullptr) return ENvMissingGetMethod;
    return entry->getter(owner, nullptr, out, entry->children, entry->parameter1,
                         entry->parameter2);
}

NvStatus NVPropertyGet(const SNvProperty* table, const char* path, SNvVariant* out, void* owner) {
    if (table == nullptr || path == nullptr || out == nullptr || owner == nullptr) {
        return ENvInvalidArgument;
    }
    const NvStatus status = NvPropertyGetByPath(table, path, out, owner, 0);
    if (status < 0) {
        NvLogPrint(3, 0, "NVPropertyGet", "%s(%d) : %s", NvErrorName(status), status, path);
        NvLogTrace(3, 0, "NVPropertyGet", "ald,%s,%d,%s", NvErrorName(status), status, path);
    }
    return status;
}

// ---- Serialisation ----

NvStatus NvPropertyAppendText(char* buffer, uint32_t* remaining, uint32_t* length,
                              const char* text) {
    if (buffer == nullptr || remaining == nullptr || length == nullptr) return ENvInvalidArgument;
    if (text == nullptr) text = "";
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    if (n + 1 > *remaining) {
        // Later, shorter texts must not land after the gap this leaves.
        *remaining = 0;
        return ENvNoMemory;
    }
    std::memcpy(buffer + *length, text, n + 1);
    *remaining -= n;
    *length += n;
    return ENvOk;
}

NvStatus NvPropertyAppendIndent(char* buffer, uint32_t* remaining, uint32_t* length,
                                uint32_t depth) {
    char indent[64];
    // The limit leaves room for the newline and the terminator: a depth of 62 fills all 64 bytes,
    // with the terminator at index 63.
    if (depth > sizeof indent - 2) return ENvOutOfBounds;
    indent[0] = '\n';
    std::memset(indent + 1, '\t', depth);
    indent[depth + 1] = '\0';
    return NvPropertyAppendText(buffer, remaining, length, indent);
}

NvStatus NvPropertyAppendTag(char* buffer, uint32_t* remaining, uint32_t* length, const char* name,
                             int closing) {
    NvStatus status = NvPropertyAppendText(buffer, remaining, length, closing ? "</" : "<");
    if (status == ENvOk) status = NvPropertyAppendText(buffer, remaining, length, name);
    if (status == ENvOk) status = NvPropertyAppendText(buffer, remaining, length, ">");
    return status;
}

NvStatus NvPropertyAppendValue(char* buffer, uint32_t* remaining, uint32_t* length,
                               const SNvVariant* value) {
    if (value == nullptr) return ENvInvalidArgument;
    if (value->type == ENvVariantText) {
        // Escaped piece by piece through a small window; config texts are short.
        const char* text = value->value.text != nullptr ? value->value.text : "";
        // Seven bytes hold a replacement of up to six characters and its terminator.
        char piece[7];
        for (const char* p = text; *p != '\0'; ++p) {
            const char one[2] = {*p, '\0'};
            NvXmlEscape(one, piece, sizeof piece);
            const NvStatus status = NvPropertyAppendText(buffer, remaining, length, piece);
            if (status < 0) return status;
        }
        return ENvOk;
    }
    char text[100];
    const NvStatus status = NvVariantToText(value, text, sizeof text);
    if (status < 0) return status;
    return NvPropertyAppendText(buffer, remaining, length, text);
}

NvStatus NvPropertySerializeItem(char* buffer, uint32_t* remaining, uint32_t* length,
                                 const SNvProperty* entry, uint32_t depth, void* owner) {
    if (entry == nullptr || entry->getter == nullptr) return ENvMissingGetMethod;
    SNvVariant value{};
    value.type = ENvVariantText;
    value.value.text = nullptr;
    // The getter runs before anything is appended, so a failing one leaves no half-written item in
    // the buffer. The type is preset to text, but NvPropertyAppendValue goes by whatever type is
    // in value afterwards.
    NvStatus status = entry->getter(owner, nullptr, &value, entry->children, entry->parameter1,
                                    entry->parameter2);
    if (status < 0) return status;
    status = NvPropertyAppendIndent(buffer, remaining, length, depth);
    if (status == ENvOk)
        status = NvPropertyAppendText(buffer, remaining, length, "<PROPERTY NAME = \"");
    if (status == ENvOk) status = NvPropertyAppendText(buffer, remaining, length, entry->name);
    if (status == ENvOk) status = NvPropertyAppendText(buffer, remaining, length, "\"");
    if (status == ENvOk) status = NvPropertyAppendText(buffer, remaining, length, " VALUE = \"");
    if (status == ENvOk) status = NvPropertyAppendValue(buffer, remaining, length, &value);
    if (status == ENvOk) status = NvPropertyAppendText(buffer, remaining, length, "\"/>");
    return status;
}

NvStatus NvPropertySerializeEntry(char* buffer, uint32_t* remaining, uint32_t* length,
                                  const SNvProperty* entry, uint32_t depth, uint32_t flag,
                                  void* owner) {
    // A node recurses into SerializeTable with no subpath, so its whole subtree is written.
    if (entry->type == ENvVariantNode) {
        return SerializeTable(entry->children, entry->name, depth, nullptr, flag, buffer, remaining,
                              length, owner);
    }
    // An entry that cannot be read is left out and does not count as an error.
    if (entry->getter == nullptr) return ENvOk;
    return NvPropertySerializeItem(buffer, remaining, length, entry, depth, owner);
}

// Writes an opening tag, the contents and a closing tag. Without a subpath that means every entry
// of the table; with one, only the branch it names, still wrapped in the tags of its parents. For
// "A/B" from depth 0, the tag of A is at depth 1 and B at depth 3.
NvStatus SerializeTable(const SNvProperty* table, const char* elementName, uint32_t depth,
                        const char* subpath, uint32_t flag, char* buffer, uint32_t* remaining,
                        uint32_t* length, void* owner) {
    NvStatus status = NvPropertyAppendIndent(buffer, remaining, length, depth);
    if (status == ENvOk) status = NvPropertyAppendTag(buffer, remaining, length, elementName, 0);
    if (status < 0) return status;
    if (subpath == nullptr) {
        for (uint32_t i = 0; table != nullptr && table[i].name != nullptr; ++i) {
            // The entry's status is not passed on, so an item whose getter fails is skipped and
            // the rest follows. A full buffer still fails the call: NvPropertyAppendText has set
            // the remaining space to 0, so the closing indent below cannot be written.
            NvPropertySerializeEntry(buffer, remaining, length, &table[i], depth + 2, flag, owner);
        }
    } else {
        const SNvProperty* entry = nullptr;
        const char* rest = nullptr;
        status = table != nullptr ? ResolveElement(table, subpath, &entry, &rest) : ENvMissingLevel;
        if (status < 0) {
            LogFailure("SerializeTable", status, kLineSerializeSubpath);
            return status;
        }
        if (rest != nullptr) {
            // A bad element deeper down fails the whole serialisation: half a
            // document must not be saved as if it were complete.
            if (entry->children == nullptr) return ENvMissingLevel;
            status = SerializeTable(entry->children, entry->name, depth + 1, rest, flag, buffer,
                                    remaining, length, owner);
            if (status < 0) return status;
        } else {
            NvPropertySerializeEntry(buffer, remaining, length, entry, depth + 2, flag, owner);
        }
    }
    status = NvPropertyAppendIndent(buffer, remaining, length, depth);
    if (status == ENvOk) status = NvPropertyAppendTag(buffer, remaining, length, elementName, 1);
    return status;
}

NvStatus NvPropertySerialize(const SNvProperty* table, const char* subpath, uint32_t flag,
                             char* buffer, uint32_t size, uint32_t* outLength, void* owner) {
    if (table == nullptr || buffer == nullptr || outLength == nullptr || owner == nullptr) {
        return ENvInvalidArgument;
    }
    *outLength = 0;
    uint32_t remaining = size;
    // Ending the buffer here keeps it a valid string even if the first append does not fit.
    if (size > 0) buffer[0] = '\0';
    // outLength serves as the running length, so after a failure it holds the number of characters
    // written so far, without the terminator.
    return SerializeTable(table, "NORVELANT", 0, subpath, flag, buffer, &remaining, outLength,
                          owner);
}
