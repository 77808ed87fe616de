#include "NvOsNotif.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "NvMemory.h"
#include "NvOsClock.h"
#include "NvOsThreadServices.h"
#include "NvThread.h"

namespace {

constexpr uint32_t kTimeChangeBits = ENvNotifTimeChange | ENvNotifTimeChange2;

// The system side: one named event per bit, how many monitors armed it, and
// the watcher of realtime clock changes while a time-change bit is armed.
struct SystemNotifications {
    std::mutex m;
    NvOsHandle events[kNvNotifBits] = {};
    uint32_t armed[kNvNotifBits] = {};
    int timerFd = -1;
    int stopFd = -1;
    std::thread watcher;
};

SystemNotifications& System() {
    static SystemNotifications s;
    return s;
}

bool TimeChangeArmed(const SystemNotifications& s) {
    for (uint32_t b = 0; b < kNvNotifBits; ++b)
        if (((1u << b) & kTimeChangeBits) && s.armed[b] > 0) return true;
    return false;
}

// A far-future absolute expiry whose only purpose is to be cancelled when
// someone sets the realtime clock.
bool ArmTimer(int fd) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    itimerspec spec{};
    spec.it_value.tv_sec = now.tv_sec + 100LL * 365 * 86400;
    return timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

void SignalBits(SystemNotifications& s, uint32_t bits) {
    for (uint32_t b = 0; b < kNvNotifBits; ++b)
        if ((bits & (1u << b)) && s.armed[b] > 0 && s.events[b]) NvOsEventSet(s.events[b]);
}

void WatchClock(int timerFd, int stopFd) {
    for (;;) {
        pollfd fds[2] = {{timerFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (fds[0].revents) {
            uint64_t expirations = 0;
            ssize_t n = read(timerFd, &expirations, sizeof expirations);
            if (n < 0 && errno == ECANCELED) NvOsNotifSystemTimeSet();
            ArmTimer(timerFd);
        }
    }
}

// Under s.m.
bool StartWatcher(SystemNotifications& s) {
    if (s.timerFd >= 0) return true;
    int tfd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (tfd < 0) return false;
    int sfd = eventfd(0, EFD_CLOEXEC);
    if (sfd < 0 || !ArmTimer(tfd)) {
        close(tfd);
        if (sfd >= 0) close(sfd);
        return false;
    }
    s.timerFd = tfd;
    s.stopFd = sfd;
    s.watcher = std::thread(WatchClock, tfd, sfd);
    return true;
}

// Under s.m.
// A watcher taken off the shared record; ended outside the lock.
struct RetiredWatcher {
    std::thread thread;
    int timerFd = -1;
    int stopFd = -1;
};

// Under s.m. The join must wait until s.m is released: the watcher may be
// blocked on it while signalling a clock change.
RetiredWatcher RetireWatcher(SystemNotifications& s) {
    RetiredWatcher w;
    if (s.timerFd < 0) return w;
    uint64_t one = 1;
    if (write(s.stopFd, &one, sizeof one) < 0) {
        // The watcher then ends when the process does; nothing else to do.
    }
    w.thread = std::move(s.watcher);
    w.timerFd = s.timerFd;
    w.stopFd = s.stopFd;
    s.timerFd = s.stopFd = -1;
    return w;
}

void EndWatcher(RetiredWatcher& w) {
    if (w.timerFd < 0) return;
    w.thread.join();
    close(w.timerFd);
    close(w.stopFd);
}

}  // namespace

NvStatus NvOsNotifAlloc(SNvNotifMonitor** monitor) {
    if (monitor == nullptr) return ENvInvalidArgument;
    *monitor = nullptr;
    void* block = nullptr;
    NvStatus st =
        NvMemoryAllocate(&block, sizeof(SNvNotifMonitor), "notif", "data", __FILE__, __LINE__);
    if (st != ENvOk) return st;
    SNvNotifMonitor* m = new (block) SNvNotifMonitor();
    st = NvOsEventCreate(&m->trigger, "NotifTriggerEvent");
    if (st != ENvOk) {
        m->~SNvNotifMonitor();
        NvMemoryFree(&block, __FILE__, __LINE__);
        return st;
    }
    *monitor = m;
    return ENvOk;
}

NvStatus NvOsNotifFree(SNvNotifMonitor** monitor) {
    if (monitor == nullptr || *monitor == nullptr) return ENvInvalidArgument;
    SNvNotifMonitor* m = *monitor;
    NvOsNotifDisarm(m, (1u << kNvNotifBits) - 1);
    if (m->trigger) NvOsEventClose(&m->trigger);
    m->~SNvNotifMonitor();
    void* block = m;
    *monitor = nullptr;
    return NvMemoryFree(&block, __FILE__, __LINE__);
}

NvStatus NvNotifArmEvents(SNvNotifMonitor* monitor, uint32_t bits) {
    if (monitor == nullptr) return ENvInvalidArgument;
    SystemNotifications& s = System();
    std::lock_guard<std::mutex> lk(s.m);
    for (uint32_t b = 0; b < kNvNotifBits; ++b) {
        if (!(bits & (1u << b))) continue;
        if (monitor->refCounts[b]++ > 0) continue;
        if (s.events[b] == 0) {
            char name[16];
            std::snprintf(name, sizeof name, "NvEvent_%02u", b);
            if (NvOsEventCreate(&s.events[b], name) != ENvOk) {
                monitor->refCounts[b] = 0;
                return ENvInvalidArgument;
            }
        }
        monitor->events[b] = s.events[b];
        // A signal left from an earlier arming is stale.
        if (s.armed[b]++ == 0) NvOsEventReset(s.events[b]);
        if (((1u << b) & kTimeChangeBits) && !StartWatcher(s)) {
            --s.armed[b];
            monitor->refCounts[b] = 0;
            return ENvGeneralError;
        }
    }
    return ENvOk;
}

NvStatus NvOsNotifDisarm(SNvNotifMonitor* monitor, uint32_t bits) {
    if (monitor == nullptr) return ENvInvalidArgument;
    SystemNotifications& s = System();
    RetiredWatcher retired;
    {
        std::lock_guard<std::mutex> lk(s.m);
        for (uint32_t b = 0; b < kNvNotifBits; ++b) {
            if (!(bits & (1u << b)) || monitor->refCounts[b] == 0) continue;
            if (--monitor->refCounts[b] == 0 && s.armed[b] > 0) --s.armed[b];
        }
        if (!TimeChangeArmed(s)) retired = RetireWatcher(s);
    }
    EndWatcher(retired);
    return ENvOk;
}

NvStatus NvOsNotifWait(SNvNotifMonitor* monitor, uint32_t* bits) {
    if (monitor == nullptr || bits == nullptr) return ENvInvalidArgument;
    *bits = 0;
    NvOsHandle handles[kNvNotifBits + 1];
    uint32_t bitOf[kNvNotifBits + 1];
    uint32_t n = 0;
    NvLockAcquire(monitor->lock);
    monitor->flags.fetch_or(ENvNotifFlagWaiting);
    {
        std::lock_guard<std::mutex> lk(System().m);
        for (uint32_t b = 0; b < kNvNotifBits; ++b) {
            if (monitor->refCounts[b] > 0 && monitor->events[b]) {
                handles[n] = monitor->events[b];
                bitOf[n++] = 1u << b;
            }
        }
    }
    NvLockRelease(monitor->lock);
    handles[n] = monitor->trigger;
    bitOf[n++] = 0;
    uint32_t index = 0;
    NvStatus st = NvOsEventWaitAny(handles, n, kNvOsInfinite, &index);
    NvLockAcquire(monitor->lock);
    monitor->flags.fetch_and(~static_cast<uint32_t>(ENvNotifFlagWaiting));
    NvLockRelease(monitor->lock);
    if (st == ENvOk) {
        *bits = bitOf[index];
        return ENvOk;
    }
    return st < 0 && st != ENvTimeout ? st : ENvGeneralFailure;
}

NvStatus NvOsNotifWake(SNvNotifMonitor* monitor) {
    if (monitor == nullptr) return ENvInvalidArgument;
    if (monitor->flags.load() & ENvNotifFlagWaiting) return NvOsEventSet(monitor->trigger);
    return ENvOk;
}

NvStatus NvOsNotifPulse(SNvNotifMonitor* monitor, uint32_t bits) {
    if (monitor == nullptr) return ENvInvalidArgument;
    std::lock_guard<std::mutex> lk(System().m);
    for (uint32_t b = 0; b < kNvNotifBits; ++b)
        if ((bits & (1u << b)) && monitor->refCounts[b] > 0 && monitor->events[b])
            NvOsEventSet(monitor->events[b]);
    return ENvOk;
}

bool NvOsNotifSystemTimeSet() {
    // A machine's clock is set by its time service, or when a virtual machine
    // is resumed: nothing to do with the time a recording plays in.
    if (!NvOsClockCurrent().SystemUtc()) return false;
    SystemNotifications& s = System();
    std::lock_guard<std::mutex> lk(s.m);
    SignalBits(s, kTimeChangeBits);
    return true;
}

NvStatus NvOsNotifInject(uint32_t bits) {
    SystemNotifications& s = System();
    std::lock_guard<std::mutex> lk(s.m);
    SignalBits(s, bits);
    return ENvOk;
}
