/*
 * Provides time, sleeping and timed waiting through one replaceable clock object, which callers
 * reach through a process-wide atomic pointer. The real clock asks the system, and the replay
 * clock scales times and hands its waits to a real clock of its own. The virtual clock holds time
 * in a field that only Advance moves; its sleeps and waits register their deadlines under mutex_
 * and signal changed_, so a driver can see who is waiting. In a virtual wait the caller's lock is
 * taken before mutex_, so code holding mutex_ must not take a wait's lock.
 */
#include "NvOsClock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <time.h>

namespace {

NvOsRealClock gRealClock;
std::atomic<NvOsClock*> gClock{&gRealClock};

// A timed wait in virtual time also wakes now and then in real time: a clock
// step that lands between its deadline check and its wait is seen at the next
// look, so no wake-up is lost.
constexpr auto kVirtualRecheck = std::chrono::milliseconds(1);

}  // namespace

void NvOsClock::Yield() {
    std::this_thread::yield();
}

uint64_t NvOsRealClock::MonotonicNanos() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

int64_t NvOsRealClock::UtcNanos() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
}

void NvOsRealClock::SleepUntil(uint64_t deadline_ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(deadline_ns / 1000000000ull);
    ts.tv_nsec = static_cast<long>(deadline_ns % 1000000000ull);
    // The deadline is absolute, so resuming after a signal does not lengthen the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

bool NvOsRealClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                              uint64_t deadline_ns, const std::function<bool()>& pred) {
    if (deadline_ns == kNvOsNoDeadline) {
        cv.wait(lock, pred);
        return true;
    }
    // steady_clock is CLOCK_MONOTONIC on Linux; convert through the remaining time.
    for (;;) {
        // The condition is tested before the time, so one that comes true right at the deadline
        // still counts as success. Early wake-ups just recompute the remaining time.
        if (pred()) return true;
        const uint64_t now = MonotonicNanos();
        if (now >= deadline_ns) return false;
        cv.wait_for(lock, std::chrono::nanoseconds(deadline_ns - now));
    }
}

// Only the difference is kept, so one Advance moves both times: UTC 1000 and monotonic 200 give an
// offset of 800, and after 50 more UTC reads 1050.
NvOsVirtualClock::NvOsVirtualClock(int64_t utc_ns, uint64_t monotonic_ns)
    : monotonic_ns_(monotonic_ns), utc_offset_ns_(utc_ns - static_cast<int64_t>(monotonic_ns)) {}

uint64_t NvOsVirtualClock::MonotonicNanos() {
    std::lock_guard<std::mutex> guard(mutex_);
    return monotonic_ns_;
}

int64_t NvOsVirtualClock::UtcNanos() {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int64_t>(monotonic_ns_) + utc_offset_ns_;
}

void NvOsVirtualClock::SleepUntil(uint64_t deadline_ns) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (monotonic_ns_ >= deadline_ns) return;
    ++timed_waiters_;
    // The iterator is kept to erase exactly this entry; erasing by value would also remove other
    // waiters with the same deadline.
    const auto deadline = deadlines_.insert(deadline_ns);
    changed_.notify_all();
    changed_.wait(lock, [&] { return monotonic_ns_ >= deadline_ns; });
    deadlines_.erase(deadline);
    --timed_waiters_;
    changed_.notify_all();
}

bool NvOsVirtualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                 uint64_t deadline_ns, const std::function<bool()>& pred) {
    if (deadline_ns == kNvOsNoDeadline) {
        cv.wait(lock, pred);
        return true;
    }
    if (pred()) return true;
    // Lives on this stack frame while waits_ points to it, so it must be taken out again before
    // the function returns.
    Wait wait{&cv, 0};
    // Its own entry: a sleep may hold the same deadline.
    std::multiset<uint64_t>::iterator held;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (monotonic_ns_ >= deadline_ns) return false;
        waits_.push_back(&wait);
        held = deadlines_.insert(deadline_ns);
        ++timed_waiters_;
        changed_.notify_all();
    }
    bool result;
    for (;;) {
        uint64_t asked;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Read before pred() runs. A request that arrives during or after the test is then not
            // counted as answered by it, and the next round answers it.
            asked = look_asked_;
        }
        if (pred()) {
            result = true;
            break;
        }
        if (MonotonicNanos() >= deadline_ns) {
            result = false;
            break;
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (wait.looked < asked) {
                wait.looked = asked;
                // Wakes SettledNextDeadline, which waits for this look.
                changed_.notify_all();
            }
        }
        cv.wait_for(lock, kVirtualRecheck);
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        waits_.erase(std::find(waits_.begin(), waits_.end(), &wait));
        deadlines_.erase(held);
        --timed_waiters_;
        changed_.notify_all();
    }
    return result;
}

void NvOsVirtualClock::Advance(uint64_t ns) {
    std::lock_guard<std::mutex> guard(mutex_);
    monotonic_ns_ += ns;
    changed_.notify_all();
    // The waits' own locks are not taken here (the waiters hold them while
    // registering); a notification missed in that window is caught by the recheck.
    for (Wait* wait : waits_) wait->cv->notify_all();
}

uint32_t NvOsVirtualClock::TimedWaiters() {
    std::lock_guard<std::mutex> guard(mutex_);
    return timed_waiters_;
}

uint64_t NvOsVirtualClock::NextDeadline() {
    std::lock_guard<std::mutex> guard(mutex_);
    return deadlines_.empty() ? kNvOsNoDeadline : *deadlines_.begin();
}

uint64_t NvOsVirtualClock::SettledNextDeadline() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Numbers this request. Each wait must report a look at least this recent or leave waits_; new
    // ones start at 0 and have to look as well. The caller must not hold a wait's lock, as the
    // waiter needs it to look.
    const uint64_t asked = ++look_asked_;
    for (Wait* wait : waits_) wait->cv->notify_all();
    changed_.wait(lock, [&] {
        return std::all_of(waits_.begin(), waits_.end(),
                           [&](const Wait* wait) { return wait->looked >= asked; });
    });
    return deadlines_.empty() ? kNvOsNoDeadline : *deadlines_.begin();
}

void NvOsVirtualClock::WaitForTimedWaiters(uint32_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return timed_waiters_ >= n; });
}

// real_ is declared before real_start_ns_, so it exists when the start time is read. A speed that
// is zero, negative or NaN becomes 1.
NvOsReplayClock::NvOsReplayClock(int64_t utc_ns, double speed)
    : real_start_ns_(real_.MonotonicNanos()),
      utc_start_ns_(utc_ns),
      speed_(speed > 0.0 ? speed : 1.0) {}

// Monotonic time starts where the real clock stood at the start.
uint64_t NvOsReplayClock::MonotonicNanos() {
    // At speed 2, 3 s of real time move this clock on by 6 s.
    const uint64_t elapsed = real_.MonotonicNanos() - real_start_ns_;
    return real_start_ns_ + static_cast<uint64_t>(static_cast<double>(elapsed) * speed_);
}

int64_t NvOsReplayClock::UtcNanos() {
    return utc_start_ns_ + static_cast<int64_t>(MonotonicNanos() - real_start_ns_);
}

// The inverse of MonotonicNanos: at speed 4, a deadline 8 s after the start is due after 2 real
// seconds. One before the start maps to the start, which has already passed.
uint64_t NvOsReplayClock::RealDeadline(uint64_t deadline_ns) const {
    if (deadline_ns == kNvOsNoDeadline) return kNvOsNoDeadline;
    if (deadline_ns <= real_start_ns_) return real_start_ns_;
    return real_start_ns_ +
           static_cast<uint64_t>(static_cast<double>(deadline_ns - real_start_ns_) / speed_);
}

void NvOsReplayClock::SleepUntil(uint64_t deadline_ns) {
    real_.SleepUntil(RealDeadline(deadline_ns));
}

bool NvOsReplayClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                uint64_t deadline_ns, const std::function<bool()>& pred) {
    return real_.WaitUntil(lock, cv, RealDeadline(deadline_ns), pred);
}

NvOsClock& NvOsClockCurrent() {
    return *gClock.load(std::memory_order_acquire);
}

// Release here pairs with acquire in NvOsClockCurrent, so a thread that sees the new pointer also
// sees the clock fully built. Only the pointer is stored, so the clock must outlive its use.
void NvOsClockInstall(NvOsClock* clock) {
    gClock.store(clock ? clock : &gRealClock, std::memory_order_release);
}
