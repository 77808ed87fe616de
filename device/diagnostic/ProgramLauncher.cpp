#include "ProgramLauncher.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "DeviceDebug.h"
#include "NvOsClock.h"
#include "NvOsSystemServices.h"

extern char** environ;

int LaunchDeviceProgram(const std::string& devicePath, const std::string& arguments,
                        std::string* error) {
    char path[kNvOsMaxPath * 4];
    if (NvOsDevicePathMap(devicePath.c_str(), path, sizeof path) != ENvOk) {
        *error = "\"" + devicePath + "\": not a path below the device root";
        return -1;
    }
    std::vector<char*> argv{path};
    std::string argument = arguments;
    if (!argument.empty()) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, path, nullptr, nullptr, argv.data(), environ);
    if (result != 0) {
        *error = std::string(path) + ": " + std::strerror(result);
        return -1;
    }
    // Nobody waits for the program; this thread only keeps it from
    // lingering as a zombie.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

time_t CalendarToUnix(const SNvCalendarTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month;
    tm.tm_mday = t.day + 1;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    return timegm(&tm);
}

SNvCalendarTime UnixToCalendar(time_t seconds) {
    std::tm u{};
    gmtime_r(&seconds, &u);
    SNvCalendarTime at{};
    at.year = uint16_t(u.tm_year + 1900);
    at.month = uint16_t(u.tm_mon);
    at.day = uint16_t(u.tm_mday - 1);
    at.hour = uint16_t(u.tm_hour);
    at.minute = uint16_t(u.tm_min);
    at.second = uint16_t(u.tm_sec);
    return at;
}

namespace {

int64_t CalendarNanos(const SNvCalendarTime& t) {
    return int64_t(CalendarToUnix(t)) * 1000000000LL + int64_t(t.microseconds) * 1000LL;
}

std::string CalendarText(const SNvCalendarTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC", t.year, t.month + 1u,
                  t.day + 1u, t.hour, t.minute, t.second);
    return text;
}

}  // namespace

LaunchScheduler::LaunchScheduler(Launcher launcher) : launcher_(std::move(launcher)) {
    if (!launcher_)
        launcher_ = [](const std::string& devicePath, std::string* error) {
            return LaunchDeviceProgram(devicePath, "", error);
        };
}

LaunchScheduler::~LaunchScheduler() {
    std::vector<Entry> dropped;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stop_ = true;
        dropped.swap(pending_);
    }
    NvOsClockCurrent().Notify(changed_);
    if (thread_.joinable()) thread_.join();
    for (const Entry& e : dropped)
        DeviceDebugPrintf("The launch of %s at %s is dropped: the program ends\n",
                          e.devicePath.c_str(), CalendarText(e.utc).c_str());
}

bool LaunchScheduler::Schedule(const std::string& devicePath, const SNvCalendarTime& utc,
                               std::string* error) {
    char path[kNvOsMaxPath * 4];
    if (NvOsDevicePathMap(devicePath.c_str(), path, sizeof path) != ENvOk) {
        *error = "\"" + devicePath + "\": not a path below the device root";
        return false;
    }
    struct stat st {};
    const char* why = nullptr;
    if (stat(path, &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a program";
    else if (access(path, X_OK) != 0)
        why = std::strerror(errno);
    if (why) {
        *error = std::string(path) + ": " + why;
        return false;
    }
    // The time is the device's (its real-time clock); the wait runs on the
    // clock's monotonic time, so a later change of the clock moves nothing.
    SNvCalendarTime now{};
    NvOsSystemCalendarGet(&now);
    NvOsClock& clock = NvOsClockCurrent();
    const int64_t delay = std::max<int64_t>(0, CalendarNanos(utc) - CalendarNanos(now));
    {
        std::lock_guard<std::mutex> guard(mutex_);
        pending_.push_back({clock.MonotonicNanos() + uint64_t(delay), devicePath, utc});
        ++version_;
        if (!thread_.joinable()) thread_ = std::thread(&LaunchScheduler::Run, this);
    }
    clock.Notify(changed_);
    return true;
}

size_t LaunchScheduler::Pending() {
    std::lock_guard<std::mutex> guard(mutex_);
    return pending_.size();
}

void LaunchScheduler::Run() {
    NvOsClock& clock = NvOsClockCurrent();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        const auto first = std::min_element(
            pending_.begin(), pending_.end(),
            [](const Entry& a, const Entry& b) { return a.deadline_ns < b.deadline_ns; });
        if (first != pending_.end() && clock.MonotonicNanos() >= first->deadline_ns) {
            const Entry due = *first;
            pending_.erase(first);
            lock.unlock();
            std::string error;
            if (launcher_(due.devicePath, &error) < 0)
                DeviceDebugPrintf("The launch of %s at %s failed: %s\n", due.devicePath.c_str(),
                                  CalendarText(due.utc).c_str(), error.c_str());
            lock.lock();
            continue;
        }
        const uint64_t seen = version_;
        clock.WaitUntil(lock, changed_,
                        first == pending_.end() ? kNvOsNoDeadline : first->deadline_ns,
                        [&] { return stop_ || version_ != seen; });
    }
}
