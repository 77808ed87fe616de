/*
 * Null-checked wrappers around the C string functions, an in-place tokenizer, and parsers for
 * numbers and durations. The integer parsers share one digit reader, while the floating-point and
 * duration parsers share another that handles fraction and exponent. Both hand back the position
 * where they stopped, and each public parser decides for itself whether the remaining text is
 * acceptable. Unit names come from one table used by the unsigned 32-bit parser and the duration
 * parser. The tokenizer keeps its state in the caller's record and writes into the caller's text.
 */
#include "NvString.h"

#include <cmath>
#include <cstring>

#include "NvBaseLog.h"

namespace {

// For the duration parser value is a number of seconds, except for MSEC, USEC and NSEC, which it
// recognises by name without using their value. A year is 52 weeks: 52 * 604800 = 31449600.
struct TimeUnit {
    const char* name;
    uint32_t value;
};

// Shared by the unsigned parser (multiplier) and the duration parser.
constexpr TimeUnit kTimeUnits[] = {
    {"Y", 31449600}, {"W", 604800},      {"D", 86400},    {"H", 3600},  {"M", 60},
    {"S", 1},        {"GB", 1073741824}, {"MB", 1048576}, {"KB", 1024}, {"SEC", 1},
    {"MSEC", 2},     {"USEC", 3},        {"NSEC", 4},
};

// Exact, case-sensitive lookup; -9 and a debug line when the name is absent.
NvStatus LookupTimeUnit(const char* name, uint32_t* value) {
    for (const TimeUnit& unit : kTimeUnits) {
        if (strcmp(unit.name, name) == 0) {
            *value = unit.value;
            return ENvOk;
        }
    }
    NvBaseLogPrint(NVBASE_LEVEL_DEBUG3, 0, "NvLookupGet", "Can not find \"%s\"", name);
    return ENvDataNotFound;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}

bool IsDecimal(char c) {
    return c >= '0' && c <= '9';
}

// Sign, integer digits, fraction and exponent, accumulating in T; p moves
// past what was read. A missing number reads as 0.
template <class T>
T ReadNumber(const char*& p) {
    // The sign is applied only at the end, so fraction digits can simply be added. "-1.5e3" builds
    // 1, then 1.5, then 1500, and returns -1500.
    double sign = 1;
    if (*p == '-') sign = -1;
    if (*p == '+' || *p == '-') ++p;
    T value = 0;
    while (IsDecimal(*p)) value = static_cast<T>(value * 10 + (*p++ - '0'));
    if (*p == '.') {
        ++p;
        double scale = 0.1;
        while (IsDecimal(*p)) {
            value = static_cast<T>(value + (*p++ - '0') * scale);
            scale *= 0.1;
        }
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        // The exponent's sign; a digit here starts the exponent itself.
        bool negative = false;
        // One character after the 'e' is skipped as a sign, but never the terminator: "2e" stops
        // at its end with exponent 0 and reads as 2.
        if (*p == '-') {
            negative = true;
            ++p;
        } else if (*p != '\0' && !IsDecimal(*p)) {
            ++p;
        }
        int n = 0;
        while (IsDecimal(*p)) {
            // Growth stops once n reaches 10000, which keeps it at 99999 or less and the int from
            // overflowing. Further digits are still consumed so that p ends up behind the number.
            if (n < 10000) n = n * 10 + (*p - '0');
            ++p;
        }
        const double power = std::pow(10.0, n);
        value = static_cast<T>(negative ? value * (1.0 / power) : value * power);
    }
    return static_cast<T>(sign * value);
}

// Digits of the unsigned parsers: stop at the terminator, a blank, a tab, '.'
// or any non-digit of the base.
template <class T>
const char* ReadDigits(const char* p, uint32_t base, T* value) {
    // The caller sets the starting value to 0. There is no overflow check: with a 32-bit T,
    // "4294967296" wraps to 0.
    while (*p && !IsBlank(*p) && *p != '.') {
        uint32_t digit;
        if (NvCharToDigit(*p, base, &digit) != ENvOk) break;
        *value = static_cast<T>(*value * base + digit);
        ++p;
    }
    return p;
}

// Skips a leading "0" and selects base 16 after "0x"/"0X".
const char* ReadPrefix(const char* p, uint32_t* base) {
    *base = 10;
    // A leading zero does not mean octal: "010" is read in base 10 as 10. For a plain "0" the
    // digit reader finds nothing more and the value stays 0.
    if (*p == '0') {
        ++p;
        if (*p == 'x' || *p == 'X') {
            ++p;
            *base = 16;
        }
    }
    return p;
}

}  // namespace

uint32_t NvStringLength(const char* text) {
    return text ? static_cast<uint32_t>(strlen(text)) : 0;
}

char* NvStringFindChar(const char* text, char character) {
    return text ? const_cast<char*>(strchr(text, character)) : nullptr;
}

char* NvStringFindAny(const char* text, const char* set) {
    return text && set ? const_cast<char*>(strpbrk(text, set)) : nullptr;
}

char* NvStringFind(const char* text, const char* searched) {
    return text && searched ? const_cast<char*>(strstr(text, searched)) : nullptr;
}

NvStatus NvStringCopy(char* target, const char* source, uint32_t size) {
    if (!target || !source) return ENvInvalidArgument;
    const size_t length = strlen(source);
    // Size 0 means no limit. Otherwise the terminator is copied only if it fits: "abc" with size 4
    // arrives complete, with size 3 as three characters without a terminator.
    if (size == 0 || size >= length + 1) {
        memmove(target, source, length + 1);
    } else {
        memmove(target, source, size);
    }
    return ENvOk;
}

char* NvStringConcat(char* text, const char* appended) {
    if (!text || !appended) return nullptr;
    // The caller must provide room for both texts and the terminator. The lengths are taken before
    // anything moves and memmove allows overlap, so appending a text to itself works.
    memmove(text + strlen(text), appended, strlen(appended) + 1);
    return text;
}

NvStatus NvStringEqual(const char* a, const char* b, uint32_t n) {
    if (!a || !b) return ENvInvalidArgument;
    // With n == 0 the whole strings are compared, otherwise at most n characters. The unequal
    // results -50 and -51 are negative but only report the order.
    const int order = n == 0 ? strcmp(a, b) : strncmp(a, b, n);
    if (order == 0) return ENvOk;
    return order > 0 ? ENvGreater : ENvSmaller;
}

NvStatus NvStringTokenizerInit(SNvTokenizer* tokenizer, char* text, const char* separators) {
    if (!tokenizer || !text || !separators) return ENvInvalidArgument;
    tokenizer->text = text;
    tokenizer->length = static_cast<uint32_t>(strlen(text));
    // Clearing the array first guarantees a terminator when strncpy cuts a long separator list to
    // the array size less one.
    memset(tokenizer->separators, 0, sizeof tokenizer->separators);
    strncpy(tokenizer->separators, separators, sizeof tokenizer->separators - 1);
    tokenizer->cursor = 0;
    tokenizer->saved = '\0';
    return ENvOk;
}

NvStatus NvStringTokenNext(SNvTokenizer* tokenizer, char** token) {
    if (!tokenizer || !token || !tokenizer->text) return ENvInvalidArgument;
    SNvTokenizer& t = *tokenizer;
    // After a token that reached the end of the text, nothing was overwritten, so there is nothing
    // to restore. "a,b" gives "a", "b", then -8; "a," gives "a", then -9 because only separators
    // were left.
    if (t.cursor >= t.length) return ENvOutOfBounds;
    // Undo the previous token's terminator.
    if (t.cursor != 0) t.text[t.cursor] = t.saved;
    // strchr also finds the terminator of the separator list, so '\0' has to be excluded first.
    auto is_separator = [&](char c) { return c != '\0' && strchr(t.separators, c) != nullptr; };
    while (t.cursor < t.length && is_separator(t.text[t.cursor])) ++t.cursor;
    if (t.cursor >= t.length) return ENvDataNotFound;
    const uint32_t start = t.cursor;
    while (t.cursor < t.length && !is_separator(t.text[t.cursor])) ++t.cursor;
    if (t.cursor < t.length) {
        // The separator is replaced to end the token and put back by the next call. A token must
        // therefore be used or copied before then, as it would afterwards run on into the rest of
        // the text.
        t.saved = t.text[t.cursor];
        t.text[t.cursor] = '\0';
    }
    *token = t.text + start;
    return ENvOk;
}

float NvStringToFloat(const char* text) {
    if (!text) return 0;
    const char* p = text;
    const float value = ReadNumber<float>(p);
    // Any leftover character turns the result into 0, even a trailing blank. Leading blanks are
    // not skipped here, unlike in the double version, so " 1" also gives 0.
    return *p ? 0.0f : value;
}

NvStatus NvStringParseFloat(const char* text, float* value) {
    if (!text || !value) return ENvInvalidArgument;
    *value = NvStringToFloat(text);
    return ENvOk;
}

double NvStringToDouble(const char* text) {
    if (!text) return 0;
    const char* p = SkipBlanks(text);
    const double value = ReadNumber<double>(p);
    return *p ? 0.0 : value;
}

NvStatus NvStringParseDouble(const char* text, double* value) {
    if (!text || !value) return ENvInvalidArgument;
    *value = NvStringToDouble(text);
    return ENvOk;
}

NvStatus NvCharToDigit(char character, uint32_t base, uint32_t* value) {
    if (!value) return ENvInvalidArgument;
    uint32_t digit;
    if (character >= '0' && character <= '9') {
        digit = static_cast<uint32_t>(character - '0');
    } else if (character >= 'a' && character <= 'f') {
        digit = static_cast<uint32_t>(character - 'a' + 10);
    } else if (character >= 'A' && character <= 'F') {
        digit = static_cast<uint32_t>(character - 'A' + 10);
    } else {
        return ENvInvalidCharacter;
    }
    // Any base other than 16 or 10 is treated as 8. On failure the caller's value stays untouched.
    const uint32_t limit = base == 16 ? 16 : base == 10 ? 10 : 8;
    if (digit >= limit) return ENvInvalidCharacter;
    *value = digit;
    return ENvOk;
}

NvStatus NvStringToU32(const char* text, uint32_t* value) {
    if (!text || !value) return ENvInvalidArgument;
    *value = 0;
    const char* p = SkipBlanks(text);
    if (*p == '-') return ENvInvalidCharacter;
    if (*p == '+') ++p;
    uint32_t base;
    p = ReadPrefix(p, &base);
    uint32_t v = 0;
    p = SkipBlanks(ReadDigits(p, base, &v));
    *value = v;
    // The digits are stored before the rest is judged, so "12X" returns -18 but leaves 12. "5 KB"
    // gives 5120. In base 16 the digits win over unit letters: "0x1D" is 29, not one day.
    if (*p == '\0') return ENvOk;
    // The whole rest, trailing blanks included, must be a unit.
    uint32_t multiplier;
    if (LookupTimeUnit(p, &multiplier) != ENvOk) return ENvInvalidCharacter;
    *value = v * multiplier;
    return ENvOk;
}

NvStatus NvStringToU16(const char* text, uint16_t* value) {
    if (!text || !value) return ENvInvalidArgument;
    // Needs no initial value, since the 32-bit parser writes 0 before it can fail on the text.
    uint32_t v;
    const NvStatus status = NvStringToU32(text, &v);
    *value = static_cast<uint16_t>(v);
    // The range check comes before the parse status: "70000" returns -1, with the low 16 bits,
    // 4464, stored.
    return v > 0xFFFF ? ENvInvalidArgument : status;
}

NvStatus NvStringToU8(const char* text, uint8_t* value) {
    if (!text || !value) return ENvInvalidArgument;
    uint32_t v;
    const NvStatus status = NvStringToU32(text, &v);
    *value = static_cast<uint8_t>(v);
    return v > 0xFF ? ENvInvalidArgument : status;
}

NvStatus NvStringToI32(const char* text, int32_t* value) {
    if (!text || !value) return ENvInvalidArgument;
    const char* p = SkipBlanks(text);
    uint32_t sign = 1;
    uint32_t base = 10;
    if (*p == '+' || *p == '-') {
        // The factor is -1 modulo 2^32, so negating is an unsigned multiplication without signed
        // overflow: 5 * 0xFFFFFFFF is 0xFFFFFFFB, which is -5. The hex prefix is only recognised
        // without a sign.
        if (*p == '-') sign = static_cast<uint32_t>(-1);
        ++p;
    } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        base = 16;
    }
    uint32_t v = 0;
    p = SkipBlanks(ReadDigits(p, base, &v));
    *value = static_cast<int32_t>(v * sign);
    return *p ? ENvInvalidCharacter : ENvOk;
}

NvStatus NvStringToU64(const char* text, SNvInt64* value) {
    if (!text || !value) return ENvInvalidArgument;
    const char* p = SkipBlanks(text);
    if (*p == '-') return ENvInvalidCharacter;
    if (*p == '+') ++p;
    uint32_t base;
    p = ReadPrefix(p, &base);
    uint64_t v = 0;
    p = ReadDigits(p, base, &v);
    // Both halves are stored before the rest is checked. Unlike the 32-bit parser this one knows
    // no units and ignores whatever follows a blank or '.': "12.7" gives 12 with success.
    value->low = static_cast<uint32_t>(v);
    value->high = static_cast<uint32_t>(v >> 32);
    // Digits end at the terminator, a blank, a tab or '.'; anything else is invalid.
    if (*p != '\0' && !IsBlank(*p) && *p != '.') return ENvInvalidCharacter;
    return ENvOk;
}

NvStatus NvTimeFromText(const char* text, SNvGpsTime* time) {
    if (!text || !time) return ENvInvalidArgument;
    *time = SNvGpsTime{0, 0, 0};
    constexpr uint32_t kMaxUnit = 19;
    NvStatus status = ENvOk;
    const char* p = text;
    // Each pass adds one number with its unit: "1H30M" adds 3600 and then 1800 seconds. A further
    // pass needs a digit directly after the unit, so every pass consumes text and only the first
    // number can carry a sign.
    for (;;) {
        p = SkipBlanks(p);
        const double number = ReadNumber<double>(p);
        char unit[kMaxUnit + 1];
        uint32_t length = 0;
        while (*p >= 'A' && *p <= 'Z') {
            // Checked before storing, so that 19 letters and the terminator fill the 20-byte
            // buffer exactly.
            if (length == kMaxUnit) {
                NvBaseLogPrint(NVBASE_LEVEL_ERROR, 0, "NvTimeFromText",
                               "Unit name longer than %u letters in \"%s\"", kMaxUnit, text);
                return ENvInvalidArgument;
            }
            unit[length++] = *p++;
        }
        unit[length] = '\0';
        double multiplier = 0.001;  // a bare number counts milliseconds
        if (length > 0) {
            uint32_t entry = 0;
            const NvStatus found = LookupTimeUnit(unit, &entry);
            if (found != ENvOk) {
                // The failure is kept while later parts are still read, and a later valid unit
                // does not clear it.
                status = found;
            } else if (strcmp(unit, "USEC") == 0) {
                multiplier = 0.000001;
            } else if (strcmp(unit, "NSEC") == 0) {
                multiplier = 0.000000001;
            } else if (strcmp(unit, "MSEC") != 0) {
                multiplier = entry;
            }
        }
        NvTimeAddSeconds(time, number * multiplier);
        if (!IsDecimal(*p)) return status;
    }
}
