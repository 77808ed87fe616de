// printf-style text of any length.
//   nvtext::Sprintf("SV:%2d", 7) == "SV: 7"
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace nvtext {

// The formatted text, whatever its length.
inline std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Sprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

}  // namespace nvtext
