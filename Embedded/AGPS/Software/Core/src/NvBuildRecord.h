// The build records behind the version texts: what the build stamps into
// them, or its placeholders in a build nobody stamped.
#pragma once

#include <cstdint>

struct SNvBuildRecord {
    const char* version;
    const char* user;
    const char* number;
    const char* date;
    const char* time;
    const char* kind;
};

inline constexpr const char* kNvBuildNumberPlaceholder = "@NORVELANT_BUILD_NUMBER@";
inline constexpr const char* kNvBuildDatePlaceholder = "@NORVELANT_BUILD_DATE@";
inline constexpr const char* kNvBuildTimePlaceholder = "@NORVELANT_BUILD_TIME@";

inline constexpr SNvBuildRecord kNvCoreBuild = {"1.8.3",      "Tavo",     "3685",
                                                "25/01/2010", "12:08:58", "RELEASE"};

// One SYSTEM/INFO line, "name;version;number;date;time;kind\n", a number,
// date or time still at its placeholder written as LOCAL. The characters
// written (at most size - 1).
uint32_t NvBuildInfoLine(char* out, uint32_t size, const char* name, const SNvBuildRecord& record);
