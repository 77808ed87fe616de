// The diagnostics' command line and what it prepares before the window
// opens: the device root, the media capacities, "\NAND" and "DSK1:"; and
// what the hardware pages' device holds.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DiagnosticDevices.h"
#include "NandDisk.h"

struct DiagnosticOptions {
    std::string deviceRoot;                               // empty: the OS layer's default
    std::string nandStore;                                // empty: <device root>/dev/DSK1.store
    std::vector<std::pair<std::string, uint64_t>> media;  // folder, capacity in bytes
    DiagnosticDeviceOptions devices;  // --no-driver, --audio-in, --display-modes
    bool launch = false;              // programs are started, not only logged
    bool help = false;
};

extern const char kDiagnosticUsage[];

// False with the reason (naming the option) for a bad command line.
bool ParseDiagnosticOptions(const std::vector<std::string>& arguments, DiagnosticOptions* options,
                            std::string* error);

// Sets the device root and the media, makes "\NAND", opens the NAND store
// and activates "DSK1:" on it. False with a reason that names the folder.
bool PrepareDiagnosticDevice(const DiagnosticOptions& options, NandDisk* disk,
                             NvOsHandle* activation, std::string* error);
