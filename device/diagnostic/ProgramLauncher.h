// Starts a device program the way the diagnostics' host does for the
// `launch` host action: the device path mapped below the device root, run
// directly (no shell) with the argument text as its one argument (none
// when empty), not waited for; a thread of its own reaps it.
#pragma once

#include <string>

// The process id, or -1 with the reason (naming the file).
int LaunchDeviceProgram(const std::string& devicePath, const std::string& arguments,
                        std::string* error);
