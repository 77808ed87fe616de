// Platform actions: handed to the host and logged, never applied to Linux.
#include <cstdio>
#include <mutex>

#include "NvBaseLog.h"
#include "NvOsInternal.h"
#include "NvOsSystemServices.h"

namespace {

std::mutex gMutex;
SNvOsHostActions gActions{};
void* gUser = nullptr;

SNvOsHostActions Actions(void** user) {
    std::lock_guard<std::mutex> guard(gMutex);
    *user = gUser;
    return gActions;
}

}  // namespace

void NvOsHostActionsSet(const SNvOsHostActions* actions, void* user) {
    std::lock_guard<std::mutex> guard(gMutex);
    gActions = actions ? *actions : SNvOsHostActions{};
    gUser = user;
}

namespace {

// An action without arguments: handed to the host, then logged.
NvStatus PlainAction(bool (*SNvOsHostActions::*action)(void*), const char* function,
                     const char* what) {
    void* user;
    const SNvOsHostActions a = Actions(&user);
    const bool accepted = a.*action && (a.*action)(user);
    NvBaseLogPrint(NVBASE_LEVEL_WARNING, 3, function, "%s requested (%s by the host)", what,
                   accepted ? "accepted" : "not taken");
    return accepted ? ENvOk : ENvNotSupported;
}

}  // namespace

NvStatus NvOsReboot(void) {
    return PlainAction(&SNvOsHostActions::reboot, "NvOsReboot", "Reboot");
}

NvStatus NvOsPowerOff(void) {
    return PlainAction(&SNvOsHostActions::power_off, "NvOsPowerOff", "Power off");
}

NvStatus NvOsSuspend(void) {
    return PlainAction(&SNvOsHostActions::suspend, "NvOsSuspend", "Suspend");
}

NvStatus NvOsExecuteText(uint32_t code, const char* text) {
    if (!text) return ENvInvalidArgument;
    if (code == 0) code = 32;
    void* user;
    const SNvOsHostActions a = Actions(&user);
    const bool accepted = a.execute_text && a.execute_text(user, code, text);
    NvBaseLogPrint(NVBASE_LEVEL_WARNING, 3, "NvOsExecuteText",
                   "Execute text %u \"%s\" (%s by the host)", code, text,
                   accepted ? "accepted" : "not taken");
    return accepted ? ENvOk : ENvNotSupported;
}

NvStatus NvOsLaunch(const char* device_path, const char* arguments) {
    if (!device_path) return ENvInvalidArgument;
    if (!arguments) arguments = "";
    void* user;
    const SNvOsHostActions a = Actions(&user);
    const bool accepted = a.launch && a.launch(user, device_path, arguments);
    NvBaseLogPrint(NVBASE_LEVEL_WARNING, 3, "NvOsLaunch", "Launch \"%s\"%s%s (%s by the host)",
                   device_path, *arguments ? " " : "", arguments,
                   accepted ? "accepted" : "not taken");
    return accepted ? ENvOk : ENvNotSupported;
}

NvStatus NvOsScheduleLaunch(const char* device_path, const SNvCalendarTime* utc) {
    if (!device_path || !utc) return ENvInvalidArgument;
    void* user;
    const SNvOsHostActions a = Actions(&user);
    const bool accepted = a.schedule_launch && a.schedule_launch(user, device_path, utc);
    NvBaseLogPrint(NVBASE_LEVEL_WARNING, 3, "NvOsScheduleLaunch",
                   "Launch \"%s\" at %04u-%02u-%02u %02u:%02u:%02u UTC (%s by the host)",
                   device_path, utc->year, utc->month + 1u, utc->day + 1u, utc->hour, utc->minute,
                   utc->second, accepted ? "accepted" : "not taken");
    return accepted ? ENvOk : ENvNotSupported;
}

NvStatus NvOsDisplayChange(const char* change) {
    if (!change) return ENvInvalidArgument;
    void* user;
    const SNvOsHostActions a = Actions(&user);
    const bool accepted = a.display && a.display(user, change);
    NvBaseLogPrint(NVBASE_LEVEL_WARNING, 3, "NvOsDisplayChange",
                   "Display change \"%s\" (%s by the host)", change,
                   accepted ? "accepted" : "not taken");
    return accepted ? ENvOk : ENvNotSupported;
}

NvStatus NvOsDebugOutput(const char* text) {
    if (!text) return ENvInvalidArgument;
    fprintf(stderr, "%.512s", text);
    return ENvOk;
}

// Used by the clock functions: the host decides about the platform clock.
bool NvOsHostSetSystemTime(const SNvCalendarTime* utc) {
    void* user;
    const SNvOsHostActions a = Actions(&user);
    const bool accepted = a.set_system_time && a.set_system_time(user, utc);
    NvBaseLogPrint(NVBASE_LEVEL_WARNING, 3, "NvOsSystemCalendarSet",
                   "Set system time %04u-%02u-%02u %02u:%02u:%02u.%03u UTC (%s by the host)",
                   utc->year, utc->month + 1u, utc->day + 1u, utc->hour, utc->minute, utc->second,
                   utc->microseconds / 1000, accepted ? "accepted" : "not taken");
    return accepted;
}
