// Text and number helpers of the OS layer.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "NvOsSystemServices.h"

// The result points into text with const cast away, so it may be written through only when text
// itself is writable. A character of 0 finds the terminator, not null.
char* NvOsStrChr(const char* text, int character) {
    return text ? const_cast<char*>(strchr(text, character)) : nullptr;
}

char* NvOsStrPbrk(const char* text, const char* set) {
    return text && set ? const_cast<char*>(strpbrk(text, set)) : nullptr;
}

char* NvOsStrStr(const char* text, const char* searched) {
    return text && searched ? const_cast<char*>(strstr(text, searched)) : nullptr;
}

// A source shorter than count has the rest of target filled with zeros. One of count or more
// characters leaves no terminator, so the caller has to place it.
NvStatus NvOsStrNCopy(char* target, const char* source, uint32_t count) {
    if (!target || !source) return ENvInvalidArgument;
    strncpy(target, source, count);
    return ENvOk;
}

// The caller guarantees room for both strings and one terminator, since no size is passed; the two
// must not overlap.
char* NvOsStrCat(char* target, const char* source) {
    if (!target || !source) return nullptr;
    char* end = target;
    while (*end) ++end;
    // The assignment is tested after the copy, so the terminator is copied too before the loop
    // ends.
    while ((*end++ = *source++) != '\0') {
    }
    return target;
}

NvStatus NvOsStrNCompare(const char* a, const char* b, uint32_t count) {
    if (!a || !b) return ENvInvalidArgument;
    const int order = strncmp(a, b, count);  // compares as unsigned char
    if (order == 0) return ENvOk;
    return order > 0 ? ENvGreater : ENvSmaller;
}

int32_t NvOsVsnprintf(char* buffer, uint32_t size, const char* format, va_list args) {
    if (!buffer || !format || size == 0) return 0;
    const int length = vsnprintf(buffer, size, format, args);
    // vsnprintf returns the length the whole text needs, without the terminator. With size 8, 7
    // characters fit and return 7, while 8 return 0 although the buffer then holds the first 7. An
    // empty result returns 0 as well.
    if (length < 0 || static_cast<uint32_t>(length) >= size) return 0;
    return length;
}

int32_t NvOsSnprintf(char* buffer, uint32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t length = NvOsVsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

NvStatus NvOsDoubleToInt64(double value, SNvInt64* out) {
    if (!out) return ENvInvalidArgument;
    // Out-of-range values saturate instead of being undefined.
    int64_t v;
    // NaN fails both range comparisons below, so it has to be caught before it could reach the
    // cast.
    if (std::isnan(value)) {
        v = 0;
    } else if (value >= 9223372036854775807.0) {
        // The bound in the test rounds to 2^63 as a double, so 2^63 itself saturates and whatever
        // passes fits the cast.
        v = INT64_MAX;
    } else if (value <= -9223372036854775808.0) {
        v = INT64_MIN;
    } else {
        // The cast drops the fraction towards zero: -1.5 gives -1.
        v = static_cast<int64_t>(value);
    }
    return NvOsInt64Split(v, &out->low, &out->high);
}

NvStatus NvOsInt64ToDouble(uint32_t low, uint32_t high, double* out) {
    if (!out) return ENvInvalidArgument;
    // The words are joined unsigned and only then read as signed, so two words of 0xFFFFFFFF give
    // -1.0.
    const uint64_t bits = (static_cast<uint64_t>(high) << 32) | low;
    *out = static_cast<double>(static_cast<int64_t>(bits));
    return ENvOk;
}

NvStatus NvOsInt64Add(SNvInt64* value, uint32_t low, uint32_t high) {
    if (!value) return ENvInvalidArgument;
    const uint64_t a = (static_cast<uint64_t>(value->high) << 32) | value->low;
    const uint64_t b = (static_cast<uint64_t>(high) << 32) | low;
    // Adding in 64 bits carries from low to high: low 0xFFFFFFFF plus 1 gives low 0 and high 1.
    // Overflow wraps, and signed values add correctly in the same bits.
    const uint64_t sum = a + b;
    value->low = static_cast<uint32_t>(sum);
    value->high = static_cast<uint32_t>(sum >> 32);
    return ENvOk;
}

NvStatus NvOsInt64Sub(SNvInt64* value, uint32_t low, uint32_t high) {
    if (!value) return ENvInvalidArgument;
    const uint64_t a = (static_cast<uint64_t>(value->high) << 32) | value->low;
    const uint64_t b = (static_cast<uint64_t>(high) << 32) | low;
    // The borrow crosses the words in the same way: 0 minus 1 leaves 0xFFFFFFFF in both, which is
    // -1.
    const uint64_t difference = a - b;
    value->low = static_cast<uint32_t>(difference);
    value->high = static_cast<uint32_t>(difference >> 32);
    return ENvOk;
}

NvStatus NvOsInt64Split(int64_t value, uint32_t* low, uint32_t* high) {
    if (!low || !high) return ENvInvalidArgument;
    const uint64_t bits = static_cast<uint64_t>(value);
    *low = static_cast<uint32_t>(bits);
    *high = static_cast<uint32_t>(bits >> 32);
    return ENvOk;
}

double NvOsFabs(double x) {
    return std::fabs(x);
}
// The result takes the sign of x, so -5.5 and 2 give -1.5; a y of 0 gives NaN.
double NvOsFmod(double x, double y) {
    return std::fmod(x, y);
}
double NvOsFloor(double x) {
    return std::floor(x);
}
