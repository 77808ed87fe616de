// Small helpers the PC tools share: printf-style text and an owned file
// descriptor.
#pragma once

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace nvdesktop {

// The formatted text, whatever its length.
inline std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Sprintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// Closes the descriptor when it goes.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace nvdesktop
