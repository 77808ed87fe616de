/*
 * Converts tagged values from text or integers into the type the caller has already put in the
 * target, and prints tagged values as text. NvVariantConvert picks a path by the source type: text
 * goes through FromText, which tries the named constants before parsing integers, and integers go
 * through a 64-bit intermediate in FromInteger. Other source types are not supported. The small
 * readers at the top advance a pointer through the text and are shared by the number, unit and
 * time parsing. NvVariantToText works on its own and always leaves a terminated string when its
 * arguments are valid.
 */
#include "NvVariant.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "NvContext.h"
#include "NvLookup.h"
#include "NvString.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads decimal digits at *p into *out (wrapping); false when there is none.
bool ReadDecimal(const char** p, uint32_t* out) {
    // Works on a copy, so the caller's pointer and output stay untouched when no digit is found.
    const char* s = *p;
    if (!IsDigit(*s)) return false;
    uint32_t v = 0;
    while (IsDigit(*s)) v = v * 10u + static_cast<uint32_t>(*s++ - '0');
    *p = s;
    *out = v;
    return true;
}

// Whether the real parsers read the whole of text as a number: sign, digits,
// a fraction, an exponent; blanks before it only where the parser passes
// them over.
bool IsRealText(const char* p, bool blanksFirst) {
    while (blanksFirst && IsBlank(*p)) ++p;
    if (*p == '+' || *p == '-') ++p;
    bool digits = false;
    while (IsDigit(*p)) ++p, digits = true;
    if (*p == '.') {
        ++p;
        while (IsDigit(*p)) ++p, digits = true;
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, "." and "-" do not.
    if (!digits) return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        // An exponent letter must be followed by digits, so "1e" and "1e+" are refused.
        if (!IsDigit(*p)) return false;
        while (IsDigit(*p)) ++p;
    }
    // Anything left over refuses the text, even a trailing blank.
    return *p == '\0';
}

// Signed number with an optional unit word ("2H" 7200, "-1D" -86400, "12abc" 12),
// wrapped to 32 bits; the caller narrows it. False when no number can be read.
bool ParseSignedWithUnit(const char* text, uint32_t* out) {
    const char* p = text;
    while (IsBlank(*p) || *p == '\n' || *p == '\r') ++p;
    bool negative = false;
    // The sign must touch the digits: "- 5" fails in ReadDecimal.
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    uint32_t magnitude = 0;
    if (!ReadDecimal(&p, &magnitude)) return false;
    // Negation is done modulo 2^32, which keeps it defined for every magnitude. For "-1D" the
    // value is 4294967295; times 86400 it wraps to 4294880896, which is -86400 once read as
    // int32_t.
    uint32_t value = negative ? 0u - magnitude : magnitude;
    while (IsBlank(*p)) ++p;
    // The unit word is at most four characters; longer words are looked up by
    // their first four, like any other unknown word (multiplier 1).
    char unit[5] = {};
    // The array has five zeroed bytes and at most four are filled, so the word is always
    // terminated. Blanks before it were skipped, so "2 H" reads like "2H"; text after the word is
    // ignored.
    for (int i = 0; i < 4 && *p != '\0' && !IsBlank(*p); ++i) unit[i] = *p++;
    uint32_t multiplier = 1;
    if (unit[0] != '\0') {
        uint32_t found = 0;
        if (NvLookupGet(NvVariantUnits, unit, nullptr, &found, nullptr) == ENvOk) {
            multiplier = found;
        }
    }
    *out = value * multiplier;
    return true;
}

NvStatus FromText(const SNvVariant* from, SNvVariant* to) {
    const char* text = from->value.text;
    uint32_t constant = 0;
    switch (to->type) {
        case ENvVariantText:
            *to = *from;
            return ENvOk;
        case ENvVariantU32:
        case ENvVariantU16:
        case ENvVariantU8:
        case ENvVariantI64:
        case ENvVariantI32:
        case ENvVariantI16:
        case ENvVariantI8:
            // A name in the constants table wins over number parsing, for every integer target.
            // Text that is not found there falls through to the second switch.
            if (text != nullptr &&
                NvLookupGet(NvVariantConstants, text, nullptr, &constant, nullptr) == ENvOk) {
                switch (to->type) {
                    case ENvVariantU32:
                        to->value.u32 = constant;
                        break;
                    case ENvVariantU16:
                        // The narrow targets keep only the low bits: a constant of 65537 becomes 1
                        // here.
                        to->value.u16 = static_cast<uint16_t>(constant);
                        break;
                    case ENvVariantU8:
                        to->value.u8 = static_cast<uint8_t>(constant);
                        break;
                    case ENvVariantI64:
                        // The constant is zero-extended, so 0xFFFFFFFF becomes 4294967295 in the
                        // 64-bit target but -1 in the 32-bit signed one.
                        to->value.u64 = constant;
                        break;
                    case ENvVariantI32:
                        to->value.i32 = static_cast<int32_t>(constant);
                        break;
                    case ENvVariantI16:
                        to->value.i16 = static_cast<int16_t>(constant);
                        break;
                    default:
                        // Only ENvVariantI8 can get here, since the outer case list admits no
                        // other type.
                        to->value.i8 = static_cast<int8_t>(constant);
                        break;
                }
                return ENvOk;
            }
            break;
        default:
            break;
    }
    switch (to->type) {
        case ENvVariantU32:
            return NvStringToU32(text, &to->value.u32);
        case ENvVariantU16:
            return NvStringToU16(text, &to->value.u16);
        case ENvVariantU8:
            return NvStringToU8(text, &to->value.u8);
        case ENvVariantI64: {
            SNvInt64 words{};
            const NvStatus status = NvStringToU64(text, &words);
            // The parser delivers two 32-bit halves; high 1 and low 2 join to 4294967298. The
            // target is written whatever the status says.
            to->value.u64 = (static_cast<uint64_t>(words.high) << 32) | words.low;
            return status;
        }
        case ENvVariantI32:
        case ENvVariantI16:
        case ENvVariantI8: {
            uint32_t v = 0;
            // A refusal leaves the target's old value in place.
            if (text == nullptr || !ParseSignedWithUnit(text, &v)) return ENvNotSupported;
            if (to->type == ENvVariantI32) to->value.i32 = static_cast<int32_t>(v);
            // Narrowing wraps instead of failing: "40000" is stored as -25536.
            if (to->type == ENvVariantI16) to->value.i16 = static_cast<int16_t>(v);
            if (to->type == ENvVariantI8) to->value.i8 = static_cast<int8_t>(v);
            return ENvOk;
        }
        case ENvVariantFloat:
        case ENvVariantDouble: {
            // A saved position or drift that does not read as a number is
            // refused and the value before it kept: the parsers give 0 for
            // it, a place on the equator. Nor is a value taken that is not
            // finite in the target's width ("0e999", "1e39" for a float).
            const bool isFloat = to->type == ENvVariantFloat;
            // Leading blanks are accepted for a double but refused for a float.
            if (text == nullptr || !IsRealText(text, !isFloat)) return ENvNotSupported;
            double wide = 0;
            NvStringParseDouble(text, &wide);
            // The range is judged on the double for both targets, because "1e39" is finite there
            // and only exceeds the float range.
            if (!std::isfinite(wide) || (isFloat && std::fabs(wide) > static_cast<double>(FLT_MAX)))
                return ENvNotSupported;
            // The float is parsed again from the text by its own parser, not narrowed from the
            // double.
            if (isFloat) return NvStringParseFloat(text, &to->value.f);
            to->value.d = wide;
            return ENvOk;
        }
        case ENvVariantBool:
            if (text == nullptr) return ENvNotSupported;
            // The match is exact and case-sensitive; "true" and "1" are refused.
            if (std::strcmp(text, "TRUE") == 0 || std::strcmp(text, "ON") == 0) {
                to->value.b = 1;
                return ENvOk;
            }
            if (std::strcmp(text, "FALSE") == 0 || std::strcmp(text, "OFF") == 0) {
                to->value.b = 0;
                return ENvOk;
            }
            return ENvNotSupported;
        case ENvVariantTime: {
            // week:seconds.nanoseconds; missing parts read as 0. The part after
            // the point is a nanosecond count as written.
            if (text == nullptr) return ENvNotSupported;
            const char* p = text;
            while (IsBlank(*p)) ++p;
            uint32_t week = 0, seconds = 0, ns = 0;
            if (!ReadDecimal(&p, &week)) return ENvNotSupported;
            if (*p == ':') {
                ++p;
                if (ReadDecimal(&p, &seconds) && *p == '.') {
                    ++p;
                    // The result may be ignored because ns stays 0 without digits. "2200:5.25"
                    // gives 25 nanoseconds, not a quarter of a second.
                    ReadDecimal(&p, &ns);
                }
            }
            to->value.time.week = static_cast<uint16_t>(week);
            to->value.time.seconds = seconds;
            to->value.time.nanoseconds = ns;
            return ENvOk;
        }
        case ENvVariantContext: {
            void* pointer = nullptr;
            // The lookup's status is not passed on: the conversion reports success even if the
            // pointer is still null, as it is for null text.
            if (text != nullptr) NvContextGet(text, &pointer);
            to->value.context = pointer;
            return ENvOk;
        }
        default:
            return ENvNotSupported;
    }
}

NvStatus FromInteger(const SNvVariant* from, SNvVariant* to) {
    // Sign-extended from the signed types, zero-extended from the unsigned ones.
    int64_t v = 0;
    switch (from->type) {
        case ENvVariantU32:
            v = from->value.u32;
            break;
        case ENvVariantU16:
            v = from->value.u16;
            break;
        case ENvVariantU8:
            v = from->value.u8;
            break;
        case ENvVariantI32:
            v = from->value.i32;
            break;
        case ENvVariantI16:
            v = from->value.i16;
            break;
        // Stands for ENvVariantI8, and for any other type the range test in NvVariantConvert lets
        // through.
        default:
            v = from->value.i8;
            break;
    }
    // The low 32 bits serve all integer targets. An I8 of -1 becomes 4294967295 as U32 and 65535
    // as U16.
    const uint32_t low = static_cast<uint32_t>(v);
    switch (to->type) {
        case ENvVariantU32:
            to->value.u32 = low;
            return ENvOk;
        case ENvVariantI32:
            to->value.i32 = static_cast<int32_t>(low);
            return ENvOk;
        case ENvVariantBool:
            // The number is kept as it is, not reduced to 1; NvVariantToText tests for nonzero.
            to->value.b = low;
            return ENvOk;
        case ENvVariantU16:
            to->value.u16 = static_cast<uint16_t>(low);
            return ENvOk;
        case ENvVariantI16:
            to->value.i16 = static_cast<int16_t>(low);
            return ENvOk;
        case ENvVariantU8:
            to->value.u8 = static_cast<uint8_t>(low);
            return ENvOk;
        case ENvVariantI8:
            to->value.i8 = static_cast<int8_t>(low);
            return ENvOk;
        case ENvVariantFloat:
            // Converted from the 64-bit value, not from low, so -1 becomes -1.0 and not
            // 4294967295.0.
            to->value.f = static_cast<float>(v);
            return ENvOk;
        case ENvVariantDouble:
            to->value.d = static_cast<double>(v);
            return ENvOk;
        default:
            return ENvNotSupported;
    }
}

}  // namespace

NvStatus NvVariantConvert(const SNvVariant* from, SNvVariant* to) {
    if (from == nullptr || to == nullptr) return ENvInvalidArgument;
    if (from->type == ENvVariantText) return FromText(from, to);
    // This test relies on the order of the enumerators: the integer types FromInteger handles must
    // lie between these two. The caller must set to->type beforehand, as it selects the
    // conversion.
    if (from->type >= ENvVariantU32 && from->type <= ENvVariantI8) return FromInteger(from, to);
    return ENvNotSupported;
}

NvStatus NvVariantToText(const SNvVariant* value, char* buffer, uint32_t size) {
    if (value == nullptr || buffer == nullptr || size == 0) return ENvInvalidArgument;
    // Emptied first, so null text, a node and an unsupported type all leave an empty string. Text
    // too long for the buffer is cut by snprintf and still reported as success.
    buffer[0] = '\0';
    switch (value->type) {
        case ENvVariantText:
            if (value->value.text != nullptr) std::snprintf(buffer, size, "%s", value->value.text);
            return ENvOk;
        case ENvVariantU32:
            // The cast makes the argument match %lu whatever the platform's width of long.
            std::snprintf(buffer, size, "%lu", static_cast<unsigned long>(value->value.u32));
            return ENvOk;
        case ENvVariantU16:
            std::snprintf(buffer, size, "%u", value->value.u16);
            return ENvOk;
        case ENvVariantU8:
            std::snprintf(buffer, size, "%d", value->value.u8);
            return ENvOk;
        case ENvVariantI32:
            std::snprintf(buffer, size, "%ld", static_cast<long>(value->value.i32));
            return ENvOk;
        case ENvVariantI16:
            std::snprintf(buffer, size, "%d", value->value.i16);
            return ENvOk;
        case ENvVariantI8:
            std::snprintf(buffer, size, "%d", value->value.i8);
            return ENvOk;
        case ENvVariantFloat:
            // Six decimals are printed, so a smaller value such as 0.0000001 reads as 0.000000.
            std::snprintf(buffer, size, "%f", static_cast<double>(value->value.f));
            return ENvOk;
        case ENvVariantDouble:
            std::snprintf(buffer, size, "%f", value->value.d);
            return ENvOk;
        case ENvVariantBool:
            std::snprintf(buffer, size, "%s", value->value.b != 0 ? "TRUE" : "FALSE");
            return ENvOk;
        case ENvVariantNode:
            return ENvOk;
        case ENvVariantTime:
            // Nanoseconds are padded to nine digits, so 5 prints as .000000005. FromText reads the
            // digits as a plain count and gets 5 back.
            std::snprintf(buffer, size, "%d:%d.%09d", value->value.time.week,
                          static_cast<int>(value->value.time.seconds),
                          static_cast<int>(value->value.time.nanoseconds));
            return ENvOk;
        default:
            // 64-bit integers and contexts end here, having no text form in this switch.
            return ENvGeneralFailure;
    }
}
