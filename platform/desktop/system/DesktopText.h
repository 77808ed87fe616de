// Small helpers the PC tools share: printf-style text and an owned file
// descriptor.
#pragma once

#include <unistd.h>

#include "TextFormat.h"

namespace nvdesktop {

using nvtext::Sprintf;

// Closes the descriptor when it goes.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace nvdesktop
