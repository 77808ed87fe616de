// Command-line lists of the sweep report programs.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace nvsweep {

// A comma-separated list of C/N0 values in dB-Hz, each 0 to 70; false on
// anything else (out is then unusable).
inline bool ParseCn0List(const std::string& list, std::vector<double>* out) {
    out->clear();
    size_t at = 0;
    while (at <= list.size()) {
        const size_t comma = list.find(',', at);
        const std::string item =
            list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char* end = nullptr;
        const double v = std::strtod(item.c_str(), &end);
        if (item.empty() || *end != '\0' || !(v >= 0 && v <= 70)) return false;
        out->push_back(v);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return !out->empty();
}

}  // namespace nvsweep
