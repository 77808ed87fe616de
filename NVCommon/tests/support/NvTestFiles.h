// Whole-file reads for tests that check what the code wrote on the host.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace nvtest {

// The file's bytes; empty when it does not open.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace nvtest
