// Log and trace calls of the lowest layers (OS layer, memory, locks, text,
// context table). They sit below the log core, so they go through this small
// shim: it forwards to the log core (and writes errors and warnings to stderr
// while no log sink is enabled), and a test can capture every line.
#pragma once

#include <cstdint>

enum ENvBaseLogKind : uint32_t {
    ENvBaseLogLine = 0,   // a full log line (message text)
    ENvBaseLogTrace = 1,  // a compact trace record ("tag,values")
};

// Log levels as the log core numbers them.
enum : uint32_t {
    NVBASE_LEVEL_FATAL = 1,
    NVBASE_LEVEL_ERROR = 2,
    NVBASE_LEVEL_WARNING = 3,
    NVBASE_LEVEL_INFO = 4,
    NVBASE_LEVEL_DEBUG1 = 5,
    NVBASE_LEVEL_DEBUG3 = 7,
};

void NvBaseLogPrint(uint32_t level, uint32_t module, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void NvBaseLogTrace(uint32_t level, uint32_t module, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Test capture: when set, every line and record goes to the hook (and not to stderr).
typedef void (*NvBaseLogHook)(void* user, ENvBaseLogKind kind, uint32_t level, uint32_t module,
                              const char* text);
void NvBaseLogSetHook(NvBaseLogHook hook, void* user);
