// A sentence as a peer types it into the engine's port: "$body*XX\r\n".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string NvPortSentence(const std::string& body) {
    uint8_t sum = 0;
    for (char ch : body) sum ^= static_cast<uint8_t>(ch);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}
