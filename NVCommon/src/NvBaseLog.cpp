#include "NvBaseLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "NvLog.h"

namespace {

std::mutex gHookMutex;
NvBaseLogHook gHook = nullptr;
void* gHookUser = nullptr;

void Emit(ENvBaseLogKind kind, uint32_t level, uint32_t module, const char* function,
          const char* format, va_list args) {
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    {
        std::lock_guard<std::mutex> guard(gHookMutex);
        if (gHook) {
            gHook(gHookUser, kind, level, module, text);
            return;
        }
    }
    // Outside the lock: a sink may itself take locks that log.
    if (kind == ENvBaseLogTrace) {
        NvLogTrace(level, module, function, "%s", text);
    } else {
        NvLogPrint(level, module, function, "%s", text);
    }
    // Until a sink is enabled, problems still get a line on stderr.
    if (NvLogGetSettings()->anySinkEnabled.load() != 0 || level > NVBASE_LEVEL_WARNING) return;
    fprintf(stderr, "%s %s%s%s\n", kind == ENvBaseLogTrace ? "trace" : "log",
            function ? function : "", function ? ": " : "", text);
}

}  // namespace

void NvBaseLogPrint(uint32_t level, uint32_t module, const char* function, const char* format,
                    ...) {
    va_list args;
    va_start(args, format);
    Emit(ENvBaseLogLine, level, module, function, format, args);
    va_end(args);
}

void NvBaseLogTrace(uint32_t level, uint32_t module, const char* function, const char* format,
                    ...) {
    va_list args;
    va_start(args, format);
    Emit(ENvBaseLogTrace, level, module, function, format, args);
    va_end(args);
}

void NvBaseLogSetHook(NvBaseLogHook hook, void* user) {
    std::lock_guard<std::mutex> guard(gHookMutex);
    gHook = hook;
    gHookUser = user;
}
