// The long recordings the end-to-end tests play, kept in data/gps/long (see
// data/gps/README.md): the dynamic one whole; the static one as its part
// after the bundled 46-s cut, joined to it here. A part that is missing or
// short fails the test that needs it: the repository holds them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace longrec {

// The path, or "" after a failure that names the file.
inline std::string Checked(const std::string& path, uintmax_t bytes) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size != bytes) {
        ADD_FAILURE() << path << ": " << (ec ? ec.message() : std::to_string(size) + " bytes")
                      << ", not " << bytes;
        return {};
    }
    return path;
}

// circle-dynamic-60s.iq1 (week 2190, TOW 523800; 59.9 s at 256,000 bytes a second).
inline std::string Dynamic60s() {
    return Checked(NV_GPS_DATA_DIR "/long/circle-dynamic-60s.iq1", 15334400);
}

// lausanne-static-90s.iq1 (week 2190, TOW 554400; 89.9 s) written into dir.
inline std::string Static90s(const std::filesystem::path& dir) {
    const std::string head = Checked(NV_GPS_DATA_DIR "/lausanne-static-46s.iq1", 11776000);
    const std::string rest =
        Checked(NV_GPS_DATA_DIR "/long/lausanne-static-90s.after46s.iq1", 11238400);
    if (head.empty() || rest.empty()) return {};
    const std::filesystem::path whole = dir / "lausanne-static-90s.iq1";
    std::ofstream out(whole, std::ios::binary);
    for (const std::string& part : {head, rest})
        out << std::ifstream(part, std::ios::binary).rdbuf();
    out.close();
    return Checked(whole.string(), 23014400);
}

}  // namespace longrec
