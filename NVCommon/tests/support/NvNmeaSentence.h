// NMEA sentences for tests: a body with its checksum and line end.
#pragma once

#include <cstdio>
#include <string>

// "$<body>*XX\r\n" with the right checksum.
inline std::string WithChecksum(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}
