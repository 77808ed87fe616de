// What the harnesses share: a scratch device root for the life of the
// process, files written below it, input cut into packets, and a check that
// aborts loudly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "NvOsSystemServices.h"

namespace nvfuzz {

// The device root folder, created on first use and removed at exit.
inline const std::filesystem::path& DeviceRoot() {
    static const std::filesystem::path root = [] {
        auto p = std::filesystem::temp_directory_path() / ("nvfuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        NvOsDeviceRootSet(p.c_str());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(DeviceRoot(), ignored);
        });
        return p;
    }();
    return root;
}

// Writes the bytes to a file below the device root; returns its device path.
inline std::string WriteDeviceFile(const std::string& name, const uint8_t* data, size_t size) {
    std::ofstream(DeviceRoot() / name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return "\\" + name;
}

// The input as a sequence of packets, each a 16-bit little-endian length and
// its bytes; a length past the end takes what is left. Empty packets are kept.
inline std::vector<std::vector<uint8_t>> SplitPackets(const uint8_t* data, size_t size) {
    std::vector<std::vector<uint8_t>> packets;
    for (size_t at = 0; at + 2 <= size;) {
        const size_t length = data[at] | (size_t{data[at + 1]} << 8);
        at += 2;
        const size_t take = std::min(length, size - at);
        packets.emplace_back(data + at, data + at + take);
        at += take;
    }
    return packets;
}

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

#define NV_FUZZ_CHECK(condition)                      \
    do {                                              \
        if (!(condition)) ::nvfuzz::Fail(#condition); \
    } while (0)

}  // namespace nvfuzz
