// What the harnesses share: a scratch device root for the life of the
// process, files written below it, and a check that aborts loudly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

#define NV_FUZZ_CHECK(condition) \
    do {                         \
        if (!(condition)) ::nvfuzz::Fail(#condition); \
    } while (0)

}  // namespace nvfuzz
