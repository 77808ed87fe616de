// The plan file of fatimage: an INI-style text that describes the disk and
// its partitions (see --help).
#pragma once

#include <string>

#include "DiskImageBuilder.h"

namespace fatimage {

// Parses plan text; relative paths are taken against baseFolder. On failure
// returns false with a message naming the file (sourceName) and line.
bool ParsePlan(const std::string& text, const std::string& sourceName,
               const std::string& baseFolder, brovimage::BuildPlan* plan, std::string* error);

bool LoadPlanFile(const std::string& path, brovimage::BuildPlan* plan, std::string* error);

extern const char kPlanHelp[];

}  // namespace fatimage
