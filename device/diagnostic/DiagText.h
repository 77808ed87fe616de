// printf-style formatting into a string, for the pages' texts and log lines.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

// At most 511 characters, as the pages' fixed buffers hold.
inline std::string DiagFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string DiagFormat(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}
