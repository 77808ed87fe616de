// powerprobe's command line, apart from its window so that any words can be
// tried on it.
#pragma once

#include <string>
#include <vector>

struct PowerprobeOptions {
    std::string deviceRoot;  // empty: the OS layer's default
    bool help = false;       // the words after --help are not read
};

extern const char kPowerprobeUsage[];

// False with the reason (naming the option) for a bad command line.
bool ParsePowerprobeOptions(const std::vector<std::string>& arguments, PowerprobeOptions* options,
                            std::string* error);
