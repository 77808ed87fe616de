// An application's side of a pseudo-terminal port: opened raw like a serial
// program opens it, and read until a wanted text shows up.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace nvtest {

// Opens path non-blocking and raw; -1 when it does not open.
inline int OpenRawPort(const char* path) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fd;
    termios tio;
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

// Reads until the text has arrived or about five seconds are up.
inline std::string ReadUntil(int fd, const std::string& wanted) {
    std::string got;
    for (int i = 0; i < 100 && got.find(wanted) == std::string::npos; ++i) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

}  // namespace nvtest
