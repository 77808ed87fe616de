// Starts a device program the way the diagnostics' host does for the
// `launch` host action: the device path mapped below the device root, run
// directly (no shell) with the argument text as its one argument (none
// when empty), not waited for; a thread of its own reaps it. The timed
// launch (`schedule_launch`) starts it the same way at its time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NvOsTypes.h"

// The device's calendar (month and day counted from 0) as Unix seconds, and
// back; microseconds are left out both ways.
time_t CalendarToUnix(const SNvCalendarTime& t);
SNvCalendarTime UnixToCalendar(time_t seconds);

// The process id, or -1 with the reason (naming the file).
int LaunchDeviceProgram(const std::string& devicePath, const std::string& arguments,
                        std::string* error);

// Timed launches, as the platform's timed notification: each program starts
// at its time on the device's clock (the OS layer's, so tests run it in
// virtual time), with no arguments. The timers live as long as the
// scheduler: launches not yet due when it ends are dropped, and said so on
// the debug output.
class LaunchScheduler {
public:
    // Starts a device program; the default is LaunchDeviceProgram.
    using Launcher = std::function<int(const std::string& devicePath, std::string* error)>;
    explicit LaunchScheduler(Launcher launcher = {});
    ~LaunchScheduler();
    LaunchScheduler(const LaunchScheduler&) = delete;
    LaunchScheduler& operator=(const LaunchScheduler&) = delete;

    // False with the reason when the program is not there to be started
    // (so the page reports the notification as failed); a time already
    // past starts it at once.
    bool Schedule(const std::string& devicePath, const SNvCalendarTime& utc, std::string* error);
    // Launches waiting for their time.
    size_t Pending();

private:
    struct Entry {
        uint64_t deadline_ns;  // on the clock's monotonic time
        std::string devicePath;
        SNvCalendarTime utc;
    };
    void Run();

    Launcher launcher_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> pending_;
    uint64_t version_ = 0;  // grows with every change the thread must look at
    bool stop_ = false;
    std::thread thread_;
};
