#include "NvUtf.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHigh(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

void Append(char32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(char(cp));
    } else if (cp < 0x800) {
        out->push_back(char(0xC0 | (cp >> 6)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(char(0xE0 | (cp >> 12)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (cp >> 18)));
        out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    }
}

// False at the first lone surrogate when exact, else it is replaced.
bool Encode(std::u16string_view text, bool exact, std::string* out) {
    out->reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (IsHigh(cp) && i + 1 < text.size() && IsLow(text[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (IsHigh(cp) || IsLow(cp)) {
            if (exact) return false;
            cp = kReplacement;
        }
        Append(cp, out);
    }
    return true;
}

// The length of the well-formed sequence at text[i] and its value; 0 when
// there is none.
size_t Decode(std::string_view text, size_t i, char32_t* cp) {
    const uint8_t b0 = uint8_t(text[i]);
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    size_t length;
    char32_t value, least;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, value = b0 & 0x1F, least = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, value = b0 & 0x0F, least = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, value = b0 & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - i < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        const uint8_t b = uint8_t(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        value = (value << 6) | (b & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return length;
}

}  // namespace

namespace {

// False at the first byte that begins no well-formed sequence when exact,
// else that byte is read as Latin-1.
bool DecodeAll(std::string_view text, bool exact, std::u16string* out) {
    out->reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        size_t length = Decode(text, i, &cp);
        if (length == 0) {
            if (exact) return false;
            cp = uint8_t(text[i]), length = 1;
        }
        if (cp >= 0x10000) {
            out->push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            out->push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out->push_back(char16_t(cp));
        }
        i += length;
    }
    return true;
}

}  // namespace

std::u16string NvUtf8ToUtf16(std::string_view text) {
    std::u16string out;
    DecodeAll(text, false, &out);
    return out;
}

std::optional<std::u16string> NvUtf8ToUtf16Exact(std::string_view text) {
    std::u16string out;
    if (!DecodeAll(text, true, &out)) return std::nullopt;
    return out;
}

std::string NvUtf16ToUtf8(std::u16string_view text) {
    std::string out;
    Encode(text, false, &out);
    return out;
}

std::optional<std::string> NvUtf16ToUtf8Exact(std::u16string_view text) {
    std::string out;
    if (!Encode(text, true, &out)) return std::nullopt;
    return out;
}
